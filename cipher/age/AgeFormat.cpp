#include "tresolin/age/AgeFormat.h"

#include <algorithm>
#include <stdexcept>

#include "AgeBase64.h"
#include "Hkdf.h"
#include "tresolin/age/AgeError.h"
#include "tresolin/age/AgeRecipients.h"

namespace tresolin::age {
namespace {

[[noreturn]] void Malformed(const std::string& why) {
    throw AgeError(AgeFailure::MalformedHeader, "malformed age header: " + why);
}

bool IsVisible(unsigned char c) {
    return c >= 0x21 && c <= 0x7e;
}

// Reads the header line by line; nullopt from Next() when no line end is in the data yet.
class Lines {
public:
    explicit Lines(std::span<const std::uint8_t> data) : data_(data) {}
    std::optional<std::string_view> Next() {
        const auto* begin = data_.data() + pos_;
        const auto* end = data_.data() + data_.size();
        const auto* lf = std::find(begin, end, std::uint8_t{'\n'});
        if (lf == end) return std::nullopt;
        std::string_view line(reinterpret_cast<const char*>(begin),
                              static_cast<std::size_t>(lf - begin));
        // The header has LF line ends only: a CR would let two texts carry one header.
        if (line.find('\r') != std::string_view::npos) Malformed("a CR in the header");
        lineStart_ = pos_;
        pos_ += line.size() + 1;
        return line;
    }
    std::size_t lineStart() const { return lineStart_; }
    std::size_t pos() const { return pos_; }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    std::size_t lineStart_ = 0;
};

std::vector<std::string> SplitArguments(std::string_view text) {
    std::vector<std::string> args;
    std::size_t at = 0;
    while (true) {
        const std::size_t space = text.find(' ', at);
        const std::string_view arg =
            text.substr(at, space == std::string_view::npos ? space : space - at);
        if (arg.empty()) Malformed("an empty stanza argument");
        for (const char c : arg) {
            if (!IsVisible(static_cast<unsigned char>(c)))
                Malformed("a control character in a stanza line");
        }
        args.emplace_back(arg);
        if (space == std::string_view::npos) return args;
        at = space + 1;
    }
}

Secret<32> HeaderMacKey(const FileKey& fileKey) {
    Secret<32> key;
    HkdfSha256(fileKey.span(), {}, "header", key.span());
    return key;
}

std::array<std::uint8_t, 32> HeaderMac(const FileKey& fileKey,
                                       std::span<const std::uint8_t> macInput) {
    const Secret<32> key = HeaderMacKey(fileKey);
    return HmacSha256(key.span(), macInput);
}

std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::optional<Header> ParseHeader(std::span<const std::uint8_t> data, bool atEnd) {
    const auto incomplete = [&]() -> std::optional<Header> {
        if (atEnd) Malformed("the header is cut off");
        return std::nullopt;
    };
    const std::string_view start(reinterpret_cast<const char*>(data.data()),
                                 std::min(data.size(), kVersionPrefix.size()));
    if (start != kVersionPrefix.substr(0, start.size())) {
        throw AgeError(AgeFailure::NotAgeFile, "not an age file");
    }
    Lines lines(data);
    const auto version = lines.Next();
    if (!version) {
        if (start.size() < kVersionPrefix.size()) {
            if (atEnd) throw AgeError(AgeFailure::NotAgeFile, "not an age file");
            return std::nullopt;
        }
        return incomplete();
    }
    for (const char c : version->substr(kVersionPrefix.size())) {
        if (!IsVisible(static_cast<unsigned char>(c)))
            Malformed("a control character in the version line");
    }
    if (*version != kVersionLine.substr(0, kVersionLine.size() - 1)) {
        throw AgeError(AgeFailure::UnsupportedVersion, "an age version other than v1");
    }

    Header header;
    while (true) {
        const auto line = lines.Next();
        if (!line) return incomplete();
        if (line->starts_with("-> ")) {
            std::vector<std::string> args = SplitArguments(line->substr(3));
            Stanza stanza;
            stanza.type = std::move(args.front());
            stanza.args.assign(std::make_move_iterator(args.begin() + 1),
                               std::make_move_iterator(args.end()));
            std::string text;
            while (true) {
                const auto bodyLine = lines.Next();
                if (!bodyLine) return incomplete();
                if (bodyLine->size() > 64) Malformed("a stanza body line longer than 64 columns");
                text += *bodyLine;
                if (bodyLine->size() < 64) break;
            }
            stanza.body = DecodeBase64(text);
            header.stanzas.push_back(std::move(stanza));
        } else if (line->starts_with("---")) {
            if (header.stanzas.empty()) Malformed("a header without stanzas");
            if (line->size() != 4 + 43 || (*line)[3] != ' ')
                Malformed("a MAC line of the wrong form");
            const std::vector<std::uint8_t> mac = DecodeBase64(line->substr(4));
            std::copy(mac.begin(), mac.end(), header.mac.begin());
            header.macInputSize = lines.lineStart() + 3;
            header.size = lines.pos();
            break;
        } else {
            Malformed("a line that is neither a stanza nor the MAC");
        }
    }
    const bool scrypt = std::any_of(header.stanzas.begin(), header.stanzas.end(),
                                    [](const Stanza& s) { return s.type == "scrypt"; });
    if (scrypt && header.stanzas.size() > 1) {
        throw AgeError(AgeFailure::ScryptNotAlone, "a scrypt stanza beside another stanza");
    }
    return header;
}

std::string EncodeStanza(const Stanza& stanza) {
    std::string out = "-> " + stanza.type;
    for (const std::string& arg : stanza.args) out += ' ' + arg;
    out += '\n';
    out += WrapStanzaBody(stanza.body);
    return out;
}

std::string EncodeHeader(std::span<const Stanza> stanzas, const FileKey& fileKey) {
    std::string out(kVersionLine);
    for (const Stanza& stanza : stanzas) out += EncodeStanza(stanza);
    out += "---";
    const std::array<std::uint8_t, 32> mac = HeaderMac(fileKey, Bytes(out));
    out += ' ' + EncodeBase64(mac) + '\n';
    return out;
}

std::string MakeHeader(std::span<const Recipient* const> recipients, const FileKey& fileKey) {
    if (recipients.empty()) throw std::invalid_argument("an age file needs at least one recipient");
    std::vector<Stanza> stanzas;
    for (const Recipient* recipient : recipients) stanzas.push_back(recipient->Wrap(fileKey));
    if (stanzas.size() > 1 && std::any_of(stanzas.begin(), stanzas.end(),
                                          [](const Stanza& s) { return s.type == "scrypt"; })) {
        throw AgeError(AgeFailure::ScryptNotAlone,
                       "a passphrase cannot be combined with other recipients");
    }
    return EncodeHeader(stanzas, fileKey);
}

FileKey OpenHeader(const Header& header, std::span<const std::uint8_t> headerBytes,
                   std::span<const Identity* const> identities) {
    if (headerBytes.size() < header.size)
        throw std::invalid_argument("header bytes shorter than the header");
    for (const Identity* identity : identities) {
        std::optional<FileKey> fileKey = identity->Unwrap(header.stanzas);
        if (!fileKey) continue;
        const std::array<std::uint8_t, 32> mac =
            HeaderMac(*fileKey, headerBytes.first(header.macInputSize));
        if (!ConstantTimeEqual(mac, header.mac)) {
            throw AgeError(AgeFailure::HeaderMac,
                           "the age header was changed (its MAC does not match)");
        }
        return *fileKey;
    }
    throw AgeError(AgeFailure::NoIdentityMatched,
                   "no identity matched any of the file's recipients");
}

}  // namespace tresolin::age
