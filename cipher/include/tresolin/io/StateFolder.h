#pragma once
// The program's state folder (rescue copies of keys, decryption records): the user's own or
// not used at all. Each of its parts is made or opened relative to the folder above it, never
// through a link, and checked on the open folder: owned by the user the program acts as and
// writable by nobody else. Everything in it is then made, read, renamed and removed relative
// to the folder held, so nothing planted there, or swapped in above it meanwhile, leads out
// of it. The base (XDG_STATE_HOME, HOME) is the user's own naming: a link there is followed.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tresolin/io/FileIO.h"

namespace tresolin::io {

class StateFolder {
public:
    // `base` and below it `parts`, one folder each. With `create`, missing folders are made
    // (owner-only), the base and its parents included; without it, nothing when one is missing.
    // Throws IoError: IoReason::ForeignFolder for a folder of another user or one that others
    // may write (Path() names it, Detail() its owner and what to do), else as the system said.
    static std::optional<StateFolder> Open(const std::string& base,
                                           const std::vector<std::string>& parts, bool create);

    StateFolder(StateFolder&&) noexcept = default;
    StateFolder& operator=(StateFolder&&) noexcept = default;

    const std::string& Path() const { return folder_.Path(); }
    std::string PathOf(const std::string& name) const { return Join(Path(), name); }

    // The names of the regular files inside (links and folders left out), sorted.
    std::vector<std::string> Files() const;
    // All the bytes of `name`; nothing when there is no such file. Throws IoError.
    std::optional<std::vector<std::uint8_t>> ReadWhole(const std::string& name) const;
    // Writes `bytes` as the file `name`: under a name of its own, synced, then renamed to
    // `name` (over an existing one only with `replace`, else IoError with EEXIST) and the
    // folder synced. A failure leaves `name` as it was. Throws IoError.
    void WriteWhole(const std::string& name, const std::vector<std::uint8_t>& bytes,
                    bool replace) const;
    // Appends `line` to `name` (made owner-only where missing); a line left unended by a killed
    // run is ended first, so that this one is not lost with it. Returns the file, still open,
    // for the caller to sync (File::Sync), and its size afterwards. Throws IoError.
    File AppendLine(const std::string& name, const std::string& line,
                    std::uint64_t& sizeAfter) const;
    // The lock of `name` (a file that holds nothing else, so that renaming another file over
    // the one it guards does not drop it), taken by every run of this program, waited for,
    // and held while the returned file is open. Throws IoError. With `whileWaiting`, the lock
    // is asked for again and again, and `whileWaiting` called between (what it throws ends the
    // wait), rather than waited for in the system where no signal reaches the wait.
    File Lock(const std::string& name, const std::function<void()>& whileWaiting = {}) const;

private:
    explicit StateFolder(File folder) : folder_(std::move(folder)) {}
    File folder_;
};

}  // namespace tresolin::io
