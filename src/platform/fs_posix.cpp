// SPDX-License-Identifier: MIT
// POSIX implementation of the file services.
#include "platform/fs.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h> // renameat2
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#ifdef __linux__
#include <linux/fs.h> // FICLONE
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#endif
#include <unistd.h>

namespace platform {
namespace {

Kind kindOfMode(mode_t mode) {
    if (S_ISDIR(mode)) return Kind::Folder;
    if (S_ISREG(mode)) return Kind::File;
    return Kind::Other;
}

Kind kindOfDirent(unsigned char type) {
    switch (type) {
    case DT_DIR: return Kind::Folder;
    case DT_REG: return Kind::File;
    case DT_UNKNOWN: return Kind::Unknown;
    default: return Kind::Other;
    }
}

void fillInfo(std::string_view name, const struct stat& st, FileInfo& out) {
    out.kind = kindOfMode(st.st_mode);
    out.attr = attrWord(name, out.kind, (st.st_mode & S_IWUSR) != 0);
    out.size = static_cast<std::int64_t>(st.st_size);
    out.mtimeSec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    out.mtimeNsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    out.ctimeSec = static_cast<std::int64_t>(st.st_ctim.tv_sec);
    out.ctimeNsec = static_cast<std::uint32_t>(st.st_ctim.tv_nsec);
    out.dev = static_cast<std::uint64_t>(st.st_dev);
    out.ino = static_cast<std::uint64_t>(st.st_ino);
    out.links = static_cast<std::uint32_t>(st.st_nlink);
}

// The file systems the program knows the ways of, by what fstatfs calls them.
enum class FileSystem { Ext, Xfs, Btrfs, Tmpfs, Other };

FileSystem fileSystemOf(int fd) {
#ifdef __linux__
    struct statfs fs;
    if (fd < 0 || ::fstatfs(fd, &fs) != 0) return FileSystem::Other;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53: return FileSystem::Ext; // ext2, ext3, ext4
    case 0x58465342: return FileSystem::Xfs;
    case 0x9123683E: return FileSystem::Btrfs;
    case 0x01021994: return FileSystem::Tmpfs;
    default: return FileSystem::Other;
    }
#else
    (void)fd;
    return FileSystem::Other;
#endif
}

// File systems known to keep a folder's link count at 2 + its sub-folders. Others (btrfs reports 1,
// network and FUSE file systems may report anything) are never trusted with it.
bool countsSubfolders(int fd) {
    const FileSystem fs = fileSystemOf(fd);
    return fs == FileSystem::Ext || fs == FileSystem::Xfs || fs == FileSystem::Tmpfs;
}

// A name as the system calls take it: NUL-terminated, one path component, never "." or "..".
class CName {
public:
    explicit CName(std::string_view name) {
        ok_ = !name.empty() && name.size() <= NAME_MAX && name != "." && name != ".." &&
              name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
        if (!ok_) return;
        std::memcpy(buf_, name.data(), name.size());
        buf_[name.size()] = 0;
    }
    bool ok() const { return ok_; }
    const char* get() const { return buf_; }

private:
    char buf_[NAME_MAX + 1];
    bool ok_ = false;
};

void fillOwnership(const struct stat& st, Ownership& out) {
    out.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    out.uid = static_cast<std::uint32_t>(st.st_uid);
    out.gid = static_cast<std::uint32_t>(st.st_gid);
    out.atimeSec = static_cast<std::int64_t>(st.st_atim.tv_sec);
    out.atimeNsec = static_cast<std::uint32_t>(st.st_atim.tv_nsec);
}

// A name for a new entry that nobody else picks: a dot, the program's name and random digits.
std::string temporaryName() {
    unsigned char bytes[8] = {};
    for (std::size_t got = 0; got < sizeof bytes;) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0)
            got += std::size_t(n);
        else if (errno != EINTR)
            break; // the name is tried with O_EXCL all the same
    }
    static const char hex[] = "0123456789abcdef";
    std::string name = ".vidivedo-";
    for (const unsigned char b : bytes) {
        name.push_back(hex[b >> 4]);
        name.push_back(hex[b & 15]);
    }
    return name;
}

} // namespace

