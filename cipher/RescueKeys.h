#pragma once
// The rescue folder: where a copy of every key goes before it encrypts its first file while
// it exists in no key file, so that neither a crash, a logout nor a "Nein" loses it. The
// copies are ordinary key files, encrypted with the storage key and readable by the owner
// alone, named by the moment they were made and by the key's date:
//   20261216-142233-512-KEY20261216.CPR
// The key's date stands right before ".CPR", where loading a key file reads it.

#include <ctime>
#include <string>
#include <vector>

namespace tresolin::rescue {

// $XDG_STATE_HOME/tresolin/rescue, else ~/.local/state/tresolin/rescue; on Windows
// %LOCALAPPDATA%\Tresolin\rescue. Empty when no such place can be named.
std::string RescueFolder();

// Creates the folder and its parents when missing; the folder itself owner-only. Throws
// io::IoError when it cannot be made.
void EnsureFolder(const std::string& folder);

// The name of a copy made at `local` (plus `milliseconds`) of a key with this date; a
// `repeat` above 0 tells apart copies made in the same millisecond.
std::string CopyName(const std::tm& local, int milliseconds, const std::string& keyDate,
                     int repeat = 0);

// The key files of the rescue folder, sorted by name (so by the time they were made).
std::vector<std::string> CopiesIn(const std::string& folder);

}  // namespace tresolin::rescue
