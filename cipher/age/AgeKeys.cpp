#include "tresolin/age/AgeKeys.h"

#include <cstdio>

#include "AgeKeyLines.h"
#include "tresolin/age/AgeError.h"

namespace tresolin::age {
namespace {

// Days since 1970-01-01 of a civil date (Howard Hinnant's algorithm).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

long long SecondsOf(const std::tm& t) {
    return DaysFromCivil(t.tm_year + 1900LL, static_cast<unsigned>(t.tm_mon + 1),
                         static_cast<unsigned>(t.tm_mday)) *
               86400 +
           t.tm_hour * 3600LL + t.tm_min * 60LL + t.tm_sec;
}

// Every key line of a key file parsed as Key; a line that is none is named by its number only,
// since it may be a damaged secret.
template <typename Key>
std::vector<Key> ParseKeyLines(std::string_view text, const char* file, const char* kind) {
    std::vector<Key> keys;
    ForEachKeyLine(text, [&](std::string_view line, std::size_t number) {
        try {
            keys.push_back(Key::Parse(line));
        } catch (const AgeError&) {
            throw AgeError(AgeFailure::BadKeyFile,
                           "line " + std::to_string(number) + " of the " + file + " is no " + kind);
        }
    });
    if (keys.empty()) throw AgeError(AgeFailure::BadKeyFile, std::string("no key in the ") + file);
    return keys;
}

}  // namespace

std::string Rfc3339LocalTime(std::time_t moment) {
    std::tm local{};
    std::tm utc{};
#ifdef _WIN32
    localtime_s(&local, &moment);
    gmtime_s(&utc, &moment);
#else
    localtime_r(&moment, &local);
    gmtime_r(&moment, &utc);
#endif
    const long long offset = SecondsOf(local) - SecondsOf(utc);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string out = text;
    if (offset == 0) return out + 'Z';
    const long long minutes = (offset < 0 ? -offset : offset) / 60;
    std::snprintf(text, sizeof text, "%c%02lld:%02lld", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return out + text;
}

SecretBytes FormatIdentityFile(const X25519Identity& identity, std::string_view created) {
    const SecretBytes key = identity.ToString();
    std::string text = "# created: " + std::string(created) +
                       "\n# public key: " + identity.ToRecipient().ToString() + "\n";
    text.append(reinterpret_cast<const char*>(key.data()), key.size());
    text += '\n';
    SecretBytes out(text);
    Wipe(text.data(), text.size());
    return out;
}

std::vector<X25519Identity> ParseIdentityFile(std::string_view text) {
    return ParseKeyLines<X25519Identity>(text, "identity file", "AGE-SECRET-KEY-1… identity");
}

std::vector<X25519Recipient> ParseRecipientsFile(std::string_view text) {
    return ParseKeyLines<X25519Recipient>(text, "recipients file", "age1… recipient");
}

}  // namespace tresolin::age
