#include "platform/QtPlatform.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <exception>
#include <thread>
#include <utility>

#include "platform/FileDialog.h"
#include "platform/KeyFolder.h"
#include "platform/QuestionTexts.h"
#include "tresolin/RescueKeys.h"

namespace tresolin::app {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

// Walks the text in label and pattern pairs; a last label without a pattern is dropped. "Tresolin
// (*.cpr)|*.cpr;*.bak" gives "Tresolin (*.cpr *.bak)". The order is kept, because
// ExecuteFileDialog translates the 1-based filterIndex into a position in this list.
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

// The thread this object lives on counts as the window's thread, so it has to be created there.
QtPlatform::QtPlatform(QObject* parent) : QObject(parent) {}

QString QtPlatform::displayText(const std::string& text) {
    // CR LF, LF CR (the component's line end) and a lone CR each make one line break.
    QString s = q(text);
    // The pairs must go before the lone CR, or LF CR would become two breaks. Two line ends in a
    // row work too: LF CR LF CR turns into LF LF CR here and into LF LF in the next step.
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

bool QtPlatform::onWindowThread() const {
    return QThread::currentThread() == thread();
}

void QtPlatform::onWindowThread(const std::function<void()>& work) {
    // A blocking queued call to one's own thread would deadlock, so work runs directly there. From
    // another thread the caller sleeps until it is done, which keeps the locals that the callers'
    // lambdas capture by reference alive. The window's thread must be handling events meanwhile.
    if (onWindowThread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(this, work, Qt::BlockingQueuedConnection);
}

void QtPlatform::ShowMessage(const std::string& caption, const std::string& text) {
    if (!onWindowThread()) return onWindowThread([&] { ShowMessage(caption, text); });
    if (scripted_) {
        boxes_.push_back({BoxKind::Message, caption, text});
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, q(caption), displayText(text), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

Answer QtPlatform::AskYesNo(const std::string& caption, const std::string& text) {
    return AskYesNoAbout(caption, text, {});
}

Answer QtPlatform::AskYesNoAbout(const std::string& caption, const std::string& given,
                                 const BoxAbout& about) {
    if (!onWindowThread()) {
        Answer answer = Answer::Closed;
        onWindowThread([&] { answer = AskYesNoAbout(caption, given, about); });
        return answer;
    }
    // Every Yes/No question's Ja gives something up (a key file, a file decrypted with a key
    // that may be wrong): Enter, Escape and the close box all answer Nein.
    const std::string text = QuestionText(about, given);
    Answer answer = Answer::No;
    if (scripted_) {
        boxes_.push_back({BoxKind::Question, caption, text});
        if (!answers_.empty()) {
            answer = answers_.front();
            answers_.pop_front();
        }
    } else {
        QMessageBox box(QMessageBox::Warning, q(caption), displayText(text),
                        QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        answer = box.exec() == QMessageBox::Yes ? Answer::Yes : Answer::No;
    }
    return answer;
}

// Unlike AskYesNo, this does not switch threads, so it must be called on the window's thread. It
// also leaves the interaction counts alone, and an empty queue means Closed here, not No.
Answer QtPlatform::AskYesNoCancel(const std::string& caption, const std::string& text) {
    if (scripted_) {
        boxes_.push_back({BoxKind::QuestionWithCancel, caption, text});
        if (answers_.empty()) return Answer::Closed;
        const Answer a = answers_.front();
        answers_.pop_front();
        return a;
    }
    QMessageBox box(QMessageBox::Warning, q(caption), displayText(text),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                    QApplication::activeWindow());
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
        case QMessageBox::Yes:
            return Answer::Yes;
        case QMessageBox::No:
            return Answer::No;
        default:
            return Answer::Closed;
    }
}

void QtPlatform::setNextFileName(std::optional<std::string> fileName, int filterIndex) {
    if (fileName)
        fileAnswers_.push_back(FileDialogResult{*fileName, filterIndex});
    else
        fileAnswers_.push_back(std::nullopt);
}

std::optional<FileDialogResult> QtPlatform::ExecuteFileDialog(const FileDialogRequest& given) {
    if (!onWindowThread()) {
        std::optional<FileDialogResult> result;
        onWindowThread([&] { result = ExecuteFileDialog(given); });
        return result;
    }
    FileDialogRequest request = given;
    if (nextDialogTitle_) {
        request.title = *nextDialogTitle_;
        nextDialogTitle_.reset();
    }
    if (presetOpen_ && request.kind == DialogKind::Open) {
        FileDialogResult preset{*presetOpen_, request.filterIndex};
        presetOpen_.reset();
        lastResult_ = preset;
        if (scripted_) requests_.push_back(request);
        return preset;
    }
    if (scripted_) {
        requests_.push_back(request);
        if (fileAnswers_.empty()) return std::nullopt;
        auto answer = fileAnswers_.front();
        fileAnswers_.pop_front();
        if (answer) lastResult_ = answer;
        return answer;
    }
    const QString folder =
        KeyDialogFolder(q(request.initialDir), q(ProgramDir()),
                        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    FileDialog dialog(QApplication::activeWindow(), q(request.title), folder);
    dialog.setAcceptMode(request.kind == DialogKind::Save ? QFileDialog::AcceptSave
                                                          : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.kind == DialogKind::Save ? QFileDialog::AnyFile
                                                        : QFileDialog::ExistingFile);
    // The component asks before it replaces a file that holds anything but the key it writes:
    // the toolkit's own question, or the system's, would be one more on top of it. On Windows
    // the system's dialog (Quick Access, network, OneDrive, search) where the program asks
    // for it.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
#ifdef Q_OS_WIN
    dialog.setOption(QFileDialog::DontUseNativeDialog, !systemFileDialogs_);
#endif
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
    // The rescue copies of keys are one click away when a key file is loaded.
    const QString rescueFolder = QString::fromStdString(rescue::RescueFolder());
    if (request.kind == DialogKind::Open && request.filter.find("*.cpr") != std::string::npos &&
        !rescueFolder.isEmpty() && QFileInfo(rescueFolder).isDir())
        dialog.setSidebarUrls(dialog.sidebarUrls() << QUrl::fromLocalFile(rescueFolder));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    FileDialogResult result;
    // The system's spelling: the name reaches the component's boxes and the records.
    result.fileName = QDir::toNativeSeparators(dialog.selectedFiles().constFirst()).toStdString();
    const qsizetype chosen = filters.indexOf(dialog.selectedNameFilter());
    result.filterIndex = chosen >= 0 ? static_cast<int>(chosen) + 1 : request.filterIndex;
    lastResult_ = result;
    return result;
}

void QtPlatform::pumpHooks() {
    ++pumpCount_;
    if (onPump_) onPump_();
}

void QtPlatform::ProcessMessages() {
    if (onWindowThread()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        pumpHooks();
    } else {
        // The mutex is held from setting the flag until wait releases it. pumpForWorker needs it
        // to clear the flag, so it cannot do so before the worker is waiting, and no wake-up is
        // lost. The predicate also covers spurious wake-ups.
        std::unique_lock lock(pumpMutex_);
        pumpPending_ = true;
        QMetaObject::invokeMethod(this, &QtPlatform::pumpForWorker, Qt::QueuedConnection);
        pumpDone_.wait(lock, [this] { return !pumpPending_; });
    }
    // After the block just written and the events that came meanwhile (the cancel click among
    // them): the component unwinds from here and discards its unfinished new file.
    if (cancelRequested_) throw RunCancelled();
}

void QtPlatform::pumpForWorker() {
    // A box the user opened (the about box) holds the run until it is closed, as a handler
    // that has not returned would.
    if (QApplication::activeModalWidget()) {
        // The pending flag stays set, so the worker keeps waiting while this tries again every 20
        // ms. Returning in between lets the window's thread serve the open box.
        QTimer::singleShot(20, this, &QtPlatform::pumpForWorker);
        return;
    }
    // The hook runs before the worker is released, so a cancel requested in it already takes
    // effect in this pump.
    pumpHooks();
    {
        std::lock_guard lock(pumpMutex_);
        pumpPending_ = false;
    }
    // Notified after the mutex is released, so the woken worker can take it at once. A single flag
    // and a single wake-up suffice for one worker.
    pumpDone_.notify_one();
}

void QtPlatform::RunOffTheWindow(const std::function<void()>& call) {
    std::exception_ptr escaped;
    // Exists before the worker, which posts its quit to it. Being queued, the quit also works if
    // the call finishes before exec() has started; a direct quit would then be lost.
    QEventLoop loop;
    std::thread worker([&] {
        // An exception that leaves a thread's function ends the program, so it is stored here and
        // thrown again on the calling thread. The join comes before the read, which makes the
        // access to it orderly.
        try {
            call();
        } catch (...) {
            escaped = std::current_exception();
        }
        // Queued behind the run's last progress report and pump, so the window has seen them
        // when it goes on.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    if (escaped) std::rethrow_exception(escaped);
}

void QtPlatform::RunProgress(std::uint64_t done, std::uint64_t total) {
    // Emitted on the run's own thread. With Qt's default connection a receiver on the window's
    // thread gets it as a queued call, so the run does not wait here.
    emit progressChanged(done, total);
}

std::string QtPlatform::ProgramDir() {
    if (!programDir_.empty()) return programDir_;
    return SystemPlatform::ProgramDir();
}

std::uint32_t QtPlatform::MillisecondsSinceMidnightUtc() {
    // Only a replaced clock is called on the window's thread; the system's time is read directly
    // on the caller's.
    if (!clock_) return SystemPlatform::MillisecondsSinceMidnightUtc();
    std::uint32_t ms = 0;
    onWindowThread([&] { ms = clock_(); });
    return ms;
}

// Recorded like the other boxes but not counted in interactions_.
void QtPlatform::ShowError(const std::string& caption, const std::string& text) {
    if (!onWindowThread()) return onWindowThread([&] { ShowError(caption, text); });
    if (scripted_) {
        boxes_.push_back({BoxKind::Error, caption, text});
        return;
    }
    QMessageBox box(QMessageBox::Critical, q(caption), displayText(text), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

void QtPlatform::clearRecords() {
    // Queued answers, a pending title or preset and the interaction counts are kept; only what was
    // recorded goes.
    boxes_.clear();
    requests_.clear();
    pumpCount_ = 0;
}

}  // namespace tresolin::app
