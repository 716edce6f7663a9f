/*
 * Lays out a copy button above a horizontal scroll area that holds the code, and paints a rounded
 * tint behind both. The constructor and measure() must agree on the button height, the paddings,
 * the text format and the isLong() choice of canvas, because measure() predicts the height of a
 * view that may not exist yet.
 */
#include "content/ReplyCodeBlockView.h"

#include "content/ReplyCodeText.h"
#include "content/ReplyMarkdownText.h"
#include "content/ReplyTextLayout.h"
#include "l10n/Localization.h"
#include "platform/PasteBoard.h"
#include "ui/RoundedTint.h"
#include "ui/TintedButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtMath>

// The characters are copied out once here, so the copy button does not depend on the canvas below.
// The paste board is kept as a reference and must outlive the view.
ReplyCodeBlockView::ReplyCodeBlockView(const ReplyText& code, MarluneTypography typography,
                                       PasteBoard* pasteBoard, QWidget* parent)
    : QWidget(parent), m_characters(plainText(code)),
      m_pasteBoard(pasteBoard ? *pasteBoard : PasteBoard::shared()) {
    auto* column = new QVBoxLayout(this);
    const int padding = int(kPadding);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(int(kSpacing));

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    m_copy = new TintedButton(TintedButtonStyle{false, kButtonHeight}, this);
    auto* label = new QLabel(L10n::text(tx("复制代码")));
    label->setTextFormat(Qt::PlainText);
    label->setFont(typography.font(11, 12));
    m_copy->setContent(label);
    m_copy->setAccessibleName(label->text());
    m_copy->setFixedHeight(int(kButtonHeight));
    // Exactly the block's characters, without the fences.
    connect(m_copy, &QAbstractButton::clicked, this, [this] { m_pasteBoard.setText(m_characters); });
    row->addWidget(m_copy);
    column->addLayout(row);

    if (ReplyCodeText::isLong(code))
        m_text = new ReplyCodeText(code, typography, pasteBoard);
    else
        m_text = new ReplyMarkdownText(code, typography, 0, true, false, QFont::Normal, pasteBoard);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The canvas keeps its own width, so long lines overflow and scroll instead of being squeezed
    // to the viewport.
    m_scroll->setWidgetResizable(false);
    m_scroll->setWidget(m_text);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    // setWidget() turns the background fill on, so this has to come after it, or the canvas would
    // cover the tint.
    m_text->setAutoFillBackground(false);
    m_text->resize(m_text->sizeHint());
    column->addWidget(m_scroll);
}

qreal ReplyCodeBlockView::measure(const ReplyText& code, MarluneTypography typography, qreal width,
                                  int scrollBarExtent) {
    QSizeF size;
    if (ReplyCodeText::isLong(code)) {
        size = ReplyCodeText::measure(code, typography);
    } else {
        ReplyTextLayout layout(code, ReplyTextFormat{typography, 0, true, false, QFont::Normal}, false);
        layout.layout(0);
        size = QSizeF(layout.naturalWidth(), layout.height());
    }
    const qreal inner = width - 2 * kPadding;
    // The 1 is the spare pixel ReplyCodeText::sizeHint() also adds. At width 400 the inside is
    // 384: code 383 wide needs no bar, code 383.5 wide does.
    const qreal bar = size.width() + 1 > inner ? scrollBarExtent : 0;
    return 2 * kPadding + kButtonHeight + kSpacing + qCeil(size.height()) + bar;
}

void ReplyCodeBlockView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillRoundedTint(painter, QRectF(rect()), 6, palette().color(QPalette::WindowText), 0.06);
}
