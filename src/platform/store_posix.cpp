// SPDX-License-Identifier: MIT
// POSIX implementation of the small files of the user's own: read through one checked descriptor,
// replaced whole through their folder's handle.
#include "platform/fs.h"
#include "platform/posix.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <stdio.h> // renameat2
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

using namespace posix;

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

} // namespace platform
