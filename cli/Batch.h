#pragma once
// Many files in one call: each file keeps the whole guarantee of its own run (replaced only
// after its data is on disk), but the runs do not wait for one disk sync at a time. Up to
// kFilesInFlight files are worked on at once, each on a thread with a component of its own;
// what each one has to say is reported in the order of the arguments. The items are made while
// the lanes work (a walk of -r feeds them), and no more than kItemsAhead are on their way at
// once, so a batch holds the same memory whatever its number of files.

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tresolin::cli {

inline constexpr std::size_t kFilesInFlight = 16;
// Items made and not yet reported: what lanes may work ahead of a slow file.
inline constexpr std::size_t kItemsAhead = 4096;

// What one item left to say, and whether it was done.
struct ItemOutcome {
    bool done = false;
    std::string lines;  // for stderr, each ending in '\n'
    // Set when the whole call must stop after this item (Ctrl-C): thrown again by RunInLanes.
    std::exception_ptr stop;
    // Folders with a rename of this item that is not durable yet (io::FolderSyncDeferral):
    // synced before the item is reported.
    std::vector<std::string> unsyncedFolders;
};

// How the items of a batch are handed to its lanes, one after the other.
class BatchFeed {
public:
    // Waits until one more item may be on its way (reporting finished ones meanwhile) and gives
    // its number, 0, 1, 2, ...; nothing once the call stops: no more items then.
    virtual std::optional<std::size_t> Room() = 0;
    // The item Room() numbered is ready for the lanes.
    virtual void Add() = 0;

protected:
    ~BatchFeed() = default;
};

// Works on the items `produce` adds (on the calling thread) with `lanes` workers, at most
// `ahead` of them made and not reported at a time: work(lane, item) runs on a worker thread, one
// item per lane at a time. report(item, outcome) runs on the calling thread, in the order of the
// items, as soon as an item and all before it are finished and their folders synced: the items
// ready at one time share one sync per folder, while the lanes go on. When a work call (or
// `produce`) throws or returns an outcome with `stop`, no further items are made or started,
// every item already started is finished and reported, and the first such exception is thrown
// again here. Where fewer threads can be started, fewer lanes work; where none can, the calling
// thread does.
void RunInLanes(std::size_t lanes, std::size_t ahead,
                const std::function<void(BatchFeed& feed)>& produce,
                const std::function<ItemOutcome(std::size_t lane, std::size_t item)>& work,
                const std::function<void(std::size_t item, const ItemOutcome&)>& report);

// The same for items 0..count-1, known before.
void RunInLanes(std::size_t count, std::size_t lanes,
                const std::function<ItemOutcome(std::size_t lane, std::size_t item)>& work,
                const std::function<void(std::size_t item, const ItemOutcome&)>& report);

}  // namespace tresolin::cli
