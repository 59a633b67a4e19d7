// SPDX-License-Identifier: MIT
// POSIX implementation of putting one file in the place of another: hard links, shared blocks, swaps.
#include "platform/fs.h"
#include "platform/posix.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <stdio.h> // renameat2
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#ifdef __linux__
#include <linux/fs.h> // FIDEDUPERANGE
#endif
#include <unistd.h>

namespace platform {

using namespace posix;

namespace {

// Supplies the steps for putting one file in another's place: reading the attributes and flags
// that come with a file, giving it a second name, swapping two names, or having the kernel share
// equal blocks while both names stay. The steps keep no state between them; the temporary name
// linkAt hands back can be given to exchangeAt, after which the displaced file stands under it.
// Such names are recognised later by their form alone.
constexpr std::string_view TemporaryPrefix = ".vidivedo-";
// Two digits for each of the eight bytes temporaryName draws; isTemporaryName counts on the same
// number, so both must change together.
constexpr std::size_t TemporaryDigits = 16;

// Puts the new file newName in the place of name and gives back what stood there, at newName.
Result exchange(const Folder& folder, const char* newName, const char* name) {
#ifdef RENAME_EXCHANGE
    // Both names must exist; the swap is one step, so neither name is ever missing in between.
    if (::renameat2(folder.handle(), newName, folder.handle(), name, RENAME_EXCHANGE) == 0) return {};
    return Result::failure("renameat2", errno);
#else
    (void)folder, (void)newName, (void)name;
    return Result::failure("renameat2", EINVAL);
#endif
}

// Reads the attribute names or one value into out, growing it as the attributes grow meanwhile.
template <typename Call> Result readSized(Call call, const char* name, std::string& out) {
    // The size is asked first, then the data. If 40 bytes were reported and the value grows to 60
    // before the read, the call gives ERANGE and the next round asks again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = call(nullptr, 0);
        if (size < 0) return Result::failure(name, errno);
        out.resize(std::size_t(size));
        // A call with length 0 only asks for the size again, and its answer would be taken for
        // bytes read.
        const ssize_t got = size == 0 ? 0 : call(out.data(), out.size());
        if (got >= 0) {
            out.resize(std::size_t(got));
            return {};
        }
        if (errno != ERANGE) return Result::failure(name, errno);
    }
    return Result::failure(name, ERANGE);
}

// Errors that mean the feature is absent here; extrasOf takes them as nothing to report, not as a
// failure.
bool unsupported(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP || error == ENOTTY || error == ENOSYS || error == EINVAL;
}

} // namespace

std::string posix::temporaryName() {
    unsigned char bytes[8] = {};
    (void)randomBytes(bytes, sizeof bytes); // a name taken is never replaced all the same
    static const char hex[] = "0123456789abcdef";
    std::string name(TemporaryPrefix);
    for (const unsigned char b : bytes) {
        // High half first: the byte 0x3f becomes "3f".
        name.push_back(hex[b >> 4]);
        name.push_back(hex[b & 15]);
    }
    return name;
}

