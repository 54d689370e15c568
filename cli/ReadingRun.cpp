// The read-only file and standard output of --stdout and -o, as the file layer has them.

#include "ReadingRun.h"

namespace tresolin::cli {

ReadOnlyFile::ReadOnlyFile(const std::string& path) : file_(path) {
    const io::FileIdentity& id = file_.Identity();
    start_.device = id.device;
    start_.inode = id.inode;
    start_.size = id.size;
    start_.mode = id.mode & 0777;
    start_.accessedNs = file_.AccessedNs();
    start_.modifiedNs = id.modifiedNs;
    start_.changedNs = id.changedNs;
}

ReadOnlyFile::~ReadOnlyFile() = default;

std::size_t ReadOnlyFile::Read(std::uint64_t position, std::uint8_t* buffer, std::size_t count) {
    return file_.ReadAt(position, buffer, count);
}

bool ReadOnlyFile::Unchanged() const {
    return file_.Unchanged();
}

bool ReadOnlyFile::IsStandardOutput() const {
    return file_.IsStandardOutput();
}

void WriteToStandardOutput(const std::uint8_t* bytes, std::size_t count) {
    io::WriteToStandardOutput(bytes, count);
}

}  // namespace tresolin::cli
