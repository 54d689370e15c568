#include "tresolin/age/ParallelPayload.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tresolin::age {

// What became of one chunk on its lane, told on the caller's thread in the chunk's turn.
enum class ChunkOutcome { Done, Damaged, Truncated, TrailingData, EmptyFinal };

// A ring of slots of a few chunks each and the threads that work on them. The caller fills the
// slots in order (Write), a full one is handed to the lanes once more input shows that its last
// chunk is not the payload's last, and the chunks are released in order on the caller's thread;
// a slot is filled again only after its release, so at most the ring's slots are ever held.
// A slot of several chunks keeps the locking and waking rare next to the work of sealing.
class ChunkLanes {
public:
    static constexpr std::size_t kChunksPerSlot = 4;

    using Work =
        std::function<ChunkOutcome(std::uint64_t index, bool last, std::span<const std::uint8_t> in,
                                   std::span<std::uint8_t> out, std::size_t& outSize)>;
    using ReleaseFn = std::function<void(ChunkOutcome outcome, std::span<const std::uint8_t> out)>;

    // inChunk and outChunk: the most one chunk takes in and gives.
    ChunkLanes(unsigned threads, std::size_t inChunk, std::size_t outChunk, Work work,
               ReleaseFn release)
        : inChunk_(inChunk),
          outChunk_(outChunk),
          capacity_(inChunk * kChunksPerSlot),
          work_(std::move(work)),
          release_(std::move(release)) {
        for (std::size_t i = 0; i < threads + 2; ++i) {
            slots_.push_back(std::make_unique<Slot>(capacity_, outChunk * kChunksPerSlot));
        }
        try {
            for (unsigned i = 0; i < threads; ++i) lanes_.emplace_back([this] { Lane(); });
        } catch (...) {
            Stop();
            throw;
        }
    }
    ~ChunkLanes() { Stop(); }
    ChunkLanes(const ChunkLanes&) = delete;
    ChunkLanes& operator=(const ChunkLanes&) = delete;

    void Write(std::span<const std::uint8_t> in) {
        while (!in.empty()) {
            if (!filling_) StartFilling();
            Slot& slot = Filling();
            if (slot.inSize == capacity_) {
                Submit(false);  // more input follows, so no chunk of this slot is the last
                continue;
            }
            const std::size_t n = std::min(in.size(), capacity_ - slot.inSize);
            std::memcpy(slot.in.data() + slot.inSize, in.data(), n);
            slot.inSize += n;
            in = in.subspan(n);
        }
        ReleaseFinished();
    }

    // The size of the final chunk Finish would make of what is held (0 when nothing is).
    std::size_t tailSize() {
        if (!filling_ || Filling().inSize == 0) return 0;
        return Filling().inSize - (ChunksOf(Filling().inSize) - 1) * inChunk_;
    }

    // The chunks submitted so far.
    std::uint64_t chunks() const { return nextIndex_; }

    // Submits what is held, its final chunk as the payload's last (an empty chunk if nothing is
    // held), and releases all.
    void Finish() {
        if (!filling_) StartFilling();
        Submit(true);
        Drain();
    }

    // Releases every chunk before the final one Finish would make, and drops that one.
    void DrainWithoutTail() {
        if (filling_) {
            Slot& slot = Filling();
            slot.inSize -= tailSize();
            if (slot.inSize > 0) {
                Submit(false);
            } else {
                filling_ = false;
            }
        }
        Drain();
    }

private:
    enum class State { Free, Queued, Finished };
    struct Slot {
        Slot(std::size_t inCapacity, std::size_t outCapacity) : in(inCapacity), out(outCapacity) {}
        SecretBytes in;   // plaintext when sealing
        SecretBytes out;  // plaintext when opening
        std::size_t inSize = 0;
        std::uint64_t firstIndex = 0;
        std::size_t chunks = 0;
        bool last = false;  // its final chunk is the payload's
        State state = State::Free;
        // Of each chunk; the chunks after the first that is not Done are not worked on.
        std::array<std::size_t, kChunksPerSlot> outSizes{};
        std::array<ChunkOutcome, kChunksPerSlot> outcomes{};
        std::exception_ptr error;
    };

