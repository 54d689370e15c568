#pragma once
// A fresh folder in the system's temporary folder for one test, removed with everything in it
// afterwards, and the few helpers the file tests use to look at it. Paths are UTF-8 with the
// system's own separator, as the component gets them from a user.

#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tresolin/os/System.h"
#include "tresolin/os/Utf8Path.h"

namespace tresolin::testing {

using Bytes = std::vector<std::uint8_t>;

class ScratchFolder {
public:
    ScratchFolder() {
        std::random_device seed;
        std::mt19937_64 random(seed());
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const std::filesystem::path candidate =
                base / ("tresolin-test-" + std::to_string(random() % 1000000000));
            // Created here, or another test's: then the next name.
            if (std::filesystem::create_directory(candidate)) path_ = os::Utf8FromPath(candidate);
        }
        if (path_.empty()) throw std::runtime_error("no scratch folder");
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(os::PathFromUtf8(path_), ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const {
        return path_ + os::kPreferredSeparator + name;
    }

    // The names in the folder, without "." and "..".
    std::set<std::string> Names() const { return NamesIn(path_); }

    static std::set<std::string> NamesIn(const std::string& folder) {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(os::PathFromUtf8(folder))) {
            names.insert(os::Utf8FromPath(entry.path().filename()));
        }
        return names;
    }

private:
    std::string path_;
};

inline void WriteFileBytes(const std::string& path, const Bytes& bytes, mode_t mode = 0644) {
    {
        std::ofstream out(os::PathFromUtf8(path), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + path);
    }
    std::filesystem::permissions(os::PathFromUtf8(path), std::filesystem::perms(mode));
}

inline Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(os::PathFromUtf8(path), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline mode_t ModeOf(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(os::PathFromUtf8(path), ec);
    if (ec) throw std::runtime_error("cannot stat " + path);
    return static_cast<mode_t>(status.permissions() & std::filesystem::perms::mask);
}

// Deterministic bytes that differ from position to position and from seed to seed.
inline Bytes PatternBytes(std::size_t n, std::uint32_t seed = 1) {
    Bytes out(n);
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return out;
}

}  // namespace tresolin::testing
