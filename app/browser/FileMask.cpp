/*
 * Splits a mask into trimmed patterns and tries them on a file name until one matches. A mask
 * without a pattern matches nothing.
 */
#include "browser/FileMask.h"

namespace tresolin::app {

bool WildcardMatch(const QString& pattern, const QString& name) {
    // Greedy match with one back-tracking point: linear for the usual patterns.
    qsizetype p = 0, n = 0, star = -1, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == QLatin1Char('?') ||
                                   pattern[p].toCaseFolded() == name[n].toCaseFolded())) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            star = p++;
            resume = n;
        } else if (star >= 0) {
            // The last star takes in one more character and matching resumes behind it. For
            // "*.txt" and "a.b.txt" the first dot fits, "b" fails against "t", and the star grows
            // until it covers "a.b".
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == QLatin1Char('*')) ++p;
    // A leftover such as the "t" of "*.txt" against "a.tx" means no match; leftover stars stand
    // for nothing.
    return p == pattern.size();
}

FileMask::FileMask(const QString& mask) : text_(mask) {
    for (const QString& part : mask.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString pattern = part.trimmed();
        if (!pattern.isEmpty()) patterns_ << pattern;
    }
}

bool FileMask::matches(const QString& fileName) const {
    for (const QString& pattern : patterns_) {
        if (WildcardMatch(pattern, fileName)) return true;
        // A trailing ".*" makes the extension optional: "*.*" lists names without a dot too.
        if (pattern.endsWith(QStringLiteral(".*")) && !fileName.contains(QLatin1Char('.')) &&
            WildcardMatch(pattern.chopped(2), fileName))
            return true;
    }
    return false;
}

}  // namespace tresolin::app
