// SPDX-License-Identifier: MIT
#pragma once
// The file services the program needs from the operating system. Names and paths are byte strings
// exactly as the file system holds them; nothing here converts text.

#include "platform/result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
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

// A folder or file by its device and inode, as the system tells it: how the program knows one again,
// whatever path it was reached by.
struct FolderId {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    bool operator==(const FolderId&) const = default;
};

struct FileInfo {
    Kind kind = Kind::Unknown;
    std::uint32_t attr = 0; // attribute word (AttrBits)
    std::int64_t size = 0;
    std::int64_t mtimeSec = 0; // last write, seconds since 1970-01-01 UTC
    std::uint32_t mtimeNsec = 0;
    std::uint32_t ctimeNsec = 0;
    std::int64_t ctimeSec = 0; // last change of the entry itself; no user can set it
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::uint32_t links = 0; // hard link count; for a folder, 2 + its sub-folders where countsSubfolders
};

// An open descriptor: a folder, a file opened for reading, or a file's place (see openPath). Move-only;
// closes itself.
class Handle {
public:
    Handle() = default;
    explicit Handle(int handle) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    bool isOpen() const { return handle_ >= 0; }
    int handle() const { return handle_; }
    void reset(int handle = -1);

private:
    int release() {
        const int h = handle_;
        handle_ = -1;
        return h;
    }
    int handle_ = -1;
};

// What a file's replacement keeps of it besides its contents: permission bits (with set-user-ID,
// set-group-ID and sticky), owner and group, last access.
struct Ownership {
    std::uint32_t mode = 0;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::int64_t atimeSec = 0;
    std::uint32_t atimeNsec = 0;
};

struct Listing;
class ReadObserver;

// An open folder. Every folder below the one a walk starts in is reached from its parent's handle by
// its name alone, never by a path, so that a folder swapped for a link (or moved) while the tree is
// walked can never lead outside it.
class Folder : public Handle {
public:
    using Handle::Handle;
    // A handle of a folder opened this moment, still at its start: readFolder need not rewind it.
    static Folder justOpened(int handle, std::int64_t openNs = 0) {
        Folder folder(handle);
        folder.atStart_ = folder.isOpen();
        folder.openNs_ = openNs;
        return folder;
    }
    // A second handle of the same open folder, for another thread to hold; closed when it cannot be had.
    Folder duplicate() const;
    void reset(int handle = -1) {
        Handle::reset(handle);
        atStart_ = false;
        openNs_ = 0;
    }

private:
    friend Result readFolder(const Folder& folder, Listing& out, ReadObserver& observer);
    // Where readFolder starts without a rewind: no read since it was opened, and no copy made that
    // shares its position.
    mutable bool atStart_ = false;
    // How long the system took to open it (0: not known), which its listing tells on.
    std::int64_t openNs_ = 0;
};

// A file's place in its folder, held without opening the file itself: nothing a FIFO or a device
// does on being opened can happen through it.
class PathHandle : public Handle {
public:
    using Handle::Handle;
};

// A regular file open for reading.
class File : public Handle {
public:
    using Handle::Handle;
};

// One folder's entries, read in one go, in the order the file system yields them.
// "." and ".." are left out.
struct Listing {
    struct Entry {
        std::uint32_t nameOff = 0;
        std::uint16_t nameLen = 0;
        bool hasInfo = false; // info was filled by a stat call while reading
        bool wanted = false;  // the observer asked for its stat data (it is asked of every entry)
        // info.kind is always set; when hasInfo is false it and info.ino come from the enumeration alone.
        FileInfo info;
    };
    std::string names;
    std::vector<Entry> entries;
    // How long the file system made the calls that listed the folder wait, in nanoseconds (the fastest
    // call's time, once for each call: the rest of a call's time is the work of filling in entries, or
    // the machine setting the thread aside), and the time of the call that opened it: on a network share
    // or a slow disk each call waits, which is when more threads reading pay. Opening a folder is one
    // round trip however many entries it holds.
    std::int64_t waitNs = 0;
    std::int64_t openNs = 0;
    // Times the thread was put to sleep while it read, waiting on the system (a disk not yet in memory,
    // a network share), when the observer asked for them to be counted; else -1.
    int blocked = -1;

