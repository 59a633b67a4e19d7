// SPDX-License-Identifier: MIT
#pragma once
// The file services the program needs from the operating system. Names and paths are byte strings
// exactly as the file system holds them; nothing here converts text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Folder separator used when paths are built.
inline constexpr char Separator = '/';

// Bits of the attribute word, with the values the program shows letters for.
enum AttrBits : std::uint32_t {
    AttrReadOnly = 1,
    AttrHidden = 2,
    AttrSystem = 4,
    AttrDirectory = 16,
    AttrArchive = 32,
};

enum class Kind : std::uint8_t {
    Unknown, // the enumeration did not say; a stat call tells
    Folder,
    File,  // regular file
    Other, // symbolic link, FIFO, socket, device: never followed, never counted
};

struct FileInfo {
    Kind kind = Kind::Unknown;
    std::uint32_t attr = 0; // attribute word (AttrBits)
    std::int64_t size = 0;
    std::int64_t mtimeSec = 0; // last write, seconds since 1970-01-01 UTC
    std::uint32_t mtimeNsec = 0;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::uint32_t links = 0; // hard link count; for a folder, 2 + its sub-folders where countsSubfolders
};

// One folder's entries, read in one go, in the order the file system yields them.
// "." and ".." are left out.
struct Listing {
    struct Entry {
        std::uint32_t nameOff = 0;
        std::uint16_t nameLen = 0;
        bool hasInfo = false; // info was filled by a stat call while reading
        bool wanted = false;  // the observer asked for it
        FileInfo info;        // info.kind is always set (from the enumeration when hasInfo is false)
    };
    FileInfo self; // the folder itself (device and inode), for the folder a walk starts in
    // For the start folder: its file system keeps a folder's link count at 2 + its sub-folders, so
    // that a folder of that device with 2 links has none (ext4, XFS, tmpfs).
    bool countsSubfolders = false;
    std::string names;
    std::vector<Entry> entries;

    std::string_view name(const Entry& e) const { return {names.data() + e.nameOff, e.nameLen}; }
    void clear() {
        names.clear();
        entries.clear();
    }
};

// Called while a folder is read: decides which entries need their stat data now, and lets the
// caller keep the window responsive during a long read.
class ReadObserver {
public:
    virtual bool wantInfo(std::string_view name, Kind kind) = 0;
    virtual void tick() = 0;

protected:
    ~ReadObserver() = default;
};

// Reads the folder at path (which ends with the separator). A folder that cannot be opened, whose
// path is too long, or that is a link, gives false; the folder a walk starts in (start) may be a
// link, and only for it is Listing::self filled. Entries of kind Unknown are always stat'ed, so
// that every entry leaves with a known kind.
bool readFolder(const std::string& path, bool start, Listing& out, ReadObserver& observer);

// True when the folder at path can be opened for reading (a link to a folder counts). On false,
// errorText says why.
bool canReadFolder(const std::string& path, std::string& errorText);

// lstat-style data of one path, never following a link. False when nothing is there.
bool statPath(const std::string& path, FileInfo& out);

// The attribute word for an entry of this name and stat data.
std::uint32_t attrWord(std::string_view name, Kind kind, bool ownerCanWrite);

// True when an entry exists at path and is not a folder; a link is not followed.
bool fileExists(const std::string& path);

// Makes the file deletable by its own attributes. Nothing to do where a file's own attributes
// never forbid deleting it (POSIX: the folder's permissions decide).
void clearAttributesForDelete(const std::string& path);

// Removes the entry at path itself (a link is removed, never its target). True on success.
bool deleteFile(const std::string& path);

// The process's current folder, without a trailing separator except for the root.
std::string currentFolder();

} // namespace platform
