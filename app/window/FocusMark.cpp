#include "window/FocusMark.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

namespace tresolin::app {

namespace {
constexpr int kMargin = 2;
}

FocusMark::FocusMark(QWidget* area) : QWidget(area), area_(area) {
    setObjectName(QStringLiteral("FocusMark1"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { follow(now); });
}

void FocusMark::follow(QWidget* focused) {
    // A box of its own (a question, the about box) leaves the mark where it was.
    if (focused && focused->window() != area_->window()) return;
    if (target_) target_->removeEventFilter(this);
    target_ = focused && area_->isAncestorOf(focused) ? focused : nullptr;
    // A list's frame is the widget, not its viewport.
    if (target_ && target_->parentWidget() && !target_->isWindow() &&
        target_->parentWidget()->focusProxy() == target_)
        target_ = target_->parentWidget();
    if (!target_) {
        hide();
        return;
    }
    target_->installEventFilter(this);
    place();
}

void FocusMark::place() {
    if (!target_ || !target_->isVisible()) {
        hide();
        return;
    }
    const QRect r(target_->mapTo(area_, QPoint(0, 0)), target_->size());
    setGeometry(r.adjusted(-kMargin, -kMargin, kMargin, kMargin));
    show();
    raise();
    update();
}

bool FocusMark::eventFilter(QObject* watched, QEvent* event) {
    if (watched == target_) {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
                place();
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FocusMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    // White outside, black inside: one of them stands out on any background.
    p.setPen(QPen(Qt::white, 1));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.setPen(QPen(Qt::black, 1));
    p.drawRect(r.adjusted(1, 1, -2, -2));
}

}  // namespace tresolin::app
