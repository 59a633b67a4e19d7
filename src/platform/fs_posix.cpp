// SPDX-License-Identifier: MIT
// POSIX implementation of the file services.
#include "platform/fs.h"
#include "platform/posix.h"

#include <algorithm>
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
#include <sys/resource.h>
#include <sys/stat.h>
#ifdef __linux__
#include <linux/fs.h> // FICLONE
#include <sys/vfs.h>
#endif
#include <unistd.h>

namespace platform {

namespace posix {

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

void fillOwnership(const struct stat& st, Ownership& out) {
    out.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    out.uid = static_cast<std::uint32_t>(st.st_uid);
    out.gid = static_cast<std::uint32_t>(st.st_gid);
    out.atimeSec = static_cast<std::int64_t>(st.st_atim.tv_sec);
    out.atimeNsec = static_cast<std::uint32_t>(st.st_atim.tv_nsec);
}

} // namespace posix

using namespace posix;

namespace {

std::int64_t monotonicNs() {
    struct timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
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

} // namespace

std::uint32_t attrWord(std::string_view name, Kind kind, bool ownerCanWrite) {
    if (kind == Kind::Folder) return AttrDirectory;
    std::uint32_t word = AttrArchive; // the plain state of a file
    if (!ownerCanWrite) word |= AttrReadOnly;
    if (!name.empty() && name.front() == '.') word |= AttrHidden;
    return word;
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
    Folder opened = Folder::justOpened(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened.isOpen()) return Result::failure("open", errno);
    return adoptStartFolder(std::move(opened), out, self, subfoldersCounted);
}

Result adoptStartFolder(Folder handle, Folder& out, FileInfo& self, bool& subfoldersCounted) {
    out = std::move(handle);
    if (!out.isOpen()) return Result::failure("open", EBADF);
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

Result readFolder(const Folder& folder, Listing& out, ReadObserver& observer) {
    out.clear();
    if (!folder.isOpen()) return Result::failure("getdents64", EBADF);
    const int fd = folder.handle();
    // Read through the folder's own handle, from its start: no second descriptor to open and close.
    if (!folder.atStart_ && ::lseek(fd, 0, SEEK_SET) != 0) return Result::failure("lseek", errno);
    folder.atStart_ = false;
    // On the stack: the observer may let a nested scan run, which reads folders of its own.
    alignas(dirent64) char buf[32 * 1024];
    Result result;
    out.openNs = folder.openNs_;
    // The fastest call tells what the file system makes each one wait: a large folder's calls take
    // longer by the entries they fill in, which on a warm local disk is work, not waiting, and a thread
    // the machine sets aside during one call waits on the machine. The last call, at the end, fills in
    // none.
    std::int64_t fastest = INT64_MAX, calls = 0;
    // A read that a cold disk keeps waiting is put to sleep at least once, however short the wait; one
    // that only works, on a warm disk, almost never is.
    struct rusage before;
    const bool counted = observer.countWaits() && ::getrusage(RUSAGE_THREAD, &before) == 0;
    while (result) {
        const std::int64_t asked = monotonicNs();
        const ssize_t got = ::getdents64(fd, buf, sizeof buf);
        fastest = std::min(fastest, monotonicNs() - asked);
        ++calls;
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
                return true;
            };
            // An entry the listing does not type is stat'ed first, so that the observer is asked of
            // every entry with its kind known.
            if (e.info.kind == Kind::Unknown && !statEntry()) {
                if (gone) continue;
                break;
            }
            e.wanted = observer.wantInfo(name, e.info.kind);
            if (e.wanted && !e.hasInfo && !statEntry()) {
                if (gone) continue;
                break;
            }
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
    if (calls > 0) out.waitNs = fastest * calls;
    struct rusage after;
    if (counted && ::getrusage(RUSAGE_THREAD, &after) == 0) out.blocked = int(after.ru_nvcsw - before.ru_nvcsw);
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

Result openForReading(const PathHandle& place, File& out, FileInfo& info, Ownership* owner) {
    out.reset();
    if (!place.isOpen()) return Result::failure("open", EBADF);
    // What place holds was stat'ed when it was had: an inode does not change its kind.
    if (info.kind != Kind::File) return Result::failure("open", Result::NotTheListedOne);
    // The descriptor's own entry in /proc opens the very file it holds, whatever its name leads to now.
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", place.handle());
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    File file(::open(link, flags | O_NOATIME));
    if (!file.isOpen() && errno == EPERM) file.reset(::open(link, flags)); // not the owner: atime may change
    if (!file.isOpen()) return Result::failure("open", errno);
    struct stat st;
    if (::fstat(file.handle(), &st) != 0) return Result::failure("fstat", errno);
    if (!S_ISREG(st.st_mode) || std::uint64_t(st.st_dev) != info.dev || std::uint64_t(st.st_ino) != info.ino)
        return Result::failure("open", Result::NotTheListedOne);
    fillInfo({}, st, info);
    if (owner) fillOwnership(st, *owner);
    out = std::move(file);
    return {};
}

Result readAt(const File& file, char* into, std::size_t want, std::int64_t pos, std::size_t& got) {
    got = 0;
    while (got < want) {
        const ssize_t n = ::pread(file.handle(), into + got, want - got, off_t(pos) + off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Result::failure("read", errno);
        if (n == 0) break;
        got += std::size_t(n);
    }
    return {};
}

void adviseSequential(const File& file, std::int64_t from) {
    ::posix_fadvise(file.handle(), off_t(from), 0, POSIX_FADV_SEQUENTIAL);
}

Result statOf(const Handle& handle, FileInfo& out) {
    struct stat st;
    if (::fstat(handle.handle(), &st) != 0) return Result::failure("fstat", errno);
    fillInfo({}, st, out);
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
    const std::int64_t asked = monotonicNs();
    const int fd = ::openat(parent.handle(), n.get(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    Folder sub = Folder::justOpened(fd, monotonicNs() - asked);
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

Result randomBytes(void* out, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(out);
    for (std::size_t got = 0; got < size;) {
        const ssize_t n = ::getrandom(bytes + got, size - got, 0);
        if (n < 0 && errno != EINTR) return Result::failure("getrandom", errno);
        if (n > 0) got += std::size_t(n);
    }
    return {};
}

Result pathOf(const Folder& folder, std::string& out) {
    out.clear();
    if (!folder.isOpen()) return Result::failure("readlink", EBADF);
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder.handle());
    std::string buf(4096, '\0');
    const ssize_t n = ::readlink(link, buf.data(), buf.size());
    if (n < 0) return Result::failure("readlink", errno);
    if (std::size_t(n) == buf.size() || buf[0] != '/') return Result::failure("readlink", ENAMETOOLONG);
    buf.resize(std::size_t(n));
    out = std::move(buf);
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
