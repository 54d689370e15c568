#include "window/Main.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QToolBar>

#include <filesystem>
#include <utility>

#include "browser/DirectoryListBox.h"
#include "browser/DriveComboBox.h"
#include "browser/FileListBox.h"
#include "browser/FilterComboBox.h"
#include "media/Animate.h"
#include "platform/QtPlatform.h"
#include "platform/RunProgress.h"
#include "tresolin/os/Utf8Path.h"
#include "window/FocusMark.h"
#include "window/Info.h"
#include "window/SpeedButton.h"
#include "window/Version.h"

namespace tresolin::app {

const QString TForm1::kFilter = QStringLiteral(
    "Alle Dateien      (*.*)|*.*|Textdateien      (*.txt,*.doc)|*.txt;*.doc|Programmdatei "
    "(*.exe,*.com,*.sys)|*.exe;*.com;*.sys;*.bat;*.dll|Grafiken           (*.bmp,*.jpg usw. .. "
    ")|*.bmp;*jpg;*.tif;*.pcx|Tresolin         (*.cpr)|*.cpr");

namespace {

const QColor kFormColour(0, 99, 247);

// The toolkit's own dialogs speak like the window, German dates and file types included,
// whatever the locale; and the program keeps nothing between runs, so the file dialog's
// history of folders (where keys were loaded and saved) is not written to the user's
// configuration: its settings go to a place that holds no file.
void KeepToolkitGermanAndForgetful() {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
#ifndef Q_OS_WIN
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
#endif
}
// Windows' border and caption around the client area, for the outer size the resize rule
// speaks of when no window manager frame is known.
const QSize kNominalFrame(8, 28);
constexpr int kClientWidth = 482;
constexpr int kClientHeight = 350;

QFont pixelFont(const QString& family, int pixels, bool bold = false) {
    QFont f(family);
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

void fillWith(QWidget* widget, const QColor& colour) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, colour);
    pal.setColor(QPalette::Button, colour);
    widget->setPalette(pal);
    widget->setAutoFillBackground(true);
}

// The help file beside the program (a build tree or a portable copy), else where an
// installation keeps its data: <prefix>/share/tresolin/ for a program in <prefix>/bin/. Found
// in neither place, the path beside the program is the one the message names.
// The paths are UTF-8; a narrow std::filesystem path would be read in the ANSI code page on
// Windows and miss a folder whose name it cannot hold.
std::string FindHelpFile(const std::string& programDir) {
    const std::string beside = programDir + "Tresolin.chm";
    const std::filesystem::path installed =
        os::PathFromUtf8(programDir + "../share/tresolin/Tresolin.chm").lexically_normal();
    std::error_code ec;
    if (std::filesystem::exists(os::PathFromUtf8(beside), ec) ||
        !std::filesystem::exists(installed, ec)) {
        return beside;
    }
    return os::Utf8FromPath(installed);
}

}  // namespace

