#include "media/Animate.h"

#include <QPainter>

namespace tresolin::app {

Animate::Animate(QWidget* parent) : QWidget(parent) {
    connect(&timer_, &QTimer::timeout, this, &Animate::step);
}

void Animate::SetResName(const QString& name) {
    if (name == resName_ && clip_) return;
    const bool wasActive = active_;
    SetActive(false);
    resName_ = name;
    clip_ = AviClip::load(QStringLiteral(":/clips/%1.avi").arg(name));
    frame_ = startFrame_ - 1;
    if (clip_) stopFrame_ = std::min(22, clip_->frameCount());
    update();
    if (wasActive) SetActive(true);
}

void Animate::SetActive(bool active) {
    if (active == active_) return;
    active_ = active && clip_.has_value();
    if (active_) {
        frame_ = startFrame_ - 1;
        timer_.start(std::max(1, clip_->microSecondsPerFrame() / 1000));
    } else {
        timer_.stop();
    }
    update();
}

void Animate::step() {
    frame_ = frame_ + 1 >= stopFrame_ ? startFrame_ - 1 : frame_ + 1;
    update();
}

void Animate::paintEvent(QPaintEvent*) {
    if (!clip_) return;
    QPainter painter(this);
    const QImage& image = clip_->frame(std::clamp(frame_, 0, clip_->frameCount() - 1));
    painter.drawImage(QPoint((width() - image.width()) / 2, (height() - image.height()) / 2),
                      image);
}

}  // namespace tresolin::app
