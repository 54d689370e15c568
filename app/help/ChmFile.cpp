/*
 * Opens a compiled help file and builds the tables that lead to its topics. The constructor lists
 * the stored objects first, because readSystem() and readContextMap() match the paths they find
 * against that list through storedObjectFor(). Later lookups are answered from these tables, and
 * only read() goes back to the file. If opening fails, the tables stay empty and read() gives
 * nullopt.
 */
#include "help/ChmFile.h"

#include <chm_lib.h>

#include <cstring>

namespace tresolin::app {

namespace {

// The caller makes sure that four bytes exist at `at`. Joining single bytes works for any host
// byte order and alignment: 10 02 00 00 in hex gives 0x210, or 528.
std::uint32_t le32(const QByteArray& data, qsizetype at) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData()) + at;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::uint16_t le16(const QByteArray& data, qsizetype at) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData()) + at;
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Receives objects_ as its context and leaves out folders and the format's internal "/#" and "/$"
// entries. Skipped entries must return "continue" too, or the enumeration would end there.
int collectObject(chmFile*, chmUnitInfo* info, void* context) {
    auto* list = static_cast<QStringList*>(context);
    const QString path = QString::fromUtf8(info->path);
    if (path.startsWith(QLatin1Char('/')) && !path.startsWith(QStringLiteral("/#")) &&
        !path.startsWith(QStringLiteral("/$")) && !path.endsWith(QLatin1Char('/')))
        list->push_back(path);
    return CHM_ENUMERATOR_CONTINUE;
}

}  // namespace

ChmFile::ChmFile(const std::string& path) {
    handle_ = chm_open(path.c_str());
    if (!handle_) return;
    readObjectList();
    readSystem();
    readContextMap();
}

ChmFile::~ChmFile() {
    if (handle_) chm_close(handle_);
}

std::optional<QByteArray> ChmFile::read(const QString& objectPath) const {
    if (!handle_) return std::nullopt;
    chmUnitInfo info{};
    const QByteArray name = objectPath.toUtf8();
    if (chm_resolve_object(handle_, name.constData(), &info) != CHM_RESOLVE_SUCCESS)
        return std::nullopt;
    QByteArray data(static_cast<qsizetype>(info.length), Qt::Uninitialized);
    // An empty object is a valid result; without this line its zero byte count would be taken for
    // a failure below.
    if (info.length == 0) return data;
    const LONGINT64 got =
        chm_retrieve_object(handle_, &info, reinterpret_cast<unsigned char*>(data.data()), 0,
                            static_cast<LONGINT64>(info.length));
    if (got <= 0) return std::nullopt;
    // After a short read this cuts off the part of the buffer that was never written.
    data.truncate(static_cast<qsizetype>(got));
    return data;
}

void ChmFile::readObjectList() {
    chm_enumerate(handle_, CHM_ENUMERATE_NORMAL | CHM_ENUMERATE_FILES, collectObject, &objects_);
}

// /#SYSTEM: a version dword, then records of code (16 bit), length (16 bit) and data.
// Code 2 is the default topic, code 3 the title.
void ChmFile::readSystem() {
    const auto system = read(QStringLiteral("/#SYSTEM"));
    if (!system) return;
    qsizetype at = 4;
    while (at + 4 <= system->size()) {
        const std::uint16_t code = le16(*system, at);
        const std::uint16_t length = le16(*system, at + 2);
        at += 4;
        // A record that claims more data than is left ends the loop; values read before it are
        // kept.
        if (at + length > system->size()) break;
        const QByteArray value = system->mid(at, length);
        const QString text =
            QString::fromLatin1(value.constData(), qstrnlen(value.constData(), length));
        // A topic with no stored counterpart gives an empty string, and defaultTopic() then falls
        // back to the first page.
        if (code == 2) defaultTopic_ = storedObjectFor(text);
        if (code == 3) title_ = text;
        at += length;
    }
}

// /#IVB: a length dword, then pairs of context number and offset into /#STRINGS, where the
// topic's path is stored as written when the file was compiled (often an absolute path of the
// build machine). The stored object is found by that path's ending.
void ChmFile::readContextMap() {
    const auto ivb = read(QStringLiteral("/#IVB"));
    const auto strings = read(QStringLiteral("/#STRINGS"));
    if (!ivb || !strings || ivb->size() < 4) return;
    // Uses the smaller of stated and real size. A stated length of 16 gives end 20, so pairs are
    // read at 4 and 12.
    const qsizetype end = std::min<qsizetype>(ivb->size(), 4 + le32(*ivb, 0));
    for (qsizetype at = 4; at + 8 <= end; at += 8) {
        const int context = static_cast<int>(le32(*ivb, at));
        const std::uint32_t offset = le32(*ivb, at + 4);
        // Also keeps the length passed to qstrnlen() above zero.
        if (offset >= static_cast<std::uint32_t>(strings->size())) continue;
        const char* text = strings->constData() + offset;
        const QString compiledPath = QString::fromLatin1(
            text, qstrnlen(text, static_cast<size_t>(strings->size()) - offset));
        const QString object = storedObjectFor(compiledPath);
        if (!object.isEmpty()) contextMap_[context] = object;
    }
}

// Stored paths begin with "/", so a match starts at a folder boundary: "C:\build\topics\a.htm"
// becomes "/C:/build/topics/a.htm" and finds "/topics/a.htm", but not "/ics/a.htm". The slash put
// in front lets a bare "a.htm" find "/a.htm". The result is empty if nothing fits.
QString ChmFile::storedObjectFor(const QString& compiledPath) const {
    QString wanted = compiledPath;
    wanted.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!wanted.startsWith(QLatin1Char('/'))) wanted.prepend(QLatin1Char('/'));
    QString best;
    for (const QString& object : objects_) {
        // The longest stored path that ends the compiled one, so "/a/x.htm" beats "/x.htm".
        if (wanted.endsWith(object, Qt::CaseInsensitive) && object.size() > best.size())
            best = object;
    }
    return best;
}

std::optional<QString> ChmFile::topicForContext(int context) const {
    const auto it = contextMap_.find(context);
    if (it == contextMap_.end()) return std::nullopt;
    return it->second;
}

QString ChmFile::defaultTopic() const {
    if (!defaultTopic_.isEmpty()) return defaultTopic_;
    for (const QString& object : objects_)
        if (object.endsWith(QStringLiteral(".htm")) || object.endsWith(QStringLiteral(".html")))
            return object;
    return {};
}

}  // namespace tresolin::app
