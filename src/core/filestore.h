// SPDX-License-Identifier: MIT
#pragma once
// The files a scan recorded or listed, and the folders that hold them, addressed by index.

#include "platform/fs.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vidivedo {

// One file that a scan recorded in the seen-files table or listed in the result list. Kept small,
// since a scan holds one per file: the name's length follows from where the next name starts, and
// the device is an index into the store's few devices.
struct FileRec {
    std::int64_t size = 0;
    std::int64_t mtimeSec = 0;
    std::int64_t ctimeNs = 0; // last change, nanoseconds since 1970 (clamped), so that a rewrite shows
    std::uint64_t ino = 0;
    std::uint32_t folder = 0; // index into FileStore folders
    std::uint32_t nameOff = 0;
    std::uint32_t mtimeNsec = 0;
    std::uint16_t device = 0; // index into FileStore devices
    std::uint8_t attr = 0;
};
static_assert(sizeof(FileRec) == 48);

// Nanoseconds since 1970, held to the 64-bit range (1677 to 2262) instead of overflowing.
std::int64_t nanoseconds(std::int64_t sec, std::uint32_t nsec);

// A folder that holds recorded files, or leads to one: its parent (None for a folder a scan starts
// in) and the device and inode it had when it was listed. Deletion walks down this chain from the
// start folder, checking each step, and never follows a path.
struct FolderRec {
    static constexpr std::uint32_t None = 0xFFFFFFFFu;
    std::uint32_t parent = None;
    // Something in it is no file of the scan's (a link, a special file, a sub-folder not walked, a file
    // passed over): what it holds is not wholly known. Beside parent, where it costs no room.
    bool partial = false;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
};
static_assert(sizeof(FolderRec) == 24);

class FileStore {
public:
    void clear();
    // Changes whenever the store is emptied, so that a pass can tell its cached folder index is stale.
    std::uint64_t generation() const { return generation_; }

    // path ends with the separator; a sub-folder's path is its parent's path, its name and the separator.
    std::uint32_t addFolder(std::string path, std::uint32_t parent = FolderRec::None, std::uint64_t dev = 0,
                            std::uint64_t ino = 0);
    std::uint32_t add(std::uint32_t folder, std::string_view name, const platform::FileInfo& info);
    // Adds a copy of other's file record, with the folders on its way that this store has not had yet:
    // folders maps other's folder indexes to this store's (FolderRec::None where none is made yet, as
    // many as other has). For a store of its own that threads read while other may change.
    std::uint32_t copyFrom(const FileStore& other, std::uint32_t file, std::vector<std::uint32_t>& folders);

    std::size_t count() const { return files_.size(); }
    // The last change of a file that this program itself changed (a hard link made to it changes it).
    void setChangeTime(std::uint32_t i, std::int64_t ctimeNs) { files_[i].ctimeNs = ctimeNs; }
    const FileRec& at(std::uint32_t i) const { return files_[i]; }
    std::string_view name(std::uint32_t i) const {
        const std::size_t end = i + 1 < files_.size() ? files_[i + 1].nameOff : names_.size();
        return {names_.data() + files_[i].nameOff, end - files_[i].nameOff};
    }
    // The file's device number; NoDevice past the 65,535 devices a store tells apart (never a real one).
    std::uint64_t dev(std::uint32_t i) const {
        return files_[i].device < devices_.size() ? devices_[files_[i].device] : NoDevice;
    }
    static constexpr std::uint64_t NoDevice = ~0ull;
    std::string_view folderPathOf(std::uint32_t i) const { return folders_[files_[i].folder]; }
    std::string fullPath(std::uint32_t i) const;

    std::size_t folderCount() const { return folders_.size(); }
    const FolderRec& folder(std::uint32_t f) const { return folderRecs_[f]; }
    std::string_view folderPath(std::uint32_t f) const { return folders_[f]; }
    void setPartial(std::uint32_t f) { folderRecs_[f].partial = true; }
    // The folder's own name within its parent; for a start folder, its whole path.
    std::string_view folderName(std::uint32_t f) const;

    // UTC offset in force when the scan began; every time text of the scan uses it.
    int utcOffset() const { return utcOffset_; }
    void setUtcOffset(int seconds) { utcOffset_ = seconds; }

private:
    std::vector<std::string> folders_;
    std::vector<FolderRec> folderRecs_;
    std::uint16_t deviceIndex(std::uint64_t dev);

    std::string names_;
    std::vector<FileRec> files_;
    std::vector<std::uint64_t> devices_;
    std::size_t lastDevice_ = 0;
    int utcOffset_ = 0;
    std::uint64_t generation_ = 0;
};

} // namespace vidivedo
