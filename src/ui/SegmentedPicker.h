#pragma once

#include <QWidget>

class QAbstractButton;
class QButtonGroup;

// A segmented picker: a rounded track with one segment per option, side by side; the quick settings' window
// mode and the settings window's voice pages. The chosen segment stands out in either scheme (a raised fill, a
// hairline edge, medium weight) and the others are plain, so the pick reads the same in light and dark.
// Segments are checkable buttons of one exclusive group: reached by Tab and ringed then, Space, Return and
// Enter choose the focused one, and the arrows move to the next one and choose it. The owner sets their texts
// and names, and says which is chosen. The picker is as wide as its texts, or as wide as its owner fixes it,
// the segments sharing the width equally.
class SegmentedPicker : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedPicker(int count, QWidget* parent = nullptr);

    QAbstractButton* segment(int index) const;
    int count() const;
    // Checks the segment at index and unchecks the others; an index out of range leaves none chosen.
    void setChosen(int index);
    // The segment at index has the focus, brought by the keyboard, and shows its ring.
    bool ringShown(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QButtonGroup* m_group;
};
