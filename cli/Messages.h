#pragma once
// The command line's own texts in the user's language. The sources hold them in English; other
// languages come from gettext catalogues (packaging/po/<language>.po, compiled to
// <language>/LC_MESSAGES/tresolin-cli.mo). Texts of the component (its boxes, the file layer's
// and the storage key's errors) are not the command line's and stay as the component words them.
//
// To add a message: write it in English as Tr("...") with a string literal (that is how the
// catalogue tools find it; %1, %2 stand for inserted values, filled in by Fill), run
// `cmake --build build --target tresolin_cli_po` to bring it into packaging/po/de.po, and write
// its German there. The test cli_messages fails while a text lacks its German.

#include <cstdint>
#include <string>
#include <vector>

namespace tresolin::cli {

// Chooses the language from LC_ALL, LC_MESSAGES, LANG (and LANGUAGE, as gettext does) and finds
// the catalogues beside the program (a build tree) or in <prefix>/share/locale for a program in
// <prefix>/bin/. A locale that is not installed on the machine still chooses the language.
void InitMessages(const std::string& programDir);

// The text in the chosen language; the English text itself when there is no translation.
const char* Tr(const char* english);

// Whether the run speaks German, the component's own language: then the component's and the
// file layer's texts are shown as they are; otherwise the command line words them itself.
bool RunSpeaksGerman();

// `text` with %1, %2, ... replaced by the values in order.
std::string Fill(std::string text, const std::vector<std::string>& values);

// A size for people: "950 bytes", "1.5 KiB", "312 MiB", "2.0 GiB" (binary units, three digits
// at most before the unit, a decimal comma in German).
std::string HumanSize(std::uint64_t bytes);

}  // namespace tresolin::cli
