#include "platform/QtPlatform.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

namespace tresolin::app {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

QStringList QtPlatform::nameFilters(const std::string& filter) {
    const QStringList parts = q(filter).split(QLatin1Char('|'));
    QStringList result;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // A label that shows its patterns already, "Tresolin (*.cpr)", gets them only once.
        QString label = parts[i].trimmed();
        if (label.endsWith(QLatin1Char(')')) && label.contains(QLatin1Char('(')))
            label = label.left(label.lastIndexOf(QLatin1Char('('))).trimmed();
        result << label + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return result;
}

QtPlatform::QtPlatform(QObject* parent) : QObject(parent) {}

QString QtPlatform::displayText(const std::string& text) {
    // CR LF, LF CR (the component's line end) and a lone CR each make one line break.
    QString s = q(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

void QtPlatform::ShowMessage(const std::string& caption, const std::string& text) {
    if (scripted_) {
        boxes_.push_back({BoxKind::Message, caption, text});
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, q(caption), displayText(text), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

Answer QtPlatform::AskYesNo(const std::string& caption, const std::string& text) {
    if (scripted_) {
        boxes_.push_back({BoxKind::Question, caption, text});
        if (answers_.empty()) return Answer::Yes;
        const Answer a = answers_.front();
        answers_.pop_front();
        return a;
    }
    QMessageBox box(QMessageBox::Warning, q(caption), displayText(text),
                    QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
    box.setEscapeButton(QMessageBox::NoButton);
    const int result = box.exec();
    if (result == QMessageBox::Yes) return Answer::Yes;
    if (result == QMessageBox::No) return Answer::No;
    return Answer::Closed;
}

void QtPlatform::setNextFileName(std::optional<std::string> fileName, int filterIndex) {
    if (fileName)
        fileAnswers_.push_back(FileDialogResult{*fileName, filterIndex});
    else
        fileAnswers_.push_back(std::nullopt);
}

std::optional<FileDialogResult> QtPlatform::ExecuteFileDialog(const FileDialogRequest& request) {
    if (scripted_) {
        requests_.push_back(request);
        if (fileAnswers_.empty()) return std::nullopt;
        auto answer = fileAnswers_.front();
        fileAnswers_.pop_front();
        return answer;
    }
    QFileDialog dialog(QApplication::activeWindow(), q(request.title), q(request.initialDir));
    dialog.setAcceptMode(request.kind == DialogKind::Save ? QFileDialog::AcceptSave
                                                          : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.kind == DialogKind::Save ? QFileDialog::AnyFile
                                                        : QFileDialog::ExistingFile);
    // Overwriting is the component's own question.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    const QStringList filters = nameFilters(request.filter);
    dialog.setNameFilters(filters);
    if (request.filterIndex >= 1 && request.filterIndex <= filters.size())
        dialog.selectNameFilter(filters[request.filterIndex - 1]);
    if (!request.defaultExt.empty()) {
        QString ext = q(request.defaultExt);
        if (ext.startsWith(QLatin1Char('.'))) ext.remove(0, 1);
        dialog.setDefaultSuffix(ext);
    }
    if (!request.fileName.empty()) dialog.selectFile(q(request.fileName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    FileDialogResult result;
    result.fileName = dialog.selectedFiles().constFirst().toStdString();
    const qsizetype chosen = filters.indexOf(dialog.selectedNameFilter());
    result.filterIndex = chosen >= 0 ? static_cast<int>(chosen) + 1 : request.filterIndex;
    return result;
}

void QtPlatform::ProcessMessages() {
    ++pumpCount_;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (onPump_) onPump_();
}

void QtPlatform::RunProgress(std::uint64_t done, std::uint64_t total) {
    emit progressChanged(done, total);
}

std::string QtPlatform::ProgramDir() {
    if (!programDir_.empty()) return programDir_;
    return SystemPlatform::ProgramDir();
}

std::uint32_t QtPlatform::MillisecondsSinceMidnightUtc() {
    return clock_ ? clock_() : SystemPlatform::MillisecondsSinceMidnightUtc();
}

void QtPlatform::ShowError(const std::string& caption, const std::string& text) {
    if (scripted_) {
        boxes_.push_back({BoxKind::Error, caption, text});
        return;
    }
    QMessageBox box(QMessageBox::Critical, q(caption), displayText(text), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

void QtPlatform::clearRecords() {
    boxes_.clear();
    requests_.clear();
    pumpCount_ = 0;
}

}  // namespace tresolin::app
