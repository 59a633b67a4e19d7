// SPDX-License-Identifier: MIT
// POSIX implementation of the file services.
#include "platform/fs.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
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
    out.dev = static_cast<std::uint64_t>(st.st_dev);
    out.ino = static_cast<std::uint64_t>(st.st_ino);
    out.links = static_cast<std::uint32_t>(st.st_nlink);
}

// File systems known to keep a folder's link count at 2 + its sub-folders. Others (btrfs reports 1,
// network and FUSE file systems may report anything) are never trusted with it.
bool countsSubfolders(int fd) {
#ifdef __linux__
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x58465342: // XFS
    case 0x01021994: // tmpfs
        return true;
    default: return false;
    }
#else
    (void)fd;
    return false;
#endif
}

std::string_view baseName(const std::string& path) {
    const auto slash = path.find_last_of(Separator);
    return slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
}

} // namespace

std::uint32_t attrWord(std::string_view name, Kind kind, bool ownerCanWrite) {
    if (kind == Kind::Folder) return AttrDirectory;
    std::uint32_t word = AttrArchive; // the plain state of a file
    if (!ownerCanWrite) word |= AttrReadOnly;
    if (!name.empty() && name.front() == '.') word |= AttrHidden;
    return word;
}

bool readFolder(const std::string& path, bool start, Listing& out, ReadObserver& observer) {
    out.clear();
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (start ? 0 : O_NOFOLLOW);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return false;
    if (start) {
        struct stat self;
        if (::fstat(fd, &self) != 0) {
            ::close(fd);
            return false;
        }
        fillInfo({}, self, out.self);
        out.countsSubfolders = countsSubfolders(fd);
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    // The folder is read to its end and closed before any sub-folder is entered, so that a deep tree
    // never holds more than one folder open.
    while (true) {
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (!d) break;
        const char* n = d->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        const std::string_view name(n);
        Listing::Entry e;
        e.info.kind = kindOfDirent(d->d_type);
        e.wanted = e.info.kind != Kind::Unknown && observer.wantInfo(name, e.info.kind);
        if (e.wanted || e.info.kind == Kind::Unknown) {
            struct stat st;
            if (::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue; // gone since it was listed
            fillInfo(name, st, e.info);
            e.hasInfo = true;
        }
        e.nameOff = static_cast<std::uint32_t>(out.names.size());
        e.nameLen = static_cast<std::uint16_t>(name.size());
        out.names.append(name);
        out.entries.push_back(e);
        observer.tick();
    }
    ::closedir(dir);
    return true;
}

bool canReadFolder(const std::string& path, std::string& errorText) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        errorText = std::strerror(errno);
        return false;
    }
    ::closedir(dir);
    return true;
}

bool statPath(const std::string& path, FileInfo& out) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    fillInfo(baseName(path), st, out);
    return true;
}

bool fileExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

void clearAttributesForDelete(const std::string&) {}

bool deleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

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
