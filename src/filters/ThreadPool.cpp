#include "filters/ThreadPool.h"

#include <algorithm>
#include <system_error>

#include <sched.h>

namespace kx {
namespace {

// The processors this process may run on (taskset and cgroup CPU sets narrow them), else the
// machine's.
int processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return std::max(1, int(std::thread::hardware_concurrency()));
}

} // namespace

ThreadPool& ThreadPool::shared() {
    static ThreadPool pool(processors());
    return pool;
}

ThreadPool::ThreadPool(int threads) : size_(std::max(threads, 0)) {}

void ThreadPool::startThreads() {
    if (started_)
        return;
    started_ = true;
    const int wanted = size_.load();
    threads_.reserve(std::size_t(wanted));
    for (int t = 0; t < wanted; ++t) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break; // fewer threads: their share runs on the callers
        }
    }
    size_ = int(threads_.size());
}

ThreadPool::~ThreadPool() {
    retireThreads();
}

void ThreadPool::retireThreads() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        started_ = true; // none starts from now on
        size_ = 0;
    }
    workToDo_.notify_all();
    for (std::thread& t : threads_) {
        // A pool thread that ends the process cannot wait for itself.
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
    }
    threads_.clear();
}

void ThreadPool::runIndexed(std::size_t count, void (*call)(void*, std::size_t), void* context) {
    if (count == 0)
        return;
    Job job;
    job.call = call;
    job.context = context;
    job.count = count;
    if (count > 1 && size_.load() > 0)
        post(job, true);
    runUnclaimed(job);
    waitUntilDone(job);
    if (job.error)
        std::rethrow_exception(job.error);
}

void ThreadPool::post(Job& job, bool front) {
    std::size_t threads = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        startThreads();
        front ? queue_.push_front(&job) : queue_.push_back(&job);
        threads = threads_.size();
    }
    // The caller of a band job takes a share itself.
    const std::size_t helpers = front ? job.count - 1 : job.count;
    if (helpers >= threads)
        workToDo_.notify_all();
    else
        for (std::size_t h = 0; h < helpers; ++h)
            workToDo_.notify_one();
}

bool ThreadPool::claim(Job& job, std::size_t& index) {
    if (job.next >= job.count)
        return false;
    index = job.next++;
    if (job.next == job.count) {
        const auto at = std::find(queue_.begin(), queue_.end(), &job);
        if (at != queue_.end())
            queue_.erase(at);
    }
    return true;
}

void ThreadPool::execute(Job& job, std::size_t index) {
    std::exception_ptr error;
    try {
        job.call(job.context, index);
    } catch (...) {
        error = std::current_exception();
    }
    // Done is counted under the lock, and the waiter reads it under the lock, so the job (on the
    // waiter's stack) is never touched after its waiter has seen it done.
    std::lock_guard<std::mutex> hold(lock_);
    if (error && !job.error)
        job.error = error;
    if (++job.done == job.count)
        jobDone_.notify_all();
}

void ThreadPool::runUnclaimed(Job& job) {
    for (;;) {
        std::size_t index = 0;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (!claim(job, index))
                return;
        }
        execute(job, index);
    }
}

void ThreadPool::waitUntilDone(const Job& job) {
    std::unique_lock<std::mutex> hold(lock_);
    jobDone_.wait(hold, [&job] { return job.done == job.count; });
}

void ThreadPool::work() {
    for (;;) {
        Job* job = nullptr;
        std::size_t index = 0;
        {
            std::unique_lock<std::mutex> hold(lock_);
            workToDo_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return; // stopping, and nothing left
            job = queue_.front();
            claim(*job, index);
        }
        execute(*job, index);
    }
}

TaskGroup::~TaskGroup() {
    try {
        wait();
    } catch (...) {
        // The owner did not wait for the tasks' outcome; the tasks have ended all the same.
    }
}

void TaskGroup::run(std::function<void()> task) {
    auto t = std::make_unique<Task>();
    t->fn = std::move(task);
    t->job.call = [](void* f, std::size_t) {
        (*static_cast<std::function<void()>*>(f))();
    };
    t->job.context = &t->fn;
    t->job.count = 1;
    Task& queued = *t;
    tasks_.push_back(std::move(t));
    if (pool_.size_.load() == 0)
        return; // wait() runs it
    pool_.post(queued.job, false);
}

void TaskGroup::wait() {
    for (const auto& t : tasks_)
        pool_.runUnclaimed(t->job);
    std::exception_ptr error;
    for (const auto& t : tasks_) {
        pool_.waitUntilDone(t->job);
        if (t->job.error && !error)
            error = t->job.error;
    }
    tasks_.clear();
    if (error)
        std::rethrow_exception(error);
}

} // namespace kx