bool isTemporaryName(std::string_view name) {
    // The length, 10 + 16 = 26, is checked first, which also keeps the iterator offset below
    // within the name.
    if (name.size() != TemporaryPrefix.size() + TemporaryDigits || !name.starts_with(TemporaryPrefix)) return false;
    return std::all_of(name.begin() + std::ptrdiff_t(TemporaryPrefix.size()), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// On failure out may hold the attributes read so far, so it counts only when the call succeeds.
Result extrasOf(const File& file, Extras& out) {
    out = {};
    if (!file.isOpen()) return Result::failure("flistxattr", EBADF);
    const int fd = file.handle();
    std::string names;
    if (const Result listed =
            readSized([fd](char* buf, std::size_t n) { return ::flistxattr(fd, buf, n); }, "flistxattr", names);
        !listed && !unsupported(listed.error()))
        return listed;
    // Each name ends in a NUL: for "user.a" and "user.b" the list is 14 bytes long, and at goes 0,
    // 7, 14.
    for (std::size_t at = 0; at < names.size();) {
        const std::string name(names.c_str() + at);
        at += name.size() + 1;
        if (name.empty()) continue;
        std::string value;
        const Result read =
            readSized([fd, &name](char* buf, std::size_t n) { return ::fgetxattr(fd, name.c_str(), buf, n); },
                      "fgetxattr", value);
        if (!read && read.error() == ENODATA) continue; // removed since it was listed
        if (!read) return read;
        out.attributes.emplace_back(name, std::move(value));
    }
    // The listing order means nothing; sorted, equal sets of attributes give equal lists.
    std::sort(out.attributes.begin(), out.attributes.end());
#ifdef FS_IOC_GETFLAGS
    int flags = 0;
    // Only what the file's owner set or can see: how the file system lays the file out is no part of it.
    constexpr std::uint32_t Layout = FS_DIRTY_FL | FS_COMPRBLK_FL | FS_INDEX_FL | FS_HUGE_FILE_FL | FS_EXTENT_FL |
                                     FS_EA_INODE_FL | FS_EOFBLOCKS_FL | FS_INLINE_DATA_FL | FS_RESERVED_FL;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0)
        out.flags = std::uint32_t(flags) & ~Layout;
    else if (!unsupported(errno))
        return Result::failure("ioctl FS_IOC_GETFLAGS", errno);
#endif
    return {};
}

Result linkAt(const Folder& from, std::string_view name, const Folder& folder, std::string& made) {
    const CName n(name);
    if (!from.isOpen() || !folder.isOpen() || !n.ok()) return Result::failure("linkat", EINVAL);
    // Only a taken name is worth another try; any other error, such as EXDEV between two file
    // systems, would meet the next name too.
    for (int attempt = 0; attempt < 16; ++attempt) {
        made = temporaryName();
        if (::linkat(from.handle(), n.get(), folder.handle(), made.c_str(), 0) == 0) return {};
        if (errno != EEXIST) return Result::failure("linkat", errno);
    }
    return Result::failure("linkat", EEXIST);
}

// The kernel compares the bytes itself before it shares them. Differing content is a success with
// differs set, and shared still counts the ranges done before it.
Result shareExtents(const File& source, const File& dest, std::int64_t size, std::int64_t& shared, bool& differs) {
    shared = 0;
    differs = false;
    if (!source.isOpen() || !dest.isOpen()) return Result::failure("ioctl FIDEDUPERANGE", EBADF);
#ifdef FIDEDUPERANGE
    // btrfs takes at most 16 MiB in one call; others may take less than asked, and say so.
    constexpr std::uint64_t Step = 16u << 20;
    // The struct ends in an array without a size of its own, so room for one destination is added
    // behind it.
    alignas(file_dedupe_range) unsigned char buffer[sizeof(file_dedupe_range) + sizeof(file_dedupe_range_info)];
    for (std::uint64_t at = 0; at < std::uint64_t(size);) {
        std::memset(buffer, 0, sizeof buffer);
        auto* range = reinterpret_cast<file_dedupe_range*>(buffer);
        range->src_offset = at;
        // For 40 MiB the requests are 16, 16 and 8 MiB when each is met in full.
        range->src_length = std::min<std::uint64_t>(Step, std::uint64_t(size) - at);
        range->dest_count = 1;
        range->info[0].dest_fd = dest.handle();
        range->info[0].dest_offset = at;
        if (::ioctl(source.handle(), FIDEDUPERANGE, range) != 0) return Result::failure("ioctl FIDEDUPERANGE", errno);
        const file_dedupe_range_info& info = range->info[0];
        if (info.status == FILE_DEDUPE_RANGE_DIFFERS) {
            differs = true;
            return {};
        }
        // The ioctl can succeed while this destination failed; its status is then a negated error
        // code.
        if (info.status < 0) return Result::failure("ioctl FIDEDUPERANGE", -info.status);
        if (info.bytes_deduped == 0) return Result::failure("ioctl FIDEDUPERANGE", EINVAL); // would never end
        shared += std::int64_t(info.bytes_deduped);
        // Moves on by what was done, not by what was asked, so a short answer leaves no gap.
        at += info.bytes_deduped;
    }
    return {};
#else
    (void)size;
    return Result::failure("ioctl FIDEDUPERANGE", EOPNOTSUPP);
#endif
}

Result exchangeAt(const Folder& folder, std::string_view a, std::string_view b) {
    const CName x(a), y(b);
    if (!folder.isOpen() || !x.ok() || !y.ok()) return Result::failure("renameat2", EINVAL);
    const Result swapped = exchange(folder, x.get(), y.get());
    // ENOSYS becomes EINVAL, so a caller has one code to test for a swap that isn't available.
    return swapped || swapped.error() != ENOSYS ? swapped : Result::failure("renameat2", EINVAL);
}

} // namespace platform
