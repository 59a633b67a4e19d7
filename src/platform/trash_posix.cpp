// SPDX-License-Identifier: MIT
// The freedesktop.org trash, done by hand: a file is renamed into the trash from its verified folder
// handle, so that a folder swapped for a link after the check can never redirect it.
#include "platform/fs.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mntent.h>
#include <stdio.h> // renameat2
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

struct Trash::Place {
    std::uint64_t dev = 0;
    Folder files, info;
    std::string top; // paths under it are recorded relative to it; empty for the home trash
    Result failure;  // why there is none, when files is not open
};

namespace {

// Opens (making it first when missing) the folder name of parent, never through a link; a folder
// made here is the user's alone.
bool openOrMake(int parent, const char* name, Folder& out, bool ownedByUs) {
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return false;
    out.reset(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!out.isOpen()) return false;
    struct stat st;
    if (::fstat(out.handle(), &st) != 0) return false;
    if (ownedByUs && (st.st_uid != ::getuid() || (st.st_mode & 077) != 0)) {
        // Someone else's, or open to others: the trash standard says not to use it.
        out.reset();
        errno = EPERM;
        return false;
    }
    return true;
}

// $dir/Trash-like folder with files/ and info/ inside.
bool openPlace(int parent, const char* name, Trash::Place& place, bool ownedByUs) {
    Folder trash;
    if (!openOrMake(parent, name, trash, ownedByUs)) return false;
    return openOrMake(trash.handle(), "files", place.files, false) &&
           openOrMake(trash.handle(), "info", place.info, false);
}

// The path the kernel holds for an open folder (Linux), without a trailing separator.
std::string pathOf(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::string buf(PATH_MAX, '\0');
    const ssize_t n = ::readlink(link, buf.data(), buf.size());
    if (n <= 0 || std::size_t(n) >= buf.size() || buf[0] != '/') return {};
    buf.resize(std::size_t(n));
    if (buf.size() > 10 && buf.ends_with(" (deleted)")) return {};
    return buf;
}

// The top of the file system that holds folder: climbing while the device stays the same.
Folder topOf(const Folder& folder, std::uint64_t dev) {
    Folder at(::openat(folder.handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    while (at.isOpen()) {
        Folder up(::openat(at.handle(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat here, there;
        if (!up.isOpen() || ::fstat(up.handle(), &there) != 0 || ::fstat(at.handle(), &here) != 0) break;
        if (std::uint64_t(there.st_dev) != dev || (there.st_ino == here.st_ino && there.st_dev == here.st_dev)) break;
        at = std::move(up);
    }
    return at;
}

// The name in the trash: the file's own, then "stem.2.ext", "stem.3.ext", ...; short enough that the
// record's name (".trashinfo" added) stays within a name's limit.
std::string candidate(std::string_view name, unsigned n) {
    constexpr std::size_t Room = NAME_MAX - 10 - 12;
    std::string_view stem = name, ext;
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    if (ext.size() > 16) {
        stem = name;
        ext = {};
    }
    std::string out(stem.substr(0, std::min(stem.size(), Room - ext.size())));
    if (n > 1) {
        out.push_back('.');
        out += std::to_string(n);
    }
    out.append(ext);
    return out;
}

// The device the home trash lies on, or would lie on once made: that of the nearest of
// $XDG_DATA_HOME/Trash and the folders above it that exists. False when there is no home at all.
bool homeTrashDevice(const std::string& dataHome, std::uint64_t& dev) {
    if (dataHome.empty() || dataHome.front() != '/') return false;
    std::string at = dataHome + "/Trash";
    while (true) {
        struct stat st;
        if (::stat(at.c_str(), &st) == 0) {
            dev = std::uint64_t(st.st_dev);
            return true;
        }
        const auto slash = at.find_last_of('/');
        if (slash == std::string::npos || at.size() == 1) return false;
        at.resize(slash == 0 ? 1 : slash);
    }
}

} // namespace

Trash::Trash(std::string dataHome, RecordText recordText)
    : dataHome_(std::move(dataHome)), recordText_(std::move(recordText)) {}

Trash::~Trash() = default;

Trash::Place* Trash::placeFor(const Folder& folder, std::uint64_t dev) {
    for (const auto& p : places_)
        if (p->dev == dev) return p.get();
    // Kept, also when unusable, so that it is tried once per device.
    Place* place = places_.emplace_back(std::make_unique<Place>()).get();
    place->dev = dev;
    std::uint64_t homeDev = 0;
    if (!homeTrashDevice(dataHome_, homeDev)) {
        place->failure = Result::failure("no home folder for the trash", ENOENT);
        return place;
    }
    // A file on the home trash's file system goes there or nowhere: a trash at the top of that file
    // system (the disk's root, say) is not the user's.
    if (dev == homeDev) {
        std::string dir;
        bool ok = true;
        for (std::size_t pos = 1; ok && pos <= dataHome_.size(); ++pos) { // mkdir -p, 0700 as the trash standard wants
            if (pos == dataHome_.size() || dataHome_[pos] == '/') {
                dir = dataHome_.substr(0, pos);
                ok = ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
            }
        }
        Folder home(::open(dataHome_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (home.isOpen() && openPlace(home.handle(), "Trash", *place, false)) return place;
        place->failure = Result::failure("cannot use the home trash", errno);
        place->files.reset();
        return place;
    }
    // Else the trash at the top of the file's own file system.
    Folder top = topOf(folder, dev);
    if (!top.isOpen()) {
        place->failure = Result::failure("cannot find the top of the file's file system", errno);
        return place;
    }
    const std::string uid = std::to_string(::getuid());
    struct stat st;
    bool done = false;
    if (::fstatat(top.handle(), ".Trash", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        (st.st_mode & S_ISVTX) != 0) {
        Folder shared(::openat(top.handle(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        done = shared.isOpen() && openPlace(shared.handle(), uid.c_str(), *place, true);
    }
    if (!done) done = openPlace(top.handle(), (".Trash-" + uid).c_str(), *place, true);
    if (!done) {
        place->failure = Result::failure("no trash on the file's file system", errno);
        place->files.reset();
        return place;
    }
    place->top = pathOf(top.handle());
    if (place->top.empty()) place->top.push_back('/'); // paths then recorded absolute
    return place;
}

std::vector<FolderId> Trash::folders() const {
    std::vector<FolderId> ids;
    const auto add = [&](const std::string& path) {
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            ids.push_back({std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)});
    };
    if (!dataHome_.empty() && dataHome_.front() == '/') add(dataHome_ + "/Trash");
    const std::string own = "/.Trash-" + std::to_string(::getuid());
    if (FILE* mounts = ::setmntent("/proc/self/mounts", "re")) {
        mntent entry;
        char buf[4096];
        while (::getmntent_r(mounts, &entry, buf, sizeof buf)) {
            const std::string top = std::strcmp(entry.mnt_dir, "/") == 0 ? std::string() : entry.mnt_dir;
            add(top + "/.Trash");
            add(top + own);
        }
        ::endmntent(mounts);
    }
    return ids;
}

Result Trash::move(const Folder& folder, std::string_view name, const std::string& originalPath, FolderId expected) {
    const std::string n(name);
    struct stat st;
    if (!folder.isOpen()) return Result::failure("fstatat", EBADF);
    if (::fstatat(folder.handle(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Result::failure("fstatat", errno);
    Place* place = placeFor(folder, std::uint64_t(st.st_dev));
    if (!place->files.isOpen()) return place->failure;
    // The original place: where the kernel holds the folder now, else the path the scan listed.
    std::string original = pathOf(folder.handle());
    if (original.empty()) {
        original = originalPath;
    } else {
        if (original.back() != '/') original.push_back('/');
        original.append(n);
    }
    std::string recorded = original;
    if (!place->top.empty() && place->top != "/" && original.starts_with(place->top + "/"))
        recorded = original.substr(place->top.size() + 1); // relative to the top, as the trash standard prefers

    const std::string info = recordText_(recorded);

    for (unsigned attempt = 1; attempt < 100000; ++attempt) {
        const std::string target = candidate(name, attempt);
        const std::string record = target + ".trashinfo";
        // The record first, made with O_EXCL: that claims the name among all programs that trash.
        const int fd =
            ::openat(place->info.handle(), record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return Result::failure("cannot write the trash record", errno);
        }
        const Result written = writeAll(fd, info);
        ::close(fd);
        if (!written) {
            ::unlinkat(place->info.handle(), record.c_str(), 0);
            return Result::failure("cannot write the trash record", written.error());
        }
        const Result moved = moveChecked(folder, n, place->files, target, expected);
        if (moved) return {};
        // Another file that took the name after the caller's check and could not go back keeps its
        // record: it is in the trash as any other.
        if (moved.reason()) return moved;
        ::unlinkat(place->info.handle(), record.c_str(), 0);
        if (moved.error() == EEXIST) continue; // a file of that name left in files/ without its record
        if (moved.error() == Result::NotTheListedOne) return moved;
        return Result::failure("cannot move it to the trash", moved.error());
    }
    return Result::failure("no free name in the trash", EEXIST);
}

} // namespace platform
