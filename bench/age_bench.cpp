// Throughput of the age payload: sealing and opening as the streams do it on one core, and
// chunk by chunk on several threads (the chunks are independent), against memcpy; and the
// refusal of a header that never ends, fed as a file is read.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "tresolin/age/AgeError.h"
#include "tresolin/age/AgeFile.h"
#include "tresolin/age/AgeRecipients.h"
#include "tresolin/age/AgeStream.h"

namespace {

using namespace tresolin::age;

constexpr std::size_t kBig = 64u << 20;

const std::vector<std::uint8_t>& Plain() {
    static const std::vector<std::uint8_t> plain = [] {
        std::vector<std::uint8_t> b(kBig);
        std::mt19937 rng(1);
        for (auto& v : b) v = static_cast<std::uint8_t>(rng());
        return b;
    }();
    return plain;
}

FileKey Key() {
    FileKey key;
    RandomBytes(key.span());
    return key;
}

const std::vector<std::uint8_t>& Sealed(const FileKey& key) {
    static std::vector<std::uint8_t> sealed;
    sealed.clear();
    PayloadEncryptor encryptor(key, [&](std::span<const std::uint8_t> b) {
        sealed.insert(sealed.end(), b.begin(), b.end());
    });
    encryptor.Write(Plain());
    encryptor.Finish();
    return sealed;
}

// A header of 200,000 stanzas without a MAC line (about 19 MB), read in 64 KiB pieces: the
// reader refuses it at its limit, at a cost that grows with the header's length only.
void BM_EndlessHeaderRefused(benchmark::State& state) {
    std::string text = "age-encryption.org/v1\n";
    const std::string stanza =
        "-> X25519 " + std::string(43, 'A') + "\n" + std::string(43, 'A') + "\n";
    for (int i = 0; i < 200000; ++i) text += stanza;
    const std::span<const std::uint8_t> file(reinterpret_cast<const std::uint8_t*>(text.data()),
                                             text.size());
    const X25519Identity identity = X25519Identity::Generate();
    const Identity* identities[] = {&identity};
    for (auto _ : state) {
        AgeDecryptor decryptor(identities, [](std::span<const std::uint8_t>) {});
        try {
            for (std::size_t at = 0; at < file.size(); at += 64 * 1024) {
                decryptor.Write(
                    file.subspan(at, std::min<std::size_t>(64 * 1024, file.size() - at)));
            }
            decryptor.Finish();
            state.SkipWithError("the endless header was taken");
        } catch (const AgeError&) {
        }
    }
}
BENCHMARK(BM_EndlessHeaderRefused)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
    std::vector<std::uint8_t> out(kBig, 1);            // touched once, so no page faults are timed
    const std::vector<std::uint8_t>& plain = Plain();  // made before the clock runs
    for (auto _ : state) {
        std::memcpy(out.data(), plain.data(), kBig);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// The stream, fed in 1 MiB pieces, its output consumed in place (as a file write would).
void BM_StreamSeal(benchmark::State& state) {
    const FileKey key = Key();
    std::size_t produced = 0;
    for (auto _ : state) {
        PayloadEncryptor encryptor(key,
                                   [&](std::span<const std::uint8_t> b) { produced += b.size(); });
        for (std::size_t at = 0; at < kBig; at += 1u << 20) {
            encryptor.Write(std::span(Plain()).subspan(at, 1u << 20));
        }
        encryptor.Finish();
    }
    benchmark::DoNotOptimize(produced);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}
BENCHMARK(BM_StreamSeal)->Unit(benchmark::kMillisecond);

void BM_StreamOpen(benchmark::State& state) {
    const FileKey key = Key();
    const std::vector<std::uint8_t>& sealed = Sealed(key);
    std::size_t released = 0;
    for (auto _ : state) {
        PayloadDecryptor decryptor(key,
                                   [&](std::span<const std::uint8_t> b) { released += b.size(); });
        for (std::size_t at = 0; at < sealed.size(); at += 1u << 20) {
            decryptor.Write(
                std::span(sealed).subspan(at, std::min<std::size_t>(1u << 20, sealed.size() - at)));
        }
        decryptor.Finish();
    }
    benchmark::DoNotOptimize(released);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}
BENCHMARK(BM_StreamOpen)->Unit(benchmark::kMillisecond);

// Chunks by index on state.range(0) threads, each thread taking every n-th chunk.
void Lanes(benchmark::State& state, bool open) {
    const FileKey key = Key();
    const PayloadNonce nonce{};
    const PayloadKey payloadKey(key, nonce);
    const std::size_t chunks = kBig / kChunkSize;
    std::vector<std::uint8_t> sealed(chunks * kSealedChunkSize);
    for (std::size_t i = 0; i < chunks; ++i) {
        payloadKey.SealChunk(i, i + 1 == chunks,
                             std::span(Plain()).subspan(i * kChunkSize, kChunkSize),
                             std::span(sealed).subspan(i * kSealedChunkSize, kSealedChunkSize));
    }
    std::vector<std::uint8_t> plain(kBig);
    const auto lanes = static_cast<std::size_t>(state.range(0));
    std::atomic<bool> ok = true;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < lanes; ++t) {
            threads.emplace_back([&, t] {
                for (std::size_t i = t; i < chunks; i += lanes) {
                    const auto s =
                        std::span(sealed).subspan(i * kSealedChunkSize, kSealedChunkSize);
                    const auto p = std::span(plain).subspan(i * kChunkSize, kChunkSize);
                    if (open) {
                        if (!payloadKey.OpenChunk(i, i + 1 == chunks, s, p)) ok = false;
                    } else {
                        payloadKey.SealChunk(i, i + 1 == chunks,
                                             std::span(Plain()).subspan(i * kChunkSize, kChunkSize),
                                             s);
                    }
                }
            });
        }
        for (auto& thread : threads) thread.join();
    }
    if (!ok) state.SkipWithError("a chunk did not open");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}

void BM_ChunkSeal(benchmark::State& state) {
    Lanes(state, false);
}
void BM_ChunkOpen(benchmark::State& state) {
    Lanes(state, true);
}
BENCHMARK(BM_ChunkSeal)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ChunkOpen)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
