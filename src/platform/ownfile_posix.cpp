// SPDX-License-Identifier: MIT
// POSIX implementation of the files of the user's own that a library opens by its path (the hash
// cache's database): checked through their folder's handle before the path is handed on.
#include "platform/fs.h"
#include "platform/posix.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h> // renameat2
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

using namespace posix;

Result openOwnFolder(const std::string& path, bool privateFolder, Folder& out) {
    if (const Result r = openFolder(path, true, out); !r) return r;
    struct stat st;
    if (::fstat(out.handle(), &st) != 0) return Result::failure("fstat", errno);
    if (st.st_uid != ::geteuid()) return Result::refused("the folder belongs to another user");
    // Nobody else may put a link or a file of theirs in its place.
    if (privateFolder && (st.st_mode & 077) != 0 && ::fchmod(out.handle(), 0700) != 0)
        return Result::failure("fchmod", errno);
    return {};
}

Result checkOwnFile(const Folder& folder, std::string_view name, bool create) {
    const CName n(name);
    if (!folder.isOpen() || !n.ok()) return Result::failure("fstatat", EINVAL);
    struct stat st;
    if (::fstatat(folder.handle(), n.get(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT || !create) return Result::failure("fstatat", errno);
        const Handle made(::openat(folder.handle(), n.get(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (made.isOpen() || errno == EEXIST) return checkOwnFile(folder, name, false);
        return Result::failure("openat", errno);
    }
    if (S_ISLNK(st.st_mode)) return Result::refused("it is a symbolic link");
    if (!S_ISREG(st.st_mode)) return Result::refused("it is not a regular file");
    if (st.st_uid != ::geteuid()) return Result::refused("it belongs to another user");
    return {};
}

Result lockFolder(const Folder& folder) {
    while (::flock(folder.handle(), LOCK_EX) != 0)
        if (errno != EINTR) return Result::failure("flock", errno);
    return {};
}

Result renameAside(const Folder& folder, std::string_view name, std::string_view newName) {
    const CName from(name), to(newName);
    if (!folder.isOpen() || !from.ok() || !to.ok()) return Result::failure("renameat2", EINVAL);
    if (::renameat2(folder.handle(), from.get(), folder.handle(), to.get(), RENAME_NOREPLACE) != 0)
        return Result::failure("renameat2", errno);
    return {};
}

} // namespace platform
