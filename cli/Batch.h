#pragma once
// Many files in one call: each file keeps the whole guarantee of its own run (replaced only
// after its data is on disk), but the runs do not wait for one disk sync at a time. Up to
// kFilesInFlight files are worked on at once, each on a thread with a component of its own;
// what each one has to say is reported in the order of the arguments.

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace tresolin::cli {

inline constexpr std::size_t kFilesInFlight = 16;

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

// Works on items 0..count-1 with `lanes` workers: work(lane, item) runs on a worker thread,
// one item per lane at a time. report(item, outcome) runs on the calling thread, in the order
// of the items, as soon as an item and all before it are finished and their folders synced:
// the items ready at one time share one sync per folder, while the lanes go on. When a work call
// throws or returns an outcome with `stop`, the lanes start no further items, every item already
// started is finished and reported, and the first such exception is thrown again here. Where
// fewer threads can be started, fewer lanes work; where none can, the calling thread does.
void RunInLanes(std::size_t count, std::size_t lanes,
                const std::function<ItemOutcome(std::size_t lane, std::size_t item)>& work,
                const std::function<void(std::size_t item, const ItemOutcome&)>& report);

}  // namespace tresolin::cli