    // An empty slot still makes one (empty) chunk.
    std::size_t ChunksOf(std::size_t size) const {
        return size == 0 ? 1 : (size + inChunk_ - 1) / inChunk_;
    }

    Slot& Filling() { return *slots_[(oldest_ + submitted_) % slots_.size()]; }

    void StartFilling() {
        if (submitted_ == slots_.size()) ReleaseOldest();
        Filling().inSize = 0;
        filling_ = true;
    }

    void Submit(bool last) {
        Slot& slot = Filling();
        slot.firstIndex = nextIndex_;
        slot.chunks = ChunksOf(slot.inSize);
        nextIndex_ += slot.chunks;
        slot.last = last;
        slot.error = nullptr;
        {
            const std::lock_guard lock(mutex_);
            slot.state = State::Queued;
            queue_.push_back(&slot);
        }
        work_available_.notify_one();
        ++submitted_;
        filling_ = false;
    }

    void Drain() {
        while (submitted_ > 0) ReleaseOldest();
    }

    void ReleaseOldest() {
        Slot& slot = *slots_[oldest_];
        {
            std::unique_lock lock(mutex_);
            finished_.wait(lock, [&] { return slot.state == State::Finished; });
        }
        ReleaseSlot(slot);
    }

    void ReleaseFinished() {
        while (submitted_ > 0) {
            Slot& slot = *slots_[oldest_];
            {
                const std::lock_guard lock(mutex_);
                if (slot.state != State::Finished) return;
            }
            ReleaseSlot(slot);
        }
    }

    void ReleaseSlot(Slot& slot) {
        // The slot counts as released before the caller sees it: a release that throws ends
        // the stream, and the lanes are then only stopped.
        slot.state = State::Free;
        oldest_ = (oldest_ + 1) % slots_.size();
        --submitted_;
        if (slot.error) std::rethrow_exception(slot.error);
        for (std::size_t i = 0; i < slot.chunks; ++i) {
            release_(slot.outcomes[i], slot.out.span().subspan(i * outChunk_, slot.outSizes[i]));
            // A chunk that failed is the slot's last worked on; its release throws.
            if (slot.outcomes[i] != ChunkOutcome::Done) return;
        }
    }

    void WorkOn(Slot& slot) {
        for (std::size_t i = 0; i < slot.chunks; ++i) {
            const std::size_t begin = i * inChunk_;
            const std::size_t size = std::min(inChunk_, slot.inSize - begin);
            slot.outSizes[i] = 0;
            slot.outcomes[i] =
                work_(slot.firstIndex + i, slot.last && i + 1 == slot.chunks,
                      slot.in.span().subspan(begin, size),
                      slot.out.span().subspan(i * outChunk_, outChunk_), slot.outSizes[i]);
            if (slot.outcomes[i] != ChunkOutcome::Done) {
                slot.chunks = i + 1;
                return;
            }
        }
    }

    void Lane() {
        for (;;) {
            Slot* slot = nullptr;
            {
                std::unique_lock lock(mutex_);
                work_available_.wait(lock, [&] { return stop_ || !queue_.empty(); });
                if (stop_) return;
                slot = queue_.front();
                queue_.pop_front();
            }
            try {
                WorkOn(*slot);
            } catch (...) {
                slot->error = std::current_exception();
            }
            {
                const std::lock_guard lock(mutex_);
                slot->state = State::Finished;
            }
            finished_.notify_all();
        }
    }

    void Stop() noexcept {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        work_available_.notify_all();
        for (std::thread& lane : lanes_) lane.join();
    }

    const std::size_t inChunk_;
    const std::size_t outChunk_;
    const std::size_t capacity_;
    const Work work_;
    const ReleaseFn release_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::size_t oldest_ = 0;     // ring position of the oldest submitted slot
    std::size_t submitted_ = 0;  // slots submitted and not yet released
    bool filling_ = false;       // the slot after them is being filled
    std::uint64_t nextIndex_ = 0;

    std::mutex mutex_;
    std::condition_variable work_available_;
    std::condition_variable finished_;
    std::deque<Slot*> queue_;
    bool stop_ = false;
    std::vector<std::thread> lanes_;
};

