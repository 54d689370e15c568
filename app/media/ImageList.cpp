#include "media/ImageList.h"

#include <QString>

static void initGeneratedResources() {
    Q_INIT_RESOURCE(generated);
}

namespace tresolin::app {

void InitResources() {
    static const bool done = [] {
        initGeneratedResources();
        return true;
    }();
    (void)done;
}

ImageList::ImageList() {
    InitResources();
    for (int i = 0; i < kCount; ++i)
        icons_.push_back(
            QIcon(QStringLiteral(":/pictures/menu%1.png").arg(i, 2, 10, QLatin1Char('0'))));
}

QIcon ProgramIcon() {
    InitResources();
    return QIcon(QStringLiteral(":/pictures/mainicon.png"));
}

}  // namespace tresolin::app
