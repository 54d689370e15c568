#pragma once
// A tool button with the integer tag the window keeps part of its state in. It shows the
// keyboard focus with a frame that stands out on the tool bar's blue, which the style's own
// hint on a flat button does not.
//
// A button with a caption draws its picture and caption as one group in its middle, the
// picture on the left or on the right of the caption, and greys both when it is disabled: the
// style would grey only the picture, and would put a picture on the right at the far edge.

#include <QToolButton>

namespace tresolin::app {

class SpeedButton : public QToolButton {
    Q_OBJECT
    Q_PROPERTY(int Tag READ Tag WRITE SetTag)

public:
    // The caption's colour when the button is disabled.
    static const QColor kDisabledCaption;

    using QToolButton::QToolButton;
    int Tag() const { return tag_; }
    void SetTag(int tag) { tag_ = tag; }
    bool pictureOnTheRight() const { return pictureRight_; }
    void setPictureOnTheRight(bool right) {
        pictureRight_ = right;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int tag_ = 0;
    bool pictureRight_ = false;
};

}  // namespace tresolin::app