TForm1::TForm1(const StorageKeyBytes& storageKey, QtPlatform& platform, HtmlHelpApi& help,
               QWidget* parent)
    : QMainWindow(parent), platform_(platform), help_(help) {
    InitResources();
    KeepToolkitGermanAndForgetful();
    setObjectName(QStringLiteral("Form1"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Verschlüsseln und Entschlüsseln von Dateien"));
    setWindowIcon(ProgramIcon());
    setProperty("HelpContext", 2);
    setFont(pixelFont(QStringLiteral("MS Sans Serif"), 11));

    buildControls();
    buildMenu();
    // Fixed in the size hints, so a window manager offers neither a border drag nor maximise.
    setFixedSize(kClientWidth, MainMenu1->sizeHint().height() + kClientHeight);

    baseCryption1_ = std::make_unique<TBaseCryption>(nullptr, storageKey, platform_);
    baseCryption1_->SetName("BaseCryption1");
    baseCryption1_->SetCryptkey(false);
    baseCryption1_->SetExtendedkey(false);
    baseCryption1_->SetFileoption(TFunction::MANUAL);
    baseCryption1_->SetKeyGenerate(false);
    for (int t = 1; t <= 8; ++t) baseCryption1_->KeyOption().SetPos(t, 0);
    baseCryption1_->SetKeyVersion(TKeyVersion::Ver100_110);
    baseCryption1_->SetSetkeypos(TKeyGenerate::NONE);
    baseCryption1_->SetTypeOfSource(TSourceType::FileSource);
    baseCryption1_->SetTypeOfDestination(TDestinationType::FileDestination);
    baseCryption1_->Loaded();

    // The browser starts in the process's current folder.
    DriveComboBox1->setVolumes(MountedVolumes());
    FilterComboBox1->setFilter(kFilter);
    FileListBox1->setFileEdit(Edit1);
    FileListBox1->setMask(FilterComboBox1->mask());
    const QString start = QDir::currentPath();
    DriveComboBox1->followDirectory(start);
    DirectoryListBox1->setRoot(DriveComboBox1->drive());
    DirectoryListBox1->setDirectory(start);
    FileListBox1->setDirectory(DirectoryListBox1->directory());

    connectHandlers();
    Timer1->start();
    // Files dropped anywhere on the window open in the browser; the name field takes none.
    setAcceptDrops(true);
    Edit1->setAcceptDrops(false);

    FormCreate();
    qApp->installEventFilter(this);
}

TForm1::~TForm1() {
    qApp->removeEventFilter(this);
    helpHook_.reset();
}

void TForm1::buildControls() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    client->resize(kClientWidth, kClientHeight);
    fillWith(client, kFormColour);
    setCentralWidget(client);

    QPalette whiteBold = client->palette();
    whiteBold.setColor(QPalette::WindowText, Qt::white);

    // Group boxes first: the browser controls lie on top of them.
    GroupBox2 = new QGroupBox(QStringLiteral(" Ausgewählte Datei "), client);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setGeometry(16, 44, 450, 53);
    GroupBox1 = new QGroupBox(QStringLiteral(" Laufwerk,Verzeichnis- und Dateistruktur "), client);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(16, 104, 449, 233);
    for (QGroupBox* box : {GroupBox1, GroupBox2}) {
        fillWith(box, kFormColour);
        box->setPalette(whiteBold);
        QFont f = font();
        f.setBold(true);
        box->setFont(f);
        // The style's frame is a shade of the background, which on this blue all but vanishes.
        box->setStyleSheet(
            QStringLiteral("QGroupBox { border: 1px solid rgb(255, 255, 255); margin-top: 6px;"
                           " background: rgb(0, 99, 247); }"
                           "QGroupBox::title { subcontrol-origin: margin; left: 8px;"
                           " padding: 0px; color: rgb(255, 255, 255); }"));
    }

    Animate1 = new Animate(GroupBox2);
    Animate1->setObjectName(QStringLiteral("Animate1"));
    Animate1->setGeometry(404, 11, 36, 36);

    Panel1 = new QLabel(QStringLiteral("Dateiname"), GroupBox1);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(212, 16, 225, 25);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setAlignment(Qt::AlignCenter);
    // Bold like its group's caption; named here, as the group's style sheet does not pass the
    // group's font on.
    QFont panelFont = font();
    panelFont.setBold(true);
    Panel1->setFont(panelFont);
    fillWith(Panel1, kFormColour);

    ToolBar1 = new QToolBar(client);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setGeometry(0, 0, kClientWidth, 41);
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setIconSize(QSize(24, 24));
    fillWith(ToolBar1, kFormColour);
    ToolBar1->setStyleSheet(
        QStringLiteral("QToolBar { border: none; background: rgb(0,99,247); }"));

    auto makeButton = [&](const char* name, const QString& hint, const char* picture, int width,
                          const QString& caption) {
        auto* b = new SpeedButton(ToolBar1);
        b->setObjectName(QLatin1String(name));
        b->setToolTip(hint);
        b->setIcon(QIcon(QStringLiteral(":/pictures/%1.png").arg(QLatin1String(picture))));
        b->setIconSize(QSize(24, 24));
        b->setFixedSize(width, 36);
        b->setAutoRaise(true);
        if (!caption.isEmpty()) {
            b->setText(caption);
            b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            QPalette pal = b->palette();
            pal.setColor(QPalette::ButtonText, Qt::black);
            b->setPalette(pal);
            b->setFont(pixelFont(QStringLiteral("MS Sans Serif"), 12, true));
        } else {
            b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        }
        return b;
    };
    SpeedButton1 = makeButton("SpeedButton1", QStringLiteral("Eine Datei verschlüsseln"), "encrypt",
                              160, QStringLiteral("Verschlüsseln"));
    SpeedButton2 = makeButton("SpeedButton2", QStringLiteral("Eine Datei entschlüsseln"), "decrypt",
                              160, QStringLiteral("Entschlüsseln"));
    // Its picture sits on the right of the caption.
    SpeedButton2->setPictureOnTheRight(true);
    SpeedButton3 =
        makeButton("SpeedButton3", QStringLiteral("Laden vom Tresolin"), "loadkey", 40, {});
    SpeedButton4 =
        makeButton("SpeedButton4", QStringLiteral("Speichern von Tresolin"), "savekey", 40, {});
    SpeedButton_Exit =
        makeButton("SpeedButton_Exit", QStringLiteral("Programm beenden"), "exit", 40, {});
    // Fixed places: an 8-pixel gap before SpeedButton1, SpeedButton2, SpeedButton3 and the exit
    // button.
    SpeedButton1->move(8, 2);
    SpeedButton2->move(176, 2);
    SpeedButton3->move(344, 2);
    SpeedButton4->move(384, 2);
    SpeedButton_Exit->move(432, 2);
    SpeedButton1->setEnabled(false);
    SpeedButton2->setEnabled(false);

    Edit1 = new QLineEdit(QStringLiteral("*.*"), client);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(24, 59, 385, 26);
    Edit1->setFont(pixelFont(QStringLiteral("Arial"), 15, true));
    SetEdit1TextColour(Qt::black);
    Edit1->setEnabled(false);

    DriveComboBox1 = new DriveComboBox(client);
    DriveComboBox1->setObjectName(QStringLiteral("DriveComboBox1"));
    DriveComboBox1->setGeometry(24, 120, 197, 23);
    DriveComboBox1->setToolTip(QStringLiteral("Aktuelles Laufwerk"));
    DriveComboBox1->setFont(pixelFont(QStringLiteral("Arial"), 15));

    DirectoryListBox1 = new DirectoryListBox(client);
    DirectoryListBox1->setObjectName(QStringLiteral("DirectoryListBox1"));
    DirectoryListBox1->setGeometry(24, 152, 197, 145);
    DirectoryListBox1->setToolTip(QStringLiteral("Laufwerk und Verzeichnisse"));
    DirectoryListBox1->setFont(pixelFont(QStringLiteral("Arial"), 13));

    FileListBox1 = new FileListBox(client);
    FileListBox1->setObjectName(QStringLiteral("FileListBox1"));
    FileListBox1->setGeometry(225, 152, 231, 145);
    FileListBox1->setToolTip(QStringLiteral("Datei auswählen"));
    FileListBox1->setFont(pixelFont(QStringLiteral("Arial"), 13));

    for (QListWidget* list :
         {static_cast<QListWidget*>(DirectoryListBox1), static_cast<QListWidget*>(FileListBox1)}) {
        // The focused list gets a dark frame and its current row a dotted one, so a keyboard
        // user sees where the keys go.
        list->setStyleSheet(
            QStringLiteral("QListWidget::item { height: 16px; }"
                           "QListWidget:focus { border: 2px solid rgb(0, 0, 0); }"
                           "QListWidget::item:focus { border: 1px dotted rgb(0, 0, 0); }"
                           "QListWidget::item:selected { background: palette(highlight);"
                           " color: palette(highlighted-text); }"));
    }

    FilterComboBox1 = new FilterComboBox(client);
    FilterComboBox1->setObjectName(QStringLiteral("FilterComboBox1"));
    FilterComboBox1->setGeometry(24, 304, 433, 21);
    FilterComboBox1->setToolTip(QStringLiteral("Dateifilter aktivieren"));

    // During a run the progress and the cancel button take the heading's place.
    constexpr int kCancelWidth = 72;
    RunProgress1 = new RunProgress(GroupBox1);
    RunProgress1->setObjectName(QStringLiteral("RunProgress1"));
    RunProgress1->setGeometry(Panel1->geometry().adjusted(0, 0, -kCancelWidth - 2, 0));
    RunProgress1->hide();
    CancelButton1 = new QPushButton(QStringLiteral("Abbrechen"), GroupBox1);
    CancelButton1->setObjectName(QStringLiteral("CancelButton1"));
    CancelButton1->setToolTip(QStringLiteral("Vorgang abbrechen"));
    CancelButton1->setFont(font());
    CancelButton1->setPalette(QApplication::palette());
    CancelButton1->setGeometry(Panel1->geometry().right() + 1 - kCancelWidth, Panel1->y(),
                               kCancelWidth, Panel1->height());
    CancelButton1->setAutoDefault(false);
    CancelButton1->hide();

    setTabOrder(DriveComboBox1, DirectoryListBox1);
    setTabOrder(DirectoryListBox1, FileListBox1);
    setTabOrder(FileListBox1, FilterComboBox1);
    setTabOrder(FilterComboBox1, Edit1);

    FocusMark1 = new FocusMark(client);
    NameControlsForScreenReaders();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(3800);
}

void TForm1::NameControlsForScreenReaders() {
    // A picture is no name, and a heading beside a field is not tied to it: every control gets
    // the name a screen reader says, and its hint as the description.
    const auto name = [](QWidget* w, const QString& accessibleName) {
        w->setAccessibleName(accessibleName);
        if (!w->toolTip().isEmpty()) w->setAccessibleDescription(w->toolTip());
    };
    name(SpeedButton1, SpeedButton1->text());
    name(SpeedButton2, SpeedButton2->text());
    for (SpeedButton* b : {SpeedButton3, SpeedButton4, SpeedButton_Exit}) name(b, b->toolTip());
    name(Edit1, GroupBox2->title().trimmed());
    name(DriveComboBox1, QStringLiteral("Laufwerk"));
    name(DirectoryListBox1, QStringLiteral("Verzeichnisse"));
    name(FileListBox1, Panel1->text());
    name(FilterComboBox1, QStringLiteral("Dateifilter"));
    name(Animate1, QStringLiteral("Animation"));
    name(RunProgress1, QStringLiteral("Fortschritt"));
    name(CancelButton1, CancelButton1->text());
    name(ToolBar1, QStringLiteral("Werkzeugleiste"));
    // The tool bar's own button for what does not fit; hidden while everything does.
    for (QToolButton* more : ToolBar1->findChildren<QToolButton*>(
             QStringLiteral("qt_toolbar_ext_button"), Qt::FindDirectChildrenOnly))
        name(more, QStringLiteral("Weitere Schaltflächen"));
    // Screen readers on Linux take a field's name from the label tied to it, a combo box's
    // name being its text: each field gets one, unseen beside it, with its heading.
    for (QWidget* field : std::initializer_list<QWidget*>{Edit1, DriveComboBox1, FilterComboBox1}) {
        auto* heading = new QLabel(field->accessibleName(), field->parentWidget());
        heading->setObjectName(field->objectName() + QStringLiteral("Heading"));
        heading->setBuddy(field);
        heading->hide();
    }
    DescribeFileState(0, QString());
}

void TForm1::DescribeFileState(int code, const QString& path) {
    // What the name's colour tells, as text.
    QString state;
    if (path.isEmpty())
        state = QStringLiteral("Keine Datei ausgewählt");
    else if (code == 0)
        state = QStringLiteral("Nicht verschlüsselt");
    else if (code == 1 || code == 3)
        state = QStringLiteral("Verschlüsselt");
    else
        state = QStringLiteral("Verschlüsselt, erweitert");
    Edit1->setAccessibleDescription(state);
}

void TForm1::SetEdit1TextColour(const QColor& colour) {
    QPalette pal = Edit1->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Base, Qt::white);
        pal.setColor(group, QPalette::Text, colour);
        // The selected name keeps the colour that tells the file's state; like a classic edit
        // field, the selection shows only while the field has the focus.
        pal.setColor(group, QPalette::Highlight,
                     group == QPalette::Active ? QColor(200, 220, 255) : QColor(Qt::white));
        pal.setColor(group, QPalette::HighlightedText, colour);
    }
    Edit1->setPalette(pal);
}

