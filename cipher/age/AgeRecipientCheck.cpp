/*
 * Decides whether texts can serve as X25519 recipients and words the reason when they cannot. One
 * classifier sorts a text by its prefix and hands the age1 ones to X25519Recipient::Parse, whose
 * AgeError becomes part of the message. The checks for a list, for a file's text and for the
 * parsed result all rest on that classifier, so they agree on what is refused. Nothing is kept
 * between calls.
 */
#include "AgeRecipientCheck.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "AgeKeyLines.h"
#include "tresolin/age/AgeError.h"

namespace tresolin::age {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    // The size test must come first: std::equal reads as many characters of text as prefix has.
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               // std::tolower is undefined for a negative int, which a plain char above 0x7f can
               // become, hence the casts.
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// Why one text is no recipient, nullopt when it is one.
std::optional<std::string> ProblemOf(std::string_view text) {
    if (text.starts_with("age1")) {
        // A second '1' (Bech32's separator, outside its charset) makes it a plugin's recipient.
        if (std::count(text.begin(), text.end(), '1') > 1) {
            return "unsupported recipient type: " + QuotedAsAge(text) +
                   " is an age plugin's recipient, and plugins are not supported";
        }
        // Parse runs here only for its checks of charset, checksum, prefix and length; the key it
        // returns is dropped.
        try {
            (void)X25519Recipient::Parse(text);
            return std::nullopt;
        } catch (const AgeError& error) {
            return "malformed recipient " + QuotedAsAge(text) + ": " + error.what();
        }
    }
    if (text.starts_with("ssh-")) {
        return "unsupported recipient type: " + QuotedAsAge(text) +
               " is an SSH key, and SSH recipients are not supported";
    }
    // Must stay ahead of the last return, which echoes the text. Case is ignored so that a secret
    // key typed in lower case is not echoed either, although X25519Identity::Parse would refuse
    // it.
    if (StartsWithNoCase(text, kX25519IdentityHrp)) {
        return "unknown recipient type: an identity (AGE-SECRET-KEY-1...) is no recipient; "
               "age-keygen -y gives its recipient";
    }
    return "unknown recipient type: " + QuotedAsAge(text);
}

}  // namespace

std::string QuotedAsAge(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Tested on the unsigned value: where char is signed, a byte from 0x80 up would
                // count as below 0x20. Such bytes pass through unchanged, so UTF-8 text stays
                // readable.
                if (u < 0x20 || u == 0x7f) {
                    // Room for a backslash, an x, two hex digits and the terminating null: byte
                    // 0x1b becomes \x1b.
                    char escaped[5];
                    std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + '"';
}

// An empty list gives nullopt, as there is no text to refuse.
std::optional<std::string> RecipientProblem(std::span<const std::string> texts) {
    for (const std::string& text : texts) {
        if (std::optional<std::string> problem = ProblemOf(text)) return problem;
    }
    return std::nullopt;
}

std::optional<std::string> RecipientsFileProblem(std::string_view name, std::string_view text) {
    const std::string quoted = QuotedAsAge(name);
    const std::string prefix = "failed to parse recipient file " + quoted + ": " + quoted + ": ";
    std::optional<std::string> problem;
    std::size_t found = 0;
    // The callback has no way to end the walk, so the test of problem keeps the first bad line's
    // number while later lines go by.
    ForEachKeyLine(text, [&](std::string_view line, std::size_t number) {
        // The line itself is never shown: a file given by mistake may hold a secret.
        if (!problem && ProblemOf(line))
            problem = prefix + "malformed recipient at line " + std::to_string(number);
        // Bad lines count too; the complaint about no recipients is for a text without a single
        // key line.
        ++found;
    });
    if (!problem && found == 0) problem = prefix + "no recipients found";
    return problem;
}

std::vector<X25519Recipient> ParseRecipients(std::span<const std::string> texts) {
    std::vector<X25519Recipient> recipients;
    for (const std::string& text : texts) {
        // Throws before anything is returned, so a caller gets the whole list or none of it.
        // BadBech32 covers each refusal here, an SSH key included.
        if (std::optional<std::string> problem = ProblemOf(text)) {
            throw AgeError(AgeFailure::BadBech32, *problem);
        }
        recipients.push_back(X25519Recipient::Parse(text));
    }
    return recipients;
}

}  // namespace tresolin::age
