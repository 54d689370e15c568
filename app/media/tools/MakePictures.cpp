// Draws the program's pictures as PNG files: the program icon (32 x 32), the tool button
// pictures (24 x 24), the 15 menu pictures of ImageList1 (16 x 16, by index), and the small
// pictures of the file and folder lists. Usage: MakePictures <output folder>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <functional>

namespace {

using Draw = std::function<void(QPainter&)>;

// The drawing functions share these colours. Each drawing sets its own pen and brush before it
// paints, so several can be layered in one picture without resetting the painter in between.
const QColor kGold(250, 200, 30);
const QColor kGoldDark(140, 95, 0);
const QColor kSteel(170, 175, 190);
const QColor kSteelDark(80, 85, 100);
const QColor kBlue(0, 99, 247);
const QColor kRed(210, 30, 30);
const QColor kGreen(20, 150, 40);
const QColor kFolder(240, 200, 80);
const QColor kFolderDark(170, 120, 20);

// All drawing is on a 16-unit grid, scaled to the picture's size.
void lock(QPainter& p, bool open, const QColor& body) {
    p.setPen(QPen(kSteelDark, 1.6));
    p.setBrush(Qt::NoBrush);
    QPainterPath shackle;
    // An open shackle sits 3 units higher. It is painted before the body, whose top edge at 7.5
    // then covers the foot of the left leg at 8.
    const double lift = open ? 3.0 : 0.0;
    shackle.moveTo(5, 8);
    shackle.lineTo(5, 5 - lift);
    // Qt counts angles counter-clockwise from three o'clock, so starting at 180 and sweeping by
    // -180 runs from the left leg over the top to the right. Closed, that is from (5, 5) to (11,
    // 5).
    shackle.arcTo(5, 2 - lift, 6, 6, 180, -180);
    // Closed, the right leg runs down into the body. Open, this point is where the arc already
    // ended, (11, 2), so no right leg appears and the shackle hangs on its left one.
    shackle.lineTo(11, open ? 5 - lift : 8);
    p.drawPath(shackle);
    // The outline and the key hole are derived from the body colour (brightness divided by 1.7 and
    // by 2.2), so they suit whatever colour the caller passes.
    p.setPen(QPen(body.darker(170), 1));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(3, 7.5, 10, 7.5), 1.2, 1.2);
    p.setPen(Qt::NoPen);
    p.setBrush(body.darker(220));
    p.drawEllipse(QPointF(8, 10.5), 1.2, 1.2);
    p.drawRect(QRectF(7.5, 10.5, 1, 2.5));
}

// Translating before scaling puts a point at offset + scale * point: with 1, 2, 0.85 the ring's
// centre (4.5, 8) lands at (4.825, 8.8). The save and restore keep this transform from whatever is
// drawn afterwards, such as the star of the new key picture.
void key(QPainter& p, const QColor& colour, double dx = 0, double dy = 0, double scale = 1) {
    p.save();
    p.translate(dx, dy);
    p.scale(scale, scale);
    p.setPen(QPen(colour.darker(180), 1));
    p.setBrush(colour);
    p.drawEllipse(QPointF(4.5, 8), 3, 3);
    p.drawRect(QRectF(7, 7, 8, 2));
    p.drawRect(QRectF(12, 9, 1.5, 2.5));
    p.drawRect(QRectF(14, 9, 1.5, 2));
    // The hole in the ring is painted white, not cut out, so a picture beneath the key does not
    // show through it.
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(4, 8), 1, 1);
    p.restore();
}

void folder(QPainter& p, bool open) {
    p.setPen(QPen(kFolderDark, 1));
    // The back with its tab comes first, in a slightly darker shade. The front is painted over its
    // lower part and leaves the tab and a strip at the top visible.
    p.setBrush(kFolder.darker(110));
    QPainterPath back;
    back.moveTo(1, 3.5);
    back.lineTo(6, 3.5);
    back.lineTo(7.5, 5);
    back.lineTo(14.5, 5);
    back.lineTo(14.5, 13.5);
    back.lineTo(1, 13.5);
    back.closeSubpath();
    p.drawPath(back);
    p.setBrush(kFolder);
    // The open front has its top edge shifted 2 units to the right of its bottom edge, which makes
    // it lean forward; the closed one is an upright rectangle.
    if (open) {
        QPainterPath front;
        front.moveTo(3, 7);
        front.lineTo(15.5, 7);
        front.lineTo(13.5, 13.5);
        front.lineTo(1, 13.5);
        front.closeSubpath();
        p.drawPath(front);
    } else {
        p.drawRect(QRectF(1, 6.5, 13.5, 7));
    }
}

