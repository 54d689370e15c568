#pragma once
// What the folder walk asks of the system: the file layer's look at a name, and the names as
// each system puts them together (posix/FileWalk.cpp, win32/FileWalk.cpp). Windows reparse
// points (symbolic links, junctions) count as links.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tresolin/io/FileIO.h"

namespace tresolin::cli::walk {

// An entry as its name shows it: whether the name itself is a link, and what it leads to.
using EntryKind = io::EntryKind;
using EntryStatus = io::EntryStatus;
#ifdef _WIN32
// Devices and pipes without their numbers (win32/FileWalk.cpp): Windows gives every device the
// same ones, so NUL and COM1.log would count as one file and only one be reported.
EntryStatus StatusOf(const std::string& path);
#else
inline EntryStatus StatusOf(const std::string& path) {
    return io::StatusOf(path);
}
#endif

// `folder` and `name` joined by the system's separator (none added after one given).
std::string Join(const std::string& folder, const std::string& name);

}  // namespace tresolin::cli::walk
