#include "help/ChmHelpApi.h"

#include <QApplication>
#include <QDialog>
#include <QString>

#include <cstdlib>

#include "help/HelpViewer.h"

namespace tresolin::app {

ChmHelpApi::ChmHelpApi() {
    info_ = {true, kMajor, kMinor};
    if (const char* forced = std::getenv("TRESOLIN_HTMLHELP")) {
        const QString value = QString::fromLocal8Bit(forced);
        if (value == QLatin1String("absent")) {
            info_ = {false, 0, 0};
        } else {
            const QStringList parts = value.split(QLatin1Char('.'));
            info_.major = static_cast<std::uint16_t>(parts.value(0).toUInt());
            info_.minor = static_cast<std::uint16_t>(parts.value(1).toUInt());
        }
    }
}

ChmHelpApi::~ChmHelpApi() {
    for (auto& [file, viewer] : viewers_) delete viewer.data();
}

namespace {

// Makes `viewer` a window of `owner` (of its own for nullptr), in the same place once it has
// been shown somewhere, shown when `shown`.
void moveViewer(HelpViewer* viewer, QWidget* owner, bool shown) {
    const QRect place = viewer->geometry();
    const bool placed = viewer->property("placed").toBool();
    viewer->setParent(owner, Qt::Window);
    if (placed) viewer->setGeometry(place);
    if (shown) viewer->show();
}

}  // namespace

void ChmHelpApi::DisplayContext(const std::string& helpFile, int context) {
    QPointer<HelpViewer>& viewer = viewers_[helpFile];
    if (!viewer) viewer = new HelpViewer(helpFile);
    viewer->showContext(context);
    // A modal box (the about box) blocks every window but its own. While one is open the viewer
    // is a window of that box: it stays in front of it and takes input at once. When the box
    // closes, the viewer becomes a window of its own again, still open unless the user closed it.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && viewer->parentWidget() != modal) {
        moveViewer(viewer, modal, false);
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            HelpViewer* v = viewer;
            QObject::connect(
                dialog, &QDialog::finished, v, [v] { moveViewer(v, nullptr, !v->isHidden()); },
                Qt::SingleShotConnection);
        }
    }
    viewer->show();
    viewer->setProperty("placed", true);
    viewer->raise();
    viewer->activateWindow();
}

void ChmHelpApi::CloseAll() {
    for (auto& [file, viewer] : viewers_)
        if (viewer) viewer->close();
}

HelpViewer* ChmHelpApi::viewerFor(const std::string& helpFile) const {
    const auto it = viewers_.find(helpFile);
    return it == viewers_.end() ? nullptr : it->second.data();
}

}  // namespace tresolin::app