std::uint32_t attrWord(std::string_view name, Kind kind, bool ownerCanWrite) {
    if (kind == Kind::Folder) return AttrDirectory;
    std::uint32_t word = AttrArchive; // the plain state of a file
    if (!ownerCanWrite) word |= AttrReadOnly;
    if (!name.empty() && name.front() == '.') word |= AttrHidden;
    return word;
}

Result Result::failure(const char* call, int error) {
    Result r;
    r.call_ = call;
    r.error_ = error != 0 ? error : EIO; // a failure never passes for success
    return r;
}

std::string Result::message() const {
    switch (error_) {
    case 0: return {};
    case NotTheListedOne: return "not the one that was listed any more";
    case Stopped: return "stopped";
    default: return std::strerror(error_);
    }
}

void Handle::reset(int handle) {
    if (handle_ >= 0) ::close(handle_);
    handle_ = handle;
}

Folder Folder::duplicate() const {
    atStart_ = false; // the copy moves this one's position too
    return Folder(handle() < 0 ? -1 : ::fcntl(handle(), F_DUPFD_CLOEXEC, 0));
}

Result openStartFolder(const std::string& path, Folder& out, FileInfo& self, bool& subfoldersCounted) {
    out = Folder::justOpened(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!out.isOpen()) return Result::failure("open", errno);
    struct stat st;
    if (::fstat(out.handle(), &st) != 0) {
        const int err = errno;
        out.reset();
        return Result::failure("fstat", err);
    }
    fillInfo({}, st, self);
    subfoldersCounted = countsSubfolders(out.handle());
    return {};
}

Result openSubfolder(const Folder& parent, std::string_view name, std::uint64_t dev, std::uint64_t ino, Folder& out) {
    Folder sub;
    FileInfo self;
    if (const Result opened = openSubfolder(parent, name, sub, self); !opened) {
        out.reset();
        return opened;
    }
    if (self.kind != Kind::Folder || self.dev != dev || self.ino != ino) {
        out.reset();
        return Result::failure("openat", Result::NotTheListedOne); // something was swapped in meanwhile
    }
    out = std::move(sub);
    return {};
}

Result openListedSubfolder(const Folder& parent, std::string_view name, std::uint64_t parentDev,
                           std::uint64_t listedIno, Folder& out, FileInfo& self) {
    if (const Result opened = openSubfolder(parent, name, out, self); !opened) return opened;
    if (self.kind == Kind::Folder && (self.ino == listedIno && self.dev == parentDev)) return {};
    // Another folder than the one listed: what is mounted there, a listing showing the folder a mount
    // covers (of another device, or the root of a bind mount of this one; a Btrfs subvolume has a
    // device of its own too), else something swapped in meanwhile.
    struct statx sx;
    const bool mounted = self.dev != parentDev || (::statx(out.handle(), "", AT_EMPTY_PATH, STATX_INO, &sx) == 0 &&
                                                   (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT));
    if (self.kind != Kind::Folder || !mounted) {
        out.reset();
        return Result::failure("openat", Result::NotTheListedOne);
    }
    return {};
}

Result openFolderBelow(const Folder& base, std::string_view below, std::uint64_t dev, std::uint64_t ino, Folder& out) {
    out.reset();
    if (!base.isOpen() || below.empty() || below.find('\0') != std::string_view::npos)
        return Result::failure("openat2", EINVAL);
    const std::string path(below);
    struct open_how how = {};
    how.flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
    Folder folder(static_cast<int>(::syscall(SYS_openat2, base.handle(), path.c_str(), &how, sizeof how)));
    if (!folder.isOpen()) return Result::failure("openat2", errno);
    struct stat st;
    if (::fstat(folder.handle(), &st) != 0) return Result::failure("fstat", errno);
    if (!S_ISDIR(st.st_mode) || static_cast<std::uint64_t>(st.st_dev) != dev ||
        static_cast<std::uint64_t>(st.st_ino) != ino)
        return Result::failure("openat2", Result::NotTheListedOne);
    out = std::move(folder);
    return {};
}

