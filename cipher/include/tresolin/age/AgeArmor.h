#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tresolin/age/AgeStream.h"

namespace tresolin::age {

// The ASCII armour of age files: strict PEM (RFC 7468) with the label "AGE ENCRYPTED FILE",
// padded base64 in lines of 64 columns, the last one up to 64. Written with LF; read with LF or
// CRLF, white space allowed before the begin line and after the end line only.
inline constexpr std::string_view kArmorBegin = "-----BEGIN AGE ENCRYPTED FILE-----";
inline constexpr std::string_view kArmorEnd = "-----END AGE ENCRYPTED FILE-----";

// Armours bytes given in any split, 48 bytes to a line.
class ArmorWriter {
public:
    explicit ArmorWriter(ByteSink sink) : sink_(std::move(sink)) {}
    void Write(std::span<const std::uint8_t> data);
    void Finish();

private:
    void Begin();
    void EmitLine(std::size_t size);

    ByteSink sink_;
    std::uint8_t group_[48] = {};
    std::size_t groupSize_ = 0;
    bool begun_ = false;
    bool finished_ = false;
};

// Takes armoured text in any split and gives the bytes it holds, a line at a time. Throws
// AgeError(BadArmor) for a missing or wrong begin or end line, a line of the wrong length, a
// line after the short last one, padding before the end, or non-canonical base64;
// AgeError(ArmorTrailingData) for anything but white space after the end line.
class ArmorReader {
public:
    explicit ArmorReader(ByteSink sink) : sink_(std::move(sink)) {}
    void Write(std::span<const std::uint8_t> text);
    void Finish();
    bool ended() const { return state_ == State::AfterEnd; }

private:
    enum class State { Leading, Data, AfterEnd };
    void Line(std::string_view line);

    ByteSink sink_;
    State state_ = State::Leading;
    std::string line_;
    bool lastDataLine_ = false;
    bool anyData_ = false;
};

// True when text, after leading white space, starts with the begin line (or a start of it, when
// text is that short).
bool LooksArmored(std::span<const std::uint8_t> text);

}  // namespace tresolin::age
