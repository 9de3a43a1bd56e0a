/*
 * Runs the jobs first .. first + count - 1 and hands each result to the consumer in index order.
 * Several workers share an atomic counter in anonymous shared memory that forked children inherit.
 * Each worker takes the next index with fetch_add and writes every result as an index-and-length
 * frame to its own pipe. The parent polls the pipes, rebuilds frames, holds early results in a map
 * keyed by index, and consumes them from `first` upward. With one worker or fewer, the jobs run in
 * the calling process.
 */
#include "tools/common/workerPool.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <map>
#include <new>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tools {

namespace {

// The parent's view of one child; `open` goes false at end of file or a read error, which drops
// the pipe from later polls.
struct Worker {
    pid_t                pid = -1;
    int                  fd  = -1; // read end of its result pipe
    std::vector<uint8_t> pending;  // bytes of a frame not yet complete
    bool                 open = false;
};

// Loops over partial writes and retries EINTR; a write of zero bytes or any other error gives
// false.
bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Little-endian; p[3] is cast before its shift so bit 31 is not shifted into an int's sign bit.
uint32_t get32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void put32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xff));
}

// The next job not yet taken, shared by the workers: each takes a job when it
// is free, so games of unequal length (the network moving first or second in
// sparring) do not leave one process idle while the other works through a
// fixed share. A job's result depends on its index alone, so who plays it
// does not change the output.
using JobCounter = std::atomic<int>;
static_assert(JobCounter::is_always_lock_free, "the counter is shared between processes");

