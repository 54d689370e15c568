#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "tresolin/age/AgeRecipients.h"
#include "tresolin/age/AgeSecrets.h"

namespace tresolin::age {

// Identity files as age-keygen writes them and age reads them:
//
//   # created: 2006-01-02T15:04:05Z07:00
//   # public key: age1…
//   AGE-SECRET-KEY-1…
//
// The text of a new identity file (a secret: the holder writes it owner-only and wipes it).
// created is the time the comment names, in RFC 3339 (see Rfc3339LocalTime).
SecretBytes FormatIdentityFile(const X25519Identity& identity, std::string_view created);

// A moment as age-keygen names it: local time with its offset, "Z" for UTC.
std::string Rfc3339LocalTime(std::time_t moment);

// The identities of an identity file. Lines starting with '#' and empty lines are skipped, a CR
// before a line end is allowed; any other line that is no AGE-SECRET-KEY-1… key, or a file
// without a key, is refused with AgeError(BadKeyFile) naming the line by number, never by its
// text.
std::vector<X25519Identity> ParseIdentityFile(std::string_view text);

// The recipients of a recipients file (age -R): age1… lines, with comments and empty lines as
// above.
std::vector<X25519Recipient> ParseRecipientsFile(std::string_view text);

}  // namespace tresolin::age
