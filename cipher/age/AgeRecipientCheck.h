#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tresolin/age/AgeRecipients.h"

namespace tresolin::age {

// The recipients of a call checked before anything is written or asked, with the line the age
// program gives for what it refuses (without its "age: error: " prefix), so that a script sees
// the same reason from either tool:
//
//   unknown recipient type: "TEXT"
//   malformed recipient "age1...": REASON
//   failed to parse recipient file "F": "F": malformed recipient at line N
//   failed to parse recipient file "F": "F": no recipients found
//
// What age takes and this program does not encrypt to (its plugin and SSH recipients) is refused
// with a line of the same form. An identity given as a recipient is never echoed: it is a
// secret. Names and texts are quoted as age quotes them (Go's %q).

// nullopt when every text is an age1... recipient; else the line for the first that is not.
std::optional<std::string> RecipientProblem(std::span<const std::string> texts);

// nullopt when the text of the recipients file named name holds recipients only (and at least
// one): comment lines (#) and empty lines aside, a CR before a line end allowed.
std::optional<std::string> RecipientsFileProblem(std::string_view name, std::string_view text);

// The recipients of texts; AgeError(BadBech32) with RecipientProblem's line for the first that
// is none.
std::vector<X25519Recipient> ParseRecipients(std::span<const std::string> texts);

// A text quoted as age quotes it in its lines.
std::string QuotedAsAge(std::string_view text);

}  // namespace tresolin::age
