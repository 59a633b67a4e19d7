// SPDX-License-Identifier: MIT
// Loaded into the headless scanner by a test (LD_PRELOAD): just before its first rename, which is
// the first step of its first removal, once the scan and every comparison are over, another writer
// meddles with the tree: VIDIVEDO_MEDDLE_APPEND names files (separated by ':') that get a byte more,
// VIDIVEDO_MEDDLE_CREATE files that are made, and VIDIVEDO_MEDDLE_SWAP an entry that is moved to the
// name of VIDIVEDO_MEDDLE_SPARE with ".old" added, the spare taking its place.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

void each(const char* variable, int flags) {
    const char* list = std::getenv(variable);
    if (!list) return;
    std::string paths(list);
    for (std::size_t at = 0; at <= paths.size();) {
        const std::size_t end = std::min(paths.find(':', at), paths.size());
        const std::string path = paths.substr(at, end - at);
        if (const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0644); fd >= 0) {
            (void)!::write(fd, "+", 1);
            ::close(fd);
        }
        at = end + 1;
    }
}

void meddleOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    each("VIDIVEDO_MEDDLE_APPEND", O_APPEND);
    each("VIDIVEDO_MEDDLE_CREATE", O_CREAT | O_EXCL);
    const char* swap = std::getenv("VIDIVEDO_MEDDLE_SWAP");
    const char* spare = std::getenv("VIDIVEDO_MEDDLE_SPARE");
    if (swap && spare) {
        const std::string aside = std::string(spare) + ".old";
        (void)!::rename(swap, aside.c_str());
        (void)!::rename(spare, swap);
    }
}

} // namespace

extern "C" int renameat2(int from, const char* oldName, int to, const char* newName, unsigned flags) {
    using Rename = int (*)(int, const char*, int, const char*, unsigned);
    static const Rename next = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "renameat2"));
    meddleOnce();
    return next(from, oldName, to, newName, flags);
}
