#pragma once
// The filter selector: a list of labels, each with a file name mask, given as one text of
// "label|mask" pairs separated by "|". Choosing an entry sets the file list's mask.

#include <QComboBox>
#include <QString>
#include <QStringList>

namespace tresolin::app {

class FilterComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit FilterComboBox(QWidget* parent = nullptr);

    void setFilter(const QString& filter);
    QString filter() const { return filter_; }
    QString mask() const;
    QStringList masks() const { return masks_; }

signals:
    void maskChanged(const QString& mask);

private:
    QString filter_;
    QStringList masks_;
};

}  // namespace tresolin::app
