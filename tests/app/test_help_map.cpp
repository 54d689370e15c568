// Every help number of the window and its about box opens a page that Tresolin.chm holds, by
// the name the file's context map gives: Windows' HTML Help looks the page up by exactly that
// name.

#include <QAction>
#include <QtTest>

#include <set>

#include "AppTestSupport.h"
#include "ChmMap.h"

using namespace tresolin::app;
using namespace tresolin::app::testing;

class HelpMapTest : public QObject {
    Q_OBJECT

private slots:
    void everyHelpNumberOpensAStoredPage() {
        WindowFixture f;
        std::set<int> numbers;
        QList<QObject*> objects = f.form->findChildren<QObject*>();
        objects << f.form.get() << f.about.get() << f.about->findChildren<QObject*>();
        for (QObject* object : objects) {
            const QVariant context = object->property("HelpContext");
            if (context.isValid() && context.toInt() != 0) numbers.insert(context.toInt());
        }
        // The window, the about box and the menu commands with topics of their own.
        QVERIFY2(numbers.size() >= 5, qPrintable(QString::number(numbers.size())));

        const tresolin::chmmap::ItsfFile chm(TRESOLIN_TEST_CHM);
        const auto map = tresolin::chmmap::ReadContextMap(chm);
        QVERIFY2(map, "the context map is not readable as written for the help file");
        for (const int number : numbers) {
            const auto page = map->find(static_cast<std::uint32_t>(number));
            QVERIFY2(page != map->end(), qPrintable(QStringLiteral("%1 not mapped").arg(number)));
            QVERIFY2(chm.Find("/" + page->second) != nullptr,
                     qPrintable(QStringLiteral("%1 opens %2, which the file does not hold")
                                    .arg(number)
                                    .arg(QString::fromStdString(page->second))));
        }
    }
};

QTEST_MAIN(HelpMapTest)
#include "test_help_map.moc"
