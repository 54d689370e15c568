// Throughput of the hot transforms against memcpy over the same buffers, in one binary.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "tresolin/BaseCryption.h"
#include "tresolin/Platform.h"

namespace {

using tresolin::TBaseCryption;

// A platform with a clock that moves, and nothing interactive.
class BenchPlatform : public tresolin::SystemPlatform {
public:
    void ShowMessage(const std::string&, const std::string&) override {}
    tresolin::Answer AskYesNo(const std::string&, const std::string&) override {
        return tresolin::Answer::No;
    }
    std::optional<tresolin::FileDialogResult> ExecuteFileDialog(
        const tresolin::FileDialogRequest&) override {
        return std::nullopt;
    }
    void ProcessMessages() override {}
};

constexpr std::size_t kBig = 64u << 20;

std::vector<std::uint8_t>& Buffer(std::size_t n, int which) {
    static std::vector<std::uint8_t> buffers[2];
    auto& b = buffers[which];
    if (b.size() != n) {
        b.resize(n);
        std::mt19937 rng(which + 1);
        for (auto& v : b) v = static_cast<std::uint8_t>(rng());
    }
    return b;
}

TBaseCryption& Component() {
    static BenchPlatform platform;
    static TBaseCryption c(nullptr, tresolin::StorageKeyBytes{}, platform);
    return c;
}

void BM_Memcpy(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    auto& src = Buffer(n, 0);
    auto& dst = Buffer(n, 1);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

template <bool Encrypting>
void BM_TransformBlock(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    auto& data = Buffer(n, 0);
    auto& c = Component();
    c.ResetWorkingKey();
    for (auto _ : state) {
        if constexpr (Encrypting) {
            c.EncryptBlock(data.data(), n);
        } else {
            c.DecryptBlock(data.data(), n);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_EncryptByte(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    auto& data = Buffer(n, 0);
    auto& c = Component();
    c.ResetWorkingKey();
    for (auto _ : state) {
        for (auto& b : data) b = c.EncryptByte(b);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_ApplyKeyPositions(benchmark::State& state) {
    auto& c = Component();
    for (int t = 1; t <= 8; ++t) c.KeyOption().SetPos(t, 254);
    for (auto _ : state) {
        c.ResetWorkingKey();
        c.ApplyKeyPositions();
        benchmark::DoNotOptimize(c.WorkKey().data());
    }
}

void BM_KeyGenerate(benchmark::State& state) {
    auto& c = Component();
    for (auto _ : state) {
        c.SetKeyGenerate(true);
        benchmark::DoNotOptimize(c.KeyBlock().data());
    }
}

// Bytes counted are raw (plain) bytes, as a run sees them.
void BM_ExpandBlock(benchmark::State& state) {
    const std::size_t n = 65548;
    auto& raw = Buffer(n, 0);
    static std::vector<std::uint8_t> encoded(98322);
    for (auto _ : state) {
        std::int64_t readPos = 0;
        std::int64_t count = static_cast<std::int64_t>(n);
        TBaseCryption::ExpandBlock(raw.data(), encoded.data(), true, readPos, count);
        benchmark::DoNotOptimize(encoded.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_CompactBlock(benchmark::State& state) {
    const std::size_t n = 98316;
    static std::vector<std::uint8_t> encoded(n);
    static std::vector<std::uint8_t> raw(65548);
    std::int64_t expandPos = 0;
    std::int64_t expandCount = 65544;
    TBaseCryption::ExpandBlock(Buffer(65548, 0).data(), encoded.data(), true, expandPos,
                               expandCount);
    for (auto _ : state) {
        std::int64_t readPos = 0;
        std::int64_t count = static_cast<std::int64_t>(n);
        TBaseCryption::CompactBlock(encoded.data(), raw.data(), true, readPos, count);
        benchmark::DoNotOptimize(raw.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 65544));
}

}  // namespace

BENCHMARK(BM_ExpandBlock);
BENCHMARK(BM_CompactBlock);
BENCHMARK(BM_Memcpy)->Arg(65548)->Arg(kBig);
BENCHMARK(BM_TransformBlock<true>)->Name("BM_EncryptBlock")->Arg(65548)->Arg(kBig);
BENCHMARK(BM_TransformBlock<false>)->Name("BM_DecryptBlock")->Arg(65548)->Arg(kBig);
BENCHMARK(BM_EncryptByte)->Arg(65548);
BENCHMARK(BM_ApplyKeyPositions);
BENCHMARK(BM_KeyGenerate)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