void TForm1::SetImageIndex(QAction* action, int index) {
    action->setProperty("ImageIndex", index);
    action->setIcon(index >= 0 ? ImageList1.icon(index) : QIcon());
}

int TForm1::ImageIndex(const QAction* action) const {
    const QVariant v = action->property("ImageIndex");
    return v.isValid() ? v.toInt() : -1;
}

void TForm1::buildMenu() {
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    MainMenu1->setAccessibleName(QStringLiteral("Menüleiste"));
    MainMenu1->setPalette(QApplication::palette());
    MainMenu1->setAutoFillBackground(true);
    setMenuBar(MainMenu1);

    auto menu = [&](const char* name, const QString& caption) {
        QMenu* m = MainMenu1->addMenu(caption);
        m->setObjectName(QLatin1String(name));
        m->menuAction()->setObjectName(QLatin1String(name));
        m->setPalette(QApplication::palette());
        m->setToolTipsVisible(false);
        return m;
    };
    auto command = [&](QMenu* m, const char* name, const QString& caption, int helpContext,
                       int picture, bool checkable = false) {
        QAction* a = m->addAction(caption);
        a->setObjectName(QLatin1String(name));
        a->setProperty("HelpContext", helpContext);
        a->setCheckable(checkable);
        if (picture >= 0) SetImageIndex(a, picture);
        a->setIconVisibleInMenu(true);
        return a;
    };
    auto separator = [&](QMenu* m, const char* name) {
        QAction* a = m->addSeparator();
        a->setObjectName(QLatin1String(name));
        return a;
    };

    Datei1 = menu("Datei1", QStringLiteral("&Datei"));
    VerschlsselnvonDatei1 = command(Datei1, "VerschlsselnvonDatei1",
                                    QStringLiteral("&Verschlüsseln von Datei"), 251, 5);
    EntschlsselnvonDatei1 = command(Datei1, "EntschlsselnvonDatei1",
                                    QStringLiteral("&Entschlüsseln von Datei"), 252, 7);
    N1 = separator(Datei1, "N1");
    Beenden1 = command(Datei1, "Beenden1", QStringLiteral("Beenden"), 0, 8);

    Schlssel1 = menu("Schlssel1", QStringLiteral("S&chlüssel"));
    LadenvonSchlssel1 =
        command(Schlssel1, "LadenvonSchlssel1", QStringLiteral("&Laden von Tresolin"), 233, 0);
    SpeichernvonSchlssel1 = command(Schlssel1, "SpeichernvonSchlssel1",
                                    QStringLiteral("&Speichern von Tresolin"), 235, 2);
    NeuerSchlssel1 =
        command(Schlssel1, "NeuerSchlssel1", QStringLiteral("&Neuen Tresolin erzeugen"), 231, 14);

    Option1 = menu("Option1", QStringLiteral("&Option"));
    SchlsselverschlsselnaufSpeichermedium1 =
        command(Option1, "SchlsselverschlsselnaufSpeichermedium1",
                QStringLiteral("Tresolin verschlüsseln &auf Speichermedium"), 241, -1, true);
    ErweitertenSchlsseleinsetzen1 =
        command(Option1, "ErweitertenSchlsseleinsetzen1",
                QStringLiteral("&Erweiterten Tresolin einsetzen"), 242, -1, true);
    SchlsselpositionperZufallfestlegen1 =
        command(Option1, "SchlsselpositionperZufallfestlegen1",
                QStringLiteral("Schlüsselposition per Zufall festlegen"), 243, -1, true);
    N2 = separator(Option1, "N2");
    KompatibelmitVerion1001101 =
        command(Option1, "KompatibelmitVerion1001101",
                QStringLiteral("Kompatibel mit Verion 1.00-1.10"), 244, -1, true);
    NeusteVersion1 =
        command(Option1, "NeusteVersion1", QStringLiteral("Neuste Version"), 0, -1, true);

    Info1 = menu("Info1", QStringLiteral("Info"));
    Hilfe1 = command(Info1, "Hilfe1", QStringLiteral("Hilfe"), 2, 10);
    Info2 = command(Info1, "Info2", QStringLiteral("Info"), 26, 12);

    VerschlsselnvonDatei1->setEnabled(false);
    EntschlsselnvonDatei1->setEnabled(false);
    NeusteVersion1->setEnabled(false);
}

