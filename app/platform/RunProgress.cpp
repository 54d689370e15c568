#include "platform/RunProgress.h"

#include <QPainter>

namespace tresolin::app {

RunProgress::RunProgress(QWidget* parent) : QWidget(parent) {}

void RunProgress::start(int fileCount) {
    fileCount_ = fileCount;
    fileIndex_ = 0;
    percent_ = 0;
    show();
    raise();
    repaint();
}

void RunProgress::nextFile() {
    ++fileIndex_;
    percent_ = 0;
    repaint();
}

void RunProgress::finish() {
    hide();
}

void RunProgress::setFileProgress(quint64 done, quint64 total) {
    const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
    if (percent == percent_) return;
    percent_ = percent;
    update();
}

QString RunProgress::text() const {
    return QStringLiteral("Datei %1 von %2 – %3 %").arg(fileIndex_).arg(fileCount_).arg(percent_);
}

void RunProgress::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    p.fillRect(r, Qt::white);
    // The batch in the lower strip, the current file above it.
    const int batchHeight = 4;
    const QRect fileBar(r.left(), r.top(), r.width() * percent_ / 100, r.height() - batchHeight);
    p.fillRect(fileBar, QColor(120, 170, 255));
    const int doneFiles = fileCount_ > 0 ? std::max(0, fileIndex_ - 1) : 0;
    const int batchWidth =
        fileCount_ > 0 ? (r.width() * (doneFiles * 100 + percent_)) / (fileCount_ * 100) : 0;
    p.fillRect(QRect(r.left(), r.bottom() - batchHeight + 1, batchWidth, batchHeight),
               QColor(0, 60, 160));
    p.setPen(Qt::black);
    p.drawRect(r);
    const auto [shown, shownFont] = fitted();
    p.setFont(shownFont);
    p.drawText(r.adjusted(0, 0, 0, -batchHeight), Qt::AlignCenter, shown);
}

QString RunProgress::shownText() const {
    return fitted().first;
}

QFont RunProgress::shownFont() const {
    return fitted().second;
}

std::pair<QString, QFont> RunProgress::fitted() const {
    QFont f = font();
    f.setBold(true);
    const int room = width() - 6;
    const int largest = f.pixelSize() > 0 ? f.pixelSize() : QFontInfo(f).pixelSize();
    const QString shortText =
        QStringLiteral("%1/%2 – %3 %").arg(fileIndex_).arg(fileCount_).arg(percent_);
    for (const QString& candidate : {text(), shortText}) {
        for (int pixels = largest; pixels >= 9; --pixels) {
            f.setPixelSize(pixels);
            if (QFontMetrics(f).horizontalAdvance(candidate) <= room) return {candidate, f};
        }
    }
    return {shortText, f};
}

}  // namespace tresolin::app
