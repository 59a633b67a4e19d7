// SPDX-License-Identifier: MIT
#pragma once
// File systems a test mounts for its length: a loop-mounted btrfs image, a bind mount. Mounting needs
// root, as CI runs the tests; elsewhere a test skips with the reason these give.

#include <QTest>

#include <cstdlib>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testutil {

// The extents of a file as the file system maps them; true when every one is shared with another file.
inline bool allShared(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    alignas(fiemap) char buffer[sizeof(fiemap) + 64 * sizeof(fiemap_extent)] = {};
    auto* map = reinterpret_cast<fiemap*>(buffer);
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = 64;
    const bool ok = ::ioctl(fd, FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents > 0;
    ::close(fd);
    if (!ok) return false;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i)
        if (!(map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED)) return false;
    return true;
}

// A file system of a kind that shares blocks (btrfs, or XFS with reflink=1) in a sparse image file,
// mounted through a loop device for the test's length.
class LoopImage {
public:
    enum class Kind { Btrfs, Xfs };
    LoopImage(const std::string& folder, Kind kind)
        : image_(folder + (kind == Kind::Btrfs ? "btrfs.img" : "xfs.img")),
          mountPoint_(folder + (kind == Kind::Btrfs ? "mnt" : "xfs")) {
        const char* tool = kind == Kind::Btrfs ? "mkfs.btrfs" : "mkfs.xfs";
        if (::geteuid() != 0) {
            why_ = "mounting a file system needs root (CI runs the tests as root)";
            return;
        }
        if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0) {
            why_ = std::string("no ") + tool + " (scripts/deps.sh lists it for the tests)";
            return;
        }
        // XFS takes no smaller file system than 300 MB; the image is sparse all the same.
        const std::string make = kind == Kind::Btrfs
                                     ? "truncate -s 160M '" + image_ + "' && mkfs.btrfs -q '" + image_ + "'"
                                     : "truncate -s 300M '" + image_ + "' && mkfs.xfs -q -m reflink=1 '" + image_ + "'";
        ::mkdir(mountPoint_.c_str(), 0755);
        if (std::system((make + " >/dev/null 2>&1").c_str()) != 0) {
            why_ = std::string(tool) + " failed";
            return;
        }
        if (std::system(("mount -o loop '" + image_ + "' '" + mountPoint_ + "' 2>/dev/null").c_str()) != 0) {
            why_ = "the image could not be loop-mounted (no loop device here)";
            return;
        }
        mounted_ = true;
    }
    ~LoopImage() {
        if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
        ::unlink(image_.c_str());
    }
    LoopImage(const LoopImage&) = delete;
    LoopImage& operator=(const LoopImage&) = delete;
    bool mounted() const { return mounted_; }
    const char* why() const { return why_.c_str(); }
    std::string path() const { return mountPoint_ + "/"; }

private:
    std::string image_, mountPoint_, why_;
    bool mounted_ = false;
};

struct LoopBtrfs : LoopImage {
    explicit LoopBtrfs(const std::string& folder) : LoopImage(folder, Kind::Btrfs) {}
};

// A folder bind-mounted over another one for the mount's length: what the tree shows at target is
// source's folder. Undone on every way out of the test.
class BindMount {
public:
    BindMount(const std::string& source, const std::string& target) : target_(target) {
        if (::geteuid() != 0) {
            why_ = "a bind mount needs root (CI runs the tests as root)";
            return;
        }
        mounted_ = ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (!mounted_) why_ = "mount --bind failed here";
    }
    ~BindMount() {
        if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    bool mounted() const { return mounted_; }
    const char* why() const { return why_.c_str(); }

private:
    std::string target_, why_;
    bool mounted_ = false;
};

} // namespace testutil
