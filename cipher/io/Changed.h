#pragma once
// How the file layer says, on every system, that a file changed under a run.

#include <cerrno>

namespace tresolin::io {

// ESTALE where the system has it (Windows has not).
#ifdef ESTALE
inline constexpr int kChangedCode = ESTALE;
#else
inline constexpr int kChangedCode = EAGAIN;
#endif

inline constexpr const char* kChangedReason =
    "Die Datei wurde während des Vorgangs verändert; nichts wurde ersetzt";

}  // namespace tresolin::io
