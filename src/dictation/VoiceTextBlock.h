#pragma once

#include <QTextDocument>
#include <QWidget>

// The dictated text as plain text, wrapped to the widget's width with the panel's airy line spacing: each line
// 1.625 times the font size apart (never tighter than the font's own lines). Its height follows its width.
class VoiceTextBlock : public QWidget {
    Q_OBJECT
public:
    explicit VoiceTextBlock(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    // The extra space between lines for a font.
    static double lineSpacing(const QFont& font);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layOut();

    QString m_text;
    mutable QTextDocument m_document;
};
