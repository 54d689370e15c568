#pragma once
// Writing on a thread of its own, behind the one that produces the bytes. Handing bytes to the
// system (the copy into the page cache, starting the writeback) costs about as much CPU as
// reading and transforming them; on a second core the two overlap.
//
// The bytes go to the system in pieces of kPiece that start at multiples of kPiece in the
// file, whatever sizes they were pushed in: a write that begins or ends inside a page makes
// the system handle that page twice, and the writeback that follows the writer then cuts
// through pages still being filled (measured: a quarter more time for 64-256 MiB).

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tresolin::io {

class WriteBehind {
public:
    static constexpr std::size_t kPiece = std::size_t{64} << 10;

    // Called on the writing thread with the bytes in the order they were pushed. What it
    // throws stops the writing and is thrown again by the next Push() or by Finish().
    using Sink = std::function<void(const std::uint8_t* bytes, std::size_t count)>;

    // `offset`: where in the file the first pushed byte goes.
    WriteBehind(Sink sink, std::uint64_t offset);
    // Whatever is still queued is dropped: without Finish() the result is abandoned anyway.
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Queues a copy of the bytes; waits while the queue is full.
    void Push(const void* bytes, std::size_t count);
    // Waits until everything pushed is written and ends the thread; afterwards the sink's
    // state belongs to the caller again.
    void Finish();

private:
    void Run();
    void Stop() noexcept;
    void QueueFilled();

    // Sixteen pieces (1 MiB) in flight keep both threads busy. A full queue lets the producer
    // go on only once half of it is written, so the threads do not wake each other for every
    // piece.
    static constexpr std::size_t kSlots = 16;
    static constexpr std::size_t kResumeAt = kSlots / 2;

    Sink sink_;
    std::array<std::vector<std::uint8_t>, kSlots> slots_;
    std::size_t next_ = 0;    // the slot the thread writes next
    std::size_t queued_ = 0;  // slots filled and not yet written
    // The slot being filled (the one after the queued ones) and how much it is to hold.
    std::size_t filling_ = 0;
    std::size_t fillTo_;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
};

}  // namespace tresolin::io
