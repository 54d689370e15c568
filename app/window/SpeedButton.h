#pragma once
// A tool button with the integer tag the window keeps part of its state in.

#include <QToolButton>

namespace tresolin::app {

class SpeedButton : public QToolButton {
    Q_OBJECT
    Q_PROPERTY(int Tag READ Tag WRITE SetTag)

public:
    using QToolButton::QToolButton;
    int Tag() const { return tag_; }
    void SetTag(int tag) { tag_ = tag; }

private:
    int tag_ = 0;
};

}  // namespace tresolin::app