void disk(QPainter& p) {
    p.setPen(QPen(QColor(20, 30, 90), 1));
    p.setBrush(QColor(40, 70, 170));
    p.drawRect(QRectF(1.5, 1.5, 13, 13));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(4, 1.5, 8, 5));
    p.setBrush(kSteel);
    p.drawRect(QRectF(4, 9.5, 8, 5));
}

void exitDoor(QPainter& p) {
    p.setPen(QPen(QColor(90, 50, 20), 1));
    p.setBrush(QColor(170, 110, 50));
    p.drawRect(QRectF(2.5, 1.5, 8, 13));
    p.setPen(QPen(kRed, 2));
    p.drawLine(QPointF(7, 8), QPointF(14.5, 8));
    // Both strokes of the arrow head end at the tip of the shaft, (14.5, 8).
    p.drawLine(QPointF(12, 5.5), QPointF(14.5, 8));
    p.drawLine(QPointF(12, 10.5), QPointF(14.5, 8));
}

void badge(QPainter& p, const QColor& colour) {
    p.setPen(QPen(colour.darker(160), 1));
    p.setBrush(colour);
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
}

void question(QPainter& p) {
    badge(p, kBlue);
    p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    QPainterPath hook;
    hook.moveTo(5.5, 6.5);
    // The arc starts at the left of a circle around (8, 6.3) and sweeps 230 degrees clockwise over
    // the top, ending near (9.6, 8.2). The line after it leads back to the middle, above the dot.
    hook.arcTo(5.5, 3.8, 5, 5, 180, -230);
    hook.lineTo(8, 9.8);
    p.drawPath(hook);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(8, 12.2), 1.1, 1.1);
}

void info(QPainter& p) {
    badge(p, kGreen);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(8, 4.8), 1.2, 1.2);
    p.drawRect(QRectF(7, 7, 2, 5.5));
}

void star(QPainter& p) {
    QPainterPath s;
    // Ten points, 36 degrees apart, alternate between the outer radius 3.5 and the inner 1.5. The
    // angle starts at -90 degrees, which is upwards because y grows downwards, so the first tip is
    // at (12, 0.5).
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 ? 1.5 : 3.5;
        const double a = M_PI / 5 * i - M_PI / 2;
        const QPointF pt(12 + r * std::cos(a), 4 + r * std::sin(a));
        i ? s.lineTo(pt) : s.moveTo(pt);
    }
    s.closeSubpath();
    p.setPen(QPen(kGoldDark, 0.6));
    p.setBrush(QColor(255, 240, 60));
    p.drawPath(s);
}

void document(QPainter& p) {
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.setBrush(Qt::white);
    QPainterPath page;
    page.moveTo(3.5, 1.5);
    page.lineTo(10, 1.5);
    page.lineTo(13, 4.5);
    page.lineTo(13, 14.5);
    page.lineTo(3.5, 14.5);
    page.closeSubpath();
    p.drawPath(page);
    p.setPen(QPen(QColor(150, 150, 150), 0.8));
    // Four text lines, at y 6.5, 8.5, 10.5 and 12.5; the next would be at 14.5, on the page's
    // lower edge.
    for (double y = 6.5; y < 14; y += 2) p.drawLine(QPointF(5.5, y), QPointF(11, y));
}

void program(QPainter& p) {
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.setBrush(QColor(230, 230, 230));
    p.drawRect(QRectF(1.5, 2.5, 13, 11));
    p.setBrush(kBlue);
    p.drawRect(QRectF(1.5, 2.5, 13, 2.5));
}

// Paints on a transparent square and optionally turns the result into the look of an unavailable
// command. The inner block ends the painter before the pixels are changed directly and the image
// is returned.
QImage render(int size, const Draw& draw, bool grey = false) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // Maps the 16-unit grid to the picture: factor 1 for 16 pixels, 1.5 for 24 and 2 for 32.
        // Pen widths grow with it.
        p.scale(size / 16.0, size / 16.0);
        draw(p);
    }
    if (grey) {
        for (int y = 0; y < size; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < size; ++x) {
                // Grey values are squeezed into the upper half, black to 128 and white to 255, and
                // the alpha is halved. Transparent pixels stay transparent. ARGB32 is not
                // premultiplied, so colour and alpha can be changed independently.
                const int g = 128 + qGray(line[x]) / 2;
                line[x] = qRgba(g, g, g, qAlpha(line[x]) / 2);
            }
        }
    }
    return image;
}

