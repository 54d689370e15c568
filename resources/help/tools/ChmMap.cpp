#include "ChmMap.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tresolin::chmmap {
namespace {

constexpr std::size_t kChunkHeader = 0x14;

std::uint32_t U32(const Bytes& b, std::size_t at) {
    if (at + 4 > b.size()) throw std::runtime_error("the file ends too early");
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint64_t U64(const Bytes& b, std::size_t at) {
    return U32(b, at) | static_cast<std::uint64_t>(U32(b, at + 4)) << 32;
}

void PutU32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void PutU64(Bytes& b, std::size_t at, std::uint64_t v) {
    PutU32(b, at, static_cast<std::uint32_t>(v));
    PutU32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}

void AppendU32(Bytes& b, std::uint32_t v) {
    b.resize(b.size() + 4);
    PutU32(b, b.size() - 4, v);
}

// The directory's numbers: seven bits a byte, the most significant first, the high bit set on
// every byte but the last.
std::uint64_t ReadEncInt(const Bytes& b, std::size_t& at, std::size_t end) {
    std::uint64_t value = 0;
    for (;;) {
        if (at >= end) throw std::runtime_error("a directory entry runs past its chunk");
        const std::uint8_t byte = b[at++];
        value = value << 7 | (byte & 0x7f);
        if ((byte & 0x80) == 0) return value;
    }
}

void AppendEncInt(Bytes& b, std::uint64_t value) {
    Bytes groups;
    do {
        groups.insert(groups.begin(), static_cast<std::uint8_t>(value & 0x7f));
        value >>= 7;
    } while (value != 0);
    for (std::size_t i = 0; i + 1 < groups.size(); ++i) groups[i] |= 0x80;
    b.insert(b.end(), groups.begin(), groups.end());
}

std::ptrdiff_t At(std::size_t offset) {
    return static_cast<std::ptrdiff_t>(offset);
}

}  // namespace

ItsfFile::ItsfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (bytes_.size() < 0x60 || std::string(bytes_.begin(), bytes_.begin() + 4) != "ITSF" ||
        U32(bytes_, 4) != 3) {
        throw std::runtime_error(path + " is no help file of version 3");
    }
    headerSection_ = static_cast<std::size_t>(U64(bytes_, 0x38));
    const auto directory = static_cast<std::size_t>(U64(bytes_, 0x48));
    content_ = U64(bytes_, 0x58);
    if (std::string(bytes_.begin() + At(directory), bytes_.begin() + At(directory + 4)) != "ITSP")
        throw std::runtime_error(path + " has no directory");
    chunks_ = directory + U32(bytes_, directory + 8);
    chunkSize_ = U32(bytes_, directory + 0x10);
    density_ = U32(bytes_, directory + 0x14);
    depth_ = U32(bytes_, directory + 0x18);
    firstChunk_ = static_cast<std::int32_t>(U32(bytes_, directory + 0x20));
    chunkCount_ = U32(bytes_, directory + 0x2c);
    if (chunkSize_ < kChunkHeader + 2 ||
        chunks_ + std::size_t{chunkSize_} * chunkCount_ > bytes_.size())
        throw std::runtime_error(path + ": the directory does not fit in the file");
    std::uint32_t seen = 0;
    for (std::int32_t chunk = firstChunk_; chunk >= 0 && seen++ < chunkCount_;) {
        const std::size_t start = chunks_ + static_cast<std::size_t>(chunk) * chunkSize_;
        if (std::string(bytes_.begin() + At(start), bytes_.begin() + At(start + 4)) != "PMGL")
            throw std::runtime_error(path + ": a directory chunk is no listing");
        const std::size_t end = start + chunkSize_ - U32(bytes_, start + 4);
        for (std::size_t at = start + kChunkHeader; at < end;) {
            Entry entry;
            const auto length = ReadEncInt(bytes_, at, end);
            if (at + length > end) throw std::runtime_error(path + ": a name runs past its chunk");
            entry.name.assign(bytes_.begin() + At(at), bytes_.begin() + At(at + length));
            at += length;
            entry.section = ReadEncInt(bytes_, at, end);
            entry.offset = ReadEncInt(bytes_, at, end);
            entry.length = ReadEncInt(bytes_, at, end);
            entries_.push_back(entry);
        }
        chunk = static_cast<std::int32_t>(U32(bytes_, start + 0x10));
    }
}

const Entry* ItsfFile::Find(const std::string& name) const {
    for (const Entry& entry : entries_)
        if (entry.name == name) return &entry;
    return nullptr;
}

std::optional<Bytes> ItsfFile::Read(const std::string& name) const {
    const Entry* entry = Find(name);
    if (entry == nullptr || entry->section != 0) return std::nullopt;
    const std::uint64_t at = content_ + entry->offset;
    if (at + entry->length > bytes_.size()) throw std::runtime_error(name + " runs past the end");
    return Bytes(bytes_.begin() + At(at), bytes_.begin() + At(at + entry->length));
}

