#pragma once
// The rescue folder: where a copy of every key goes before it encrypts its first file while
// it exists in no key file, so that neither a crash, a logout nor a "Nein" loses it. The
// copies are ordinary key files, encrypted with the storage key and readable by the owner
// alone, named by the moment they were made and by the key's date:
//   20261216-142233-512-KEY20261216.CPR
// The key's date stands right before ".CPR", where loading a key file reads it.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "tresolin/io/StateFolder.h"

namespace tresolin::rescue {

// $XDG_STATE_HOME/tresolin/rescue, else ~/.local/state/tresolin/rescue; on Windows
// %LOCALAPPDATA%\Tresolin\rescue. Empty when no such place can be named.
std::string RescueFolder();

// The rescue folder held open, the user's own (StateFolder.h). With `create` it is made where
// missing, and no place to name it is an error; without, nothing when it does not exist.
// Throws io::IoError, IoReason::ForeignFolder for a folder that is not the user's own.
std::optional<io::StateFolder> OpenFolder(bool create);

// The name of a copy made at `local` (plus `milliseconds`) of a key with this date; a
// `repeat` above 0 tells apart copies made in the same millisecond.
std::string CopyName(const std::tm& local, int milliseconds, const std::string& keyDate,
                     int repeat = 0);

// Writes a copy of a key file (its bytes) as a new file of the rescue folder, never over
// another copy; returns its path. Throws io::IoError.
std::string SaveCopy(const std::tm& local, int milliseconds, const std::string& keyDate,
                     const std::vector<std::uint8_t>& bytes);

// The key files of the rescue folder, sorted by name (so by the time they were made); none
// where the folder is missing or not the user's own.
std::vector<std::string> Copies();

}  // namespace tresolin::rescue
