// The same on every platform: only SyncFolder itself differs.

#include <algorithm>
#include <utility>

#include "tresolin/io/FileIO.h"

namespace tresolin::io {
namespace {
thread_local FolderSyncDeferral* current = nullptr;
}  // namespace

FolderSyncDeferral::FolderSyncDeferral() : outer_(current) {
    current = this;
}

FolderSyncDeferral::~FolderSyncDeferral() {
    current = outer_;
    for (const std::string& folder : pending_) SyncFolder(folder);
}

std::vector<std::string> FolderSyncDeferral::Take() {
    return std::exchange(pending_, {});
}

bool FolderSyncDeferral::Defer(const std::string& folder) {
    if (current == nullptr) return false;
    auto& pending = current->pending_;
    if (std::find(pending.begin(), pending.end(), folder) == pending.end()) {
        pending.push_back(folder);
    }
    return true;
}

}  // namespace tresolin::io
