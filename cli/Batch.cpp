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
namespace {

// The lanes, and the calling thread that makes the items and reports them. Item i's outcome
// waits in slot i % ahead until it is reported; an item is made only when its slot is free.
class Lanes final : public BatchFeed {
public:
    Lanes(std::size_t ahead,
          const std::function<ItemOutcome(std::size_t lane, std::size_t item)>& work,
          const std::function<void(std::size_t item, const ItemOutcome&)>& report)
        : outcomes_(std::max<std::size_t>(1, ahead)), work_(work), report_(report) {}

    void Start(std::size_t lanes) {
        threads_.reserve(lanes);
        for (std::size_t i = 0; i < lanes; ++i) {
            try {
                threads_.emplace_back([this, i] { Lane(i); });
            } catch (const std::system_error&) {
                // No more threads to be had (a limit on processes): the lanes started do the work.
                break;
            }
        }
    }

    std::optional<std::size_t> Room() override {
        std::unique_lock lock(mutex_);
        // What is finished is said now, not only when the window is full.
        ReportReady(lock, false);
        while (!failure_ && made_ - reported_ >= outcomes_.size()) ReportReady(lock, true);
        if (failure_) return std::nullopt;
        return made_;
    }

    void Add() override {
        const std::lock_guard lock(mutex_);
        ++made_;
        toWork_.notify_one();
    }

    // After `produce`: the rest reported, the lanes ended; throws what stopped the call.
    void Finish(std::exception_ptr thrown) {
        {
            std::unique_lock lock(mutex_);
            if (thrown && !failure_) failure_ = thrown;
            producing_ = false;
            toWork_.notify_all();
            while (reported_ < made_ && !(failure_ && running_ == 0 && !Finished(reported_)))
                ReportReady(lock, true);
        }
        for (std::thread& t : threads_) t.join();
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    bool Finished(std::size_t item) const { return outcomes_[item % outcomes_.size()].has_value(); }

    void Lane(std::size_t laneIndex) {
        std::unique_lock lock(mutex_);
        for (;;) {
            toWork_.wait(lock, [&] { return failure_ || next_ < made_ || !producing_; });
            if (failure_ || next_ == made_) return;
            WorkOne(lock, laneIndex);
        }
    }

    // Starts the next item and works on it with the lock let go.
    void WorkOne(std::unique_lock<std::mutex>& lock, std::size_t laneIndex) {
        const std::size_t item = next_++;
        ++running_;
        lock.unlock();
        ItemOutcome outcome;
        std::exception_ptr thrown;
        try {
            outcome = work_(laneIndex, item);
        } catch (...) {
            thrown = std::current_exception();
        }
        lock.lock();
        --running_;
        if (!thrown) thrown = outcome.stop;
        if (thrown && !failure_) {
            failure_ = thrown;
            toWork_.notify_all();
        }
        outcomes_[item % outcomes_.size()] = std::move(outcome);
        // Only the first unreported item, or the end of a stopped call, lets the reporter on.
        if (item == reported_ || (failure_ && running_ == 0)) toReport_.notify_one();
    }

    // Reports the items finished in order from the first unreported one, after syncing their
    // folders; with `wait`, first waits for that one (or works on it where no lane can). The
    // lock is held while taking outcomes, never while working, syncing or reporting.
    void ReportReady(std::unique_lock<std::mutex>& lock, bool wait) {
        if (wait) {
            for (;;) {
                if (reported_ < made_ && Finished(reported_)) break;
                if (failure_ && running_ == 0) return;
                if (threads_.empty() && next_ < made_ && !failure_) {
                    WorkOne(lock, 0);
                    continue;
                }
                if (!producing_ && reported_ == made_) return;
                toReport_.wait(lock);
            }
        }
        std::vector<std::pair<std::size_t, ItemOutcome>> ready;
        for (std::size_t item = reported_; item < made_ && Finished(item); ++item) {
            auto& slot = outcomes_[item % outcomes_.size()];
            ready.emplace_back(item, std::move(*slot));
            slot.reset();
        }
        if (ready.empty()) return;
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
        for (const auto& [item, outcome] : ready) report_(item, outcome);
        lock.lock();
        // Only now may the slots take new items.
        reported_ += ready.size();
    }

    std::mutex mutex_;
    // Lanes wait for items; the calling thread waits for the outcome it reports next.
    std::condition_variable toWork_;
    std::condition_variable toReport_;
    std::vector<std::optional<ItemOutcome>> outcomes_;
    std::size_t made_ = 0;
    std::size_t next_ = 0;
    std::size_t running_ = 0;
    std::size_t reported_ = 0;
    bool producing_ = true;
    std::exception_ptr failure_;
    std::vector<std::thread> threads_;
    const std::function<ItemOutcome(std::size_t lane, std::size_t item)>& work_;
    const std::function<void(std::size_t item, const ItemOutcome&)>& report_;
};

}  // namespace

void RunInLanes(std::size_t lanes, std::size_t ahead,
                const std::function<void(BatchFeed& feed)>& produce,
                const std::function<ItemOutcome(std::size_t lane, std::size_t item)>& work,
                const std::function<void(std::size_t item, const ItemOutcome&)>& report) {
    Lanes run(ahead, work, report);
    run.Start(std::max<std::size_t>(1, lanes));
    std::exception_ptr thrown;
    try {
        produce(run);
    } catch (...) {
        thrown = std::current_exception();
    }
    run.Finish(thrown);
}

void RunInLanes(std::size_t count, std::size_t lanes,
                const std::function<ItemOutcome(std::size_t lane, std::size_t item)>& work,
                const std::function<void(std::size_t item, const ItemOutcome&)>& report) {
    RunInLanes(
        std::min(lanes, count), std::min(count, kItemsAhead),
        [count](BatchFeed& feed) {
            for (std::size_t i = 0; i < count && feed.Room(); ++i) feed.Add();
        },
        work, report);
}

}  // namespace tresolin::cli
