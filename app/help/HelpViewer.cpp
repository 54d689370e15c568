#include "help/HelpViewer.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace tresolin::app {

ChmBrowser::ChmBrowser(const ChmFile* file, QWidget* parent) : QTextBrowser(parent), file_(file) {
    setOpenLinks(true);
    setOpenExternalLinks(false);
}

QVariant ChmBrowser::loadResource(int type, const QUrl& name) {
    if (file_ && file_->isOpen() && name.scheme() == QLatin1String("chm")) {
        if (const auto data = file_->read(name.path())) {
            if (type == QTextDocument::HtmlResource || type == QTextDocument::StyleSheetResource)
                return QString::fromUtf8(*data);
            return *data;
        }
    }
    return QTextBrowser::loadResource(type, name);
}

HelpViewer::HelpViewer(const std::string& helpFile)
    : QWidget(nullptr, Qt::Window), helpFile_(helpFile) {
    setObjectName(QStringLiteral("HelpViewer"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    file_ = std::make_unique<ChmFile>(helpFile);
    browser_ = new ChmBrowser(file_.get(), this);
    browser_->setObjectName(QStringLiteral("HelpBrowser"));

    back_ = new QToolButton(this);
    back_->setText(QStringLiteral("Zurück"));
    back_->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
    back_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    forward_ = new QToolButton(this);
    forward_->setText(QStringLiteral("Vorwärts"));
    forward_->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
    forward_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    back_->setEnabled(false);
    forward_->setEnabled(false);
    connect(back_, &QToolButton::clicked, browser_, &QTextBrowser::backward);
    connect(forward_, &QToolButton::clicked, browser_, &QTextBrowser::forward);
    connect(browser_, &QTextBrowser::backwardAvailable, back_, &QWidget::setEnabled);
    connect(browser_, &QTextBrowser::forwardAvailable, forward_, &QWidget::setEnabled);

    auto* bar = new QHBoxLayout;
    bar->addWidget(back_);
    bar->addWidget(forward_);
    bar->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(bar);
    layout->addWidget(browser_);

    const QString title = file_->title();
    setWindowTitle(title.isEmpty() ? QFileInfo(QString::fromStdString(helpFile)).fileName()
                                   : title);
    resize(640, 480);
}

void HelpViewer::showContext(int context) {
    if (!file_->isOpen()) {
        showMissing(QStringLiteral("Die Hilfe-Datei %1 kann nicht geöffnet werden.")
                        .arg(QString::fromStdString(helpFile_).toHtmlEscaped()));
        return;
    }
    const auto topic = file_->topicForContext(context);
    if (!topic) {
        showMissing(QStringLiteral("Zur Kontextnummer %1 gibt es in der Hilfe-Datei kein Thema.")
                        .arg(context));
        return;
    }
    QUrl url;
    url.setScheme(QStringLiteral("chm"));
    url.setPath(*topic);
    browser_->setSource(url);
}

QString HelpViewer::currentTopic() const {
    return browser_->source().path();
}

void HelpViewer::showMissing(const QString& what) {
    browser_->setHtml(QStringLiteral("<h3>Hilfe</h3><p>%1</p>").arg(what));
}

}  // namespace tresolin::app
