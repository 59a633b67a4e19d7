// SPDX-License-Identifier: MIT
#pragma once
// The program's one set of worker threads, shared by the jobs that read folders for a walk
// (folderreading.h) and the work shared out in lanes (lanes.h): the content comparison, the checks of a
// plan's copies, the parsing of a plan.
//
// What a worker may do, the one rule for every job run here:
//   - it reads from the file system, and nothing else: folder listings (a folder opened from its
//     parent's open handle, by name, never through a link, and only while it is the device and inode
//     that the parent's listing showed) and the contents of files reached as deletion reaches them
//     (platform::openPath, then platform::openForReading);
//   - what it reads of the program it reads from its job alone: the job's own copies (a walk's rule, the
//     filter's text, a store of the files to compare made for the job), never the scan state, which
//     events let run on the owner's thread may change or empty meanwhile;
//   - what it finds it hands back only into its job's own slots, under its job's lock (or through
//     atomics the job owns, or a slot of an item that no other thread touches until the job ends);
//   - it never touches the host, a window or any Qt object other than its job's own copies, and it
//     never ends the program: whatever it throws is caught where it starts, and the work it had taken
//     is then done, or reported, by the thread that owns the job.
// Threads start only when a job asks for one (a job asks when there is work to share) and are joined
// when the job ends; none outlives its job, and the pool's destructor joins any that are left.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace vidivedo {

class ThreadPool {
public:
    class Job {
    public:
        // Runs on each thread given to the job, until the job has nothing left for it or is stopped.
        virtual void lane() = 0;
        // Makes every lane return soon; called on the owning thread.
        virtual void stop() noexcept = 0;
        // A lane ended by an exception. The job must see to the work that lane held (the item it had
        // taken is marked failed by the job itself before the lane unwinds, or found unfinished).
        virtual void laneFailed() noexcept {}

    protected:
        ~Job() = default;
    };

    // The pool of the program.
    static ThreadPool& program();

    explicit ThreadPool(int maxThreads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // One job has the threads at a time: begin ends the job before it (stops it and joins its lanes),
    // so that a scan started from a handler nested in a stopped one takes the threads over.
    void begin(Job& job);
    // One more thread on job, which must be the job begun last; a lane of the job may ask too. False
    // when there is none to give:
    // the job ended, the limit reached, or the system would not start one (its work stays the owner's).
    bool addLane(Job& job);
    // Stops job if it still has the threads, and joins them. Every job calls it before it is destroyed.
    void end(Job& job) noexcept;
    // Threads running for job now.
    int lanes(const Job& job) const;
    int maxThreads() const { return max_; }
    // Threads started since the pool was made, for the tests.
    std::uint64_t started() const { return started_.load(std::memory_order_relaxed); }

private:
    void run(Job* job) noexcept;
    void joinAll() noexcept;

    const int max_;
    mutable std::mutex mutex_; // guards job_ and threads_: lanes may start further lanes
    Job* job_ = nullptr;
    std::vector<std::thread> threads_;
    std::atomic<std::uint64_t> started_{0};
};

} // namespace vidivedo
