// SPDX-License-Identifier: MIT
// POSIX implementation of a file system's lasting name: what a cache of contents keys its entries by,
// so that it must outlive a reboot, a remount and a change of device numbers.
#include "platform/fs.h"

#include <cstdint>
#include <cstring>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace platform {

Result fileSystemIdentity(const Folder& folder, std::uint64_t dev, std::string& identity) {
    identity.clear();
    struct stat st;
    if (::fstat(folder.handle(), &st) != 0) return Result::failure("fstat", errno);
    if (std::uint64_t(st.st_dev) != dev) return {}; // a file mounted over its folder's entry: not told
    struct statfs fs;
    if (::fstatfs(folder.handle(), &fs) != 0) return Result::failure("fstatfs", errno);
    std::int32_t fsid[2];
    std::memcpy(fsid, &fs.f_fsid, sizeof fsid);
    const auto type = std::uint64_t(fs.f_type);
    const auto put = [&](const void* bytes, std::size_t size) {
        identity.assign(reinterpret_cast<const char*>(&type), sizeof type);
        identity.append(static_cast<const char*>(bytes), size);
    };
    // These two make their statfs identity from the file system's UUID; the others from the device
    // number, which the next boot may give to another disk.
    if (fs.f_type == EXT4_SUPER_MAGIC || fs.f_type == BTRFS_SUPER_MAGIC) {
        if (fsid[0] != 0 || fsid[1] != 0) put(fsid, sizeof fsid);
        return {};
    }
    // Gone at the next boot, or not a disk's at all: nothing lasts to key an entry by.
    if (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC || fs.f_type == PROC_SUPER_MAGIC ||
        fs.f_type == SYSFS_MAGIC || fs.f_type == OVERLAYFS_SUPER_MAGIC)
        return {};
#ifdef FS_IOC_GETFSUUID
    // The generic call, where the kernel has it; a file system without a UUID answers zeros.
    struct fsuuid2 uuid {};
    if (::ioctl(folder.handle(), FS_IOC_GETFSUUID, &uuid) == 0 && uuid.len > 0 && uuid.len <= sizeof uuid.uuid) {
        bool zero = true;
        for (unsigned i = 0; i < uuid.len; ++i)
            zero = zero && uuid.uuid[i] == 0;
        if (!zero) put(uuid.uuid, uuid.len);
    }
#endif
    return {};
}

} // namespace platform
