// SPDX-License-Identifier: MIT
// Loaded into the headless scanner by a test (LD_PRELOAD): every read of a file's contents returns at
// most 256 KiB and takes at least 3 ms, as a slow disk's would, so that a step that reads a known
// number of bytes lasts a known least time however fast or loaded the machine is.
// The fortified headers define pread inline, which would clash with the definitions below.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace {

void slowDown(int fd, size_t& count) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (count > 256 * 1024) count = 256 * 1024;
    struct timespec t = {0, 3 * 1000 * 1000};
    while (::nanosleep(&t, &t) != 0) {
    }
}

} // namespace

extern "C" ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
    using Pread = ssize_t (*)(int, void*, size_t, off_t);
    static const Pread next = reinterpret_cast<Pread>(::dlsym(RTLD_NEXT, "pread"));
    slowDown(fd, count);
    return next(fd, buf, count, offset);
}

extern "C" ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
    using Pread = ssize_t (*)(int, void*, size_t, off_t);
    static const Pread next = reinterpret_cast<Pread>(::dlsym(RTLD_NEXT, "pread64"));
    slowDown(fd, count);
    return next(fd, buf, count, offset);
}
