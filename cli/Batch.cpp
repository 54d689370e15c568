#include "Batch.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tresolin::cli {

void RunInLanes(std::size_t count, std::size_t lanes,
                const std::function<ItemOutcome(std::size_t lane, std::size_t item)>& work,
                const std::function<void(std::size_t item, const ItemOutcome&)>& report) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<ItemOutcome>> outcomes(count);
    std::size_t next = 0;
    std::size_t running = 0;
    std::exception_ptr failure;

    auto lane = [&](std::size_t laneIndex) {
        for (;;) {
            std::size_t item;
            {
                const std::lock_guard lock(mutex);
                if (failure || next == count) return;
                item = next++;
                ++running;
            }
            ItemOutcome outcome;
            std::exception_ptr thrown;
            try {
                outcome = work(laneIndex, item);
            } catch (...) {
                thrown = std::current_exception();
            }
            const std::lock_guard lock(mutex);
            --running;
            if (!thrown) thrown = outcome.stop;
            if (thrown && !failure) failure = thrown;
            outcomes[item] = std::move(outcome);
            changed.notify_all();
        }
    };

    std::vector<std::thread> threads;
    lanes = std::max<std::size_t>(1, std::min(lanes, count));
    threads.reserve(lanes);
    for (std::size_t i = 0; i < lanes; ++i) threads.emplace_back(lane, i);

    // Report in order while the lanes work; after a failure, report what was finished.
    std::size_t reported = 0;
    {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] {
                return (reported < count && outcomes[reported]) || (failure && running == 0) ||
                       reported == count;
            });
            if (reported < count && outcomes[reported]) {
                const ItemOutcome outcome = std::move(*outcomes[reported]);
                const std::size_t item = reported++;
                lock.unlock();
                report(item, outcome);
                lock.lock();
                continue;
            }
            break;
        }
        if (failure) {
            // Items after one that stopped the call are reported too: they were finished.
            for (std::size_t i = reported; i < count; ++i) {
                if (!outcomes[i]) continue;
                const ItemOutcome outcome = std::move(*outcomes[i]);
                lock.unlock();
                report(i, outcome);
                lock.lock();
            }
        }
    }
    for (std::thread& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace tresolin::cli
