// Which sync makes a group of new files durable fastest, on the file system of FOLDER. Each
// round writes COUNT new files of SIZE bytes beside COUNT existing ones, makes their data
// durable by one strategy, renames each over its original and syncs the folder once; the
// strategies alternate round by round. Prints the median of each phase per strategy.
//
//   group_sync FOLDER COUNT SIZE [ROUNDS] [THREADS]
//
// Strategies:
//   fsync-1       fsync of each file right after writing it, one thread (durable_copy's way)
//   fsync-lanes   the same on THREADS threads, each writing and syncing its share (today's lanes)
//   fsync-mt      all files written, then fsync of them issued from THREADS threads
//   fdatasync-mt  the same with fdatasync (the mode and times need not be durable with it)
//   sfr+fdatasync sync_file_range(WRITE) of each file as it is written, then fdatasync of each
//   syncfs        all files written, then one syncfs of the volume
// Every strategy then renames the new files one by one and fsyncs the folder once (timed apart).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const char* what, const std::string& path) {
    std::fprintf(stderr, "group_sync: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
    std::exit(1);
}

double Since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Setup {
    std::string folder;
    std::size_t count = 0;
    std::size_t size = 0;
    unsigned threads = 16;
    std::vector<char> data;
};

std::string NewName(const Setup& s, std::size_t i) {
    return s.folder + "/.f" + std::to_string(i) + ".new";
}
std::string OldName(const Setup& s, std::size_t i) {
    return s.folder + "/f" + std::to_string(i);
}

int WriteNew(const Setup& s, std::size_t i) {
    const std::string path = NewName(s, i);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) Die("create", path);
    std::size_t done = 0;
    while (done < s.size) {
        const ssize_t n = ::write(fd, s.data.data() + done, s.size - done);
        if (n <= 0) Die("write", path);
        done += static_cast<std::size_t>(n);
    }
    return fd;
}

void Sync(int fd, bool dataOnly, const char* what) {
    if ((dataOnly ? ::fdatasync(fd) : ::fsync(fd)) != 0) Die(what, "");
}

void OnThreads(const Setup& s, const std::function<void(std::size_t)>& each) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < s.threads; ++t) {
        threads.emplace_back([&] {
            for (std::size_t i; (i = next++) < s.count;) each(i);
        });
    }
    for (auto& t : threads) t.join();
}

struct Phases {
    double write = 0, sync = 0, rename = 0, folder = 0;
};

// Writes and syncs by one strategy; fds are closed after the sync.
Phases WriteAndSync(const Setup& s, const std::string& strategy) {
    std::vector<int> fds(s.count, -1);
    Phases p;
    auto t = Clock::now();
    if (strategy == "fsync-1") {
        for (std::size_t i = 0; i < s.count; ++i) {
            fds[i] = WriteNew(s, i);
            Sync(fds[i], false, "fsync");
        }
        p.sync = Since(t);  // writing and syncing are one phase here
    } else if (strategy == "fsync-lanes") {
        OnThreads(s, [&](std::size_t i) {
            fds[i] = WriteNew(s, i);
            Sync(fds[i], false, "fsync");
        });
        p.sync = Since(t);
    } else {
        const bool early = strategy == "sfr+fdatasync";
        for (std::size_t i = 0; i < s.count; ++i) {
            fds[i] = WriteNew(s, i);
            if (early && ::sync_file_range(fds[i], 0, 0, SYNC_FILE_RANGE_WRITE) != 0) {
                Die("sync_file_range", NewName(s, i));
            }
        }
        p.write = Since(t);
        t = Clock::now();
        if (strategy == "fsync-mt") {
            OnThreads(s, [&](std::size_t i) { Sync(fds[i], false, "fsync"); });
        } else if (strategy == "fdatasync-mt") {
            OnThreads(s, [&](std::size_t i) { Sync(fds[i], true, "fdatasync"); });
        } else if (early) {
            for (int fd : fds) Sync(fd, true, "fdatasync");
        } else if (strategy == "syncfs") {
            if (::syncfs(fds[0]) != 0) Die("syncfs", s.folder);
        } else {
            std::fprintf(stderr, "group_sync: no strategy %s\n", strategy.c_str());
            std::exit(2);
        }
        p.sync = Since(t);
    }
    for (int fd : fds) {
        if (::close(fd) != 0) Die("close", s.folder);
    }
    return p;
}

void RenameAll(const Setup& s, Phases& p) {
    auto t = Clock::now();
    for (std::size_t i = 0; i < s.count; ++i) {
        if (::rename(NewName(s, i).c_str(), OldName(s, i).c_str()) != 0) {
            Die("rename", NewName(s, i));
        }
    }
    p.rename = Since(t);
    t = Clock::now();
    const int folder = ::open(s.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) Die("open", s.folder);
    if (::fsync(folder) != 0) Die("fsync", s.folder);
    ::close(folder);
    p.folder = Since(t);
}

// The originals of the next round, and nothing else dirty on the volume when it starts.
void Prepare(const Setup& s) {
    for (std::size_t i = 0; i < s.count; ++i) {
        const std::string path = OldName(s, i);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) Die("create", path);
        ::close(fd);
    }
    const int folder = ::open(s.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) Die("open", s.folder);
    if (::syncfs(folder) != 0) Die("syncfs", s.folder);
    ::close(folder);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: group_sync FOLDER COUNT SIZE [ROUNDS] [THREADS]\n");
        return 2;
    }
    Setup s;
    s.folder = argv[1];
    s.count = std::strtoull(argv[2], nullptr, 10);
    s.size = std::strtoull(argv[3], nullptr, 10);
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
    if (argc > 5) s.threads = static_cast<unsigned>(std::atoi(argv[5]));
    if (s.count == 0 || s.size == 0 || rounds <= 0 || s.threads == 0) return 2;
    s.data.resize(s.size);
    for (std::size_t i = 0; i < s.size; ++i) s.data[i] = static_cast<char>((i * 2654435761u) >> 13);

    const std::vector<std::string> strategies{"fsync-1",      "fsync-lanes",   "fsync-mt",
                                              "fdatasync-mt", "sfr+fdatasync", "syncfs"};
    std::vector<std::vector<Phases>> seen(strategies.size());
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < strategies.size(); ++k) {
            Prepare(s);
            Phases p = WriteAndSync(s, strategies[k]);
            RenameAll(s, p);
            seen[k].push_back(p);
        }
    }
    std::printf("%zu files x %zu bytes, %d rounds, %u threads; median ms\n", s.count, s.size,
                rounds, s.threads);
    std::printf("%-14s %9s %9s %9s %9s %9s %9s\n", "strategy", "write", "sync", "renames", "folder",
                "total", "us/file");
    for (std::size_t k = 0; k < strategies.size(); ++k) {
        std::vector<double> w, y, n, f, total;
        for (const Phases& p : seen[k]) {
            w.push_back(p.write);
            y.push_back(p.sync);
            n.push_back(p.rename);
            f.push_back(p.folder);
            total.push_back(p.write + p.sync + p.rename + p.folder);
        }
        const double all = Median(total);
        std::printf("%-14s %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f\n", strategies[k].c_str(), Median(w),
                    Median(y), Median(n), Median(f), all,
                    all * 1000 / static_cast<double>(s.count));
    }
    for (std::size_t i = 0; i < s.count; ++i) ::unlink(OldName(s, i).c_str());
    return 0;
}
