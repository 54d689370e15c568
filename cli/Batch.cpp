#include "Batch.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "tresolin/io/FileIO.h"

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
    for (std::size_t i = 0; i < lanes; ++i) {
        try {
            threads.emplace_back(lane, i);
        } catch (const std::system_error&) {
            // No more threads to be had (a limit on processes): the lanes started do the work.
            break;
        }
    }
    // Not even one: this thread works through the items itself, then reports them.
    if (threads.empty()) lane(0);

    // Report in order while the lanes work; after a failure, report what was finished. The
    // lock is held while taking outcomes, never while syncing or reporting.
    std::size_t reported = 0;
    std::vector<std::pair<std::size_t, ItemOutcome>> ready;
    const auto settleAndReport = [&](std::unique_lock<std::mutex>& lock) {
        lock.unlock();
        std::vector<std::string> folders;
        for (const auto& [item, outcome] : ready) {
            for (const std::string& folder : outcome.unsyncedFolders) {
                if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
                    folders.push_back(folder);
                }
            }
        }
        for (const std::string& folder : folders) io::SyncFolder(folder);
        for (const auto& [item, outcome] : ready) report(item, outcome);
        ready.clear();
        lock.lock();
    };
    {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] {
                return (reported < count && outcomes[reported]) || (failure && running == 0) ||
                       reported == count;
            });
            if (reported < count && outcomes[reported]) {
                for (; reported < count && outcomes[reported]; ++reported) {
                    ready.emplace_back(reported, std::move(*outcomes[reported]));
                }
                settleAndReport(lock);
                continue;
            }
            break;
        }
        if (failure) {
            // Items after one that stopped the call are reported too: they were finished.
            for (std::size_t i = reported; i < count; ++i) {
                if (outcomes[i]) ready.emplace_back(i, std::move(*outcomes[i]));
            }
            settleAndReport(lock);
        }
    }
    for (std::thread& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace tresolin::cli
