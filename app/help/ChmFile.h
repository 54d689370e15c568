#pragma once
// Read access to a compiled help file (.chm) through chmlib: its topics by path and its
// context map, which turns a help context number into a topic.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <string>

struct chmFile;

namespace tresolin::app {

class ChmFile {
public:
    // Empty object when the file cannot be opened; see isOpen().
    explicit ChmFile(const std::string& path);
    ~ChmFile();
    ChmFile(const ChmFile&) = delete;
    ChmFile& operator=(const ChmFile&) = delete;

    bool isOpen() const { return handle_ != nullptr; }
    // Paths of the stored topics and pictures, each starting with "/".
    const QStringList& objects() const { return objects_; }
    // Contents of a stored object, nullopt if there is none.
    std::optional<QByteArray> read(const QString& objectPath) const;
    // The stored topic for a context number, nullopt if the map has none.
    std::optional<QString> topicForContext(int context) const;
    // The topic shown when no other is asked for.
    QString defaultTopic() const;
    QString title() const { return title_; }

private:
    void readObjectList();
    void readContextMap();
    void readSystem();
    QString storedObjectFor(const QString& compiledPath) const;

    chmFile* handle_ = nullptr;
    QStringList objects_;
    std::map<int, QString> contextMap_;
    QString defaultTopic_;
    QString title_;
};

}  // namespace tresolin::app
