// SPDX-License-Identifier: MIT
#include "core/seentable.h"

#include "core/text.h"

namespace vidivedo {

void SeenTable::create() {
    clear();
    exists_ = true;
}

void SeenTable::release() {
    clear();
    exists_ = false;
}

// The rows and both indexes go together, since byName_ holds positions in rows_ that would
// otherwise point past its end.
void SeenTable::clear() {
    rows_.clear();
    rows_.shrink_to_fit();
    byName_.clear();
    byInode_.clear();
}

// Overwrites the shared scratch string even though it is const, so two threads must not look up in
// one table at once.
bool SeenTable::named(const FileStore& files, std::uint32_t file, std::string_view foldedName) const {
    folded_.clear();
    foldName(files.name(file), folded_);
    return folded_ == foldedName;
}

int SeenTable::lookup(const FileStore& files, std::string_view name, std::string_view foldedName,
                      std::int64_t size) const {
    // The hash only finds candidates; size and name are then compared, size first because it
    // spares the folding.
    const std::uint32_t row = byName_.find(keyHash(foldedName, size), [&](std::uint32_t r) {
        const std::uint32_t f = rows_[r].file;
        return files.at(f).size == size && named(files, f, name, foldedName);
    });
    return row == FlatIndex::None ? NotFound : int(row);
}

// Does not check for an existing row, so a lookup has to come first to keep one row per name and
// size.
int SeenTable::append(const FileStore& files, std::uint32_t file, std::string_view foldedName) {
    const auto row = std::uint32_t(rows_.size());
    rows_.push_back({file, false});
    byName_.insert(keyHash(foldedName, files.at(file).size), row);
    return int(row);
}

// Unlike byName_, this index holds file numbers of the FileStore, not rows.
bool SeenTable::fileMet(const FileStore& files, std::uint64_t dev, std::uint64_t ino) const {
    return byInode_.find(inodeHash(dev, ino), [&](std::uint32_t f) {
        return files.dev(f) == dev && files.at(f).ino == ino;
    }) != FlatIndex::None;
}

void SeenTable::markMet(const FileStore& files, std::uint32_t file) {
    byInode_.insert(inodeHash(files.dev(file), files.at(file).ino), file);
}

} // namespace vidivedo
