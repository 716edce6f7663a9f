/*
 * Wraps one SymbolView in the text colour as a button's content; the look's frame sets the
 * symbol's least box or its fixed one, and an empty frame without least keeps the symbol's own
 * size.
 */
#include "ui/SymbolButton.h"

#include "ui/Symbols.h"

SymbolButton::SymbolButton(const QString& symbol, Look look, QWidget* parent, MotionPreference* motion)
    : AccessibleButton({look.padded, 32}, parent, motion), m_symbol(new SymbolView(symbol, look.side)) {
    m_symbol->setPrimary(true);
    if (look.least) {
        m_symbol->setMinimumSize(look.frame);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    } else if (!look.frame.isEmpty()) {
        m_symbol->setFixedSize(look.frame);
    }
    setContent(m_symbol);
}
