#include "tresolin/age/AgeProbe.h"

#include <algorithm>
#include <string_view>

#include "tresolin/age/AgeArmor.h"
#include "tresolin/age/AgeError.h"
#include "tresolin/age/AgeFormat.h"

namespace tresolin::age {
namespace {

void AddType(AgeProbe& probe, std::string_view type) {
    if (type.empty()) return;
    if (std::find(probe.recipientTypes.begin(), probe.recipientTypes.end(), type) ==
        probe.recipientTypes.end()) {
        probe.recipientTypes.emplace_back(type);
    }
}

// The stanza types of a header that is cut or broken: the first word of each "-> " line.
void ScanTypes(AgeProbe& probe, std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t lf = text.find('\n', at);
        if (lf == std::string_view::npos) break;  // a cut line may hold a cut type
        const std::string_view line = text.substr(at, lf - at);
        if (line.starts_with("---")) break;
        if (line.starts_with("-> ")) {
            const std::string_view rest = line.substr(3);
            AddType(probe, rest.substr(0, rest.find(' ')));
        }
        at = lf + 1;
    }
}

void ReadHeader(AgeProbe& probe, std::span<const std::uint8_t> bytes) {
    try {
        if (const std::optional<Header> header = ParseHeader(bytes, false)) {
            for (const Stanza& stanza : header->stanzas) AddType(probe, stanza.type);
            probe.headerComplete = true;
            return;
        }
    } catch (const AgeError&) {
    }
    ScanTypes(probe, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

AgeProbe ProbeAge(std::span<const std::uint8_t> prefix) {
    AgeProbe probe;
    const std::string_view text(reinterpret_cast<const char*>(prefix.data()), prefix.size());
    if (text.starts_with(kVersionLine)) {
        probe.kind = AgeFileKind::Binary;
        ReadHeader(probe, prefix);
        return probe;
    }
    if (!LooksArmored(prefix)) return probe;
    std::vector<std::uint8_t> bytes;
    ArmorReader reader([&](std::span<const std::uint8_t> data) {
        bytes.insert(bytes.end(), data.begin(), data.end());
    });
    try {
        reader.Write(prefix);
    } catch (const AgeError&) {
        // What came before the fault still tells the types.
    }
    // Armour is an age file only once its begin line is complete and holds an age header.
    const std::string_view binary(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!binary.starts_with(kVersionLine.substr(0, std::min(binary.size(), kVersionLine.size()))) ||
        bytes.empty()) {
        return probe;
    }
    probe.kind = AgeFileKind::Armored;
    ReadHeader(probe, bytes);
    return probe;
}

}  // namespace tresolin::age
