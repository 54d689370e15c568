// The file layer's error, the same on every platform.

#include <cerrno>
#include <cstring>
#include <utility>

#include "ErrorReason.h"
#include "tresolin/io/FileIO.h"

namespace tresolin::io {

// The system's reason in the program's language for the errors a user meets; anything rarer
// keeps the system's own text.
std::string ErrorReason(int errorCode) {
    switch (errorCode) {
        case ENOENT:
            return "Datei oder Verzeichnis nicht gefunden";
        case EACCES:
            return "Keine Berechtigung";
        case EPERM:
            return "Vorgang nicht zulässig";
        case EEXIST:
            return "Die Datei existiert bereits";
        case EISDIR:
            return "Ist ein Verzeichnis";
        case ENOTDIR:
            return "Ist kein Verzeichnis";
        case ENOSPC:
            return "Auf dem Gerät ist kein Speicherplatz mehr verfügbar";
#ifdef EDQUOT  // not on Windows
        case EDQUOT:
            return "Der zugewiesene Plattenplatz ist erschöpft";
#endif
        case EIO:
            return "Eingabe-/Ausgabefehler";
        case EROFS:
            return "Dateisystem ist nur lesbar";
        case EBUSY:
            return "Gerät oder Ressource belegt";
        case EXDEV:
            return "Ungültige Link-Verknüpfung zwischen Geräten";
        case ELOOP:
            return "Zu viele Ebenen aus symbolischen Links";
        case ENAMETOOLONG:
            return "Der Dateiname ist zu lang";
        case EMFILE:
        case ENFILE:
            return "Zu viele offene Dateien";
        case EFBIG:
            return "Die Datei ist zu groß";
        default:
            return std::strerror(errorCode);
    }
}

IoError::IoError(int errorCode, std::string operation, std::string path, std::string detail)
    // `detail` is copied, not moved: the arguments are evaluated in no fixed order, and a move
    // could empty it before the reason is chosen from it.
    : IoError(detail.empty() ? IoReason::System : IoReason::Refused, errorCode,
              std::move(operation), std::move(path), detail) {}

IoError::IoError(IoReason reason, int errorCode, std::string operation, std::string path,
                 std::string detail)
    : std::system_error(errorCode, std::generic_category()),
      reason_(reason),
      operation_(std::move(operation)),
      path_(std::move(path)),
      detail_(detail.empty() ? ErrorReason(errorCode) : std::move(detail)) {
    message_ = operation_ + " fehlgeschlagen: " + path_ + ": " + detail_;
}

bool IoError::DetailIsSystemText() const {
    return detail_ == ErrorReason(code().value());
}

}  // namespace tresolin::io
