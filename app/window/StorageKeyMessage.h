#pragma once
// The message of a start without a usable storage key: what went wrong, and where the program
// looks for the file on this system.

#include <QString>

#include <string>

namespace tresolin::app {

// `problem` is the storage key's own error text; `programDir` the program's folder.
QString StorageKeyMessage(const std::string& problem, const std::string& programDir);

}  // namespace tresolin::app
