#pragma once
// The animation control: plays frames StartFrame..StopFrame of an AVI clip from the program's
// resources, repeating without end, while Active.

#include <QString>
#include <QTimer>
#include <QWidget>

#include <optional>

#include "media/AviClip.h"

namespace tresolin::app {

class Animate : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool Active READ Active WRITE SetActive)
    Q_PROPERTY(QString ResName READ ResName WRITE SetResName)

public:
    explicit Animate(QWidget* parent = nullptr);

    bool Active() const { return active_; }
    void SetActive(bool active);
    // The clip's resource name, e.g. "MYCRYPTIONAVI"; loaded from ":/clips/<name>.avi".
    QString ResName() const { return resName_; }
    void SetResName(const QString& name);
    int StartFrame() const { return startFrame_; }
    int StopFrame() const { return stopFrame_; }
    // The frame on show, from 1.
    int CurrentFrame() const { return frame_ + 1; }
    bool hasClip() const { return clip_.has_value(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void step();

    bool active_ = false;
    QString resName_;
    std::optional<AviClip> clip_;
    int startFrame_ = 1;
    int stopFrame_ = 22;
    int frame_ = 0;
    QTimer timer_;
};

}  // namespace tresolin::app
