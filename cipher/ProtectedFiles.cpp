/*
 * Keeps a list of files that must not be encrypted or overwritten and tells whether a given file
 * is one of them. The Add methods fill entries_ with identity, stored path and, for keys, the
 * content; the lookups only read that list, so a file counts only once it has been added. Find
 * also recognises a copy by its bytes, while FindNamed and FindItself ask only whether it is the
 * listed file itself. A hit comes back as a Match, from which the two error classes build their
 * message.
 */
#include "tresolin/ProtectedFiles.h"

#include <algorithm>
#include <cerrno>

#include "tresolin/RescueKeys.h"

namespace tresolin {
namespace {

// Key files are 65540 bytes, the storage key as large; anything far larger is no key.
constexpr std::uint64_t kLargestKey = std::uint64_t{1} << 20;

// State files return first because the choices below would otherwise describe them as a rescue
// copy.
std::string RefusalText(ProtectedFiles::Match match) {
    if (match.kind == ProtectedFiles::Kind::StateFile) {
        return "Die Datei gehört zum Zustandsordner des Programms und wird nicht bearbeitet: "
               "die Aufzeichnungen der Entschlüsselungen gingen verloren";
    }
    const char* what = match.kind == ProtectedFiles::Kind::KeyFile      ? "einer Schlüsseldatei"
                       : match.kind == ProtectedFiles::Kind::StorageKey ? "des Speicherschlüssels"
                                                                        : "einer Rettungskopie";
    return std::string(match.copy ? "Die Datei ist eine Kopie " : "Die Datei ist die ") +
           (match.copy ? what
                       : (match.kind == ProtectedFiles::Kind::KeyFile      ? "Schlüsseldatei"
                          : match.kind == ProtectedFiles::Kind::StorageKey ? "Speicherschlüssel"
                                                                           : "Rettungskopie")) +
           " und wird nicht verschlüsselt: sie ließe sich nie mehr öffnen, und mit ihr keine "
           "Datei ihres Schlüssels";
}

}  // namespace

// An empty path, an oversized file or an IoError leaves the list unchanged, and the caller is not
// told.
void ProtectedFiles::Add(Kind kind, const std::string& path) {
    if (path.empty()) return;
    try {
        io::File file = io::File::OpenExisting(path, io::File::Access::ReadOnly);
        const io::FileIdentity id = file.Identity();
        if (id.size > kLargestKey) return;
        Entry entry{kind, io::FileId{id.device, id.inode, io::OnDiskPath(path)},
                    std::vector<std::uint8_t>(id.size)};
        // Cut to the bytes really read: if the file shrank after Identity(), leftover zeros would
        // keep a true copy from matching.
        entry.bytes.resize(file.Read(entry.bytes.data(), entry.bytes.size()));
        file.Close();
        entries_.push_back(std::move(entry));
    } catch (const io::IoError&) {
        // Nothing there to protect.
    }
}

void ProtectedFiles::AddStateFolder() {
    try {
        const std::optional<io::StateFolder> folder = rescue::OpenFolder(/*create=*/false);
        if (!folder) return;
        for (const std::string& name : folder->Files()) {
            const std::string path = folder->PathOf(name);
            const std::optional<io::FileId> id = io::FileIdOf(path);
            // Matched by identity alone. With byContent set, the empty byte list would equal every
            // held file of size 0.
            if (id) entries_.push_back(Entry{Kind::StateFile, *id, {}, false});
        }
    } catch (const io::IoError&) {
        // A state folder that is not the user's own is not used, and so not protected.
    }
}

void ProtectedFiles::AddRescueCopies() {
    for (const std::string& copy : rescue::Copies()) Add(Kind::RescueCopy, copy);
}

std::optional<ProtectedFiles::Match> ProtectedFiles::FindNamed(const std::string& path) const {
    const std::optional<io::FileId> id = io::FileIdOf(path);
    if (!id) return std::nullopt;
    for (const Entry& entry : entries_) {
        if (io::SameFile(entry.id, *id)) return Match{entry.kind, false};
    }
    return std::nullopt;
}

// Compares no bytes, so a file that merely has the same content as a key is not reported here.
std::optional<ProtectedFiles::Match> ProtectedFiles::FindItself(const io::HeldFile& held) const {
    const io::FileIdentity& identity = held.Identity();
    // The stored spelling costs a look at each folder of the path: taken only where it decides.
    std::optional<std::string> stored;
    for (const Entry& entry : entries_) {
        if (entry.id.device != identity.device) continue;
        if (entry.id.inode == identity.inode) return Match{entry.kind, false};
        if (!stored) stored = io::OnDiskPath(held.Path());
        // An empty stored path proves nothing; without this test, two files whose paths are both
        // empty would count as the same.
        if (!stored->empty() && *stored == entry.id.storedPath) return Match{entry.kind, false};
    }
    return std::nullopt;
}

void ProtectedFiles::GuardOutput(io::ReplacementFile::Options& options) const {
    // The callback captures this, so the object must outlive every use of options. It reads
    // entries_ when called, so entries added later count too.
    options.refuseTarget = [this](const io::HeldFile& target) {
        if (const auto match = FindItself(target))
            throw ProtectedOutputError(target.Path(), *match);
    };
}

std::optional<ProtectedFiles::Match> ProtectedFiles::Find(io::HeldFile& held) const {
    // Device and inode, then the bytes: another spelling of the same file (which some file
    // systems number apart) has the bytes too, so no folder needs to be read for every file.
    const io::FileIdentity& id = held.Identity();
    for (const Entry& entry : entries_) {
        if (entry.id.device == id.device && entry.id.inode == id.inode) {
            return Match{entry.kind, false};
        }
    }
    // Filled at the first entry of equal size and reused after that: three listed keys of 65540
    // bytes cost one read of a held file of that size, and a file of another size is not read at
    // all.
    std::vector<std::uint8_t> bytes;
    for (const Entry& entry : entries_) {
        if (!entry.byContent || entry.bytes.size() != held.Size()) continue;
        // For an empty held file both sizes are already 0, so nothing is read.
        if (bytes.size() != held.Size()) {
            bytes.resize(static_cast<std::size_t>(held.Size()));
            held.ReadExactly(0, bytes.data(), bytes.size());
        }
        // Identity was ruled out above, so equal bytes mean a copy, and RefusalText words it as
        // one.
        if (bytes == entry.bytes) return Match{entry.kind, true};
    }
    return std::nullopt;
}

ProtectedOutputError::ProtectedOutputError(const std::string& path, ProtectedFiles::Match match)
    : io::IoError(io::IoReason::Refused, EPERM, "Ersetzen", path,
                  std::string(match.kind == ProtectedFiles::Kind::StateFile
                                  ? "Die Datei gehört zum Zustandsordner des Programms"
                              : match.kind == ProtectedFiles::Kind::StorageKey
                                  ? "Die Datei ist der Speicherschlüssel"
                              : match.kind == ProtectedFiles::Kind::KeyFile
                                  ? "Die Datei ist eine Schlüsseldatei dieses Aufrufs"
                                  : "Die Datei ist eine Rettungskopie") +
                      " und wird durch keine Ausgabe ersetzt; nichts wurde geändert"),
      match_(match) {}

ProtectedFileError::ProtectedFileError(const std::string& path, ProtectedFiles::Match match)
    : io::IoError(io::IoReason::Refused, EPERM, "Verschlüsseln", path, RefusalText(match)),
      match_(match) {}

}  // namespace tresolin
