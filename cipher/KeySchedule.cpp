// The key schedule and the byte cipher. File and key-file formats depend on every step here,
// including that a table "rotation" is a shift that drops the first byte.

#include "TableRoles.h"
#include "tresolin/BaseCryption.h"

namespace tresolin {
namespace {
inline std::uint8_t RotateRight1(std::uint8_t v) {
    return static_cast<std::uint8_t>((v >> 1) | (v << 7));
}
inline std::uint8_t RotateLeft(std::uint8_t v, unsigned n) {
    n &= 7u;
    return n == 0 ? v : static_cast<std::uint8_t>((v << n) | (v >> (8u - n)));
}
inline std::uint8_t RotateRight(std::uint8_t v, unsigned n) {
    n &= 7u;
    return n == 0 ? v : static_cast<std::uint8_t>((v >> n) | (v << (8u - n)));
}

}  // namespace

void TBaseCryption::RotateKeyTable(int t) {
    std::uint8_t* table = workKey_.data() + static_cast<std::size_t>(t - 1) * kKeyTableSize;
    for (std::size_t i = 0; i < kKeyTableSize - 1; ++i) table[i] = RotateRight1(table[i + 1]);
}

void TBaseCryption::ResetSchedule() {
    selector_ = 1;
    turnCounters_.fill(0);
    stepIndex_ = -1;
}

void TBaseCryption::ResetWorkingKey() {
    workKey_ = keyBlock_;
    ResetSchedule();
}

// Each table is rotated as often as its position says (a position is at most 255, the number
// of passes). n rotations in one go: the bytes move n places towards the front and turn right
// by n bits, and the tail is the fixed last byte, turned once per place it travelled.
void TBaseCryption::ApplyKeyPositions() {
    constexpr std::size_t last = kKeyTableSize - 1;
    for (int t = 1; t <= 8; ++t) {
        const std::size_t n = keyOption_->Pos(t);
        if (n == 0) continue;
        std::uint8_t* table = workKey_.data() + static_cast<std::size_t>(t - 1) * kKeyTableSize;
        std::size_t i = 0;
        for (; i + n <= last; ++i) table[i] = RotateRight(table[i + n], static_cast<unsigned>(n));
        const std::uint8_t end = table[last];
        for (; i < last; ++i) table[i] = RotateRight(end, static_cast<unsigned>(last - i));
    }
    setkeypos_ = TKeyGenerate::OK;
}

namespace {
// Within a group of four counters (tables first..first+3) the candidates are tried from the
// highest table down; table k is chosen when the three counters other than its mirror
// (first + last - k) are all 0. Returns 0 when none is chosen.
int ChooseTable(const std::array<std::uint8_t, 8>& c, int first) {
    const int last = first + 3;
    for (int k = last; k >= first; --k) {
        const int skipped = first + last - k;
        bool othersZero = true;
        for (int o = first; o <= last; ++o) {
            if (o != skipped && c[static_cast<std::size_t>(o - 1)] != 0) othersZero = false;
        }
        if (othersZero) return k;
    }
    return 0;
}

bool GroupZero(const std::array<std::uint8_t, 8>& c, int first) {
    for (int o = first; o <= first + 3; ++o) {
        if (c[static_cast<std::size_t>(o - 1)] != 0) return false;
    }
    return true;
}
}  // namespace

bool TBaseCryption::AdvanceKeySchedule() {
    auto& c = turnCounters_;
    const bool groupAZero = GroupZero(c, 1);
    bool rotated = false;
    if (GroupZero(c, 5)) {
        if (int k = ChooseTable(c, 1)) {
            RotateKeyTable(k);
            ++c[static_cast<std::size_t>(k - 1)];
            rotated = true;
        }
    }
    if (groupAZero) {  // as group A stood before this advance
        if (int k = ChooseTable(c, 5)) {
            RotateKeyTable(k);
            ++c[static_cast<std::size_t>(k - 1)];
            rotated = true;
        }
    }
    return rotated;
}

bool TBaseCryption::AdvanceWouldRotate() const {
    const auto& c = turnCounters_;
    return (GroupZero(c, 5) && ChooseTable(c, 1) != 0) ||
           (GroupZero(c, 1) && ChooseTable(c, 5) != 0);
}

// Both directions take the same step before a byte: a turn is j = 0..256, and the schedule
// advances just before the first byte of every turn but the first.
std::size_t TBaseCryption::NextStepIndex() {
    if (stepIndex_ > 255) {
        AdvanceKeySchedule();
        stepIndex_ = 0;
    } else {
        ++stepIndex_;
    }
    return static_cast<std::size_t>(stepIndex_);
}

std::uint8_t TBaseCryption::EncryptByte(std::uint8_t x) {
    const std::size_t j = NextStepIndex();
    const TableRoles r = RolesFor(selector_);
    std::uint8_t v = SwapNibbles(x);
    v = static_cast<std::uint8_t>(v + workKey_[r.add + j]);
    v ^= workKey_[r.xr + j];
    return RotateLeft(v, (workKey_[r.rot + j] & 7u) + 1u);
}

std::uint8_t TBaseCryption::DecryptByte(std::uint8_t y) {
    const std::size_t j = NextStepIndex();
    const TableRoles r = RolesFor(selector_);
    std::uint8_t v = RotateRight(y, (workKey_[r.rot + j] & 7u) + 1u);
    v ^= workKey_[r.xr + j];
    v = static_cast<std::uint8_t>(v - workKey_[r.add + j]);
    return SwapNibbles(v);
}

}  // namespace tresolin