void TForm1::connectHandlers() {
    // Check marks are the handlers' business, not the toolkit's.
    for (QAction* a :
         {SchlsselverschlsselnaufSpeichermedium1, ErweitertenSchlsseleinsetzen1,
          SchlsselpositionperZufallfestlegen1, KompatibelmitVerion1001101, NeusteVersion1}) {
        connect(a, &QAction::triggered, a, [a](bool checked) { a->setChecked(!checked); });
    }
    connect(Beenden1, &QAction::triggered, this, &TForm1::Beenden1Click);
    connect(SpeedButton_Exit, &QToolButton::clicked, this, &TForm1::SpeedButton_ExitClick);
    connect(Hilfe1, &QAction::triggered, this, &TForm1::Hilfe1Click);
    connect(Info2, &QAction::triggered, this, &TForm1::Info2Click);

    connect(SpeedButton1, &QToolButton::clicked, this, &TForm1::SpeedButton1Click);
    connect(SpeedButton2, &QToolButton::clicked, this, &TForm1::SpeedButton2Click);
    connect(VerschlsselnvonDatei1, &QAction::triggered, this, &TForm1::VerschlsselnvonDatei1Click);
    connect(EntschlsselnvonDatei1, &QAction::triggered, this, &TForm1::EntschlsselnvonDatei1Click);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(CancelButton1, &QPushButton::clicked, this, &TForm1::CancelRunClick);

    connect(Edit1, &QLineEdit::textChanged, this, &TForm1::Edit1Change);
    connect(FileListBox1, &FileListBox::clicked, this, &TForm1::FileListBox1Click);
    connect(FileListBox1, &FileListBox::changed, this, &TForm1::FileListBox1Change);
    connect(LadenvonSchlssel1, &QAction::triggered, this, &TForm1::LadenvonSchlssel1Click);
    connect(SpeedButton3, &QToolButton::clicked, this, &TForm1::SpeedButton3Click);
    connect(SpeichernvonSchlssel1, &QAction::triggered, this, &TForm1::SpeichernvonSchlssel1Click);
    connect(SpeedButton4, &QToolButton::clicked, this, &TForm1::SpeedButton4Click);
    connect(NeuerSchlssel1, &QAction::triggered, this, &TForm1::NeuerSchlssel1Click);
    connect(SchlsselverschlsselnaufSpeichermedium1, &QAction::triggered, this,
            &TForm1::SchlsselverschlsselnaufSpeichermedium1Click);
    connect(ErweitertenSchlsseleinsetzen1, &QAction::triggered, this,
            &TForm1::ErweitertenSchlsseleinsetzen1Click);
    connect(SchlsselpositionperZufallfestlegen1, &QAction::triggered, this,
            &TForm1::SchlsselpositionperZufallfestlegen1Click);
    connect(KompatibelmitVerion1001101, &QAction::triggered, this,
            &TForm1::KompatibelmitVerion1001101Click);
    connect(NeusteVersion1, &QAction::triggered, this, &TForm1::NeusteVersion1Click);

    // The browser's links.
    connect(DriveComboBox1, &DriveComboBox::driveChosen, this,
            [this](const QString& drive, const QString& folder) {
                DirectoryListBox1->setRoot(drive);
                DirectoryListBox1->setDirectory(QDir(folder).exists() ? folder : drive);
            });
    connect(DirectoryListBox1, &DirectoryListBox::directoryChanged, this,
            [this](const QString& folder) {
                DriveComboBox1->followDirectory(folder);
                FileListBox1->setDirectory(folder);
            });
    connect(FilterComboBox1, &FilterComboBox::maskChanged, FileListBox1, &FileListBox::setMask);
}