// The counter lives in a MAP_SHARED mapping, so every forked child increments the same object
// rather than its own copy.
JobCounter* newSharedCounter(int first) {
    void* memory = mmap(nullptr, sizeof(JobCounter), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
    return new (memory) JobCounter(first);
}

void freeSharedCounter(JobCounter* counter) {
    if (counter != nullptr)
        munmap(counter, sizeof(JobCounter));
}

// The worker's life: jobs taken from the shared counter until none are left,
// each result framed as [uint32 index][uint32 length][bytes].
[[noreturn]] void workerMain(int fd, int end, JobCounter* next, const PoolJob& job) {
    // fetch_add returns the value before the increment, so each index is taken once. With first 5,
    // end 9 and two workers, 5..8 are split between them, and the first value of 9 or more ends
    // that worker.
    for (int i = next->fetch_add(1); i < end; i = next->fetch_add(1)) {
        const std::vector<uint8_t> result = job(i);
        std::vector<uint8_t>       frame;
        put32(&frame, static_cast<uint32_t>(i));
        put32(&frame, static_cast<uint32_t>(result.size()));
        frame.insert(frame.end(), result.begin(), result.end());
        // _exit ends the child without exit handlers or flushing stdio buffers copied from the
        // parent; the parent then sees end of file on this pipe.
        if (!writeAll(fd, frame.data(), frame.size()))
            _exit(1);
    }
    close(fd);
    _exit(0);
}

// Moves the complete frames of `worker` into `done`.
void takeFrames(Worker* worker, std::map<int, std::vector<uint8_t>>* done) {
    // Example: 20 pending bytes holding a frame of length 4 (12 bytes), then 8 header bytes of a
    // frame of length 10. The first frame moves to `done`, the loop stops at 12, and 8 bytes stay
    // for the next read.
    size_t at = 0;
    while (worker->pending.size() - at >= 8) {
        const uint32_t index  = get32(&worker->pending[at]);
        const uint32_t length = get32(&worker->pending[at + 4]);
        if (worker->pending.size() - at - 8 < length)
            break;
        const auto begin = worker->pending.begin() + static_cast<long>(at + 8);
        (*done)[static_cast<int>(index)].assign(begin, begin + length);
        at += 8 + length;
    }
    worker->pending.erase(worker->pending.begin(), worker->pending.begin() + static_cast<long>(at));
}

void endWorkers(std::vector<Worker>* workers) {
    for (Worker& w : *workers) {
        if (w.fd >= 0)
            close(w.fd);
        if (w.pid > 0) {
            kill(w.pid, SIGTERM);
            waitpid(w.pid, nullptr, 0);
        }
    }
}

// Always true: a consumer returning false only stops the loop.
bool runInline(int first, int count, const PoolJob& job, const PoolConsumer& consume) {
    for (int i = first; i < first + count; ++i)
        if (!consume(i, job(i)))
            break;
    return true;
}

bool runPool(int workers, int first, int count, JobCounter* counter, const PoolJob& job,
             const PoolConsumer& consume, std::string* error) {
    std::vector<Worker> pool(static_cast<size_t>(workers));
    for (int w = 0; w < workers; ++w) {
        int ends[2];
        // Slots not yet filled keep pid -1 and fd -1, so endWorkers touches only started workers.
        if (pipe(ends) != 0) {
            *error = "cannot make a pipe";
            endWorkers(&pool);
            return false;
        }
        const pid_t pid = fork();
        // The parent closed each earlier write end before this fork, so every pipe's only write
        // end is its own worker's, and end of file means that worker has exited.
        if (pid == 0) {
            close(ends[0]);
            for (int k = 0; k < w; ++k)
                close(pool[static_cast<size_t>(k)].fd);
            workerMain(ends[1], first + count, counter, job);
        }
        close(ends[1]);
        pool[static_cast<size_t>(w)].pid  = pid;
        pool[static_cast<size_t>(w)].fd   = ends[0];
        pool[static_cast<size_t>(w)].open = pid > 0;
        if (pid < 0) {
            *error = "cannot start a worker process";
            endWorkers(&pool);
            return false;
        }
    }

    std::map<int, std::vector<uint8_t>> done;
    int                                 next = first;
    bool                                ok   = true;
    while (next < first + count && ok) {
        std::vector<pollfd> fds;
        std::vector<size_t> owner;
        for (size_t k = 0; k < pool.size(); ++k) {
            if (pool[k].open) {
                fds.push_back(pollfd{pool[k].fd, POLLIN, 0});
                owner.push_back(k);
            }
        }
        // Every pipe has ended but results are still missing, so some worker stopped before its
        // jobs were done.
        if (fds.empty()) {
            *error = "a worker ended before its games were done";
            ok     = false;
            break;
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            *error = "poll failed";
            ok     = false;
            break;
        }
        for (size_t k = 0; k < fds.size(); ++k) {
            if (fds[k].revents == 0)
                continue;
            Worker&       w = pool[owner[k]];
            uint8_t       chunk[65536];
            const ssize_t n = read(w.fd, chunk, sizeof chunk);
            if (n > 0) {
                w.pending.insert(w.pending.end(), chunk, chunk + n);
                takeFrames(&w, &done);
            } else if (n == 0 || errno != EINTR) {
                w.open = false; // finished, or died: the count of results decides
            }
        }
        // Results that arrive early wait in `done`. With first 0, results 1 and 2 wait until 0
        // arrives, and then all three are consumed in one pass.
        for (auto it = done.find(next); it != done.end(); it = done.find(next)) {
            const bool goOn = consume(next, it->second);
            done.erase(it);
            ++next;
            // A stop asked for by the consumer is a success, not an error.
            if (!goOn) {
                endWorkers(&pool);
                return true;
            }
        }
    }
    endWorkers(&pool);
    return ok;
}

} // namespace

bool runJobs(int workers, int first, int count, const PoolJob& job, const PoolConsumer& consume,
             std::string* error) {
    if (count <= 0)
        return true;
    // Extra workers could never take a job.
    if (workers > count)
        workers = count;
    if (workers <= 1)
        return runInline(first, count, job, consume);

    // The counter starts at `first`, the lowest index still to run.
    JobCounter* const counter = newSharedCounter(first);
    if (counter == nullptr) {
        *error = "cannot share the job counter between workers";
        return false;
    }
    const bool ok = runPool(workers, first, count, counter, job, consume, error);
    freeSharedCounter(counter);
    return ok;
}

} // namespace tools
