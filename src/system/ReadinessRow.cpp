/*
 * Shows one readiness item as a row: a state symbol, a title over a wrapping detail, and an action
 * button. The row keeps the state it was last given and derives the symbol, its colour and its
 * accessible name from it in one place. That painting runs at construction, on each new state and
 * when the palette changes. The row decides nothing itself; its owner sets the detail and state
 * and connects the button.
 */
#include "system/ReadinessRow.h"

#include "l10n/Localization.h"
#include "ui/MarluneTypography.h"
#include "ui/SettingsViews.h"
#include "ui/Symbols.h"
#include "ui/TextColors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// The state starts empty, so the closing paintSymbol() shows the neutral symbol until setReady()
// is called. Both labels are plain text, so markup in a passed string appears literally.
ReadinessRow::ReadinessRow(const QString& title, const QString& action, QWidget* parent) : QWidget(parent) {
    setMinimumHeight(47);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 11, 0, 11);
    row->setSpacing(12);
    m_symbol = new SymbolView(QStringLiteral("minus-circle"), 18, this);
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    m_title = new QLabel(title, this);
    m_title->setTextFormat(Qt::PlainText);
    m_detail = new QLabel(this);
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setWordWrap(true);
    m_detail->setFont(marluneFont(11));
    setSecondary(m_detail);
    texts->addWidget(m_title);
    texts->addWidget(m_detail);
    row->addLayout(texts, 1);
    m_button = new QPushButton(action, this);
    row->addWidget(m_button, 0, Qt::AlignVCenter);
    paintSymbol();
}

void ReadinessRow::setDetail(const QString& detail) {
    m_detail->setText(detail);
}

void ReadinessRow::setReady(std::optional<bool> ready) {
    m_ready = ready;
    paintSymbol();
}

void ReadinessRow::paintSymbol() {
    const ColorScheme scheme = colorSchemeOf(this);
    // Emptiness is tested before the value is read: not known is a third state, distinct from
    // false, and gets no colour of its own.
    if (!m_ready) {
        m_symbol->setSymbol(QStringLiteral("minus-circle"));
        m_symbol->setColor(std::nullopt);
        m_symbol->setAccessibleName(tx("待确认").displayString());
    } else if (*m_ready) {
        m_symbol->setSymbol(QStringLiteral("checkmark-circle-fill"));
        m_symbol->setColor(systemColor(SystemColor::Green, scheme));
        m_symbol->setAccessibleName(tx("已就绪").displayString());
    } else {
        m_symbol->setSymbol(QStringLiteral("exclamationmark-circle"));
        m_symbol->setColor(systemColor(SystemColor::Orange, scheme));
        m_symbol->setAccessibleName(tx("需要处理").displayString());
    }
}

void ReadinessRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The colours are picked for the current scheme when painted, so a palette change has to pick
    // them again.
    if (event->type() == QEvent::PaletteChange)
        paintSymbol();
}
