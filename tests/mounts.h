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

// A btrfs file system in a sparse image file, mounted through a loop device for the test's length.
class LoopBtrfs {
public:
    explicit LoopBtrfs(const std::string& folder) : image_(folder + "btrfs.img"), mountPoint_(folder + "mnt") {
        if (::geteuid() != 0) {
            why_ = "mounting a file system needs root (CI runs the tests as root)";
            return;
        }
        if (std::system("command -v mkfs.btrfs >/dev/null 2>&1") != 0) {
            why_ = "no mkfs.btrfs (scripts/deps.sh lists btrfs-progs for the tests)";
            return;
        }
        const std::string make = "truncate -s 160M '" + image_ + "' && mkfs.btrfs -q '" + image_ + "' >/dev/null 2>&1";
        ::mkdir(mountPoint_.c_str(), 0755);
        if (std::system(make.c_str()) != 0) {
            why_ = "mkfs.btrfs failed";
            return;
        }
        if (std::system(("mount -o loop '" + image_ + "' '" + mountPoint_ + "' 2>/dev/null").c_str()) != 0) {
            why_ = "the image could not be loop-mounted (no loop device here)";
            return;
        }
        mounted_ = true;
    }
    ~LoopBtrfs() {
        if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
    }
    LoopBtrfs(const LoopBtrfs&) = delete;
    LoopBtrfs& operator=(const LoopBtrfs&) = delete;
    bool mounted() const { return mounted_; }
    const char* why() const { return why_.c_str(); }
    std::string path() const { return mountPoint_ + "/"; }

private:
    std::string image_, mountPoint_, why_;
    bool mounted_ = false;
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