    std::string_view name(const Entry& e) const { return {names.data() + e.nameOff, e.nameLen}; }
    void clear() {
        names.clear();
        entries.clear();
        waitNs = 0;
        openNs = 0;
        blocked = -1;
    }
};

// Called while a folder is read: decides which entries need their stat data now, and lets the
// caller keep the window responsive during a long read, or give the read up (tick gives false).
class ReadObserver {
public:
    virtual bool wantInfo(std::string_view name, Kind kind) = 0;
    virtual bool tick() = 0;
    // Whether this read counts the times it sleeps (Listing::blocked): two calls more.
    virtual bool countWaits() { return false; }

protected:
    ~ReadObserver() = default;
};

// Opens the folder a walk starts in, by its path; the user named it, so it may be a link. self gets
// its stat data; countsSubfolders tells whether its file system keeps a folder's link count at
// 2 + its sub-folders, so that a folder of that device with 2 links has none (ext4, XFS, tmpfs).
Result openStartFolder(const std::string& path, Folder& out, FileInfo& self, bool& countsSubfolders);
// The same for a folder the caller holds open already (reached through its parents' handles): it
// becomes out, and is read from its start.
Result adoptStartFolder(Folder handle, Folder& out, FileInfo& self, bool& countsSubfolders);

// Opens the sub-folder name of parent, never following a link, and only when it is still the folder
// of this device and inode (the one that was listed); else NotTheListedOne.
Result openSubfolder(const Folder& parent, std::string_view name, std::uint64_t dev, std::uint64_t ino, Folder& out);

// Reads the entries of an open folder, through that handle itself (from its start, so that two
// threads must not read one handle, or a copy of it, at once). Entries of kind Unknown are always stat'ed, so that
// every entry leaves with a known kind. An error met part-way fails the whole read (a folder read only in part must not
// pass for all of it); Stopped when the observer gave up. out is empty on failure.
Result readFolder(const Folder& folder, Listing& out, ReadObserver& observer);

// lstat-style data of the entry name in folder, never following a link.
Result statAt(const Folder& folder, std::string_view name, FileInfo& out);

// Holds the entry name of folder without opening it (never through a link) and gives its stat data,
// so that the caller can tell it is the regular file it wants before anything opens it.
Result openPath(const Folder& folder, std::string_view name, PathHandle& out, FileInfo& info);

// Opens the file held by place for reading, through that very descriptor (never by its name again):
// only a regular file, never waiting, leaving the access time alone where the owner may. info comes
// in as openPath gave it for place (a kind that is no regular file opens nothing) and goes out as the
// open file's stat data, owner that file's owner and permission bits when given; NotTheListedOne when
// it is not the file place holds.
Result openForReading(const PathHandle& place, File& out, FileInfo& info, Ownership* owner = nullptr);

// Reads up to want bytes of file at pos, going on after a short read; got is fewer only at the end of
// the file.
Result readAt(const File& file, char* into, std::size_t want, std::int64_t pos, std::size_t& got);
// Tells the system that file is about to be read from its start to its end.
void adviseSequential(const File& file, std::int64_t from = 0);

// fstat-style data of an open descriptor.
Result statOf(const Handle& handle, FileInfo& out);

// statAt and statOf, with the owner and permission bits too.
Result statAt(const Folder& folder, std::string_view name, FileInfo& out, Ownership& owner);
Result statOf(const Handle& handle, FileInfo& out, Ownership& owner);

// Opens the sub-folder name of parent, never following a link, whatever folder it is now; self gets
// its stat data. For a caller that learns a folder's identity here rather than from a listing.
Result openSubfolder(const Folder& parent, std::string_view name, Folder& out, FileInfo& self);

// The folders above an open folder, its parent first, up to the top of the folder tree, by their stat
// data (through "..", so a folder reached through a link has the parents it really has).
Result foldersAbove(const Folder& folder, std::vector<FileInfo>& out);

// What new entries that linkAt makes are named: a dot, the program's name, a dash and
// 16 hexadecimal digits. A run that was killed part-way may leave one behind; the next run knows it
// by its name alone.
bool isTemporaryName(std::string_view name);