unsigned DefaultPayloadThreads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

namespace {

PayloadNonce RandomPayloadNonce() {
    PayloadNonce nonce;
    RandomBytes(nonce);
    return nonce;
}

// Runs body; after any failure the stream is marked failed and its lanes stopped.
template <typename Body>
void Guarded(bool& failed, std::unique_ptr<ChunkLanes>& lanes, Body body) {
    try {
        body();
    } catch (...) {
        failed = true;
        lanes.reset();
        throw;
    }
}

}  // namespace

ParallelPayloadEncryptor::ParallelPayloadEncryptor(const FileKey& fileKey, unsigned threads,
                                                   ByteSink sink)
    : ParallelPayloadEncryptor(fileKey, RandomPayloadNonce(), threads, std::move(sink)) {}

ParallelPayloadEncryptor::ParallelPayloadEncryptor(const FileKey& fileKey,
                                                   const PayloadNonce& nonce, unsigned threads,
                                                   ByteSink sink)
    : nonce_(nonce), sink_(std::move(sink)) {
    if (threads <= 1) {
        single_.emplace(fileKey, nonce, sink_);
        return;
    }
    const PayloadKey key(fileKey, nonce);
    lanes_ = std::make_unique<ChunkLanes>(
        threads, kChunkSize, kSealedChunkSize,
        [key](std::uint64_t index, bool last, std::span<const std::uint8_t> plain,
              std::span<std::uint8_t> out, std::size_t& outSize) {
            key.SealChunk(index, last, plain, out);
            outSize = plain.size() + kTagSize;
            return ChunkOutcome::Done;
        },
        [this](ChunkOutcome, std::span<const std::uint8_t> sealed) { sink_(sealed); });
}

ParallelPayloadEncryptor::~ParallelPayloadEncryptor() = default;

void ParallelPayloadEncryptor::WriteNonce() {
    if (nonceWritten_) return;
    nonceWritten_ = true;
    sink_(nonce_);
}

void ParallelPayloadEncryptor::Write(std::span<const std::uint8_t> plain) {
    if (finished_) throw std::logic_error("ParallelPayloadEncryptor: Write after Finish");
    if (failed_) throw std::logic_error("ParallelPayloadEncryptor: used after a failure");
    if (single_) {
        Guarded(failed_, lanes_, [&] { single_->Write(plain); });
        plaintextSize_ = single_->plaintextSize();
        return;
    }
    Guarded(failed_, lanes_, [&] {
        WriteNonce();
        lanes_->Write(plain);
        plaintextSize_ += plain.size();
    });
}

void ParallelPayloadEncryptor::Finish() {
    if (finished_) return;
    if (failed_) throw std::logic_error("ParallelPayloadEncryptor: used after a failure");
    if (single_) {
        Guarded(failed_, lanes_, [&] { single_->Finish(); });
        finished_ = true;
        return;
    }
    Guarded(failed_, lanes_, [&] {
        WriteNonce();
        lanes_->Finish();
        finished_ = true;
        lanes_.reset();
    });
}

ParallelPayloadDecryptor::ParallelPayloadDecryptor(const FileKey& fileKey, unsigned threads,
                                                   ByteSink sink)
    : fileKey_(fileKey), threads_(threads), sink_(std::move(sink)) {
    EnsureSodium();
    if (threads <= 1) single_.emplace(fileKey, sink_);
}

ParallelPayloadDecryptor::~ParallelPayloadDecryptor() = default;

void ParallelPayloadDecryptor::CheckUsable() const {
    if (failed_) throw std::logic_error("ParallelPayloadDecryptor: used after a failure");
    if (complete_) throw std::logic_error("ParallelPayloadDecryptor: used after Finish");
}

