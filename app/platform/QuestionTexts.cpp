#include "platform/QuestionTexts.h"

#include <QFileInfo>
#include <QString>

namespace tresolin::app {

namespace {
// The size of every key file; a file of another size holds no key.
constexpr qint64 kKeyFileSize = 65540;
}  // namespace

std::string QuestionText(const BoxAbout& about, const std::string& text) {
    if (about.reason != MessageReason::KeyFileHoldsOtherKey) return text;
    const std::string& file = about.subject;
    const QFileInfo info(QString::fromStdString(file));
    if (!info.isFile() || info.size() == kKeyFileSize) return text;
    return "ACHTUNG: Die Datei\r\n\r\n" + file +
           "\r\n\r\nist keine Schlüsseldatei. Wird sie durch den Schlüssel ersetzt, ist ihr "
           "Inhalt verloren.\r\n\r\nTrotzdem ersetzen?";
}

}  // namespace tresolin::app
