#include "WriteBehind.h"

#include <algorithm>
#include <utility>

namespace tresolin::io {

WriteBehind::WriteBehind(Sink sink, std::uint64_t offset)
    : sink_(std::move(sink)),
      fillTo_(kPiece - static_cast<std::size_t>(offset % kPiece)),
      thread_([this] { Run(); }) {
    for (auto& slot : slots_) slot.reserve(kPiece);
}

WriteBehind::~WriteBehind() {
    Stop();
}

void WriteBehind::Stop() noexcept {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void WriteBehind::Push(const void* bytes, std::size_t count) {
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    while (count > 0) {
        // The thread touches only queued slots, and the one being filled is not yet queued.
        std::vector<std::uint8_t>& slot = slots_[filling_];
        const std::size_t n = std::min(count, fillTo_ - slot.size());
        slot.insert(slot.end(), from, from + n);
        from += n;
        count -= n;
        if (slot.size() == fillTo_) QueueFilled();
    }
}

// Hands the slot being filled to the thread and waits for a free one to fill next.
void WriteBehind::QueueFilled() {
    {
        std::unique_lock lock(mutex_);
        if (failure_) std::rethrow_exception(failure_);
        ++queued_;
        if (queued_ == kSlots) {
            changed_.notify_all();
            changed_.wait(lock, [this] { return queued_ <= kResumeAt || failure_; });
            if (failure_) std::rethrow_exception(failure_);
        }
        filling_ = (next_ + queued_) % kSlots;
    }
    changed_.notify_all();
    slots_[filling_].clear();
    fillTo_ = kPiece;
}

void WriteBehind::Finish() {
    if (!slots_[filling_].empty()) QueueFilled();
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return queued_ == 0 || failure_; });
    }
    Stop();
    if (failure_) std::rethrow_exception(failure_);
}

void WriteBehind::Run() {
    for (;;) {
        std::size_t slot;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return queued_ > 0 || stopping_; });
            if (stopping_) return;
            slot = next_;
        }
        try {
            sink_(slots_[slot].data(), slots_[slot].size());
        } catch (...) {
            {
                const std::lock_guard lock(mutex_);
                failure_ = std::current_exception();
            }
            changed_.notify_all();
            return;
        }
        {
            const std::lock_guard lock(mutex_);
            next_ = (next_ + 1) % kSlots;
            --queued_;
        }
        changed_.notify_all();
    }
}

}  // namespace tresolin::io
