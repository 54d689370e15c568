/*
 * Fills the selector from the filter text and reports the chosen entry's mask, which masks_ holds
 * at the same index as the entry.
 */
#include "browser/FilterComboBox.h"

namespace tresolin::app {

FilterComboBox::FilterComboBox(QWidget* parent) : QComboBox(parent) {
    connect(this, &QComboBox::currentIndexChanged, this, [this](int) { emit maskChanged(mask()); });
}

void FilterComboBox::setFilter(const QString& filter) {
    filter_ = filter;
    masks_.clear();
    // A refill emits no maskChanged(), so callers read mask() afterwards.
    const QSignalBlocker quiet(this);
    clear();
    const QStringList parts = filter.split(QLatin1Char('|'));
    // A last label without a mask is dropped.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        addItem(parts[i]);
        masks_ << parts[i + 1];
    }
    setCurrentIndex(masks_.isEmpty() ? -1 : 0);
}

QString FilterComboBox::mask() const {
    const int i = currentIndex();
    return i >= 0 && i < masks_.size() ? masks_[i] : QStringLiteral("*.*");
}

}  // namespace tresolin::app
