// SPDX-License-Identifier: MIT
// Loaded into the headless scanner by a test (LD_PRELOAD): reading a folder whose path holds
// "failing" fails with an I/O error after its first five entries, as a failing disk would.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

extern "C" dirent* readdir(DIR* dir) {
    using Readdir = dirent* (*)(DIR*);
    static const Readdir next = reinterpret_cast<Readdir>(::dlsym(RTLD_NEXT, "readdir"));
    static thread_local DIR* failing = nullptr;
    static thread_local int served = 0;
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", ::dirfd(dir));
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n > 0) {
        path[n] = 0;
        if (std::strstr(path, "failing")) {
            if (failing != dir) {
                failing = dir;
                served = 0;
            }
            if (++served > 5) {
                errno = EIO;
                return nullptr;
            }
        }
    }
    return next(dir);
}
