#pragma once

#include <QWidget>

class QAbstractButton;
class QButtonGroup;

// A segmented picker: a rounded track with one segment per option, side by side. The chosen segment stands
// out in either scheme (a raised fill, a hairline edge, medium weight) and the others are plain, so the pick
// reads the same in light and dark. Segments are checkable buttons of one exclusive group; their owner sets
// their texts and which is checked.
class SegmentedPicker : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedPicker(int count, QWidget* parent = nullptr);

    QAbstractButton* segment(int index) const;
    int count() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QButtonGroup* m_group;
};
