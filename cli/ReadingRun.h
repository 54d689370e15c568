#pragma once
// encrypt/decrypt with --stdout or -o: one file read, not changed in any way (bytes, name,
// times), its other form written to standard output or to a new file. The component hands
// the result over block by block, so a file of any size takes one block of memory.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <utility>

namespace tresolin::cli {

// A regular file opened for reading only. Its access time is kept: by O_NOATIME where the
// system allows it (the owner's files), otherwise set back when the file is closed.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& path);  // throws io::IoError
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    std::uint64_t Size() const { return static_cast<std::uint64_t>(start_.st_size); }
    mode_t Mode() const { return start_.st_mode; }
    std::pair<dev_t, ino_t> Identity() const { return {start_.st_dev, start_.st_ino}; }

    // Up to `count` bytes from `position`; fewer only at the end. Throws io::IoError.
    std::size_t Read(std::uint64_t position, std::uint8_t* buffer, std::size_t count);
    // Whether the file is as it was when opened. When another program changed it meanwhile,
    // what was read may be neither its old nor its new content.
    bool Unchanged() const;

private:
    std::string path_;
    int fd_ = -1;
    bool noAtime_ = false;
    struct stat start_ {};
};

// Writes all bytes to standard output. Throws io::IoError.
void WriteToStandardOutput(const std::uint8_t* bytes, std::size_t count);

}  // namespace tresolin::cli