// What an inode carries besides its contents, owner and permission bits: its extended attributes
// (ACLs, file capabilities, security labels and the user's own), by name in name order, and its inode
// flags (FS_IOC_GETFLAGS: immutable, append-only, no-dump and the like).
struct Extras {
    std::vector<std::pair<std::string, std::string>> attributes;
    std::uint32_t flags = 0;
    bool operator==(const Extras&) const = default;
};
// Those of an open file. A file system that keeps no attributes, or no flags, gives none.
Result extrasOf(const File& file, Extras& out);

// Makes a hard link to the entry name of from (never following a link) in folder, under a new name of
// its own that starts with a dot (given back in made), so that nothing of the folder's is replaced.
// The caller checks that what was linked is the file it meant.
Result linkAt(const Folder& from, std::string_view name, const Folder& folder, std::string& made);

// Has the file system share the blocks of dest with those of source where their bytes are the same,
// in place (FIDEDUPERANGE): dest keeps its inode, names, owner, times and attributes, and the file
// system compares the bytes itself, under its own lock, so that no change made meanwhile can make two
// different files share blocks. Both hold size bytes; source open for reading, dest too (its owner, or
// one who may write it, may have its blocks shared). shared gets the bytes the file system shared;
// differs, whether it found a range different (dest is then left as it is from there on).
Result shareExtents(const File& source, const File& dest, std::int64_t size, std::int64_t& shared, bool& differs);

// Swaps the entries a and b of folder in one step, so that neither name is missing at any moment.
// EINVAL where the file system cannot.
Result exchangeAt(const Folder& folder, std::string_view a, std::string_view b);

// Moves the entry name of from into folder to, under newName, in one step, never replacing anything:
// EEXIST when newName is taken there, EXDEV when the two folders are on different file systems.
Result moveInto(const Folder& from, std::string_view name, const Folder& to, std::string_view newName);

// moveInto, and then a check that what was moved is the file expected (device and inode): a file that
// took the name after the caller's check is moved back (NotTheListedOne), or, when the name was taken
// again meanwhile, left where it went (NotTheListedOne, with the reason).
Result moveChecked(const Folder& from, std::string_view name, const Folder& to, std::string_view newName,
                   FolderId expected, FileInfo* moved = nullptr);

// Opens the sub-folder name of parent, never following a link; makes it first when it is missing.
// NotTheListedOne when something else than a folder stands at name.
Result openOrMakeSubfolder(const Folder& parent, std::string_view name, Folder& out, FileInfo& self);

// The attribute word for an entry of this name and stat data.
std::uint32_t attrWord(std::string_view name, Kind kind, bool ownerCanWrite);

// Makes the file deletable by its own attributes. Nothing to do where a file's own attributes
// never forbid deleting it (POSIX: the folder's permissions decide).
void clearAttributesForDelete(const Folder& folder, std::string_view name);

// Removes the entry name of folder itself (a link is removed, never its target).
Result deleteAt(const Folder& folder, std::string_view name);

// Removes the entry name of folder only when it is the file expected (device and inode): the entry is
// first moved to a name of its own in the folder and checked there, so that a file that took the name
// after the caller's check is never the one removed (it is moved back; NotTheListedOne). gone gets
// the file removed as it was just before.
Result deleteChecked(const Folder& folder, std::string_view name, FolderId expected, FileInfo& gone);

// Removes the empty folder name of folder only when it is the folder expected (device and inode). One
// that holds anything stays (ENOTEMPTY). Only an empty folder ever goes, so one that took the name
// between the check and the removal costs nothing but its place.
Result removeEmptyFolder(const Folder& folder, std::string_view name, FolderId expected);

// The first step of deleteChecked: the entry name of folder moved to a name of its own there (given
// back in aside), only when it is the file expected.
Result setAside(const Folder& folder, std::string_view name, FolderId expected, std::string& aside,
                FileInfo* moved = nullptr);

// Small files of the user's own (the settings store), read through one checked descriptor and replaced
// whole through their folder's handle, never by a path again.

// Opens the folder at path, following links (the user's own configuration folder may be one); with
// create, first makes it and every missing folder above it.
Result openFolder(const std::string& path, bool create, Folder& out);

