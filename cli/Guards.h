#pragma once
// Refusals of ordinary mistakes that would lose a user's data or give a wrong result.

#include <cstdint>
#include <optional>
#include <string>

#include "CommandLine.h"

namespace tresolin::cli {

// Why a file with this probe code must not be run as asked, or nothing when it may:
// encrypting a file that is encrypted already (unless --again), and decrypting with version
// 130 (no header) a file that has a header.
std::optional<std::string> HeaderRefusal(const Options& options, int probeCode);

// What is wrong with a key file of this size ("100 Bytes statt 65540"), or nothing: a
// shorter file is read as padded with the fill byte, so it gives some key, but not the one
// it was saved with.
std::optional<std::string> KeyFileSizeProblem(std::uintmax_t size);

}  // namespace tresolin::cli
