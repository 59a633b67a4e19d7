// SPDX-License-Identifier: MIT
#include "core/seentable.h"

#include "core/text.h"

#include <algorithm>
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

// Besides emptying the table this returns it to names first, so a keyBySize of one scan does not
// carry over to the next.
void SeenTable::clear() {
    rows_.clear();
    // clear() alone would keep the capacity a large scan needed.
    rows_.shrink_to_fit();
    byFirst_.clear();
    namesFirst_ = true;
    byName_.clear();
    byInode_.clear();
}

// This has to stay the same formula as in prefetch, or that would load slots the look-up never
// reads.
std::uint64_t SeenTable::keyHash(std::string_view foldedName, std::int64_t size) {
    return mixHash(baseHash(foldedName) ^ mixHash(std::uint64_t(size)));
}

bool SeenTable::named(const FileStore& files, std::uint32_t file, std::string_view foldedName) const {
    // folded_ is shared scratch space: two threads may not look up in one table at once, const or
    // not, and foldedName must not be a view into it.
    folded_.clear();
    foldName(files.name(file), folded_);
    return folded_ == foldedName;
}

int SeenTable::lookup(const FileStore& files, std::string_view name, std::string_view foldedName,
                      std::int64_t size) const {
    const std::uint32_t row = byName_.find(keyHash(foldedName, size), [&](std::uint32_t r) {
        const std::uint32_t f = rows_[r].file;
        // Equal hashes prove nothing, so size and name are compared too, the cheap size first.
        return files.at(f).size == size && named(files, f, name, foldedName);
    });
    return row == FlatIndex::None ? NotFound : int(row);
}

std::uint32_t SeenTable::firstNamed(const FileStore& files, std::string_view name, std::string_view foldedName,
                                    int& firstRow) const {
    // An entry is a file index, or with the top bit set a row: 0x80000005 means row 5 and yields
    // that row's file. File indexes must therefore stay below 0x80000000.
    const auto fileOf = [&](std::uint32_t v) { return v & HasRows ? rows_[v & ~HasRows].file : v; };
    const std::uint32_t v =
        byFirst_.find(nameHash(foldedName), [&](std::uint32_t v) { return named(files, fileOf(v), name, foldedName); });
    firstRow = v != FlatIndex::None && (v & HasRows) ? int(v & ~HasRows) : NotFound;
    return v == FlatIndex::None ? NoFile : fileOf(v);
}

std::vector<std::uint32_t> SeenTable::firstsListed(const FileStore& files) const {
    std::vector<std::uint32_t> listed;
    if (!namesFirst_) return listed;
    byFirst_.forEach([&](std::uint32_t v) {
        // A name with rows is passed over, since making them took a known size.
        if (!(v & HasRows) && files.at(v).known == FileRec::Listed) listed.push_back(v);
    });
    std::sort(listed.begin(), listed.end());
    return listed;
}

void SeenTable::keyBySize(const FileStore& files) {
    if (!namesFirst_) return;
    namesFirst_ = false;
    std::vector<std::uint32_t> firsts;
    firsts.reserve(byFirst_.size());
    byFirst_.forEach([&](std::uint32_t v) {
        // Names that already have rows are left out, or their first file would get a second one.
        if (!(v & HasRows) && files.at(v).known == FileRec::Read) firsts.push_back(v);
    });
    byFirst_.clear();
    std::sort(firsts.begin(), firsts.end()); // in the order they were met, as rows come
    std::string folded;
    for (const std::uint32_t f : firsts) {
        folded.clear();
        foldName(files.name(f), folded);
        append(files, f, folded);
    }
}

// The first file's size must be known by now, as append hashes it. The name keeps its entry, so
// firstNamed still finds the same file and now reports its row too.
int SeenTable::makeRows(const FileStore& files, std::uint32_t first, std::string_view foldedName) {
    const int row = append(files, first, foldedName);
    byFirst_.replace(nameHash(foldedName), first, HasRows | std::uint32_t(row));
    return row;
}

// Nothing is looked up here: the caller must have had NoFile from firstNamed.
void SeenTable::addFirst(std::uint32_t file, std::string_view foldedName) {
    byFirst_.insert(nameHash(foldedName), file);
}

int SeenTable::append(const FileStore& files, std::uint32_t file, std::string_view foldedName) {
    // Rows are only added until the next clear, so a row number stays valid until then.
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
    // Only the index is stored and fileMet reads device and inode back through it, so the file's
    // record must keep both.
    byInode_.insert(inodeHash(files.dev(file), files.at(file).ino), file);
}

} // namespace vidivedo
