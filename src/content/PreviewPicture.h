#pragma once

#include <QImage>
#include <QWidget>

// A picture that stands for a file (its thumbnail): fitted into the room it is given with its proportions kept,
// at most side logical pixels on its longer side and never larger than its own pixels.
class PreviewPicture : public QWidget {
    Q_OBJECT
public:
    PreviewPicture(QImage image, int side, QWidget* parent = nullptr);

    QImage image() const { return m_image; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
    int m_side;
};
