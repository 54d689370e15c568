#include "WriteBehind.h"

#include <cstring>
#include <utility>

namespace tresolin::io {

WriteBehind::WriteBehind(Sink sink) : sink_(std::move(sink)), thread_([this] { Run(); }) {}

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
    std::size_t slot;
    {
        std::unique_lock lock(mutex_);
        if (queued_ == kSlots) {
            changed_.wait(lock, [this] { return queued_ <= kResumeAt || failure_; });
        }
        if (failure_) std::rethrow_exception(failure_);
        slot = (next_ + queued_) % kSlots;
    }
    // The thread touches only slots that are queued, and this one is not yet.
    slots_[slot].assign(static_cast<const std::uint8_t*>(bytes),
                        static_cast<const std::uint8_t*>(bytes) + count);
    {
        const std::lock_guard lock(mutex_);
        ++queued_;
    }
    changed_.notify_all();
}

void WriteBehind::Finish() {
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