// For a file of the user's own that a library opens by its path: opens its folder, made when
// missing, refusing one of another user's, and set for its owner alone when privateFolder.
Result openOwnFolder(const std::string& path, bool privateFolder, Folder& out);
// Checks that name in folder is a regular file of the user's, and no link; made (0600) when missing
// and create. Refused with the reason otherwise.
Result checkOwnFile(const Folder& folder, std::string_view name, bool create);
// Waits until no other process holds the folder's lock, and takes it until the handle is closed: the
// programs' own, for a step that two runs must not take at once.
Result lockFolder(const Folder& folder);
// Renames name in folder to newName, which must not be taken.
Result renameAside(const Folder& folder, std::string_view name, std::string_view newName);

// Reads an open file whole, from its start; EFBIG when it holds more than limit bytes.
Result readAll(const File& file, std::size_t limit, std::string& out);

// Whether this process may write the open file: its permissions, a read-only mount, the immutable flag.
Result checkWritable(const File& file);

// Puts contents in the place of the entry name of folder: written to a new file beside it (O_EXCL),
// flushed to disk, then renamed over name in the folder's handle, so that a reader finds the old
// contents or the new ones whole. previous is the file name held when it was read, or nullptr when it
// held none: whatever else is found there is left in its place (NotTheListedOne, or EEXIST where
// there was none). The new file keeps previous's permission bits (a new one: 0644 less the umask).
Result replaceFile(const Folder& folder, std::string_view name, std::string_view contents, const File* previous);

// Whether a new file can be made beside name in folder: makes one (O_EXCL) and removes it again.
Result probeNewFile(const Folder& folder, std::string_view name);

// The user's trash, as the freedesktop.org trash standard lays it out, so that the desktop can
// list the files moved there and put them back. A file on the device of the home trash
// ($XDG_DATA_HOME/Trash, by default ~/.local/share/Trash) goes there, or nowhere when the home trash
// cannot be made or used; a file on another device goes to the trash at the top of its own file
// system ($topdir/.Trash/$uid where an administrator made $topdir/.Trash sticky, else
// $topdir/.Trash-$uid), never across devices by copying.
class Trash {
public:
    // The text of a file's record (its .trashinfo file), given the path recorded for it: absolute,
    // or relative to the top of the file system whose trash holds it.
    using RecordText = std::function<std::string(std::string_view recordedPath)>;
    // dataHome: where the home trash lies ($XDG_DATA_HOME, or ~/.local/share when that is unset).
    Trash(std::string dataHome, RecordText recordText);
    ~Trash();
    Trash(const Trash&) = delete;
    Trash& operator=(const Trash&) = delete;

    // Moves the entry name of folder into the trash by renaming it from that folder handle (never
    // through a path), after writing its record (original absolute path and deletion date) with
    // O_EXCL. originalPath is the path recorded when the folder's own cannot be told. What was moved
    // must be the file expected (device and inode), else it is moved back (NotTheListedOne). On
    // failure the entry stays where it was; the result's call says which step failed.
    Result move(const Folder& folder, std::string_view name, const std::string& originalPath, FolderId expected);

    // The folders of the user's trash as they stand now, by device and inode: the home trash and the
    // trash folders (.Trash, .Trash-$uid) at the top of every mounted file system. A walk that feeds
    // the trash never enters them, so that nothing in the trash is moved there again.
    std::vector<FolderId> folders() const;

    struct Place; // an open trash: its files and info folders, and the top its paths are relative to

private:
    Place* placeFor(const Folder& folder, std::uint64_t dev);
    std::string dataHome_;
    RecordText recordText_;
    std::vector<std::unique_ptr<Place>> places_;
};

// A name of the file system that folder is on (the file's device, dev) that lasts across reboots and
// remounts, for keying what is kept about its files between runs; left empty where the file system
// has none, or forgets its files at the next boot, or folder is not on dev.
Result fileSystemIdentity(const Folder& folder, std::uint64_t dev, std::string& identity);

// Fills out with random bytes from the system.
Result randomBytes(void* out, std::size_t size);

// Writes all of bytes to the descriptor, going on after a partial write or an interruption.
Result writeAll(int fd, std::string_view bytes);

// The path of an open folder from the top of the folder tree, as the system tells it now (the folder
// it is, whatever path or link it was opened by).
Result pathOf(const Folder& folder, std::string& out);

// The process's current folder, without a trailing separator except for the root.
std::string currentFolder();

} // namespace platform
