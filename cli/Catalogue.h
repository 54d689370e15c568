#pragma once
// A compiled message catalogue (the .mo files msgfmt makes) read without libintl, and the
// choice of language by the variables gettext heeds. Builds that have gettext use it instead.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tresolin::cli {

class Catalogue {
public:
    // Nothing when `bytes` is not a well-formed catalogue (either byte order).
    static std::optional<Catalogue> Parse(std::string_view bytes);
    static std::optional<Catalogue> Load(const std::string& path);

    // The translation, or nullptr when there is none.
    const char* Find(const char* english) const;
    std::size_t Size() const { return texts_.size(); }

private:
    std::unordered_map<std::string, std::string> texts_;
};

// The language codes to look for, best first, from LANGUAGE, LC_ALL, LC_MESSAGES and LANG as
// gettext weighs them: the first of the other three that is set names the locale, "C" and
// "POSIX" mean the untranslated texts (LANGUAGE is then ignored), and LANGUAGE, a list split
// by ':', comes before the locale's own language. With none of the three set, `systemLanguage`
// (the user's language of the system) stands for the locale. "de_AT.UTF-8" gives "de_AT" and
// then "de".
std::vector<std::string> WantedLanguages(const std::function<const char*(const char*)>& variable,
                                         const std::string& systemLanguage);

}  // namespace tresolin::cli
