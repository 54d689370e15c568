#pragma once
// encrypt/decrypt with --stdout or -o: one file read, not changed in any way (bytes, name,
// times), its other form written to standard output or to a new file. The component hands
// the result over block by block, so a file of any size takes one block of memory.
// The file layer does the reading (io::ReadingFile).

#include <cstddef>
#include <cstdint>
#include <string>

#include "tresolin/io/FileIO.h"

namespace tresolin::cli {

// A regular file opened for reading only. Its access time is kept: by asking the system not
// to move it where the system allows it (the owner's files), otherwise set back when the file
// is closed where that is allowed.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& path);  // throws io::IoError
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    std::uint64_t Size() const { return start_.size; }
    // Permission bits (0777 at most): what a new file made from it is given.
    std::uint32_t Mode() const { return start_.mode; }

    // Up to `count` bytes from `position`; fewer only at the end. Throws io::IoError.
    std::size_t Read(std::uint64_t position, std::uint8_t* buffer, std::size_t count);
    // Whether the file is as it was when opened. When another program changed it meanwhile,
    // what was read may be neither its old nor its new content.
    bool Unchanged() const;
    // Whether standard output is this very file: writing there would destroy what is read.
    bool IsStandardOutput() const;

    // What the file showed when it was opened.
    struct State {
        std::uint64_t device = 0;  // on Windows: the volume
        std::uint64_t inode = 0;   // on Windows: the file index
        std::uint64_t size = 0;
        std::uint32_t mode = 0;
        std::int64_t accessedNs = 0;
        std::int64_t modifiedNs = 0;
        std::int64_t changedNs = 0;  // 0 where the file system keeps no change time
    };

private:
    io::ReadingFile file_;
    State start_;
};

// Writes all bytes to standard output, unchanged (no line-end translation). Throws
// io::IoError.
void WriteToStandardOutput(const std::uint8_t* bytes, std::size_t count);

}  // namespace tresolin::cli
