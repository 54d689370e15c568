#include "tresolin/age/AgeArmor.h"

#include <algorithm>
#include <stdexcept>

#include "AgeBase64.h"
#include "tresolin/age/AgeError.h"

namespace tresolin::age {
namespace {

bool IsSpace(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

[[noreturn]] void Bad(const char* why) {
    throw AgeError(AgeFailure::BadArmor, why);
}

// The longest line of the armour (its begin line) with a CR.
constexpr std::size_t kMaxLine = 64 + 1;

}  // namespace

void ArmorWriter::Begin() {
    if (begun_) return;
    begun_ = true;
    const std::string line = std::string(kArmorBegin) + '\n';
    sink_(Bytes(line));
}

void ArmorWriter::EmitLine(std::size_t size) {
    const std::string line = EncodePaddedBase64(std::span<const std::uint8_t>(group_, size)) + '\n';
    sink_(Bytes(line));
    groupSize_ = 0;
}

void ArmorWriter::Write(std::span<const std::uint8_t> data) {
    if (finished_) throw std::logic_error("ArmorWriter: Write after Finish");
    Begin();
    for (const std::uint8_t b : data) {
        group_[groupSize_++] = b;
        if (groupSize_ == sizeof group_) EmitLine(sizeof group_);
    }
}

void ArmorWriter::Finish() {
    if (finished_) return;
    Begin();
    if (groupSize_ > 0) EmitLine(groupSize_);
    const std::string line = std::string(kArmorEnd) + '\n';
    sink_(Bytes(line));
    finished_ = true;
}

void ArmorReader::Write(std::span<const std::uint8_t> text) {
    for (const std::uint8_t c : text) {
        if (state_ == State::AfterEnd) {
            if (!IsSpace(c))
                throw AgeError(AgeFailure::ArmorTrailingData, "data after the end of the armour");
            continue;
        }
        if (state_ == State::Leading && line_.empty() && IsSpace(c)) continue;
        if (c == '\n') {
            std::string_view line = line_;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            Line(line);
            line_.clear();
            continue;
        }
        if (line_.size() == kMaxLine) Bad("an armour line longer than 64 columns");
        line_ += static_cast<char>(c);
    }
}

void ArmorReader::Finish() {
    // The end line may be the last thing, without its line end.
    if (state_ == State::Data && !line_.empty()) {
        std::string_view line = line_;
        if (line.back() == '\r') line.remove_suffix(1);
        if (line == kArmorEnd) Line(line);
        line_.clear();
    }
    if (state_ != State::AfterEnd) Bad("the armour ends without its end line");
}

void ArmorReader::Line(std::string_view line) {
    if (state_ == State::Leading) {
        if (line != kArmorBegin) Bad("no armour begin line");
        state_ = State::Data;
        return;
    }
    if (line == kArmorEnd) {
        if (!anyData_) Bad("an armour without data");
        state_ = State::AfterEnd;
        return;
    }
    if (lastDataLine_) Bad("an armour line after the short last one");
    if (line.empty() || line.size() > 64 || line.size() % 4 != 0)
        Bad("an armour line of the wrong length");
    if (line.size() < 64 || line.back() == '=') lastDataLine_ = true;
    std::vector<std::uint8_t> data;
    try {
        data = DecodePaddedBase64(line);
    } catch (const AgeError&) {
        Bad("non-canonical base64 in the armour");
    }
    anyData_ = true;
    sink_(data);
}

bool LooksArmored(std::span<const std::uint8_t> text) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    const std::size_t n = std::min(text.size() - i, kArmorBegin.size());
    if (n == 0) return false;
    return std::string_view(reinterpret_cast<const char*>(text.data() + i), n) ==
           kArmorBegin.substr(0, n);
}

}  // namespace tresolin::age
