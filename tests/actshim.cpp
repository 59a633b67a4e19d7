// SPDX-License-Identifier: MIT
#include "actshim.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <mutex>
#include <stdio.h>
#include <string_view>
#include <sys/ioctl.h>

namespace shim {

namespace {

// Guards the queue only while it is read or changed. It is free again before a hook's function
// runs, so that function may arm more hooks or make shimmed calls itself without a deadlock.
std::mutex lock;
std::deque<Hook> armed;

// RTLD_NEXT looks up the name in the libraries after this one in search order. A plain call by
// name from a wrapper would land in that wrapper again and recurse without end.
template <typename Fn> Fn next(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

// A null name matches nothing but a hook without a name. The test is a plain suffix, not a path
// component: "x.txt" matches "a/x.txt" and "xx.txt" alike.
bool matches(const Hook& h, const char* a, const char* b) {
    if (h.name.empty()) return true;
    const auto endsWith = [&](const char* s) { return s && std::string_view(s).ends_with(h.name); };
    return endsWith(a) || endsWith(b);
}

// The hook for this call, taken (it fires once); none when the next one armed is for another.
bool take(Call call, const char* a, const char* b, Hook& out) {
    const std::lock_guard<std::mutex> guard(lock);
    // Only the front hook is looked at, so one that never matches holds back all those armed after
    // it.
    if (armed.empty() || armed.front().call != call || !matches(armed.front(), a, b)) return false;
    out = std::move(armed.front());
    armed.pop_front();
    return true;
}

// Runs the real call between the hook's attacks, or fails it as the hook says.
template <typename Real> int around(Call call, const char* a, const char* b, Real real) {
    Hook h;
    if (!take(call, a, b, h)) return real();
    // The attack makes system calls of its own; putting errno back hides them from the real call
    // and its caller.
    const int saved = errno;
    if (h.before) h.before();
    if (h.fail != 0) {
        errno = h.fail;
        return -1;
    }
    errno = saved;
    const int r = real();
    const int err = errno;
    // Only 0 counts as success here, so a call that answers otherwise must be mapped to 0 or -1
    // first, as openat does.
    if (r == 0 && h.after) h.after();
    errno = err;
    return r;
}

} // namespace

void arm(Hook hook) {
    const std::lock_guard<std::mutex> guard(lock);
    armed.push_back(std::move(hook));
}

void disarm() {
    const std::lock_guard<std::mutex> guard(lock);
    armed.clear();
}

// Also true when nothing was armed, or after disarm().
bool fired() {
    const std::lock_guard<std::mutex> guard(lock);
    return armed.empty();
}

} // namespace shim

using shim::Call;

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) noexcept {
    static const auto real = shim::next<int (*)(int, const char*, int, const char*, int)>("linkat");
    return shim::around(Call::Link, from, to, [&] { return real(fromFolder, from, toFolder, to, flags); });
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) noexcept {
    static const auto real = shim::next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return shim::around((flags & RENAME_EXCHANGE) ? Call::Exchange : Call::Rename, from, to,
                        [&] { return real(fromFolder, from, toFolder, to, flags); });
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept {
    static const auto real = shim::next<int (*)(int, const char*, int, const char*)>("renameat");
    return shim::around(Call::Rename, from, to, [&] { return real(fromFolder, from, toFolder, to); });
}

extern "C" int unlinkat(int folder, const char* name, int flags) noexcept {
    static const auto real = shim::next<int (*)(int, const char*, int)>("unlinkat");
    return shim::around(Call::Unlink, name, nullptr, [&] { return real(folder, name, flags); });
}

extern "C" int openat(int folder, const char* name, int flags, ...) {
    static const auto real = shim::next<int (*)(int, const char*, int, ...)>("openat");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = mode_t(va_arg(args, int));
        va_end(args);
    }
    const auto call = [&] { return real(folder, name, flags, mode); };
    // Other opens, such as creating a regular file, pass straight through and never use up a hook.
    if (!(flags & (O_PATH | O_DIRECTORY))) return call();
    // A descriptor is no 0 or -1 answer: the hook's attacks run around the call all the same.
    int fd = -1;
    // With both flags set, O_PATH decides. When the hook fails the call, the lambda never runs and
    // no descriptor is opened that could leak.
    const int r = shim::around((flags & O_PATH) ? Call::OpenPath : Call::OpenFolder, name, nullptr, [&] {
        fd = call();
        return fd < 0 ? -1 : 0;
    });
    return r < 0 ? -1 : fd;
}

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    static const auto real = shim::next<int (*)(int, unsigned long, void*)>("ioctl");
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
#ifdef FIDEDUPERANGE
    if (request == FIDEDUPERANGE) {
        shim::Hook h;
        // No names are given, so a dedupe hook fires only if its name is empty.
        if (shim::take(Call::Dedupe, nullptr, nullptr, h)) {
            if (h.before) h.before();
            if (h.fail != 0) {
                errno = h.fail;
                return -1;
            }
            // The ioctl itself succeeds and the difference is told in the range's status, for the
            // first destination only. Neither the real call nor the after function runs.
            if (h.differs) {
                auto* range = static_cast<file_dedupe_range*>(arg);
                range->info[0].status = FILE_DEDUPE_RANGE_DIFFERS;
                range->info[0].bytes_deduped = 0;
                return 0;
            }
            const int r = real(fd, request, arg);
            if (r == 0 && h.after) h.after();
            return r;
        }
    }
#endif
    return real(fd, request, arg);
}
