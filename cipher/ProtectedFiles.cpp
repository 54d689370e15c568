#include "tresolin/ProtectedFiles.h"

#include <algorithm>
#include <cerrno>

#include "tresolin/RescueKeys.h"

namespace tresolin {
namespace {

// Key files are 65540 bytes, the storage key as large; anything far larger is no key.
constexpr std::uint64_t kLargestKey = std::uint64_t{1} << 20;

std::string RefusalText(ProtectedFiles::Match match) {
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

void ProtectedFiles::Add(Kind kind, const std::string& path) {
    if (path.empty()) return;
    try {
        io::File file = io::File::OpenExisting(path, io::File::Access::ReadOnly);
        const io::FileIdentity id = file.Identity();
        if (id.size > kLargestKey) return;
        Entry entry{kind, id.device, id.inode, std::vector<std::uint8_t>(id.size)};
        entry.bytes.resize(file.Read(entry.bytes.data(), entry.bytes.size()));
        file.Close();
        entries_.push_back(std::move(entry));
    } catch (const io::IoError&) {
        // Nothing there to protect.
    }
}

void ProtectedFiles::AddRescueCopies() {
    for (const std::string& copy : rescue::Copies()) Add(Kind::RescueCopy, copy);
}

std::optional<ProtectedFiles::Match> ProtectedFiles::FindNamed(const std::string& path) const {
    const std::optional<io::FileId> id = io::FileIdOf(path);
    if (!id) return std::nullopt;
    for (const Entry& entry : entries_) {
        if (entry.device == id->device && entry.inode == id->inode) return Match{entry.kind, false};
    }
    return std::nullopt;
}

std::optional<ProtectedFiles::Match> ProtectedFiles::Find(io::HeldFile& held) const {
    const io::FileIdentity& id = held.Identity();
    for (const Entry& entry : entries_) {
        if (entry.device == id.device && entry.inode == id.inode) return Match{entry.kind, false};
    }
    std::vector<std::uint8_t> bytes;
    for (const Entry& entry : entries_) {
        if (entry.bytes.size() != held.Size()) continue;
        if (bytes.size() != held.Size()) {
            bytes.resize(static_cast<std::size_t>(held.Size()));
            held.ReadExactly(0, bytes.data(), bytes.size());
        }
        if (bytes == entry.bytes) return Match{entry.kind, true};
    }
    return std::nullopt;
}

ProtectedFileError::ProtectedFileError(const std::string& path, ProtectedFiles::Match match)
    : io::IoError(io::IoReason::Refused, EPERM, "Verschlüsseln", path, RefusalText(match)),
      match_(match) {}

}  // namespace tresolin