// The program icon: a gold padlock on the window's blue, in the 16 colours of the classic
// palette (and fully transparent corners).
QImage mainIcon() {
    static const QRgb kPalette16[16] = {
        qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
        qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
        qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
        qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
    QImage image = render(32, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 255));
        p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 2.5, 2.5);
        lock(p, false, QColor(255, 255, 0));
    });
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Antialiased edges are forced to one side: below half alpha a pixel becomes fully
            // transparent, otherwise it takes a palette colour, and those are all opaque.
            if (qAlpha(line[x]) < 128) {
                line[x] = qRgba(0, 0, 0, 0);
                continue;
            }
            const QColor c = QColor::fromRgba(line[x]).toRgb();
            QRgb best = kPalette16[0];
            // The start value exceeds the largest possible distance, 3 * 255 * 255 = 195075, so
            // black, the first candidate, is always measured. The shackle's (80, 85, 100) becomes
            // (128, 128, 128), at distance 4937 against 23625 for black. On a tie the earlier
            // entry wins.
            int bestDistance = INT32_MAX;
            for (QRgb candidate : kPalette16) {
                const int dr = qRed(candidate) - c.red(), dg = qGreen(candidate) - c.green(),
                          db = qBlue(candidate) - c.blue();
                const int distance = dr * dr + dg * dg + db * db;
                if (distance < bestDistance) {
                    bestDistance = distance;
                    best = candidate;
                }
            }
            line[x] = best;
        }
    }
    return image;
}

// Reports a failure on stderr and returns false instead of stopping the program. The folder has to
// exist, since QImage::save does not create it.
bool save(const QImage& image, const QString& folder, const char* name) {
    const QString path = folder + QLatin1Char('/') + QLatin1String(name);
    if (image.save(path, "PNG")) return true;
    std::fprintf(stderr, "MakePictures: cannot write %s\n", qPrintable(path));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: MakePictures <output folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const Draw loadKey = [](QPainter& p) {
        folder(p, true);
        key(p, kGold, 1, 2, 0.85);
    };
    // The order of the calls is the stacking order: the key lies over the disk here, as it does
    // over the folder above.
    const Draw saveKey = [](QPainter& p) {
        disk(p);
        key(p, kGold, 2, 4, 0.8);
    };
    const Draw encrypt = [](QPainter& p) { lock(p, false, kGold); };
    const Draw decrypt = [](QPainter& p) { lock(p, true, kGold); };
    const Draw newKey = [](QPainter& p) {
        key(p, kGold, 0, 3, 1);
        star(p);
    };
    // ImageList1 by index: 0 load key, 2 save key, 4/5 encryption available/unavailable,
    // 6/7 decryption available/unavailable, 8 exit, 10 help, 12 about, 14 new key; the odd
    // ones up to 13 are the greyed looks of their neighbours.
    const Draw menu[15] = {loadKey,  loadKey,  saveKey, saveKey,  encrypt,
                           encrypt,  decrypt,  decrypt, exitDoor, exitDoor,
                           question, question, info,    info,     newKey};
    // Because &= does not short-circuit, a failed picture does not keep the later ones from being
    // written; it only makes the exit code 1. Wrong usage gives 2.
    bool ok = true;
    for (int i = 0; i < 15; ++i) {
        // The odd entries repeat the drawing before them and differ only by this flag. The last
        // index, 14, is even and has no greyed partner.
        const bool grey = i % 2 == 1;
        char name[32];
        // The two-digit index gives menu00.png to menu14.png.
        std::snprintf(name, sizeof name, "menu%02d.png", i);
        ok &= save(render(16, menu[i], grey), out, name);
    }
    ok &= save(mainIcon(), out, "mainicon.png");
    ok &= save(render(24, encrypt), out, "encrypt.png");
    ok &= save(render(24, decrypt), out, "decrypt.png");
    ok &= save(render(24, loadKey), out, "loadkey.png");
    ok &= save(render(24, saveKey), out, "savekey.png");
    ok &= save(render(24, exitDoor), out, "exit.png");
    ok &= save(render(16, document), out, "file16.png");
    ok &= save(render(16, program), out, "program16.png");
    // The lambdas fix the open flag, because folder takes a second argument and does not fit Draw
    // by itself.
    ok &= save(render(16, [](QPainter& p) { folder(p, false); }), out, "folder16.png");
    ok &= save(render(16, [](QPainter& p) { folder(p, true); }), out, "folderopen16.png");
    return ok ? 0 : 1;
}