void TForm1::FormCreate() {
    TBaseCryption& c = *baseCryption1_;
    c.SetCryptkey(true);
    SchlsselverschlsselnaufSpeichermedium1->setChecked(true);
    c.SetExtendedkey(true);
    ErweitertenSchlsseleinsetzen1->setChecked(true);
    SchlsselpositionperZufallfestlegen1->setChecked(true);
    SpeedButton_Exit->SetTag(0);
    VerschlsselnvonDatei1->setEnabled(false);
    SetImageIndex(VerschlsselnvonDatei1, 5);
    EntschlsselnvonDatei1->setEnabled(false);
    SetImageIndex(EntschlsselnvonDatei1, 7);
    c.SetKeyVersion(TKeyVersion::Ver100_110);
    KompatibelmitVerion1001101->setChecked(true);
    NeusteVersion1->setChecked(false);
    if (!Animate1->Active()) Animate1->SetResName(QStringLiteral("MYCRYPTIONAVI"));
    helpFile_ = FindHelpFile(platform_.ProgramDir());
    helpHook_.reset();
    std::error_code ec;
    if (!std::filesystem::exists(os::PathFromUtf8(helpFile_), ec))
        platform_.ShowMessage(kApplicationTitle, "Hilfe-Datei nicht gefunden\r" + helpFile_);
    if (!HtmlHelpIsRecentEnough(help_.Info()))
        platform_.ShowMessage(kApplicationTitle,
                              "Diese Anwendung erfordert die Installation der MS HTML Help 1.2 "
                              "oder höher");
    helpHook_ = std::make_unique<THookHelpSystem>(helpFile_, std::string(), THelpMode::hmHHDirect,
                                                  help_, platform_, kApplicationTitle);
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (SpeedButton_Exit->Tag() != 0) {
        // Closing during a run is cancelling it first: on Yes the window closes once the run
        // has stopped.
        event->ignore();
        if (CancelRunClick()) closeAfterRun_ = true;
        return;
    }
    if (!ConfirmKeyBeforeClose()) {
        event->ignore();
        return;
    }
    CloseAllHelpWindows(help_);
    helpHook_.reset();
    if (aboutBox_) aboutBox_->hide();
    event->accept();
}

