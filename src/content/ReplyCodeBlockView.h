#pragma once

#include "content/MarkdownRuns.h"
#include "ui/MarluneTypography.h"

#include <QWidget>

class PasteBoard;
class QScrollArea;
class ReplyTextCanvas;
class TintedButton;

// A code block of an answer: "复制代码" above the code, whose lines never wrap and scroll sideways, on a faint
// rounded background. A long one (ReplyCodeText::isLong) is painted in parts, never laid out whole.
class ReplyCodeBlockView : public QWidget {
    Q_OBJECT
public:
    ReplyCodeBlockView(const ReplyText& code, MarluneTypography typography, PasteBoard* pasteBoard = nullptr,
                       QWidget* parent = nullptr);

    // The height for a code text laid out at width, without making the view.
    static qreal measure(const ReplyText& code, MarluneTypography typography, qreal width,
                         int scrollBarExtent);
    static constexpr qreal kPadding = 8;
    static constexpr qreal kSpacing = 4;
    static constexpr qreal kButtonHeight = 32;

    TintedButton* copyButton() const { return m_copy; }
    ReplyTextCanvas* codeText() const { return m_text; }
    QScrollArea* scrollArea() const { return m_scroll; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_characters;
    PasteBoard& m_pasteBoard;
    TintedButton* m_copy = nullptr;
    QScrollArea* m_scroll = nullptr;
    ReplyTextCanvas* m_text = nullptr;
};
