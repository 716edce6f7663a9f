#pragma once

#include "content/MarkdownRuns.h"
#include "content/ReplyTextCanvas.h"
#include "content/ReplyTextFormat.h"

#include <memory>

class ReplyTextLayout;

// One text of an answer (a progress message, a question, a table cell, a code block), painted at the answer's
// fonts and fixed line height; selectable. It wraps to its width, except code, which keeps its lines.
class ReplyMarkdownText : public ReplyTextCanvas {
    Q_OBJECT
public:
    ReplyMarkdownText(const ReplyText& text, MarluneTypography typography, int heading = 0, bool code = false,
                      bool table = false, QFont::Weight weight = QFont::Normal,
                      PasteBoard* pasteBoard = nullptr, QWidget* parent = nullptr);
    ~ReplyMarkdownText() override;

    void setText(const ReplyText& text);
    const ReplyTextFormat& format() const { return m_format; }

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void prepare() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout(qreal width) const;

    ReplyTextFormat m_format;
    std::unique_ptr<ReplyTextLayout> m_layout;
};