bool TForm1::FormCanResize(int newWidth, int newHeight) {
    return newWidth == 458 && newHeight == 390;
}

QSize TForm1::outerSize(const QSize& clientSize) const {
    const QSize frame = frameGeometry().size() - geometry().size();
    return clientSize + (frame.isEmpty() || frame == QSize(0, 0) ? kNominalFrame : frame);
}

bool TForm1::RequestOuterSize(int newWidth, int newHeight) {
    if (!FormCanResize(newWidth, newHeight)) return false;
    const QSize client = QSize(newWidth, newHeight) - (outerSize(QSize(0, 0)));
    acceptedSize_ = client;
    setFixedSize(client);
    return true;
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // A window manager that ignores the size hints may still change the size: the rule decides.
    if (restoringSize_ || !acceptedSize_.isValid()) return;
    if (event->size() == acceptedSize_) return;
    const QSize outer = outerSize(event->size());
    if (FormCanResize(outer.width(), outer.height())) {
        acceptedSize_ = event->size();
        setFixedSize(acceptedSize_);
        return;
    }
    // Refused: back to the size the window had.
    restoringSize_ = true;
    resize(acceptedSize_);
    restoringSize_ = false;
}

void TForm1::CentreOnScreen() {
    if (QScreen* s = screen()) {
        const QRect area = s->availableGeometry();
        const QSize outer = outerSize(size());
        // move() places the frame's top-left corner.
        move(area.x() + (area.width() - outer.width()) / 2,
             area.y() + (area.height() - outer.height()) / 2);
    }
}

