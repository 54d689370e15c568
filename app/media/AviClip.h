#pragma once
// An uncompressed AVI clip in memory: the frame size and rate from the main header and the
// stream headers, and the frames of the video stream ("00db" or "00dc" chunks of "movi").
// 24- and 32-bit rows, bottom-up (positive height) or top-down (negative height).

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>
#include <vector>

namespace tresolin::app {

class AviClip {
public:
    // nullopt with a reason in `error` when the data is no clip this reader can play.
    static std::optional<AviClip> parse(const QByteArray& data, QString* error = nullptr);
    static std::optional<AviClip> load(const QString& path, QString* error = nullptr);

    int width() const { return width_; }
    int height() const { return height_; }
    int frameCount() const { return static_cast<int>(frames_.size()); }
    int microSecondsPerFrame() const { return usPerFrame_; }
    const QImage& frame(int index) const { return frames_.at(static_cast<std::size_t>(index)); }

private:
    int width_ = 0;
    int height_ = 0;
    int usPerFrame_ = 0;
    std::vector<QImage> frames_;
};

}  // namespace tresolin::app
