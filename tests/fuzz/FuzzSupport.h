#pragma once
// What every fuzz target shares: a private folder per input under one scratch folder per
// process, whole-file reads and writes, and a check that stops the fuzzer with a message.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ScratchFolder.h"

namespace tresolin::fuzz {

using Bytes = std::vector<std::uint8_t>;

// A fault found: say what broke and abort, so libFuzzer keeps the input as a crash.
[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}
inline void Require(bool condition, const char* what) {
    if (!condition) Fail(what);
}

// The folder the process works in: $TMPDIR, else /dev/shm (a memory file system, so the syncs
// of every replacement cost nothing), else /tmp. Created once, removed at exit.
inline const std::string& ProcessScratch() {
    // Kept until the exit handler has removed the folder: a static string would be destroyed
    // before a handler registered while it was being made.
    static const std::string* const path = [] {
        std::string base;
        if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') {
            base = tmp;
        } else if (::access("/dev/shm", W_OK) == 0) {
            base = "/dev/shm";
        } else {
            base = "/tmp";
        }
        std::string pattern = base + "/tresolin-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) Fail("cannot create the scratch folder");
        auto* made = new std::string(pattern);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(ProcessScratch(), ignored);
        });
        return made;
    }();
    return *path;
}

// A fresh folder for one input, removed with its content when the input is done.
class InputFolder {
public:
    InputFolder() {
        std::string pattern = ProcessScratch() + "/in-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) Fail("cannot create an input folder");
        path_ = pattern;
    }
    ~InputFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    InputFolder(const InputFolder&) = delete;
    InputFolder& operator=(const InputFolder&) = delete;

    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    std::set<std::string> Names() const { return testing::ScratchFolder::NamesIn(path_); }

private:
    std::string path_;
};

inline void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) Fail("cannot create an input file");
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) Fail("cannot write an input file");
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}
inline void WriteFile(const std::string& path, const Bytes& bytes) {
    WriteFile(path, bytes.data(), bytes.size());
}

inline Bytes ReadFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("cannot open a file to read it back");
    Bytes bytes;
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) Fail("cannot read a file back");
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    return bytes;
}

// Takes bytes off the front of a fuzz input; past its end every read gives zeros.
class InputReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t Word() {
        const std::uint16_t low = Byte();
        return static_cast<std::uint16_t>(low | Byte() << 8);
    }
    // Up to n bytes, fewer when the input ends.
    Bytes Take(std::size_t n) {
        n = std::min(n, size_ - at_);
        Bytes out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }
    Bytes Rest() { return Take(size_ - at_); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The bytes repeated to exactly n bytes (zeros when there are none): long files and streams
// from short inputs, so block boundaries are reached without huge inputs.
inline Bytes Tiled(const Bytes& bytes, std::size_t n) {
    Bytes out(n, 0);
    if (!bytes.empty()) {
        for (std::size_t i = 0; i < n; ++i) out[i] = bytes[i % bytes.size()];
    }
    return out;
}

}  // namespace tresolin::fuzz
