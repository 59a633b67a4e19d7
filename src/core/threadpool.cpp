// SPDX-License-Identifier: MIT
#include "core/threadpool.h"

#include <algorithm>
#include <system_error>

namespace vidivedo {

ThreadPool& ThreadPool::program() {
    // Enough for the walk on a slow file system, where threads wait rather than work; the jobs themselves
    // decide how many they ask for (a --jobs beyond it gets this many).
    static ThreadPool pool(int(std::clamp(std::thread::hardware_concurrency() * 2u, 32u, 64u)));
    return pool;
}

ThreadPool::ThreadPool(int maxThreads) : max_(std::max(1, maxThreads)) {}

ThreadPool::~ThreadPool() {
    if (job_) job_->stop();
    joinAll();
}

void ThreadPool::begin(Job& job) {
    Job* before = nullptr;
    {
        std::lock_guard lock(mutex_);
        before = job_;
    }
    if (before && before != &job) end(*before);
    std::lock_guard lock(mutex_);
    job_ = &job;
}

bool ThreadPool::addLane(Job& job) {
    std::lock_guard lock(mutex_);
    if (job_ != &job || int(threads_.size()) >= max_) return false;
    try {
        threads_.reserve(threads_.size() + 1);
        threads_.emplace_back([this, j = &job] { run(j); });
    } catch (const std::system_error&) {
        return false; // no thread to be had: the owner does the work itself
    } catch (const std::bad_alloc&) {
        return false;
    }
    started_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void ThreadPool::run(Job* job) noexcept {
    try {
        job->lane();
    } catch (...) {
        job->laneFailed();
    }
}

void ThreadPool::end(Job& job) noexcept {
    {
        std::lock_guard lock(mutex_);
        if (job_ != &job) return;
        job_ = nullptr; // from here on no lane can add another
    }
    job.stop();
    joinAll();
}

void ThreadPool::joinAll() noexcept {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (std::thread& t : threads)
        if (t.joinable()) t.join();
}

int ThreadPool::lanes(const Job& job) const {
    std::lock_guard lock(mutex_);
    return job_ == &job ? int(threads_.size()) : 0;
}

} // namespace vidivedo
