#pragma once
// A tool button with the integer tag the window keeps part of its state in. It shows the
// keyboard focus with a frame that stands out on the tool bar's blue, which the style's own
// hint on a flat button does not.

#include <QPainter>
#include <QToolButton>

namespace tresolin::app {

class SpeedButton : public QToolButton {
    Q_OBJECT
    Q_PROPERTY(int Tag READ Tag WRITE SetTag)

public:
    using QToolButton::QToolButton;
    int Tag() const { return tag_; }
    void SetTag(int tag) { tag_ = tag; }

protected:
    void paintEvent(QPaintEvent* event) override {
        QToolButton::paintEvent(event);
        // Like the system's own focus rectangle: once the keyboard has moved the focus.
        if (!hasFocus() || !window()->testAttribute(Qt::WA_KeyboardFocusChange)) return;
        // Black inside white: one of them stands out on any background.
        QPainter p(this);
        p.setPen(QPen(Qt::white, 1));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        p.setPen(QPen(Qt::black, 1));
        p.drawRect(rect().adjusted(1, 1, -2, -2));
    }

private:
    int tag_ = 0;
};

}  // namespace tresolin::app
