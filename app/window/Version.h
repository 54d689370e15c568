#pragma once
// The program's name and version record, shown in the about box, the message boxes' caption
// and the desktop entry.

namespace tresolin::app {

inline constexpr const char* kApplicationTitle = "Tresolin 1.0.12.12";
inline constexpr const char* kFileVersion = "1.0.12.20";
inline constexpr const char* kProductVersion = "1.0.0.0";
inline constexpr const char* kFileDescription = "Ver- u. Entschlüsselt alle Arten von Daten";
inline constexpr const char* kCompanyName = "Tresolin";

}  // namespace tresolin::app
