#pragma once
// File name masks of the file list: one or more wildcard patterns separated by ";", matched
// without regard to letter case as the classic file dialogs do ("*" any run, "?" one
// character; "name.*" also matches "name" without an extension).

#include <QString>
#include <QStringList>

namespace tresolin::app {

class FileMask {
public:
    explicit FileMask(const QString& mask);
    bool matches(const QString& fileName) const;
    const QString& text() const { return text_; }

private:
    QString text_;
    QStringList patterns_;
};

bool WildcardMatch(const QString& pattern, const QString& name);

}  // namespace tresolin::app
