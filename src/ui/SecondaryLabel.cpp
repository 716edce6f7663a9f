#include "ui/SecondaryLabel.h"

#include "ui/TextColors.h"

#include <QEvent>

SecondaryLabel::SecondaryLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    fade();
}

void SecondaryLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !m_fading)
        fade();
}

void SecondaryLabel::fade() {
    // The label's own palette change must not fade the faded colour again.
    m_fading = true;
    setPalette(QPalette());
    setTextColor(this, secondaryColor(palette().color(QPalette::WindowText)));
    m_fading = false;
}