void ParallelPayloadDecryptor::Write(std::span<const std::uint8_t> sealed) {
    CheckUsable();
    if (single_) {
        Guarded(failed_, lanes_, [&] { single_->Write(sealed); });
        plaintextSize_ = single_->plaintextSize();
        return;
    }
    if (sealed.empty()) return;
    Guarded(failed_, lanes_, [&] {
        if (nonceSize_ < kPayloadNonceSize) {
            const std::size_t n = std::min(sealed.size(), kPayloadNonceSize - nonceSize_);
            std::memcpy(nonce_.data() + nonceSize_, sealed.data(), n);
            nonceSize_ += n;
            sealed = sealed.subspan(n);
            if (nonceSize_ < kPayloadNonceSize) return;
            const PayloadKey key(fileKey_, nonce_);
            lanes_ = std::make_unique<ChunkLanes>(
                threads_, kSealedChunkSize, kChunkSize,
                [key](std::uint64_t index, bool last, std::span<const std::uint8_t> chunk,
                      std::span<std::uint8_t> plain, std::size_t& plainSize) {
                    if (!key.OpenChunk(index, last, chunk, plain)) {
                        // Tell a cut or an appended file from a damaged one by the other flag,
                        // as the single-thread path does.
                        ChunkOutcome outcome = ChunkOutcome::Damaged;
                        if (key.OpenChunk(index, !last, chunk, plain)) {
                            if (last && chunk.size() == kSealedChunkSize)
                                outcome = ChunkOutcome::Truncated;
                            if (!last) outcome = ChunkOutcome::TrailingData;
                        }
                        Wipe(plain.data(), plain.size());
                        return outcome;
                    }
                    plainSize = chunk.size() - kTagSize;
                    if (last && plainSize == 0 && index > 0) return ChunkOutcome::EmptyFinal;
                    return ChunkOutcome::Done;
                },
                [this](ChunkOutcome outcome, std::span<const std::uint8_t> plain) {
                    switch (outcome) {
                        case ChunkOutcome::Done:
                            break;
                        case ChunkOutcome::Damaged:
                            throw AgeError(AgeFailure::PayloadDamaged,
                                           "an age payload chunk failed its authentication "
                                           "(damaged or changed)");
                        case ChunkOutcome::Truncated:
                            throw AgeError(AgeFailure::PayloadTruncated,
                                           "the age payload is cut off after a full chunk");
                        case ChunkOutcome::TrailingData:
                            throw AgeError(AgeFailure::PayloadTrailingData,
                                           "data after the final chunk of the age payload");
                        case ChunkOutcome::EmptyFinal:
                            throw AgeError(AgeFailure::PayloadEmptyFinalChunk,
                                           "the age payload ends with an empty final chunk");
                    }
                    plaintextSize_ += plain.size();
                    if (!plain.empty()) sink_(plain);
                });
        }
        lanes_->Write(sealed);
    });
}

void ParallelPayloadDecryptor::Finish() {
    CheckUsable();
    if (single_) {
        Guarded(failed_, lanes_, [&] { single_->Finish(); });
        plaintextSize_ = single_->plaintextSize();
        complete_ = true;
        return;
    }
    Guarded(failed_, lanes_, [&] {
        if (nonceSize_ < kPayloadNonceSize) {
            throw AgeError(AgeFailure::PayloadTruncated,
                           "the age payload is cut off before its nonce");
        }
        if (lanes_->tailSize() < kTagSize) {
            // What came before is released first, as the single-thread path released it.
            lanes_->DrainWithoutTail();
            throw AgeError(AgeFailure::PayloadTruncated,
                           lanes_->chunks() == 0 ? "the age payload has no chunk"
                                                 : "the age payload is cut off: no final chunk");
        }
        lanes_->Finish();
        complete_ = true;
        lanes_.reset();
    });
}

std::uint64_t OpenPayloadAt(const FileKey& fileKey, const ReadAt& read, std::uint64_t offset,
                            std::uint64_t sealedSize, unsigned threads, ByteSink sink) {
    ParallelPayloadDecryptor decryptor(fileKey, threads, std::move(sink));
    std::vector<std::uint8_t> buffer(4 * kSealedChunkSize);
    for (std::uint64_t at = 0; at < sealedSize;) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), sealedSize - at));
        const std::span<std::uint8_t> piece(buffer.data(), n);
        read(offset + at, piece);
        decryptor.Write(piece);
        at += n;
    }
    decryptor.Finish();
    return decryptor.plaintextSize();
}

}  // namespace tresolin::age
