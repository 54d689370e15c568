// How long the window goes without painting while it encrypts and decrypts one large file.
// The window is the real TForm1 with a scripted platform; every paint of one of its widgets is
// timed from the click on the run button until the run has returned.
//
//   window_paint_gap [FOLDER] [MEGABYTES]    (defaults: /var/tmp, 2048)
//
// FOLDER should be on the disk the user's files are on (not a tmpfs): the final sync of a
// large file is what used to stop the window. The files are removed afterwards.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "browser/FileListBox.h"
#include "help/HtmlHelp.h"
#include "media/Animate.h"
#include "platform/QtPlatform.h"
#include "window/Main.h"
#include "window/SpeedButton.h"

namespace {

using namespace tresolin;
using namespace tresolin::app;

class NoHelp : public HtmlHelpApi {
public:
    HtmlHelpInfo Info() const override { return {true, 5, 0}; }
    void DisplayContext(const std::string&, int) override {}
    void CloseAll() override {}
};

// Paint times of the window's widgets, and of the animation alone.
class PaintClock : public QObject {
public:
    PaintClock(QWidget* window, QWidget* animation) : window_(window), animation_(animation) {
        clock_.start();
    }
    void reset() {
        all_.clear();
        animation_times_.clear();
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (w->window() == window_) {
                const qint64 now = clock_.nsecsElapsed();
                all_.push_back(now);
                if (w == animation_) animation_times_.push_back(now);
            }
        }
        return false;
    }
    // Largest gap in ms between two paints, including the run's start and end.
    static double largestGap(std::vector<qint64> times, qint64 start, qint64 end) {
        times.insert(times.begin(), start);
        times.push_back(end);
        qint64 gap = 0;
        for (std::size_t i = 1; i < times.size(); ++i) gap = std::max(gap, times[i] - times[i - 1]);
        return static_cast<double>(gap) / 1e6;
    }
    qint64 now() const { return clock_.nsecsElapsed(); }

    std::vector<qint64> all_;
    std::vector<qint64> animation_times_;

private:
    QWidget* window_;
    QWidget* animation_;
    QElapsedTimer clock_;
};

bool writeFile(const QString& path, qint64 megabytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    std::vector<char> block(1 << 20);
    std::mt19937 random(7);
    for (char& c : block) c = static_cast<char>(random());
    for (qint64 i = 0; i < megabytes; ++i) {
        block[static_cast<std::size_t>(i) % block.size()] ^= 0x5A;  // no two megabytes alike
        if (f.write(block.data(), static_cast<qint64>(block.size())) !=
            static_cast<qint64>(block.size()))
            return false;
    }
    return f.flush();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/var/tmp");
    const qint64 megabytes = argc > 2 ? QString::fromLocal8Bit(argv[2]).toLongLong() : 2048;
    QTemporaryDir work(base + QStringLiteral("/tresolin-paint-gap-XXXXXX"));
    if (!work.isValid() || megabytes <= 0) {
        std::fprintf(stderr, "window_paint_gap: cannot use %s\n", qPrintable(base));
        return 2;
    }
    const QString name = QStringLiteral("large.bin");
    std::printf("writing %lld MiB to %s\n", megabytes, qPrintable(work.filePath(name)));
    if (!writeFile(work.filePath(name), megabytes)) {
        std::fprintf(stderr, "window_paint_gap: cannot write the file\n");
        return 2;
    }

    NoHelp help;
    QtPlatform platform;
    platform.setScripted(true);
    platform.setProgramDir(work.path().toStdString() + "/");
    StorageKeyBytes storageKey{};
    TForm1 form(storageKey, platform, help);
    form.show();
    form.Timer1->stop();
    // A key in a file, so the window has nothing to ask; then the commands are offered.
    platform.setNextFileName(work.filePath(QStringLiteral("key")).toStdString());
    form.SpeichernvonSchlssel1->trigger();
    platform.setNextFileName(std::nullopt);
    form.LadenvonSchlssel1->trigger();
    platform.clearRecords();  // the start-up messages (no help file here)

    PaintClock paints(&form, form.Animate1);
    application.installEventFilter(&paints);
    int failures = 0;
    for (const bool encrypt : {true, false}) {
        form.OpenFiles({work.filePath(name)});
        QApplication::processEvents();
        paints.reset();
        const qint64 start = paints.now();
        (encrypt ? form.SpeedButton1 : form.SpeedButton2)->click();
        const qint64 end = paints.now();
        const double all = PaintClock::largestGap(paints.all_, start, end);
        const double animation = PaintClock::largestGap(paints.animation_times_, start, end);
        std::printf(
            "%s: %.2f s, %zu paints, largest gap %.0f ms (animation alone %.0f ms), "
            "file now %lld bytes\n",
            encrypt ? "encrypt" : "decrypt", static_cast<double>(end - start) / 1e9,
            paints.all_.size(), all, animation,
            static_cast<long long>(QFileInfo(work.filePath(name)).size()));
        for (const auto& box : platform.boxes()) std::printf("  box: %s\n", box.text.c_str());
        failures += platform.boxes().empty() ? 0 : 1;
        platform.clearRecords();
        form.Timer1Timer();
    }
    return failures == 0 ? 0 : 1;
}