void TForm1::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    // Fullscreen and maximise are size changes the rule refuses: back to the normal window,
    // after the window manager's own handling of the request.
    if (windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized)) {
        QTimer::singleShot(0, this, [this] {
            setWindowState(windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized));
        });
    }
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (centred_) return;
    centred_ = true;
    // The first control of the keyboard order has the focus, and its mark, from the start.
    DriveComboBox1->setFocus(Qt::OtherFocusReason);
    acceptedSize_ = size();
    CentreOnScreen();
    // The frame is known only once the window manager has put it around the window, which
    // need not move the window; then it is centred again with its real frame, once.
    CentreWithFrameLater(40);
}

void TForm1::CentreWithFrameLater(int attemptsLeft) {
    // A window manager may put its frame around the window in steps (border first, title bar
    // later): centred again on every change of the frame's size in the first second. A move
    // by the user leaves the frame's size alone and is kept.
    QTimer::singleShot(25, this, [this, attemptsLeft] {
        const QSize frame = frameGeometry().size() - geometry().size();
        if (frame != centredFrame_ && frame != QSize(0, 0)) {
            centredFrame_ = frame;
            CentreOnScreen();
        }
        if (attemptsLeft > 1) CentreWithFrameLater(attemptsLeft - 1);
    });
}

void TForm1::OpenFiles(const QStringList& given) {
    if (given.isEmpty() || SpeedButton_Exit->Tag() != 0) return;
    // Every name against the current folder as it is now: opening the folder below makes it
    // the current folder, and a relative name read after that would name another file. A key
    // file opened from a file manager is meant to be loaded, not encrypted.
    QStringList paths;
    QString keyFile;
    for (const QString& path : given) {
        const QFileInfo file(QFileInfo(path).absoluteFilePath());
        if (file.isFile() &&
            file.suffix().compare(QLatin1String("cpr"), Qt::CaseInsensitive) == 0) {
            if (keyFile.isEmpty()) keyFile = file.absoluteFilePath();
        } else {
            paths << file.absoluteFilePath();
        }
    }
    if (!keyFile.isEmpty()) LoadKeyFile(keyFile);
    if (paths.isEmpty()) return;
    const QFileInfo first(paths.first());
    if (!first.exists()) return;
    const QString folder =
        QDir::cleanPath(first.isDir() ? first.absoluteFilePath() : first.absolutePath());
    DriveComboBox1->followDirectory(folder);
    DirectoryListBox1->setRoot(DriveComboBox1->drive());
    DirectoryListBox1->setDirectory(folder);
    if (first.isDir()) return;
    QStringList names;
    for (const QString& path : paths) {
        const QFileInfo file(path);
        if (file.isFile() && QDir::cleanPath(file.absolutePath()) == folder)
            names << file.fileName();
    }
    // A file the filter hides is shown with all files.
    if (!FileListBox1->selectAsUser(names) && FilterComboBox1->currentIndex() != 0) {
        FilterComboBox1->setCurrentIndex(0);
        FileListBox1->selectAsUser(names);
    }
}

