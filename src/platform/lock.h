// SPDX-License-Identifier: MIT
#pragma once
// A lock for data held a few hundred nanoseconds at a time by several threads: it spins a little
// before it puts the thread to sleep, since sleeping and being woken costs far more than the wait.

#include <memory>

namespace platform {

class SpinningLock {
public:
    SpinningLock();
    ~SpinningLock();
    SpinningLock(const SpinningLock&) = delete;
    SpinningLock& operator=(const SpinningLock&) = delete;
    void lock();
    void unlock();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
