// The age payload of a large file sealed and opened on one thread and on several, as a run does
// it: the plaintext streamed in 1 MiB pieces into ParallelPayloadEncryptor, the sealed payload
// written to a file and opened again from it by offset (OpenPayloadAt, as a held file is read
// back). Rounds alternate between the thread counts, so that the machine's load falls on both;
// the medians and the process's peak RSS are printed at the end (the memory is the streams'
// windows, whatever the size).
//
//   age_parallel [MiB (256)] [threads (DefaultPayloadThreads: the cores, at most 8)] [rounds]

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tresolin/age/ParallelPayload.h"

namespace {

using namespace tresolin::age;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPiece = 1u << 20;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seals size bytes (the same random MiB over and over) into the file at fd, from its start.
double Seal(const FileKey& key, const PayloadNonce& nonce, unsigned threads, std::uint64_t size,
            const std::vector<std::uint8_t>& piece, int fd) {
    if (ftruncate(fd, 0) != 0) throw std::runtime_error("ftruncate");
    off_t at = 0;
    const auto start = Clock::now();
    ParallelPayloadEncryptor encryptor(key, nonce, threads, [&](std::span<const std::uint8_t> b) {
        if (pwrite(fd, b.data(), b.size(), at) != static_cast<ssize_t>(b.size()))
            throw std::runtime_error("pwrite");
        at += static_cast<off_t>(b.size());
    });
    for (std::uint64_t done = 0; done < size; done += kPiece) encryptor.Write(piece);
    encryptor.Finish();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Open(const FileKey& key, unsigned threads, std::uint64_t sealedSize, int fd,
            std::uint64_t expected) {
    std::uint64_t released = 0;
    const auto start = Clock::now();
    const std::uint64_t size = OpenPayloadAt(
        key,
        [&](std::uint64_t offset, std::span<std::uint8_t> into) {
            if (pread(fd, into.data(), into.size(), static_cast<off_t>(offset)) !=
                static_cast<ssize_t>(into.size()))
                throw std::runtime_error("pread");
        },
        0, sealedSize, threads, [&](std::span<const std::uint8_t> b) { released += b.size(); });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (size != expected || released != expected) throw std::runtime_error("opened short");
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    const unsigned threads = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10))
                                      : DefaultPayloadThreads();
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    const std::uint64_t size = mib * kPiece;

    std::vector<std::uint8_t> piece(kPiece);
    std::mt19937 random(1);
    for (auto& b : piece) b = static_cast<std::uint8_t>(random());
    FileKey key;
    RandomBytes(key.span());
    PayloadNonce nonce;
    RandomBytes(nonce);

    std::string path = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                       std::string("/age-parallel-XXXXXX");
    const int fd = mkstemp(path.data());
    if (fd < 0) {
        std::perror("mkstemp");
        return 1;
    }
    unlink(path.c_str());

    const unsigned counts[] = {1, threads};
    std::vector<double> seal[2], open[2];
    for (int round = 0; round < rounds; ++round) {
        for (int c = 0; c < 2; ++c) {
            seal[c].push_back(Seal(key, nonce, counts[c], size, piece, fd));
            open[c].push_back(Open(key, counts[c], SealedPayloadSize(size), fd, size));
        }
    }
    close(fd);

    std::printf("age payload of %llu MiB, %d rounds alternating, medians\n",
                static_cast<unsigned long long>(mib), rounds);
    std::printf("%-8s %8s %10s %10s %8s\n", "", "threads", "seconds", "MiB/s", "ratio");
    for (int c = 0; c < 2; ++c) {
        std::printf("%-8s %8u %10.3f %10.0f %8.2f\n", "seal", counts[c], Median(seal[c]),
                    static_cast<double>(mib) / Median(seal[c]), Median(seal[0]) / Median(seal[c]));
    }
    for (int c = 0; c < 2; ++c) {
        std::printf("%-8s %8u %10.3f %10.0f %8.2f\n", "open", counts[c], Median(open[c]),
                    static_cast<double>(mib) / Median(open[c]), Median(open[0]) / Median(open[c]));
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak RSS: %ld KiB\n", usage.ru_maxrss);
    return 0;
}
