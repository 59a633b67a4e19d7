// SPDX-License-Identifier: MIT
// POSIX implementation of moving an entry aside: into another folder of the same file system, never
// over a name that is taken, and the folders on the way made as needed, each through its parent's
// handle.
#include "platform/fs.h"
#include "platform/posix.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h> // renameat2
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

using namespace posix;

Result moveInto(const Folder& from, std::string_view name, const Folder& to, std::string_view newName) {
    const CName n(name), target(newName);
    if (!from.isOpen() || !to.isOpen() || !n.ok() || !target.ok()) return Result::failure("renameat2", EINVAL);
#ifdef RENAME_NOREPLACE
    if (::renameat2(from.handle(), n.get(), to.handle(), target.get(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return Result::failure("renameat2", errno);
#endif
    // A file system that cannot rename without replacing: a second name fails just as well on a name
    // that is taken, and the first one goes once the second is there.
    if (::linkat(from.handle(), n.get(), to.handle(), target.get(), 0) != 0) return Result::failure("linkat", errno);
    if (::unlinkat(from.handle(), n.get(), 0) != 0) {
        const int err = errno;
        ::unlinkat(to.handle(), target.get(), 0);
        return Result::failure("unlinkat", err);
    }
    return {};
}

Result moveChecked(const Folder& from, std::string_view name, const Folder& to, std::string_view newName,
                   FolderId expected, FileInfo* out) {
    if (const Result r = moveInto(from, name, to, newName); !r) return r;
    FileInfo moved;
    if (statAt(to, newName, moved) && moved.dev == expected.dev && moved.ino == expected.ino) {
        if (out) *out = moved;
        return {};
    }
    // Another file took the name between the caller's check and the move: it goes back, unless its name
    // was taken again meanwhile, and then it stays where it went, under a name of its own.
    if (moveInto(to, newName, from, name)) return Result::failure("renameat2", Result::NotTheListedOne);
    return Result::refused("another file took its name meanwhile, and was moved: it is left where it went");
}

Result setAside(const Folder& folder, std::string_view name, FolderId expected, std::string& aside, FileInfo* moved) {
    for (int attempt = 0;; ++attempt) {
        aside = temporaryName();
        const Result r = moveChecked(folder, name, folder, aside, expected, moved);
        if (r.error() == EEXIST && attempt < 16) continue; // our name taken: another one
        // A file moved back is the caller's to tell of; one left under the name of ours is named.
        if (r || !r.reason()) return r;
        return Result::refused("another file took its name meanwhile: it is left beside it as " + aside);
    }
}

Result deleteChecked(const Folder& folder, std::string_view name, FolderId expected, FileInfo& gone) {
    std::string aside;
    if (const Result r = setAside(folder, name, expected, aside, &gone); !r) return r;
    const Result removed = deleteAt(folder, aside);
    if (!removed && !moveInto(folder, aside, folder, name))
        return Result::refused("it could not be removed, and another file took its name meanwhile: it is left "
                               "beside it as " +
                               aside);
    return removed;
}

Result removeEmptyFolder(const Folder& folder, std::string_view name, FolderId expected) {
    const CName n(name);
    if (!folder.isOpen() || !n.ok()) return Result::failure("unlinkat", EINVAL);
    FileInfo now;
    if (const Result r = statAt(folder, name, now); !r) return r;
    if (now.kind != Kind::Folder || now.dev != expected.dev || now.ino != expected.ino)
        return Result::failure("fstatat", Result::NotTheListedOne);
    if (::unlinkat(folder.handle(), n.get(), AT_REMOVEDIR) != 0) return Result::failure("unlinkat", errno);
    return {};
}

Result openOrMakeSubfolder(const Folder& parent, std::string_view name, Folder& out, FileInfo& self) {
    const CName n(name);
    if (!parent.isOpen() || !n.ok()) return Result::failure("openat", EINVAL);
    Result opened = openSubfolder(parent, name, out, self);
    if (opened || opened.error() != ENOENT) return opened;
    if (::mkdirat(parent.handle(), n.get(), 0777) != 0 && errno != EEXIST) return Result::failure("mkdirat", errno);
    return openSubfolder(parent, name, out, self);
}

} // namespace platform
