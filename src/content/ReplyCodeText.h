#pragma once

#include "content/MarkdownRuns.h"
#include "content/ReplyTextCanvas.h"
#include "content/ReplyTextFormat.h"

#include <memory>
#include <vector>

class ReplyTextLayout;

// The lines of a long code block (over ReplyTextParts::kLimit characters: a dump, a log, a large diff), painted
// without laying the whole text out: the text is cut in parts at line feeds, every line is one pitch high (the
// height of a line of the code font and the answer's extra leading), so the height and the place of each
// part follow from its lines, and only the parts painted are laid out; the rest give their layouts back.
// Lines never wrap; one longer than ReplyTextLayout::kLineCharacters goes on on the next line. Selectable
// across its parts.
class ReplyCodeText : public ReplyTextCanvas {
    Q_OBJECT
public:
    ReplyCodeText(const ReplyText& code, MarluneTypography typography, PasteBoard* pasteBoard = nullptr,
                  QWidget* parent = nullptr);
    ~ReplyCodeText() override;

    // A code text this long is shown by this view rather than laid out whole.
    static bool isLong(const ReplyText& code);
    // The height and width the code takes, without laying it out (the width from its longest line, as wide
    // as its characters in the code font).
    static QSizeF measure(const ReplyText& code, MarluneTypography typography);

    qsizetype partCount() const { return qsizetype(m_parts.size()); }
    // The parts laid out now.
    qsizetype laidOutParts() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Part {
        std::unique_ptr<ReplyTextLayout> layout;
        qreal top = 0;
        qreal height = 0;
    };

    ReplyTextFormat m_format;
    std::vector<Part> m_parts;
    QSizeF m_size;
};
