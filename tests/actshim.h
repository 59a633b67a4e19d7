// SPDX-License-Identifier: MIT
#pragma once
// Faults injected into the system calls the program acts through (linkat, renameat2, openat, ioctl,
// unlinkat), for the tests linked with actshim.cpp: the program's own calls reach the shim first. Hooks
// are armed in a row and fire in turn, each once, on the first call of its kind whose names match: one
// runs an attack just before or just after the real call, or fails the call with an error instead of
// making it, or (the dedupe call) answers that the bytes differ.

#include <functional>
#include <string>

namespace shim {

enum class Call {
    Link,       // linkat
    Exchange,   // renameat2 with RENAME_EXCHANGE
    Rename,     // renameat2 without it, or renameat
    OpenPath,   // openat with O_PATH
    OpenFolder, // openat with O_DIRECTORY, without O_PATH
    Dedupe,     // ioctl FIDEDUPERANGE
    Unlink,     // unlinkat
};

struct Hook {
    Call call = Call::Link;
    std::string name;             // a name the call takes must end with it; empty: any
    std::function<void()> before; // runs just before the real call
    std::function<void()> after;  // runs just after it, when it succeeded
    int fail = 0;                 // an error to fail the call with instead of making it
    bool differs = false;         // the dedupe call: answers that the bytes differ, sharing nothing
};

// Adds a hook after those armed already.
void arm(Hook hook);
void disarm();
// Whether every hook armed has fired.
bool fired();

} // namespace shim
