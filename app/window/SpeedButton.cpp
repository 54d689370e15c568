#include "window/SpeedButton.h"

#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>

#include <algorithm>

namespace tresolin::app {

const QColor SpeedButton::kDisabledCaption(150, 160, 180);

void SpeedButton::paintEvent(QPaintEvent* event) {
    if (text().isEmpty()) {
        QToolButton::paintEvent(event);
    } else {
        QStylePainter p(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        // The style draws the button's face only; picture and caption follow.
        option.text.clear();
        option.icon = QIcon();
        p.drawComplexControl(QStyle::CC_ToolButton, option);

        constexpr int kGap = 4;
        const QSize picture = iconSize();
        const QFontMetrics metrics(font());
        const int captionWidth = metrics.horizontalAdvance(text());
        const int groupWidth = picture.width() + kGap + captionWidth;
        int x = std::max(0, (width() - groupWidth) / 2);
        const QRect pictureRect(pictureRight_ ? x + captionWidth + kGap : x,
                                (height() - picture.height()) / 2, picture.width(),
                                picture.height());
        const QRect captionRect(pictureRight_ ? x : x + picture.width() + kGap, 0, captionWidth,
                                height());
        p.drawPixmap(pictureRect.topLeft(),
                     icon().pixmap(picture, isEnabled() ? QIcon::Normal : QIcon::Disabled));
        p.setFont(font());
        p.setPen(isEnabled() ? palette().color(QPalette::Active, QPalette::ButtonText)
                             : kDisabledCaption);
        p.drawText(captionRect, Qt::AlignCenter | Qt::TextSingleLine, text());
    }
    // Like the system's own focus rectangle: once the keyboard has moved the focus.
    if (!hasFocus() || !window()->testAttribute(Qt::WA_KeyboardFocusChange)) return;
    // Black inside white: one of them stands out on any background.
    QPainter p(this);
    p.setPen(QPen(Qt::white, 1));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.setPen(QPen(Qt::black, 1));
    p.drawRect(rect().adjusted(1, 1, -2, -2));
}

}  // namespace tresolin::app