void TForm1::LoadKeyFile(const QString& path) {
    // The load command as the user gives it, its open dialog answered with this file.
    platform_.presetNextOpenDialog(path.toStdString());
    LadenvonSchlssel1Click();
    platform_.presetNextOpenDialog(std::nullopt);
}

void TForm1::RefreshShowingErrorOnce(QObject* sender) {
    const QString file = FileListBox1->fileName();
    try {
        Setcryptioncode(sender);
        probeErrorFile_.clear();
    } catch (const std::exception& error) {
        // The same unreadable file on every tick or text change is one error, not many boxes.
        if (!file.isEmpty() && file == probeErrorFile_) return;
        probeErrorFile_ = file;
        ShowEscapedError(error);
    }
}

namespace {
QStringList localFiles(const QMimeData* data) {
    QStringList paths;
    if (!data) return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    return paths;
}
}  // namespace

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (SpeedButton_Exit->Tag() == 0 && !localFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
    const QStringList paths = localFiles(event->mimeData());
    if (paths.isEmpty() || SpeedButton_Exit->Tag() != 0) return;
    event->acceptProposedAction();
    OpenFiles(paths);
}

void TForm1::Beenden1Click() {
    close();
}

void TForm1::SpeedButton_ExitClick() {
    close();
}

void TForm1::Hilfe1Click() {
    ApplicationHelp::HelpContext(2);
}

void TForm1::Info2Click() {
    if (aboutBox_) aboutBox_->exec();
}

bool TForm1::MenuKey(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress) altAlone_ = false;
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target || key->isAutoRepeat()) return false;
    QMenu* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    const bool ours = target->window() == this || (open && open == target);
    if (!ours || QApplication::activeModalWidget()) return false;
    const bool f10 = key->key() == Qt::Key_F10 && key->modifiers() == Qt::NoModifier;
    const bool alt = key->key() == Qt::Key_Alt;
    if (type == QEvent::KeyPress) {
        altAlone_ = alt && (key->modifiers() & ~Qt::AltModifier) == Qt::NoModifier;
        if (!f10) return false;
    } else if (!alt || !std::exchange(altAlone_, false)) {
        return false;
    }
    // As a desktop user expects: the first menu opens with its title highlighted; pressed
    // again, the menu closes.
    if (open) {
        open->close();
        MainMenu1->setActiveAction(nullptr);
    } else {
        MainMenu1->setActiveAction(Datei1->menuAction());
    }
    return true;
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (MenuKey(watched, event)) return true;
    if (event->type() != QEvent::KeyPress) return QMainWindow::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // Escape in the window during a run asks to cancel it; in a box it is the box's.
    if (key->key() == Qt::Key_Escape && SpeedButton_Exit->Tag() != 0) {
        auto* target = qobject_cast<QWidget*>(watched);
        if (target && target->window() == this) {
            if (!key->isAutoRepeat()) CancelRunClick();
            return true;
        }
    }
    if (key->key() != Qt::Key_F1 || key->isAutoRepeat())
        return QMainWindow::eventFilter(watched, event);
    // The highlighted menu command's number, else the active window's.
    int context = 0;
    QMenu* menu = qobject_cast<QMenu*>(watched);
    if (!menu) menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu && menu->activeAction())
        context = menu->activeAction()->property("HelpContext").toInt();
    if (context == 0) {
        QWidget* window = QApplication::activeModalWidget();
        if (!window) window = QApplication::activeWindow();
        if (window && window->property("HelpContext").isValid())
            context = window->property("HelpContext").toInt();
        else
            context = property("HelpContext").toInt();
    }
    if (menu) menu->close();
    ApplicationHelp::HelpContext(context);
    return true;
}

void TForm1::RepaintNow(QWidget* widget) {
    widget->repaint();
}

void TForm1::ShowEscapedError(const std::exception& error) {
    const std::string text = error.what();
    QTimer::singleShot(0, this, [this, text] { platform_.ShowError(kApplicationTitle, text); });
}

}  // namespace tresolin::app
