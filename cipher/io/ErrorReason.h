#pragma once
// The reason of a failed file operation in the program's language, shared by the file layer's
// implementations.

#include <string>

namespace tresolin::io {

// The German reason for the errors a user meets (errno numbers); anything rarer keeps the
// system's own text.
std::string ErrorReason(int errorCode);

}  // namespace tresolin::io
