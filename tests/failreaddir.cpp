// SPDX-License-Identifier: MIT
// Loaded into the headless scanner by a test (LD_PRELOAD): reading a folder whose path holds
// "failing" fails with an I/O error after its first five entries, as a failing disk would, whether
// the folder is read through readdir or through getdents64 itself.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

namespace {

bool isFailing(int fd) {
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = 0;
    return std::strstr(path, "failing") != nullptr;
}

} // namespace

extern "C" dirent* readdir(DIR* dir) {
    using Readdir = dirent* (*)(DIR*);
    static const Readdir next = reinterpret_cast<Readdir>(::dlsym(RTLD_NEXT, "readdir"));
    static thread_local DIR* failing = nullptr;
    static thread_local int served = 0;
    if (isFailing(::dirfd(dir))) {
        if (failing != dir) {
            failing = dir;
            served = 0;
        }
        if (++served > 5) {
            errno = EIO;
            return nullptr;
        }
    }
    return next(dir);
}

namespace {
thread_local int failingFd = -1; // the folder being read through getdents64, and its entries so far
thread_local int servedFromFd = 0;
} // namespace

// A read of a folder starts at its beginning.
extern "C" off_t lseek(int fd, off_t offset, int whence) {
    using Lseek = off_t (*)(int, off_t, int);
    static const Lseek next = reinterpret_cast<Lseek>(::dlsym(RTLD_NEXT, "lseek"));
    if (fd == failingFd && offset == 0 && whence == SEEK_SET) failingFd = -1;
    return next(fd, offset, whence);
}

extern "C" ssize_t getdents64(int fd, void* buf, size_t size) {
    using Getdents = ssize_t (*)(int, void*, size_t);
    static const Getdents next = reinterpret_cast<Getdents>(::dlsym(RTLD_NEXT, "getdents64"));
    int& failing = failingFd;
    int& served = servedFromFd;
    if (!isFailing(fd)) return next(fd, buf, size);
    if (failing != fd) {
        failing = fd;
        served = 0;
    }
    if (served >= 5) {
        errno = EIO;
        return -1;
    }
    const ssize_t got = next(fd, buf, size);
    if (got <= 0) return got;
    // The first five entries, then the error.
    ssize_t at = 0;
    auto* bytes = static_cast<char*>(buf);
    while (at < got && served < 5) {
        at += reinterpret_cast<const dirent64*>(bytes + at)->d_reclen;
        ++served;
    }
    return at;
}
