#pragma once
// The menu pictures by index (16 x 16), and the other pictures of the program by role.

#include <QIcon>
#include <QVector>

namespace tresolin::app {

// Loads the pictures compiled into the program (once per process).
void InitResources();

class ImageList {
public:
    static constexpr int kCount = 15;
    ImageList();
    int Count() const { return static_cast<int>(icons_.size()); }
    QIcon icon(int index) const { return icons_.value(index); }

private:
    QVector<QIcon> icons_;
};

QIcon ProgramIcon();

}  // namespace tresolin::app