void ItsfFile::Replace(const std::string& name, const Bytes& data) {
    for (Entry& entry : entries_) {
        if (entry.name != name) continue;
        entry.section = 0;
        entry.offset = bytes_.size() - content_;
        entry.length = data.size();
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return;
    }
    throw std::runtime_error("the help file has no " + name);
}

void ItsfFile::WriteDirectory() {
    if (depth_ != 1 || chunkCount_ != 1 || firstChunk_ != 0)
        throw std::runtime_error("a directory of more than one chunk is not written here");
    Bytes listing;
    std::vector<std::size_t> starts;
    for (const Entry& entry : entries_) {
        starts.push_back(listing.size());
        AppendEncInt(listing, entry.name.size());
        listing.insert(listing.end(), entry.name.begin(), entry.name.end());
        AppendEncInt(listing, entry.section);
        AppendEncInt(listing, entry.offset);
        AppendEncInt(listing, entry.length);
    }
    // The quick references, from the chunk's end backwards: the number of entries, then the
    // offset of every (1 + 2^density)th entry, as chmcmd writes them.
    const std::size_t every = 1 + (std::size_t{1} << density_);
    std::vector<std::size_t> quick;
    for (std::size_t i = every - 1; i < starts.size(); i += every) quick.push_back(starts[i]);
    if (listing.size() + kChunkHeader + 2 * (quick.size() + 1) > chunkSize_)
        throw std::runtime_error("the directory no longer fits its chunk");
    const std::size_t start = chunks_;
    const std::size_t end = start + chunkSize_;
    std::fill(bytes_.begin() + At(start + kChunkHeader), bytes_.begin() + At(end), 0);
    std::copy(listing.begin(), listing.end(), bytes_.begin() + At(start + kChunkHeader));
    PutU32(bytes_, start + 4,
           static_cast<std::uint32_t>(chunkSize_ - kChunkHeader - listing.size()));
    const auto putWord = [&](std::size_t at, std::size_t value) {
        bytes_[at] = static_cast<std::uint8_t>(value);
        bytes_[at + 1] = static_cast<std::uint8_t>(value >> 8);
    };
    putWord(end - 2, entries_.size());
    for (std::size_t k = 0; k < quick.size(); ++k) putWord(end - 4 - 2 * k, quick[k]);
    PutU64(bytes_, headerSection_ + 8, bytes_.size());
}

void ItsfFile::Save(const std::string& path) const {
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes_.data()),
                  static_cast<std::streamsize>(bytes_.size()));
        if (!out.flush()) throw std::runtime_error("cannot write " + temporary);
    }
    std::remove(path.c_str());
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot replace " + path);
}

std::optional<std::map<std::uint32_t, std::string>> ReadContextMap(const ItsfFile& file) {
    const auto ivb = file.Read("/#IVB");
    const auto strings = file.Read("/#STRINGS");
    if (!ivb || !strings || ivb->size() < 4) return std::nullopt;
    std::map<std::uint32_t, std::string> map;
    const std::size_t end = std::min<std::size_t>(ivb->size(), 4 + std::size_t{U32(*ivb, 0)});
    for (std::size_t at = 4; at + 8 <= end; at += 8) {
        std::string page;
        for (std::size_t i = U32(*ivb, at + 4); i < strings->size() && (*strings)[i] != 0; ++i)
            page += static_cast<char>((*strings)[i]);
        map[U32(*ivb, at)] = page;
    }
    return map;
}

void WriteContextMap(ItsfFile& file, const std::map<std::uint32_t, std::string>& map) {
    // Other objects that point into /#STRINGS would point at the wrong strings afterwards.
    for (const char* reader : {"/#WINDOWS", "/#TOPICS"}) {
        if (file.Find(reader) != nullptr)
            throw std::runtime_error(std::string("the help file has ") + reader +
                                     ", which reads /#STRINGS too");
    }
    Bytes strings{0};
    Bytes ivb;
    AppendU32(ivb, 0);
    for (const auto& [number, page] : map) {
        if (file.Find("/" + page) == nullptr)
            throw std::runtime_error("the help file holds no page " + page);
        AppendU32(ivb, number);
        AppendU32(ivb, static_cast<std::uint32_t>(strings.size()));
        strings.insert(strings.end(), page.begin(), page.end());
        strings.push_back(0);
    }
    PutU32(ivb, 0, static_cast<std::uint32_t>(ivb.size() - 4));
    file.Replace("/#IVB", ivb);
    file.Replace("/#STRINGS", strings);
    file.WriteDirectory();
}

}  // namespace tresolin::chmmap
