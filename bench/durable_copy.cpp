// The yardstick for batches: what the least careful program that still keeps every file safe
// would do, in one process. For each file: copy it to a new file beside it, fsync the new
// file, rename it over the original, fsync the folder. One file after the other.
//
//   durable_copy FILE...

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool Fail(const std::string& what, const std::string& path) {
    std::fprintf(stderr, "durable_copy: %s %s: %s\n", what.c_str(), path.c_str(),
                 std::strerror(errno));
    return false;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool CopyDurably(const std::string& path, std::vector<char>& buffer) {
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return Fail("open", path);
    const std::string temp = path + ".new";
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) return Fail("create", temp);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) return Fail("read", path);
        if (n == 0) break;
        if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) {
            return Fail("write", temp);
        }
    }
    ::close(in);
    if (::fsync(out) != 0) return Fail("fsync", temp);
    if (::close(out) != 0) return Fail("close", temp);
    if (::rename(temp.c_str(), path.c_str()) != 0) return Fail("rename", temp);
    const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return Fail("open", FolderOf(path));
    if (::fsync(folder) != 0) return Fail("fsync", FolderOf(path));
    ::close(folder);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char> buffer(1 << 20);
    for (int i = 1; i < argc; ++i) {
        if (!CopyDurably(argv[i], buffer)) return 1;
    }
    return 0;
}
