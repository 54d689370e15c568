#pragma once
// Shown over the file list's heading while a batch run is in progress: which file of the
// batch is being processed and how far that file has got. Runs of large files take a while;
// this is how a person sees that something is happening.

#include <QFont>
#include <QWidget>

#include <utility>

namespace tresolin::app {

class RunProgress : public QWidget {
    Q_OBJECT

public:
    explicit RunProgress(QWidget* parent = nullptr);

    void start(int fileCount);
    void nextFile();
    void finish();
    int fileIndex() const { return fileIndex_; }
    int fileCount() const { return fileCount_; }
    int percent() const { return percent_; }
    QString text() const;
    // What the strip shows, and in which font: the whole text where it fits, else in a
    // smaller font, else the short form "2973/20000 – 10 %"; never cut.
    QString shownText() const;
    QFont shownFont() const;

public slots:
    void setFileProgress(quint64 done, quint64 total);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The text and font that fit the strip's width.
    std::pair<QString, QFont> fitted() const;

    int fileIndex_ = 0;
    int fileCount_ = 0;
    int percent_ = 0;
};

}  // namespace tresolin::app
