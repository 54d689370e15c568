#include "Messages.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <system_error>

#include "tresolin/os/Utf8Path.h"

// Builds without libintl (mingw) read the same catalogues themselves.
#if __has_include(<libintl.h>)
#include <libintl.h>
#define TRESOLIN_HAVE_GETTEXT 1
#else
#include "Catalogue.h"
#include "Console.h"
#endif

namespace tresolin::cli {
namespace {

constexpr const char* kDomain = "tresolin-cli";

#ifdef TRESOLIN_HAVE_GETTEXT
// The locale the user asked for, by the precedence of the C library.
std::string RequestedLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return {};
}

#else
std::optional<Catalogue> g_catalogue;
#endif

std::filesystem::path CatalogueDir(const std::string& programDir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path program = os::PathFromUtf8(programDir);
    const fs::path beside = program / "locale";
    if (fs::is_directory(beside, ec)) return beside;
    return (program / ".." / "share" / "locale").lexically_normal();
}

}  // namespace

void InitMessages(const std::string& programDir) {
#ifdef TRESOLIN_HAVE_GETTEXT
    // Only the messages follow the user's locale; numbers and the rest keep the C rules.
    if (std::setlocale(LC_MESSAGES, "") == nullptr) {
        // The locale is not generated on this machine (common in containers). Its language is
        // still the user's choice: gettext honours LANGUAGE in any locale but plain "C", and
        // C.UTF-8 is always there.
        const std::string requested = RequestedLocale();
        const std::string language = requested.substr(0, requested.find_first_of(".@"));
        const char* languageList = std::getenv("LANGUAGE");
        if (!language.empty() && language != "C" && language != "POSIX" &&
            std::setlocale(LC_MESSAGES, "C.UTF-8") != nullptr &&
            (languageList == nullptr || *languageList == '\0')) {
            ::setenv("LANGUAGE", language.c_str(), 1);
        }
    }
    ::bindtextdomain(kDomain, CatalogueDir(programDir).c_str());
    ::bind_textdomain_codeset(kDomain, "UTF-8");
#else
    const auto variable = [](const char* name) { return std::getenv(name); };
    for (const std::string& language : WantedLanguages(variable, SystemLanguage())) {
        const std::filesystem::path file = CatalogueDir(programDir) / os::PathFromUtf8(language) /
                                           "LC_MESSAGES" / (std::string(kDomain) + ".mo");
        g_catalogue = Catalogue::Load(os::Utf8FromPath(file));
        if (g_catalogue) break;
    }
#endif
}

const char* Tr(const char* english) {
#ifdef TRESOLIN_HAVE_GETTEXT
    return ::dgettext(kDomain, english);
#else
    const char* translated = g_catalogue ? g_catalogue->Find(english) : nullptr;
    return translated != nullptr ? translated : english;
#endif
}

bool RunSpeaksGerman() {
    // The name of the run's language, as its catalogue gives it.
    return std::string(Tr("English")) == "Deutsch";
}

std::string Fill(std::string text, const std::vector<std::string>& values) {
    // From the last, so that %1 does not match the start of %10.
    for (std::size_t i = values.size(); i-- > 0;) {
        // Appended rather than "%" + number, which mingw's GCC 12 misreads (-Wrestrict).
        std::string mark(1, '%');
        mark += std::to_string(i + 1);
        for (std::size_t at = text.find(mark); at != std::string::npos;
             at = text.find(mark, at + values[i].size())) {
            text.replace(at, mark.size(), values[i]);
        }
    }
    return text;
}

std::string HumanSize(std::uint64_t bytes) {
    if (bytes < 1024) return Fill(Tr("%1 bytes"), {std::to_string(bytes)});
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    for (std::size_t unit = 0;; ++unit) {
        const long double scaled =
            static_cast<long double>(bytes) / static_cast<long double>(1ull << (10 * (unit + 1)));
        // Below ten with one decimal, else whole; a unit up once that would be four digits.
        const auto tenths = static_cast<std::uint64_t>(std::llround(scaled * 10));
        if (tenths < 100) {
            return std::to_string(tenths / 10) + (RunSpeaksGerman() ? ',' : '.') +
                   static_cast<char>('0' + tenths % 10) + ' ' + kUnits[unit];
        }
        const auto whole = static_cast<std::uint64_t>(std::llround(scaled));
        if (whole < 1000 || unit + 1 == std::size(kUnits)) {
            return std::to_string(whole) + ' ' + kUnits[unit];
        }
    }
}

}  // namespace tresolin::cli
