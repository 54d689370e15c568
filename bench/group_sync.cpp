// Which sync makes a group of new files durable fastest, on the file system of FOLDER. Each
// round writes COUNT new files of SIZE bytes beside COUNT existing ones, makes their data
// durable by one strategy, renames each over its original and syncs the folder once; the
// strategies alternate round by round. Prints the median of each phase per strategy.
//
//   group_sync FOLDER COUNT SIZE [ROUNDS] [THREADS] [exchange]
//
// Strategies:
//   fsync-1       fsync of each file right after writing it, one thread (durable_copy's way)
//   fsync-lanes   the same on THREADS threads, each writing and syncing its share (today's lanes)
//   fsync-mt      all files written, then fsync of them issued from THREADS threads
//   fdatasync-mt  the same with fdatasync (the mode and times need not be durable with it)
//   sfr+fdatasync sync_file_range(WRITE) of each file as it is written, then fdatasync of each
//   syncfs        all files written, then one syncfs of the volume
// Every strategy then renames the new files one by one and fsyncs the folder once (timed apart).
//
// With "exchange", the names are handled as tresolin-cli handles them: the new files are unnamed
// (O_TMPFILE), the originals have SIZE bytes and are held open over the replacement, and each new
// file is linked to a marked name after the sync, exchanged with its original and the original
// unlinked; the originals are closed (and so freed) after the folder sync ("release").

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
    bool exchange = false;
    std::vector<char> data;
};

std::string NewName(const Setup& s, std::size_t i) {
    return s.folder + "/.f" + std::to_string(i) + ".new";
}
std::string OldName(const Setup& s, std::size_t i) {
    return s.folder + "/f" + std::to_string(i);
}

void WriteData(const Setup& s, int fd, const std::string& path) {
    std::size_t done = 0;
    while (done < s.size) {
        const ssize_t n = ::write(fd, s.data.data() + done, s.size - done);
        if (n <= 0) Die("write", path);
        done += static_cast<std::size_t>(n);
    }
}

int WriteNew(const Setup& s, std::size_t i) {
    const std::string path = s.exchange ? s.folder : NewName(s, i);
    const int fd = s.exchange ? ::open(path.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600)
                              : ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) Die("create", path);
    WriteData(s, fd, path);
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
    double write = 0, sync = 0, rename = 0, folder = 0, release = 0;
};

// Writes and syncs by one strategy; fds are closed after the sync (with exchange, once named).
Phases WriteAndSync(const Setup& s, const std::string& strategy, std::vector<int>& fds) {
    fds.assign(s.count, -1);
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
    if (!s.exchange) {
        for (int fd : fds) {
            if (::close(fd) != 0) Die("close", s.folder);
        }
    }
    return p;
}

void RenameAll(const Setup& s, Phases& p, const std::vector<int>& fds,
               const std::vector<int>& held) {
    auto t = Clock::now();
    for (std::size_t i = 0; i < s.count; ++i) {
        const std::string marked = NewName(s, i);
        if (s.exchange) {
            const std::string self = "/proc/self/fd/" + std::to_string(fds[i]);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, marked.c_str(), AT_SYMLINK_FOLLOW) !=
                0) {
                Die("linkat", marked);
            }
            ::close(fds[i]);
            if (::renameat2(AT_FDCWD, marked.c_str(), AT_FDCWD, OldName(s, i).c_str(),
                            RENAME_EXCHANGE) != 0) {
                Die("exchange", marked);
            }
            if (::unlink(marked.c_str()) != 0) Die("unlink", marked);
        } else if (::rename(marked.c_str(), OldName(s, i).c_str()) != 0) {
            Die("rename", marked);
        }
    }
    p.rename = Since(t);
    t = Clock::now();
    const int folder = ::open(s.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) Die("open", s.folder);
    if (::fsync(folder) != 0) Die("fsync", s.folder);
    ::close(folder);
    p.folder = Since(t);
    t = Clock::now();
    for (int fd : held) ::close(fd);
    p.release = Since(t);
}

// The originals of the next round (held open with exchange), and nothing else dirty on the
// volume when it starts.
std::vector<int> Prepare(const Setup& s) {
    std::vector<int> held;
    for (std::size_t i = 0; i < s.count; ++i) {
        const std::string path = OldName(s, i);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) Die("create", path);
        if (s.exchange) {
            WriteData(s, fd, path);
            held.push_back(fd);
        } else {
            ::close(fd);
        }
    }
    const int folder = ::open(s.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) Die("open", s.folder);
    if (::syncfs(folder) != 0) Die("syncfs", s.folder);
    ::close(folder);
    return held;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: group_sync FOLDER COUNT SIZE [ROUNDS] [THREADS] [exchange]\n");
        return 2;
    }
    Setup s;
    s.folder = argv[1];
    s.count = std::strtoull(argv[2], nullptr, 10);
    s.size = std::strtoull(argv[3], nullptr, 10);
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
    if (argc > 5) s.threads = static_cast<unsigned>(std::atoi(argv[5]));
    s.exchange = argc > 6 && std::string(argv[6]) == "exchange";
    if (s.count == 0 || s.size == 0 || rounds <= 0 || s.threads == 0) return 2;
    s.data.resize(s.size);
    for (std::size_t i = 0; i < s.size; ++i) s.data[i] = static_cast<char>((i * 2654435761u) >> 13);

    const std::vector<std::string> strategies{"fsync-1",      "fsync-lanes",   "fsync-mt",
                                              "fdatasync-mt", "sfr+fdatasync", "syncfs"};
    std::vector<std::vector<Phases>> seen(strategies.size());
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < strategies.size(); ++k) {
            const std::vector<int> held = Prepare(s);
            std::vector<int> fds;
            Phases p = WriteAndSync(s, strategies[k], fds);
            RenameAll(s, p, fds, held);
            seen[k].push_back(p);
        }
    }
    std::printf("%zu files x %zu bytes, %d rounds, %u threads%s; median ms\n", s.count, s.size,
                rounds, s.threads, s.exchange ? ", names as tresolin-cli handles them" : "");
    std::printf("%-14s %9s %9s %9s %9s %9s %9s %9s\n", "strategy", "write", "sync", "renames",
                "folder", "release", "total", "us/file");
    for (std::size_t k = 0; k < strategies.size(); ++k) {
        std::vector<double> w, y, n, f, g, total;
        for (const Phases& p : seen[k]) {
            w.push_back(p.write);
            y.push_back(p.sync);
            n.push_back(p.rename);
            f.push_back(p.folder);
            g.push_back(p.release);
            total.push_back(p.write + p.sync + p.rename + p.folder + p.release);
        }
        const double all = Median(total);
        std::printf("%-14s %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f\n", strategies[k].c_str(),
                    Median(w), Median(y), Median(n), Median(f), Median(g), all,
                    all * 1000 / static_cast<double>(s.count));
    }
    for (std::size_t i = 0; i < s.count; ++i) ::unlink(OldName(s, i).c_str());
    return 0;
}
