#pragma once
// What an encryption in place must never work on: the key files, the storage key and the
// rescue copies of keys. Encrypted, a key could never be read again, nor anything it
// encrypted. They are known by identity and by content: a byte-identical copy (the backup the
// user keeps beside the key) is as much the key as the file itself, and made useless it fails
// exactly when it is needed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tresolin/io/FileIO.h"

namespace tresolin {

class ProtectedFiles {
public:
    enum class Kind { KeyFile, StorageKey, RescueCopy, StateFile };
    struct Match {
        Kind kind;
        bool copy;  // another file with the same bytes, not the file itself
    };

    // Reads the file's identity and bytes now, through the file layer; a file that cannot be
    // read (or is larger than any key) protects nothing.
    void Add(Kind kind, const std::string& path);
    // The key files of the rescue folder (RescueKeys.h).
    void AddRescueCopies();
    // The files of the state folder (the records, their lock, the rescue copies), by identity
    // alone: their content changes with every run, and an empty lock has no content to know.
    // A run on one would lose the records or wait for good on a lock the run itself holds.
    void AddStateFolder();

    // What `held` is of these files: one of them, a copy of one, or nothing. Its bytes are read
    // only where its size is that of one of them.
    std::optional<Match> Find(io::HeldFile& held) const;
    // Which of these files `path` names, by identity alone (io::SameFile): for a file that
    // cannot be held, whose refusal is still that it is a key.
    std::optional<Match> FindNamed(const std::string& path) const;
    // Which of these files `held` is itself, by identity alone: a copy is another file.
    std::optional<Match> FindItself(const io::HeldFile& held) const;

    // Makes a replacement with these options refuse these files as its target, with
    // ProtectedOutputError: an output (-o) never replaces a key, whatever it writes. This
    // object must outlive the replacement's construction.
    void GuardOutput(io::ReplacementFile::Options& options) const;

private:
    struct Entry {
        Kind kind;
        io::FileId id;
        std::vector<std::uint8_t> bytes;
        bool byContent = true;
    };
    std::vector<Entry> entries_;
};

// An output refused because its name holds one of the protected files; nothing changed.
class ProtectedOutputError : public io::IoError {
public:
    ProtectedOutputError(const std::string& path, ProtectedFiles::Match match);
    ProtectedFiles::Match Which() const { return match_; }

private:
    ProtectedFiles::Match match_;
};

// An encryption in place refused because its file is, or is a copy of, a protected file;
// nothing changed.
class ProtectedFileError : public io::IoError {
public:
    ProtectedFileError(const std::string& path, ProtectedFiles::Match match);
    ProtectedFiles::Match Which() const { return match_; }

private:
    ProtectedFiles::Match match_;
};

}  // namespace tresolin
