// How the shape of the writes alone changes the time to get a new file onto the disk: writes
// MIB MiB to FILE in pieces of PIECE bytes after a first write of FIRST bytes (12: the header
// of an encrypted file, so every later piece is off the page boundaries), with or without the
// early writeback of the file layer (every 4 MiB, waiting for the range two behind), then
// fsyncs and prints the milliseconds. Nothing is read, so only the writing is measured.
//
//   write_pieces MIB PIECE FIRST WRITEBACK(0|1) FILE

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: write_pieces MIB PIECE FIRST WRITEBACK(0|1) FILE\n");
        return 2;
    }
    const std::int64_t total = std::atoll(argv[1]) << 20;
    const std::int64_t piece = std::atoll(argv[2]);
    const std::int64_t first = std::atoll(argv[3]);
    const bool writeback = std::atoi(argv[4]) != 0;
    if (piece <= 0 || first < 0 || first > total) return 2;
    std::vector<char> buffer(static_cast<std::size_t>(piece > first ? piece : first));
    std::srand(1);
    for (char& c : buffer) c = static_cast<char>(std::rand());

    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(argv[5], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror(argv[5]);
        return 1;
    }
    std::int64_t done = 0;
    std::int64_t started = 0;
    std::int64_t waited = 0;
    std::deque<std::int64_t> inFlight;  // ends of the ranges started and not waited for
    while (done < total) {
        const std::int64_t n = done == 0 && first > 0 ? first : std::min(piece, total - done);
        if (::write(fd, buffer.data(), static_cast<std::size_t>(n)) != n) {
            std::perror("write");
            return 1;
        }
        done += n;
        if (writeback && done - started >= (std::int64_t{4} << 20)) {
            ::sync_file_range(fd, started, done - started, SYNC_FILE_RANGE_WRITE);
            started = done;
            inFlight.push_back(done);
            if (inFlight.size() > 2) {
                ::sync_file_range(fd, waited, inFlight.front() - waited,
                                  SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                      SYNC_FILE_RANGE_WAIT_AFTER);
                waited = inFlight.front();
                inFlight.pop_front();
            }
        }
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        std::perror("fsync");
        return 1;
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf("%s MiB, first %s, pieces of %s, writeback %s: %.0f ms\n", argv[1], argv[3],
                argv[2], writeback ? "on" : "off", took.count());
    return 0;
}
