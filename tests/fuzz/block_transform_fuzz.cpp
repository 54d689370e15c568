// The block transform against the byte cipher: for any working key, key positions or
// schedule state, stream length and split into blocks, EncryptBlock and DecryptBlock give
// the bytes and leave the state that EncryptByte and DecryptByte give byte by byte, and
// decryption gives the plain bytes back.
//   byte 0        bit 0: the vector path where the processor has it; bit 1: start from the
//                 schedule state of bytes 9-12 instead of a reset; bits 2 and 3 both set:
//                 65536 more bytes
//   bytes 1-8     key positions
//   bytes 9-12    schedule state: turn counters (one bit each), selector, step index
//   bytes 13-14   stream length (little endian, below 8192)
//   byte 15       number of block lengths that follow, two bytes each, used in turn
//   then          the working key's tables and trailer (2056 bytes, repeated if shorter),
//                 then the plain bytes (repeated to the stream length)

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "BlockTransform.h"
#include "FuzzSupport.h"
#include "SharedComponent.h"
#include "tresolin/BaseCryption.h"

namespace {

using namespace tresolin;
using fuzz::Bytes;
using fuzz::Require;

bool SameState(const TBaseCryption& a, const TBaseCryption& b) {
    return a.WorkKey() == b.WorkKey() && a.TurnCounters() == b.TurnCounters() &&
           a.Selector() == b.Selector() && a.StepIndex() == b.StepIndex();
}

// Runs the transform over the stream in blocks of the given lengths, used in turn; once a
// whole round of them made no progress (all empty), the rest goes in one block.
template <typename Transform>
void InBlocks(Bytes& bytes, const std::vector<std::size_t>& blocks, Transform transform) {
    std::size_t at = 0;
    std::size_t withoutProgress = 0;
    for (std::size_t i = 0; at < bytes.size(); ++i) {
        const std::size_t rest = bytes.size() - at;
        const std::size_t length = blocks.empty() || withoutProgress >= blocks.size()
                                       ? rest
                                       : std::min(blocks[i % blocks.size()], rest);
        transform(bytes.data() + at, length);
        at += length;
        withoutProgress = length == 0 ? withoutProgress + 1 : 0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader in(data, size);
    const std::uint8_t flags = in.Byte();
    const Bytes positions = fuzz::Tiled(in.Take(8), 8);
    const std::uint8_t counterBits = in.Byte();
    const std::int32_t selector = 1 + in.Byte() % 8;
    const std::int32_t stepIndex = -1 + static_cast<std::int32_t>(in.Word() % 258);
    // Streams repeat with a period of 257 bytes after their first turn, so a few thousand
    // bytes reach every case; a long one now and then crosses the run's block sizes.
    const std::size_t length = in.Word() % 8192 + ((flags & 12) == 12 ? 65536u : 0u);
    std::vector<std::size_t> blocks(in.Byte());
    for (auto& b : blocks) b = in.Word();
    const Bytes key = fuzz::Tiled(in.Take(kKeyTrailerOffset + 8), kKeyTrailerOffset + 8);
    const Bytes plain = fuzz::Tiled(in.Rest(), length);

    const auto paths = AvailableTransformPaths();
    ForceTransformPath((flags & 1) != 0 ? paths.back() : paths.front());

    static fuzz::SharedComponent byByte, inBlocks;
    for (fuzz::SharedComponent* s : {&byByte, &inBlocks}) {
        std::copy(key.begin(), key.end(), s->c.MutableWorkKey().begin());
        if ((flags & 2) != 0) {
            std::array<std::uint8_t, 8> counters{};
            for (int t = 0; t < 8; ++t) counters[t] = (counterBits >> t) & 1;
            s->c.SetScheduleState(counters, selector, stepIndex);
        } else {
            s->c.ResetSchedule();
            for (int t = 1; t <= 8; ++t) s->c.KeyOption().SetPos(t, positions[t - 1]);
            s->c.ApplyKeyPositions();
        }
    }
    const KeyBlockBytes startKey = byByte.c.WorkKey();
    const auto startCounters = byByte.c.TurnCounters();
    const auto startSelector = byByte.c.Selector();
    const auto startStep = byByte.c.StepIndex();

    Bytes expected = plain;
    for (auto& b : expected) b = byByte.c.EncryptByte(b);
    Bytes actual = plain;
    InBlocks(actual, blocks,
             [&](std::uint8_t* p, std::size_t n) { inBlocks.c.EncryptBlock(p, n); });
    Require(actual == expected, "EncryptBlock differs from EncryptByte");
    Require(SameState(byByte.c, inBlocks.c), "EncryptBlock leaves another state");

    // Back from the same start, the blocks taken in the reverse order of lengths.
    for (fuzz::SharedComponent* s : {&byByte, &inBlocks}) {
        s->c.MutableWorkKey() = startKey;
        s->c.SetScheduleState(startCounters, startSelector, startStep);
    }
    std::reverse(blocks.begin(), blocks.end());
    Bytes back = expected;
    for (auto& b : back) b = byByte.c.DecryptByte(b);
    Require(back == plain, "DecryptByte does not undo EncryptByte");
    Bytes blockBack = expected;
    InBlocks(blockBack, blocks,
             [&](std::uint8_t* p, std::size_t n) { inBlocks.c.DecryptBlock(p, n); });
    Require(blockBack == plain, "DecryptBlock differs from DecryptByte");
    Require(SameState(byByte.c, inBlocks.c), "DecryptBlock leaves another state");
    return 0;
}
