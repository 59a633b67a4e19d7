// SPDX-License-Identifier: MIT
#include "core/seentable.h"

#include "core/text.h"

#include <functional>

namespace vidivedo {

void SeenTable::create() {
    clear();
    exists_ = true;
}

void SeenTable::release() {
    clear();
    exists_ = false;
}

void SeenTable::clear() {
    rows_.clear();
    rows_.shrink_to_fit();
    byName_.clear();
    byInode_.clear();
}

std::uint64_t SeenTable::keyHash(std::string_view foldedName, std::int64_t size) {
    return mixHash(std::hash<std::string_view>{}(foldedName) ^ mixHash(std::uint64_t(size)));
}

int SeenTable::lookup(const FileStore& files, std::string_view foldedName, std::int64_t size) const {
    const std::uint32_t row = byName_.find(keyHash(foldedName, size), [&](std::uint32_t r) {
        const std::uint32_t f = rows_[r].file;
        if (files.at(f).size != size) return false;
        folded_.clear();
        foldName(files.name(f), folded_);
        return folded_ == foldedName;
    });
    return row == FlatIndex::None ? NotFound : int(row);
}

int SeenTable::append(const FileStore& files, std::uint32_t file, std::string_view foldedName) {
    const auto row = std::uint32_t(rows_.size());
    rows_.push_back({file, false});
    byName_.insert(keyHash(foldedName, files.at(file).size), row);
    return int(row);
}

bool SeenTable::fileMet(const FileStore& files, std::uint64_t dev, std::uint64_t ino) const {
    return byInode_.find(inodeHash(dev, ino), [&](std::uint32_t f) {
        return files.dev(f) == dev && files.at(f).ino == ino;
    }) != FlatIndex::None;
}

void SeenTable::markMet(const FileStore& files, std::uint32_t file) {
    byInode_.insert(inodeHash(files.dev(file), files.at(file).ino), file);
}

} // namespace vidivedo
