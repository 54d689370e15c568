#include "media/AviClip.h"

#include <QFile>

#include <cstdint>

namespace tresolin::app {

namespace {

std::uint32_t u32(const QByteArray& d, qsizetype at) {
    const auto* p = reinterpret_cast<const unsigned char*>(d.constData()) + at;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
std::int32_t s32(const QByteArray& d, qsizetype at) {
    return static_cast<std::int32_t>(u32(d, at));
}
std::uint16_t u16(const QByteArray& d, qsizetype at) {
    const auto* p = reinterpret_cast<const unsigned char*>(d.constData()) + at;
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
bool fourcc(const QByteArray& d, qsizetype at, const char* code) {
    return at + 4 <= d.size() && d.mid(at, 4) == QByteArray(code, 4);
}

struct Parsed {
    std::uint32_t usPerFrame = 0;
    std::uint32_t avihWidth = 0, avihHeight = 0;
    bool videoStream = false;
    std::uint32_t scale = 0, rate = 0;
    std::int32_t width = 0, height = 0;
    int bitCount = 0;
    std::uint32_t compression = 0xFFFFFFFF;
    std::vector<QByteArray> frameData;
    QString error;
};

// Walks the chunks in [begin, end); lists are entered, the chunks we need are read.
bool walk(const QByteArray& d, qsizetype begin, qsizetype end, Parsed& out, bool inMovi) {
    qsizetype at = begin;
    bool lastStreamIsVideo = false;
    while (at + 8 <= end) {
        const QByteArray id = d.mid(at, 4);
        const std::uint32_t size = u32(d, at + 4);
        const qsizetype body = at + 8;
        if (body + size > end) {
            out.error = QStringLiteral("chunk %1 runs past its list").arg(QString::fromLatin1(id));
            return false;
        }
        if (id == "LIST" || id == "RIFF") {
            if (size < 4) return false;
            const bool movi = fourcc(d, body, "movi");
            if (!walk(d, body + 4, body + size, out, movi)) return false;
        } else if (id == "avih" && size >= 40) {
            out.usPerFrame = u32(d, body);
            out.avihWidth = u32(d, body + 32);
            out.avihHeight = u32(d, body + 36);
        } else if (id == "strh" && size >= 32) {
            lastStreamIsVideo = fourcc(d, body, "vids");
            if (lastStreamIsVideo && !out.videoStream) {
                out.scale = u32(d, body + 20);
                out.rate = u32(d, body + 24);
            }
        } else if (id == "strf" && size >= 40 && lastStreamIsVideo && !out.videoStream) {
            out.videoStream = true;
            out.width = s32(d, body + 4);
            out.height = s32(d, body + 8);
            out.bitCount = u16(d, body + 14);
            out.compression = u32(d, body + 16);
        } else if (inMovi && (id.endsWith("db") || id.endsWith("dc")) && id.startsWith("00")) {
            out.frameData.push_back(d.mid(body, size));
        }
        at = body + size + (size & 1);  // chunks are padded to an even length
    }
    return true;
}

}  // namespace

std::optional<AviClip> AviClip::parse(const QByteArray& data, QString* error) {
    auto fail = [&](const QString& why) -> std::optional<AviClip> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (!fourcc(data, 0, "RIFF") || !fourcc(data, 8, "AVI "))
        return fail(QStringLiteral("no RIFF AVI data"));
    Parsed p;
    const qsizetype end = std::min<qsizetype>(data.size(), 8 + u32(data, 4));
    if (!walk(data, 12, end, p, false))
        return fail(p.error.isEmpty() ? QStringLiteral("damaged list") : p.error);
    if (!p.videoStream) return fail(QStringLiteral("no video stream"));
    if (p.compression != 0) return fail(QStringLiteral("compressed video is not supported"));
    if (p.bitCount != 24 && p.bitCount != 32)
        return fail(QStringLiteral("only 24- and 32-bit frames"));
    const int width = p.width;
    const bool topDown = p.height < 0;
    const int height = topDown ? -p.height : p.height;
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096)
        return fail(QStringLiteral("bad frame size"));
    const int bytesPerPixel = p.bitCount / 8;
    const qsizetype stride = ((qsizetype(width) * bytesPerPixel + 3) / 4) * 4;

    AviClip clip;
    clip.width_ = width;
    clip.height_ = height;
    if (p.scale != 0 && p.rate != 0)
        clip.usPerFrame_ = static_cast<int>(std::uint64_t(p.scale) * 1000000u / p.rate);
    else
        clip.usPerFrame_ = static_cast<int>(p.usPerFrame);
    for (const QByteArray& raw : p.frameData) {
        if (raw.size() < stride * height) return fail(QStringLiteral("short frame"));
        QImage image(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y) {
            const int sourceRow = topDown ? y : height - 1 - y;
            const auto* src =
                reinterpret_cast<const unsigned char*>(raw.constData()) + sourceRow * stride;
            auto* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < width; ++x, src += bytesPerPixel)
                dst[x] = qRgb(src[2], src[1], src[0]);
        }
        clip.frames_.push_back(std::move(image));
    }
    if (clip.frames_.empty()) return fail(QStringLiteral("no frames"));
    return clip;
}

std::optional<AviClip> AviClip::load(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = file.errorString();
        return std::nullopt;
    }
    return parse(file.readAll(), error);
}

}  // namespace tresolin::app
