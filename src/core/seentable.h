// SPDX-License-Identifier: MIT
#pragma once
// The seen-files table of a scan.

#include "core/filestore.h"
#include "core/flatindex.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vidivedo {

// The seen-files table: one row per name and size, the first file met with them, and whether that
// file has a row of its own in the result list. While names come first (see keyBySize), it also holds
// the first file met under each name, and a name's rows are made only when its second file is met, so
// that a file of a name met once needs no size. Beside them, the set of files (device and inode)
// already met, so that one file reached twice is never taken for two copies.
class SeenTable {
public:
    static constexpr int NotFound = -1;
    static constexpr std::uint32_t NoFile = FlatIndex::None;

    void create();
    void release();
    bool exists() const { return exists_; }
    void clear();

    // The row holding a file of this name (folded by foldName) and size, or NotFound.
    int lookup(const FileStore& files, std::string_view foldedName, std::int64_t size) const {
        return lookup(files, {}, foldedName, size);
    }
    // The same, for a file whose name as met is known too: a namesake of the same spelling is told
    // without folding the row's name.
    int lookup(const FileStore& files, std::string_view name, std::string_view foldedName, std::int64_t size) const;
    int append(const FileStore& files, std::uint32_t file, std::string_view foldedName);
    std::size_t rowCount() const { return rows_.size(); }
    std::uint32_t file(int row) const { return rows_[std::size_t(row)].file; }
    bool shown(int row) const { return rows_[std::size_t(row)].shown; }
    void setShown(int row) { rows_[std::size_t(row)].shown = true; }

    // The first file met under this name (as met, and folded by foldName), whatever its size, or
    // NoFile; firstRow: its row once makeRows has made it, else NotFound.
    std::uint32_t firstNamed(const FileStore& files, std::string_view name, std::string_view foldedName,
                             int& firstRow) const;
    // Records a name met for the first time, and its first file.
    void addFirst(std::uint32_t file, std::string_view foldedName);
    // The row of a name's first file, once a second file of that name is met and the first's size is
    // known: from then on its files are looked up by name and size.
    int makeRows(const FileStore& files, std::uint32_t first, std::string_view foldedName);

    // While names come first (firstNamed, addFirst, makeRows), a file of a name met once needs no size.
    // keyBySize ends that for the rest of the scan: every first file met so far whose size is known gets
    // its row, and from then on each file is looked up by name and size alone (lookup, append). The first
    // files known by their listing alone (firstsListed, in the order they were met) are to be read
    // before; one still unread is left out.
    bool namesFirst() const { return namesFirst_; }
    std::vector<std::uint32_t> firstsListed(const FileStore& files) const;
    void keyBySize(const FileStore& files);

    bool fileMet(const FileStore& files, std::uint64_t dev, std::uint64_t ino) const;
    // Starts loading what the look-ups of this file will read (size: negative when not known yet): a
    // walk that calls it a few files ahead finds the table in the cache.
    void prefetch(std::string_view foldedName, std::int64_t size, std::uint64_t dev, std::uint64_t ino) const {
        const std::uint64_t h = baseHash(foldedName);
        if (namesFirst_)
            byFirst_.prefetch(mixHash(h));
        else if (size >= 0)
            byName_.prefetch(mixHash(h ^ mixHash(std::uint64_t(size))));
        byInode_.prefetch(inodeHash(dev, ino));
    }
    void markMet(const FileStore& files, std::uint32_t file);

private:
    struct Row {
        std::uint32_t file;
        bool shown;
    };
    // byFirst_ holds a name's first file, or this bit and that file's row once its rows are made.
    static constexpr std::uint32_t HasRows = 0x80000000u;
    static std::uint64_t baseHash(std::string_view foldedName) { return std::hash<std::string_view>{}(foldedName); }
    static std::uint64_t nameHash(std::string_view foldedName) { return mixHash(baseHash(foldedName)); }
    static std::uint64_t keyHash(std::string_view foldedName, std::int64_t size);
    bool named(const FileStore& files, std::uint32_t file, std::string_view foldedName) const;
    bool named(const FileStore& files, std::uint32_t file, std::string_view name, std::string_view foldedName) const {
        return files.name(file) == name || named(files, file, foldedName);
    }
    std::vector<Row> rows_;
    FlatIndex byFirst_;
    bool namesFirst_ = true;
    FlatIndex byName_;
    FlatIndex byInode_;
    bool exists_ = false;
    mutable std::string folded_; // scratch for lookup, kept to spare an allocation per file
};

} // namespace vidivedo
