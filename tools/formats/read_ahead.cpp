/*
 * Runs a reader on a second thread and stores its records on the calling one, with three batches
 * circulating between the queues `empty` and `full`. The reader fills a batch and queues it; the
 * caller drains it through the sink and gives it back, so a slow sink makes the reader wait
 * instead of piling up memory. One mutex guards the queues and flags, and one condition variable
 * serves both directions.
 */
#include "tools/formats/read_ahead.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tool {
namespace {

// Records and their input positions; the strings keep their buffers from batch to batch.
struct Batch {
    // `size` counts the valid entries; the vectors can be longer, with records left from an
    // earlier round.
    std::vector<Record> records;
    std::vector<std::size_t> consumed;
    std::size_t size = 0;
};

// Thrown inside the reader's sink to unwind `read`, which therefore has to let it pass.
struct Stopped {};

} // namespace

void readAhead(const std::function<void(const RecordSink &)> &read, const RecordSink &sink)
{
    constexpr std::size_t batchSize = 2048;
    Batch batches[3];
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Batch *> full, empty;
    for (Batch &b : batches)
        empty.push_back(&b);
    bool done = false;
    bool stop = false;
    std::exception_ptr error;

    std::thread reader([&] {
        Batch *current = nullptr;
        // Outside the queues a batch belongs to one thread, so it is filled without the lock. The
        // call after `read` delivers the remainder: 5000 records make batches of 2048, 2048 and
        // 904.
        const auto hand = [&] {
            if (!current)
                return;
            {
                const std::lock_guard lock(mutex);
                full.push_back(current);
            }
            current = nullptr;
            changed.notify_all();
        };
        try {
            read([&](Record &r, std::size_t consumed) {
                if (!current) {
                    std::unique_lock lock(mutex);
                    // `stop` is seen only when a new batch is needed, so after a sink failure the
                    // reader may still finish its current one.
                    changed.wait(lock, [&] { return stop || !empty.empty(); });
                    if (stop)
                        throw Stopped{};
                    current = empty.front();
                    empty.pop_front();
                    current->size = 0;
                }
                if (current->size == current->records.size()) {
                    current->records.emplace_back();
                    current->consumed.emplace_back();
                }
                // Copied, not moved, because readers reuse their Record.
                current->records[current->size] = r;
                current->consumed[current->size] = consumed;
                if (++current->size == batchSize)
                    hand();
            });
            hand();
        } catch (const Stopped &) {
        } catch (...) {
            // Queues the records read before the failure, so the caller stores them before it sees
            // the exception.
            hand();
            const std::lock_guard lock(mutex);
            error = std::current_exception();
        }
        {
            const std::lock_guard lock(mutex);
            done = true;
        }
        changed.notify_all();
    });

    try {
        for (;;) {
            Batch *b = nullptr;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return done || !full.empty(); });
                // Checking the queue rather than `done` makes sure batches still waiting are
                // drained after the reader has ended.
                if (full.empty())
                    break;
                b = full.front();
                full.pop_front();
            }
            for (std::size_t i = 0; i < b->size; ++i)
                sink(b->records[i], b->consumed[i]);
            {
                const std::lock_guard lock(mutex);
                empty.push_back(b);
            }
            changed.notify_all();
        }
    } catch (...) {
        {
            const std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
        // The join has to come before the rethrow: destroying a joinable std::thread ends the
        // program, and the reader uses these locals. An error from `read` is dropped here in
        // favour of the sink's.
        reader.join();
        throw;
    }
    reader.join();
    if (error)
        std::rethrow_exception(error);
}

} // namespace tool