bool listingGivesInodes(const Folder& folder) {
    return fileSystemOf(folder.handle()) != FileSystem::Other;
}

Result readFolder(const Folder& folder, Listing& out, ReadObserver& observer) {
    out.clear();
    if (!folder.isOpen()) return Result::failure("getdents64", EBADF);
    const int fd = folder.handle();
    // Read through the folder's own handle, from its start: no second descriptor to open and close.
    if (!folder.atStart_ && ::lseek(fd, 0, SEEK_SET) != 0) return Result::failure("lseek", errno);
    folder.atStart_ = false;
    // On the stack: the observer may let a nested scan run, which reads folders of its own.
    alignas(dirent64) char buf[32 * 1024];
    const bool deferFiles = observer.defersFiles(), deferFolders = observer.defersFolders();
    bool statedOne = false; // a folder its reader may not search fails the read, deferred entries or not
    std::size_t firstDeferred = SIZE_MAX;
    Result result;
    while (result) {
        const ssize_t got = ::getdents64(fd, buf, sizeof buf);
        if (got == 0) break;
        if (got < 0) {
            result = Result::failure("getdents64", errno); // not the end: an error half-way
            break;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* d = reinterpret_cast<const dirent64*>(buf + at);
            at += d->d_reclen;
            const char* n = d->d_name;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
            const std::string_view name(n);
            Listing::Entry e;
            e.info.kind = kindOfDirent(d->d_type);
            e.info.ino = static_cast<std::uint64_t>(d->d_ino);
            bool gone = false;
            const auto statEntry = [&] {
                struct stat st;
                if (::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (errno == ENOENT)
                        gone = true; // gone since it was listed
                    else
                        result = Result::failure("fstatat", errno);
                    return false;
                }
                fillInfo(name, st, e.info);
                e.hasInfo = true;
                statedOne = true;
                return true;
            };
            // An entry the listing does not type is stat'ed first, so that the observer is asked of
            // every entry with its kind known.
            if (e.info.kind == Kind::Unknown && !statEntry()) {
                if (gone) continue;
                break;
            }
            e.wanted = observer.wantInfo(name, e.info.kind);
            const bool deferred =
                (deferFiles && e.info.kind == Kind::File) || (deferFolders && e.info.kind == Kind::Folder);
            if (e.wanted && !e.hasInfo && !deferred && !statEntry()) {
                if (gone) continue;
                break;
            }
            if (e.wanted && !e.hasInfo && firstDeferred == SIZE_MAX) firstDeferred = out.entries.size();
            e.nameOff = static_cast<std::uint32_t>(out.names.size());
            e.nameLen = static_cast<std::uint16_t>(name.size());
            out.names.append(name);
            out.entries.push_back(e);
            if (!observer.tick()) {
                result = Result::failure("getdents64", Result::Stopped);
                break;
            }
        }
    }
    // Nothing stat'ed that would have failed where the folder may be listed but not searched: one
    // deferred entry is, after all. One gone meanwhile shows the folder searchable as well.
    if (result && !statedOne && firstDeferred != SIZE_MAX) {
        Listing::Entry& e = out.entries[firstDeferred];
        const CName n(out.name(e));
        struct stat st;
        if (!n.ok()) {
            result = Result::failure("fstatat", EINVAL);
        } else if (::fstatat(fd, n.get(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            fillInfo(out.name(e), st, e.info);
            e.hasInfo = true;
        } else if (errno == ENOENT) {
            out.entries.erase(out.entries.begin() + std::ptrdiff_t(firstDeferred));
        } else {
            result = Result::failure("fstatat", errno);
        }
    }
    if (!result) out.clear();
    return result;
}

Result statAt(const Folder& folder, std::string_view name, FileInfo& out) {
    const CName n(name);
    struct stat st;
    if (!folder.isOpen() || !n.ok()) return Result::failure("fstatat", EINVAL);
    if (::fstatat(folder.handle(), n.get(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Result::failure("fstatat", errno);
    fillInfo(name, st, out);
    return {};
}

void clearAttributesForDelete(const Folder&, std::string_view) {}

Result deleteAt(const Folder& folder, std::string_view name) {
    const CName n(name);
    if (!folder.isOpen() || !n.ok()) return Result::failure("unlinkat", EINVAL);
    if (::unlinkat(folder.handle(), n.get(), 0) != 0) return Result::failure("unlinkat", errno);
    return {};
}

Result openPath(const Folder& folder, std::string_view name, PathHandle& out, FileInfo& info) {
    out.reset();
    const CName n(name);
    if (!folder.isOpen() || !n.ok()) return Result::failure("openat", EINVAL);
    // O_PATH opens nothing: a FIFO, a device or a file system mounted over the name stays unopened.
    PathHandle place(::openat(folder.handle(), n.get(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!place.isOpen()) return Result::failure("openat", errno);
    struct stat st;
    if (::fstat(place.handle(), &st) != 0) return Result::failure("fstat", errno);
    fillInfo(name, st, info);
    out = std::move(place);
    return {};
}

Result openForReading(const PathHandle& place, File& out, FileInfo& info) {
    out.reset();
    struct stat held;
    if (!place.isOpen()) return Result::failure("open", EBADF);
    if (::fstat(place.handle(), &held) != 0) return Result::failure("fstat", errno);
    if (!S_ISREG(held.st_mode)) return Result::failure("open", Result::NotTheListedOne);
    // The descriptor's own entry in /proc opens the very file it holds, whatever its name leads to now.
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", place.handle());
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    File file(::open(link, flags | O_NOATIME));
    if (!file.isOpen() && errno == EPERM) file.reset(::open(link, flags)); // not the owner: atime may change
    if (!file.isOpen()) return Result::failure("open", errno);
    struct stat st;
    if (::fstat(file.handle(), &st) != 0) return Result::failure("fstat", errno);
    if (!S_ISREG(st.st_mode) || st.st_dev != held.st_dev || st.st_ino != held.st_ino)
        return Result::failure("open", Result::NotTheListedOne);
    fillInfo({}, st, info);
    out = std::move(file);
    return {};
}

Result statOf(const Handle& handle, FileInfo& out) {
    struct stat st;
    if (::fstat(handle.handle(), &st) != 0) return Result::failure("fstat", errno);
    fillInfo({}, st, out);
    return {};
}

Result openFolder(const std::string& path, bool create, Folder& out) {
    out.reset();
    if (path.empty()) return Result::failure("open", ENOENT);
    if (create) {
        // Each missing folder on the way, from the top down; one that exists already is fine.
        for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
            const std::string prefix = path.substr(0, slash);
            if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
                const int err = errno;
                struct stat st; // some file systems refuse before they look: one that is there will do
                if (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Result::failure("mkdir", err);
            }
            if (slash == std::string::npos) break;
        }
    }
    out.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return out.isOpen() ? Result() : Result::failure("open", errno);
}

Result readAll(const File& file, std::size_t limit, std::string& out) {
    out.clear();
    if (!file.isOpen()) return Result::failure("read", EBADF);
    if (::lseek(file.handle(), 0, SEEK_SET) < 0) return Result::failure("lseek", errno);
    char buf[16384];
    while (true) {
        const ssize_t n = ::read(file.handle(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Result::failure("read", errno);
        if (n == 0) return {};
        if (out.size() + std::size_t(n) > limit) {
            out.clear();
            return Result::failure("read", EFBIG);
        }
        out.append(buf, std::size_t(n));
    }
}

Result checkWritable(const File& file) {
    if (!file.isOpen()) return Result::failure("faccessat", EBADF);
    // Asked of the open file itself through its descriptor's entry, whatever its name holds now.
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", file.handle());
    if (::faccessat(AT_FDCWD, link, W_OK, AT_EACCESS) != 0) return Result::failure("faccessat", errno);
    return {};
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A new file beside name, made with O_EXCL under a name nobody else has: name + "." + six letters.
Result makeNewFile(const Folder& folder, std::string_view name, mode_t mode, std::string& newName, Handle& out) {
    const CName n(name);
    if (!folder.isOpen() || !n.ok() || name.size() + 7 > NAME_MAX) return Result::failure("openat", EINVAL);
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t seed = std::uint64_t(now.tv_nsec) ^ (std::uint64_t(now.tv_sec) << 20) ^
                         (std::uint64_t(::getpid()) << 40) ^ reinterpret_cast<std::uintptr_t>(&newName);
    for (int attempt = 0; attempt < 100; ++attempt) {
        newName.assign(name);
        newName += '.';
        for (int i = 0; i < 6; ++i) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            newName += letters[(seed >> 33) % (sizeof letters - 1)];
        }
        out.reset(
            ::openat(folder.handle(), newName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (out.isOpen()) return {};
        if (errno != EEXIST) return Result::failure("openat", errno);
    }
    return Result::failure("openat", EEXIST);
}

// Puts the new file newName in the place of name and gives back what stood there, at newName.
Result exchange(const Folder& folder, const std::string& newName, const char* name) {
#ifdef RENAME_EXCHANGE
    if (::renameat2(folder.handle(), newName.c_str(), folder.handle(), name, RENAME_EXCHANGE) == 0) return {};
    return Result::failure("renameat2", errno);
#else
    (void)folder, (void)newName, (void)name;
    return Result::failure("renameat2", EINVAL);
#endif
}

Result renameNoReplace(const Folder& folder, const std::string& newName, const char* name) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(folder.handle(), newName.c_str(), folder.handle(), name, RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return Result::failure("renameat2", errno);
#endif
    // A file system that can't rename without replacing: a second link fails just as well on a name
    // that is taken.
    if (::linkat(folder.handle(), newName.c_str(), folder.handle(), name, 0) != 0)
        return Result::failure("linkat", errno);
    ::unlinkat(folder.handle(), newName.c_str(), 0);
    return {};
}

// Moves the written file newName (held open as written) over name, which held previous when it was read.
Result putInPlace(const Folder& folder, const std::string& newName, const char* name, const struct stat& written,
                  const struct stat* previous) {
    const int dir = folder.handle();
    if (!previous) return renameNoReplace(folder, newName, name);
    if (const Result swapped = exchange(folder, newName, name); swapped) {
        // What stood at name is now at newName: the file that was read goes; anything else goes back.
        struct stat found;
        if (::fstatat(dir, newName.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) return Result::failure("fstatat", errno);
        if (sameFile(found, *previous)) {
            ::unlinkat(dir, newName.c_str(), 0);
            return {};
        }
        (void)exchange(folder, newName, name);
        // Removed only if it is our own file; what else may have come to this name stays.
        if (::fstatat(dir, newName.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
            (sameFile(found, written) || sameFile(found, *previous)))
            ::unlinkat(dir, newName.c_str(), 0);
        return Result::failure("renameat2", Result::NotTheListedOne);
    } else if (swapped.error() != EINVAL && swapped.error() != ENOSYS) {
        return swapped;
    }
    // No exchange on this file system: the name is checked just before it is replaced.
    struct stat found;
    if (::fstatat(dir, name, &found, AT_SYMLINK_NOFOLLOW) != 0) return Result::failure("fstatat", errno);
    if (!sameFile(found, *previous)) return Result::failure("renameat", Result::NotTheListedOne);
    if (::renameat(dir, newName.c_str(), dir, name) != 0) return Result::failure("renameat", errno);
    return {};
}

} // namespace

Result replaceFile(const Folder& folder, std::string_view name, std::string_view contents, const File* previous) {
    const CName n(name);
    if (!folder.isOpen() || !n.ok()) return Result::failure("openat", EINVAL);
    struct stat old;
    if (previous && ::fstat(previous->handle(), &old) != 0) return Result::failure("fstat", errno);
    std::string newName;
    Handle file;
    // Made for its owner alone until it has the old file's bits.
    if (const Result made = makeNewFile(folder, name, previous ? 0600 : 0644, newName, file); !made) return made;
    struct stat written;
    Result result = writeAll(file.handle(), contents);
    if (result && previous && ::fchmod(file.handle(), old.st_mode & 07777) != 0)
        result = Result::failure("fchmod", errno);
    if (result && ::fsync(file.handle()) != 0) result = Result::failure("fsync", errno);
    if (result && ::fstat(file.handle(), &written) != 0) result = Result::failure("fstat", errno);
    if (result) result = putInPlace(folder, newName, n.get(), written, previous ? &old : nullptr);
    if (!result) {
        // Our file, unless putInPlace has moved it on: then whatever is there now is left alone.
        struct stat found;
        if (::fstatat(folder.handle(), newName.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
            ::fstat(file.handle(), &written) == 0 && sameFile(found, written))
            ::unlinkat(folder.handle(), newName.c_str(), 0);
        return result;
    }
    // The rename itself reaches the disk with the folder.
    if (::fsync(folder.handle()) != 0 && errno != EINVAL && errno != EROFS) return Result::failure("fsync", errno);
    return {};
}

Result probeNewFile(const Folder& folder, std::string_view name) {
    std::string newName;
    Handle file;
    if (const Result made = makeNewFile(folder, name, 0600, newName, file); !made) return made;
    if (::unlinkat(folder.handle(), newName.c_str(), 0) != 0) return Result::failure("unlinkat", errno);
    return {};
}

Result writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Result::failure("write", errno);
        }
        bytes.remove_prefix(std::size_t(n));
    }
    return {};
}

Result statAt(const Folder& folder, std::string_view name, FileInfo& out, Ownership& owner) {
    const CName n(name);
    struct stat st;
    if (!folder.isOpen() || !n.ok()) return Result::failure("fstatat", EINVAL);
    if (::fstatat(folder.handle(), n.get(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Result::failure("fstatat", errno);
    fillInfo(name, st, out);
    fillOwnership(st, owner);
    return {};
}

Result statOf(const Handle& handle, FileInfo& out, Ownership& owner) {
    struct stat st;
    if (::fstat(handle.handle(), &st) != 0) return Result::failure("fstat", errno);
    fillInfo({}, st, out);
    fillOwnership(st, owner);
    return {};
}

Result openSubfolder(const Folder& parent, std::string_view name, Folder& out, FileInfo& self) {
    out.reset();
    const CName n(name);
    if (!parent.isOpen() || !n.ok()) return Result::failure("openat", EINVAL);
    // No trailing separator: with one, the system would follow a link at the last step after all.
    Folder sub =
        Folder::justOpened(::openat(parent.handle(), n.get(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub.isOpen()) {
        // A link or a file in the folder's place is not the folder that was listed.
        const int err = errno;
        return Result::failure("openat", err == ELOOP || err == ENOTDIR ? Result::NotTheListedOne : err);
    }
    struct stat st;
    if (::fstat(sub.handle(), &st) != 0) return Result::failure("fstat", errno);
    fillInfo(name, st, self);
    out = std::move(sub);
    return {};
}

Result foldersAbove(const Folder& folder, std::vector<FileInfo>& out) {
    out.clear();
    if (!folder.isOpen()) return Result::failure("openat", EBADF);
    struct stat here;
    if (::fstat(folder.handle(), &here) != 0) return Result::failure("fstat", errno);
    Folder at(::openat(folder.handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at.isOpen()) return Result::failure("openat", errno);
    // The top is the folder that is its own parent; a chain longer than any path can be is a loop.
    for (int depth = 0; depth < PATH_MAX; ++depth) {
        Folder up(::openat(at.handle(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!up.isOpen()) return Result::failure("openat", errno);
        struct stat st;
        if (::fstat(up.handle(), &st) != 0) return Result::failure("fstat", errno);
        if (st.st_dev == here.st_dev && st.st_ino == here.st_ino) return {};
        FileInfo info;
        fillInfo({}, st, info);
        out.push_back(info);
        here = st;
        at = std::move(up);
    }
    return Result::failure("openat", ELOOP);
}

Result linkAt(const Folder& from, std::string_view name, const Folder& folder, std::string& made) {
    const CName n(name);
    if (!from.isOpen() || !folder.isOpen() || !n.ok()) return Result::failure("linkat", EINVAL);
    for (int attempt = 0; attempt < 16; ++attempt) {
        made = temporaryName();
        if (::linkat(from.handle(), n.get(), folder.handle(), made.c_str(), 0) == 0) return {};
        if (errno != EEXIST) return Result::failure("linkat", errno);
    }
    return Result::failure("linkat", EEXIST);
}

Result cloneInto(const File& source, const Folder& folder, const FileInfo& like, const Ownership& owner,
                 std::string& name) {
    if (!source.isOpen() || !folder.isOpen()) return Result::failure("openat", EBADF);
    Handle made;
    for (int attempt = 0; attempt < 16 && !made.isOpen(); ++attempt) {
        name = temporaryName();
        made.reset(::openat(folder.handle(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!made.isOpen() && errno != EEXIST) return Result::failure("openat", errno);
    }
    if (!made.isOpen()) return Result::failure("openat", EEXIST);
    const auto undo = [&](const char* call, int error) {
        ::unlinkat(folder.handle(), name.c_str(), 0);
        return Result::failure(call, error);
    };
#ifdef FICLONE
    if (::ioctl(made.handle(), FICLONE, source.handle()) != 0) return undo("ioctl FICLONE", errno);
#else
    return undo("ioctl FICLONE", EOPNOTSUPP);
#endif
    // The owner first: a change of owner clears the set-user-ID and set-group-ID bits. Only root may
    // give a file away; anyone else keeps the file as theirs.
    // A file that stays this user's never gets the set-user-ID or set-group-ID bit of someone else's.
    mode_t mode = mode_t(owner.mode & 07777);
    if (::fchown(made.handle(), uid_t(owner.uid), gid_t(owner.gid)) != 0) {
        if (errno != EPERM) return undo("fchown", errno);
        mode &= ~mode_t(S_ISUID | S_ISGID);
    }
    if (::fchmod(made.handle(), mode) != 0) return undo("fchmod", errno);
    const struct timespec times[2] = {{time_t(owner.atimeSec), long(owner.atimeNsec)},
                                      {time_t(like.mtimeSec), long(like.mtimeNsec)}};
    if (::futimens(made.handle(), times) != 0) return undo("futimens", errno);
    return {};
}

Result exchangeAt(const Folder& folder, std::string_view a, std::string_view b) {
    const CName x(a), y(b);
    if (!folder.isOpen() || !x.ok() || !y.ok()) return Result::failure("renameat2", EINVAL);
    const Result swapped = exchange(folder, x.get(), y.get());
    return swapped || swapped.error() != ENOSYS ? swapped : Result::failure("renameat2", EINVAL);
}

Result renameAt(const Folder& folder, std::string_view from, std::string_view to) {
    const CName x(from), y(to);
    if (!folder.isOpen() || !x.ok() || !y.ok()) return Result::failure("renameat", EINVAL);
    if (::renameat(folder.handle(), x.get(), folder.handle(), y.get()) != 0) return Result::failure("renameat", errno);
    return {};
}

std::string currentFolder() {
    std::string buf(4096, '\0');
    while (true) {
        if (::getcwd(buf.data(), buf.size())) {
            buf.resize(std::strlen(buf.c_str()));
            return buf;
        }
        if (errno != ERANGE) return {};
        buf.resize(buf.size() * 2);
    }
}

} // namespace platform
