#pragma once
// How key files are named and found: the drive rule, the date name of a key, and lookups
// that treat names without regard to letter case, as the file systems the key files come
// from do.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tresolin::keyfiles {

// Every key file is this large: the 16 tables of 2048 bytes and the 8-byte trailer, at their
// places in the file layout (KeyFiles.cpp), 4 bytes of fill between.
inline constexpr std::size_t kKeyFileSize = 65540;

// Letters a-z become A-Z; every other byte stays as it is.
std::string UpperAscii(std::string text);

// A name is on drive A when the character right before its first colon is a capital A.
bool IsOnDriveA(const std::string& fileName);

// Characters 7..10, 4..5 and 1..2 of a short date (counted from 1, cut short at the end):
// "dd.mm.yyyy" gives "yyyymmdd".
std::string KeyDateFromShortDate(const std::string& shortDate);

// The eight characters before the first ".CPR" of the upper-cased name, or its first eight
// characters when there are fewer before it or it has no ".CPR". Characters count as the
// single bytes of Windows-1252 (see Windows1252FromUtf8), as the key file's date is stored.
std::string KeyDateFromFileName(const std::string& fileName);

// A UTF-8 text as Windows-1252 bytes, one per character; a character that code page cannot
// hold, and a byte that is not UTF-8, becomes "?".
std::string Windows1252FromUtf8(const std::string& text);

// Whether a file (not a folder) exists under this name, in any letter case of its last part.
bool ExistsIgnoringCase(const std::string& path);

// The existing files that this name means when letter case is ignored: the name itself first
// when it exists, then every file in its folder whose name differs only in case.
std::vector<std::string> CaseVariants(const std::string& path);

// The existing file that this name means when letter case is ignored: the name itself when
// it exists, otherwise the one file in its folder whose name differs only in case. Nothing
// when there is none, or when several differ only in case (no single file is meant).
std::optional<std::string> ExistingNameIgnoringCase(const std::string& path);

// What becomes of a copy of a key file (its key read and saved again under another name).
enum class CopyVerdict {
    Copy,
    // The key read lacks what generation leaves in it (read with the other storage-key
    // setting, or no key file): a new file holding it changes no key file, so it is made, and
    // the user is told why it may open nothing.
    CopyWithWarning,
    // The target is the source itself: the only key file would be replaced by what was read of
    // it, which with the wrong storage-key setting is another key.
    OntoItsSource,
    // Such a key would take the place of an existing file, which may be the only key of its
    // files.
    UngeneratedOverExisting,
};
// Before the key is read: whether `target` may be written from `source` at all.
CopyVerdict JudgeCopyTarget(const std::string& source, const std::string& target);
// Once it is read: whether the key, generated-looking or not, may go to `target`; `unchecked`
// copies any key as it was read.
CopyVerdict JudgeCopiedKey(const std::string& target, bool keyLooksGenerated, bool unchecked);

}  // namespace tresolin::keyfiles
