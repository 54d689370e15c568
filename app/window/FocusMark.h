#pragma once
// A frame drawn around the control that has the keyboard focus, in black inside white, so it
// shows on the window's blue and on white controls alike, from the start and not only after the
// first Tab. It lies over the other controls and lets every click through.

#include <QPointer>
#include <QWidget>

namespace tresolin::app {

class FocusMark : public QWidget {
    Q_OBJECT

public:
    // Marks the focused controls that are descendants of `area`, drawn on `area`.
    explicit FocusMark(QWidget* area);

    // The control the frame is around; null when none of the area's controls has the focus.
    QWidget* target() const { return target_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow(QWidget* focused);
    void place();

    QWidget* area_;
    QPointer<QWidget> target_;
};

}  // namespace tresolin::app
