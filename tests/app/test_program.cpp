// The program as started from a terminal: --help and --version answer without a window, and
// without a display the message speaks the user's language and names what a user can do.

#include <QProcess>
#include <QtTest>

// Runs the built program as a child process, once per table row, and checks its exit status,
// standard output and standard error. A row gives the arguments, the LANG value, whether DISPLAY
// is set, and what is expected; the test function turns that into a controlled environment.
// Expected texts are compared as beginnings, so a row may quote just the first words of a long
// answer, while an empty expectation demands that the stream stays empty.
class ProgramTest : public QObject {
    Q_OBJECT

private slots:
    void answersWithoutAWindow_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<bool>("display");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("--help, English")
            << QStringList{"--help"} << "C" << false << 0 << "Usage: tresolin [FILE...]"
            << "";
        QTest::newRow("-h, German")
            << QStringList{"-h"} << "de_DE.UTF-8" << false << 0 << "Aufruf: tresolin [DATEI...]"
            << "";
        // The option still counts after a file name. DISPLAY is set here but leads nowhere, so an
        // attempt to open a window before answering would not end with status 0.
        QTest::newRow("--version with a file")
            << QStringList{"a.txt", "--version"} << "C" << true << 0 << "tresolin 1.0.12.20"
            << "";
        QTest::newRow("-V") << QStringList{"-V"} << "de_DE.UTF-8" << true << 0
                            << "tresolin 1.0.12.20"
                            << "";
        QTest::newRow("no display, English")
            << QStringList{} << "C" << false << 1 << ""
            << "tresolin: no graphical display found (neither DISPLAY nor WAYLAND_DISPLAY is "
               "set). Start Tresolin in a desktop session, or use tresolin-cli in a terminal "
               "(see tresolin-cli --help).";
        QTest::newRow("no display, German")
            << QStringList{"x.txt"} << "de_DE.UTF-8" << false << 1 << ""
            << "tresolin: Keine grafische Anzeige gefunden (weder DISPLAY noch WAYLAND_DISPLAY "
               "ist gesetzt). Bitte Tresolin in einer Desktop-Sitzung starten, oder im Terminal "
               "tresolin-cli verwenden (siehe tresolin-cli --help).";
        // After "--" a name is a file, however it looks.
        QTest::newRow("-- --help is a file")
            << QStringList{"--", "--help"} << "C" << false << 1 << ""
            << "tresolin: no graphical display found";
    }
    void answersWithoutAWindow() {
        QFETCH(QStringList, args);
        QFETCH(QString, lang);
        QFETCH(bool, display);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Values inherited from the machine running the tests would decide the result: LC_ALL and
        // LC_MESSAGES take precedence over LANG, and QT_QPA_PLATFORM could choose a platform
        // without a display.
        for (const char* name :
             {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LC_ALL", "LC_MESSAGES", "LANGUAGE"})
            env.remove(QLatin1String(name));
        env.insert("LANG", lang);
        // A display that is not there: the options must not need one.
        if (display) env.insert("DISPLAY", ":99999");
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(TRESOLIN_PROGRAM), args);
        // A program that stays in its event loop instead of answering fails here after 20 seconds.
        QVERIFY(program.waitForFinished(20000));
        // Checked before the exit code, which has no meaning after a crash.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), status);
        const QString stdOut = QString::fromUtf8(program.readAllStandardOutput());
        const QString stdErr = QString::fromUtf8(program.readAllStandardError());
        if (out.isEmpty())
            QCOMPARE(stdOut, QString());
        else
            QVERIFY2(stdOut.startsWith(out), qPrintable(stdOut));
        if (err.isEmpty())
            QCOMPARE(stdErr, QString());
        else
            QVERIFY2(stdErr.startsWith(err), qPrintable(stdErr));
    }
};

// Creates no GUI application, so the test itself also runs without a display.
QTEST_GUILESS_MAIN(ProgramTest)
#include "test_program.moc"
