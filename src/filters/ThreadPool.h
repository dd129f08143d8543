#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace kx {

// The one pool of threads of the process, one thread per processor the process may run on,
// started when work is first handed to it: a process whose kernels each take one band (a small
// picture) starts none. Two kinds of work share it:
//
// - Bands (forEachIndex): the kernels split a picture into bands and wait for them. The calling
//   thread always runs bands itself until none is left to take, and then waits only for the bands
//   other threads have already taken. A caller never waits for work that nobody runs, so a kernel
//   called from inside a pool task cannot deadlock, however deeply calls nest. Bands go to the
//   front of the queue: an idle thread helps a running kernel before it starts anything new.
// - Tasks (TaskGroup): work that the caller does not join at once, such as the file workers of
//   kestrix-batch. Tasks go to the back of the queue.
//
// How batch workers use it: the runner makes one TaskGroup on ThreadPool::shared(), calls run()
// once per worker (at most threadCount() of them: each takes files until none is left), waits
// for its signals, and then calls wait(); a single worker runs on the runner's thread instead. The
// kernels each worker calls split their bands into the same pool, so while all workers are busy
// every kernel runs on its own worker thread alone, and when fewer files than threads remain the
// idle threads take bands of the running kernels. However large -j is, no more threads than
// processors ever run work; with -j 1 the single worker's kernels get all the other threads. A
// program whose tasks used Qt's GUI classes (the metafile player draws text) calls retireThreads()
// before its QGuiApplication goes.
class ThreadPool {
public:
    static ThreadPool& shared();

    // A pool of `threads` threads (0: none; every job then runs on its caller). The process uses
    // shared(); a pool of its own is for tests.
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int threadCount() const { return size_.load(); }

    // Ends the pool's threads, each once the work it has taken is done; from then on the pool has
    // no threads and every job runs on its caller. For the end of a program whose pool threads
    // hold per-thread state of a library that must go before the library does (Qt keeps a font
    // cache per thread, which has to be freed while the QGuiApplication still exists). Call it
    // only while nothing else uses the pool.
    void retireThreads();

    // fn(i) for every i in [0, count), on the calling thread and any idle pool threads; returns
    // when every call has returned. If calls throw, the first exception is rethrown then.
    template <class Fn> void forEachIndex(std::size_t count, Fn&& fn) {
        using F = std::remove_reference_t<Fn>;
        runIndexed(
            count, [](void* f, std::size_t i) { (*static_cast<F*>(f))(i); },
            const_cast<void*>(static_cast<const void*>(&fn)));
    }

private:
    friend class TaskGroup;

    // One queued piece of work: `count` calls of call(context, i), handed out one index at a
    // time. Guarded by the pool's lock.
    struct Job {
        void (*call)(void*, std::size_t) = nullptr;
        void* context = nullptr;
        std::size_t count = 0;
        std::size_t next = 0; // the first index nobody has taken
        std::size_t done = 0; // calls returned
        std::exception_ptr error;
    };

    void runIndexed(std::size_t count, void (*call)(void*, std::size_t), void* context);
    void post(Job& job, bool front);
    bool claim(Job& job, std::size_t& index);  // with the lock held
    void execute(Job& job, std::size_t index); // without the lock
    void runUnclaimed(Job& job);               // takes and runs what is left of `job`
    void waitUntilDone(const Job& job);
    void work();
    void startThreads(); // with the lock held

    std::mutex lock_;
    std::condition_variable workToDo_, jobDone_;
    std::deque<Job*> queue_;
    bool stopping_ = false;
    bool started_ = false;
    // The threads it has, or will have once work is first shared (fewer should some not start).
    std::atomic<int> size_;
    std::vector<std::thread> threads_;
};

// Tasks run by the pool's threads while the caller goes on; wait() runs on the calling thread
// any task that no pool thread has started yet, then waits for the others. The destructor waits
// too, so no task outlives the group; an exception from a task is rethrown by wait() (the
// destructor drops it).
class TaskGroup {
public:
    explicit TaskGroup(ThreadPool& pool = ThreadPool::shared()) : pool_(pool) {}
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    void run(std::function<void()> task);
    void wait();

private:
    struct Task {
        std::function<void()> fn;
        ThreadPool::Job job;
    };

    ThreadPool& pool_;
    std::vector<std::unique_ptr<Task>> tasks_;
};

} // namespace kx
