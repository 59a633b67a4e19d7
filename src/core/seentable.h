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
// file has a row of its own in the result list. Beside them, the set of files (device and inode)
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

    bool fileMet(const FileStore& files, std::uint64_t dev, std::uint64_t ino) const;
    // Starts loading what the look-ups of this file will read (size: negative when not known yet): a
    // walk that calls it a few files ahead finds the table in the cache.
    void prefetch(std::string_view foldedName, std::int64_t size, std::uint64_t dev, std::uint64_t ino) const {
        byName_.prefetch(keyHash(foldedName, size));
        byInode_.prefetch(inodeHash(dev, ino));
    }
    void markMet(const FileStore& files, std::uint32_t file);

private:
    struct Row {
        std::uint32_t file;
        bool shown;
    };
    static std::uint64_t keyHash(std::string_view foldedName, std::int64_t size) {
        return mixHash(std::hash<std::string_view>{}(foldedName) ^ mixHash(std::uint64_t(size)));
    }
    bool named(const FileStore& files, std::uint32_t file, std::string_view foldedName) const;
    bool named(const FileStore& files, std::uint32_t file, std::string_view name, std::string_view foldedName) const {
        return files.name(file) == name || named(files, file, foldedName);
    }
    std::vector<Row> rows_;
    FlatIndex byName_;
    FlatIndex byInode_;
    bool exists_ = false;
    mutable std::string folded_; // scratch for lookup, kept to spare an allocation per file
};

} // namespace vidivedo
