#pragma once
// A help file's (CHM's) directory and its uncompressed objects, and its context map written
// again: what the help file's build step and the help map's tests read.
//
// The file: an ITSF header, its section table (the header section with the file's size, the
// directory), the directory (an ITSP header and PMGL chunks of entries: name, section, offset
// and length as variable-length numbers, and a quick-reference table at each chunk's end), then
// section 0, uncompressed, which also holds the compressed section 1.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tresolin::chmmap {

using Bytes = std::vector<std::uint8_t>;

struct Entry {
    std::string name;
    std::uint64_t section = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

class ItsfFile {
public:
    // Throws std::runtime_error for a file that is no help file of version 3.
    explicit ItsfFile(const std::string& path);

    const Entry* Find(const std::string& name) const;
    // An object's bytes; nothing for one in the compressed section.
    std::optional<Bytes> Read(const std::string& name) const;
    // Points `name` at new uncompressed bytes at the file's end.
    void Replace(const std::string& name, const Bytes& data);
    // The directory written again from the entries (one listing chunk), and the file's size.
    void WriteDirectory();
    void Save(const std::string& path) const;

private:
    Bytes bytes_;
    std::size_t headerSection_ = 0;
    std::size_t chunks_ = 0;
    std::uint32_t chunkSize_ = 0;
    std::uint32_t density_ = 0;
    std::uint32_t depth_ = 0;
    std::int32_t firstChunk_ = 0;
    std::uint32_t chunkCount_ = 0;
    std::uint64_t content_ = 0;
    std::vector<Entry> entries_;
};

// The context map: help number -> the page's name as written ("info.htm"); nothing when the
// map is not readable uncompressed (as chmcmd leaves it).
std::optional<std::map<std::uint32_t, std::string>> ReadContextMap(const ItsfFile& file);

// The map as the file's objects: /#IVB (a length, then pairs of number and offset into
// /#STRINGS) and /#STRINGS (a zero byte, then each page's name ending in one).
void WriteContextMap(ItsfFile& file, const std::map<std::uint32_t, std::string>& map);

}  // namespace tresolin::chmmap
