#pragma once
// What the folder walk asks of the system: the file layer's look at a name, and the names
// below a folder. Windows reparse points (symbolic links, junctions) count as links.

#include <string>

#include "tresolin/io/FileIO.h"

namespace tresolin::cli::walk {

// An entry as its name shows it: whether the name itself is a link, and what it leads to.
using EntryKind = io::EntryKind;
using EntryStatus = io::EntryStatus;

// `name` in `folder`, with the system's separator (none added after one given); a folder "."
// stays in the names below it ("./a"), as the user gave it.
std::string Join(const std::string& folder, const std::string& name);

}  // namespace tresolin::cli::walk
