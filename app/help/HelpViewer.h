#pragma once
// Our viewer for compiled help files: one window per help file that shows a topic and
// follows its links inside the file.

#include <QTextBrowser>
#include <QWidget>

#include <memory>

#include "help/ChmFile.h"

class QToolButton;

namespace tresolin::app {

class ChmBrowser : public QTextBrowser {
    Q_OBJECT
public:
    ChmBrowser(const ChmFile* file, QWidget* parent);
    QVariant loadResource(int type, const QUrl& name) override;

private:
    const ChmFile* file_;
};

class HelpViewer : public QWidget {
    Q_OBJECT
public:
    explicit HelpViewer(const std::string& helpFile);
    // Shows topic `context`; a page that says why when the file or the topic is missing.
    void showContext(int context);
    QString currentTopic() const;

private:
    void showMissing(const QString& what);

    std::string helpFile_;
    std::unique_ptr<ChmFile> file_;
    ChmBrowser* browser_ = nullptr;
    QToolButton* back_ = nullptr;
    QToolButton* forward_ = nullptr;
};

}  // namespace tresolin::app
