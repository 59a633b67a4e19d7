// SPDX-License-Identifier: MIT
#include "core/lanes.h"

#include "core/threadpool.h"
#include "platform/limits.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace vidivedo {

namespace {

class LaneJob final : public ThreadPool::Job {
public:
    LaneJob(const LaneWork& work, std::vector<char>& done) : work_(work), done_(done) {}

    void lane() override {
        const int me = lanes_.fetch_add(1) + 1;
        struct Leaving { // counted off on every way out, an exception included
            LaneJob& job;
            ~Leaving() {
                std::lock_guard lock(job.mutex_);
                --job.running_;
                job.finished_.notify_all();
            }
        } leaving{*this};
        while (!stopping_.load(std::memory_order_relaxed)) {
            const std::size_t from = next_.fetch_add(work_.batch);
            if (from >= work_.items) break;
            const std::size_t to = std::min(from + work_.batch, work_.items);
            for (std::size_t i = from; i < to && !stopping_.load(std::memory_order_relaxed); ++i) {
                work_.item(i, me);
                done_[i] = 1;
            }
        }
    }
    void stop() noexcept override { stopping_ = true; }

    // Counts a lane in before it is asked for, so that the caller never misses one that ends at once.
    void expect(int delta) {
        std::lock_guard lock(mutex_);
        running_ += delta;
    }
    // Waits up to ms for the lanes to end; true once none runs.
    bool waitFor(int ms) {
        std::unique_lock lock(mutex_);
        finished_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return running_ == 0; });
        return running_ == 0;
    }

private:
    const LaneWork& work_;
    std::vector<char>& done_;
    std::atomic<std::size_t> next_{0};
    std::atomic<int> lanes_{0};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable finished_;
    int running_ = 0;
};

} // namespace

bool runLanes(const LaneWork& work) {
    std::vector<char> done(work.items, 0);
    const auto onCaller = [&] {
        for (std::size_t i = 0; i < work.items; ++i) {
            if (done[i]) continue;
            if (work.between && !work.between()) return false;
            work.item(i, 0);
            done[i] = 1;
        }
        return true;
    };
    const std::size_t batch = std::max<std::size_t>(1, work.batch);
    int threads = int(std::min<std::size_t>(std::size_t(std::max(1, work.threads)), (work.items + batch - 1) / batch));
    if (work.handlesEach > 0) {
        constexpr long Kept = 64; // for the rest of the program: the walk's, the caller's lane's, a database's
        threads = int(std::min<long>(threads, std::max(1L, (platform::openFilesAllowed() - Kept) / work.handlesEach)));
    }
    if (threads <= 1) return onCaller();

    LaneWork shared = work;
    shared.batch = batch;
    LaneJob job(shared, done);
    ThreadPool& pool = ThreadPool::program();
    pool.begin(job);
    struct Ending { // the lanes are joined on every way out
        ThreadPool& pool;
        LaneJob& job;
        ~Ending() { pool.end(job); }
    } ending{pool, job};
    for (int t = 0; t < threads; ++t) {
        job.expect(1);
        if (!pool.addLane(job)) {
            job.expect(-1);
            break;
        }
    }
    // Events run at once, and then every waitMs until the lanes are done.
    bool stopped = false;
    for (bool first = true; first || !job.waitFor(work.waitMs); first = false)
        if (!stopped && work.between && !work.between()) {
            job.stop();
            stopped = true;
        }
    pool.end(job);
    return !stopped && onCaller();
}

} // namespace vidivedo
