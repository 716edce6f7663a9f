/*
 * Keeps a one-row banner in step with the updater. Clicks go to the updater and change nothing
 * here; its changed signal then brings render(), the one place that sets texts and visibility, as
 * do a language change and setSuppressed(). The tint behind the buttons is painted from the
 * current palette.
 */
#include "update/MarluneUpdateReminder.h"

#include "l10n/Localization.h"
#include "ui/MarluneTypography.h"
#include "ui/RoundedTint.h"
#include "ui/Symbols.h"
#include "ui/TintedButton.h"
#include "update/MarluneUpdater.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace {

constexpr qreal kCaption = 11;

} // namespace

MarluneUpdateReminder::MarluneUpdateReminder(MarluneUpdater& updates, QWidget* parent)
    : QWidget(parent), m_updates(updates) {
    setObjectName(QStringLiteral("update-reminder"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    const TintedButtonStyle style{false, 32};
    m_view = new TintedButton(style, this);
    m_view->setObjectName(QStringLiteral("update-reminder-view"));
    m_title = new QLabel(m_view);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(marluneFont(kCaption));
    m_view->setContent(m_title);
    row->addWidget(m_view, 0, Qt::AlignVCenter);
    row->addStretch(1);
    m_close = new TintedButton(style, this);
    m_close->setObjectName(QStringLiteral("update-reminder-close"));
    auto* cross = new SymbolView(QStringLiteral("xmark"), 11);
    cross->setPrimary(true);
    m_close->setContent(cross);
    row->addWidget(m_close, 0, Qt::AlignVCenter);

    connect(m_view, &QAbstractButton::clicked, &m_updates, &MarluneUpdater::check);
    connect(m_close, &QAbstractButton::clicked, &m_updates, &MarluneUpdater::dismissReminder);
    connect(&m_updates, &MarluneUpdater::changed, this, &MarluneUpdateReminder::render);
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, &MarluneUpdateReminder::render);
    render();
}

void MarluneUpdateReminder::render() {
    m_title->setText(tx("Marlune 有新版本 · 查看").displayString());
    // The button shows its text through a child label, so it needs the name set for screen
    // readers.
    m_view->setAccessibleName(m_title->text());
    m_view->setToolTip(tx("查看更新").displayString());
    m_close->setToolTip(tx("关闭提示").displayString());
    m_close->setAccessibleName(tx("关闭更新提示").displayString());
    // Both conditions are read anew each time, so a reminder set during suppression shows up once
    // suppression ends.
    setVisible(m_updates.reminder() && !m_suppressed);
}

// The flag is kept rather than just hiding the widget, because the next changed signal would show
// it again.
void MarluneUpdateReminder::setSuppressed(bool suppressed) {
    m_suppressed = suppressed;
    render();
}

void MarluneUpdateReminder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillRoundedTint(painter, QRectF(rect()), 8, palette().color(QPalette::WindowText), 0.08);
}

void MarluneUpdateReminder::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // paintEvent() takes the tint from the palette, so a new palette needs a repaint.
    if (event->type() == QEvent::PaletteChange)
        update();
}
