#include "platform/SaveFileChoice.h"

#include <QCoreApplication>

namespace tresolin::app {

std::optional<QString> ChooseSaveFile(const std::function<std::optional<QString>()>& runDialog,
                                      const std::function<bool(const QString&)>& exists,
                                      const std::function<bool(const QString&)>& askReplace) {
    for (;;) {
        const std::optional<QString> chosen = runDialog();
        if (!chosen || !exists(*chosen) || askReplace(*chosen)) return chosen;
    }
}

QString ReplaceQuestion(const QString& fileName) {
    return QCoreApplication::translate("QFileDialog",
                                       "%1 already exists.\nDo you want to replace it?")
        .arg(fileName);
}

}  // namespace tresolin::app
