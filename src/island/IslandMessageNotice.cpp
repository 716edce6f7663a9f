/*
 * Shows a passing message in the message panel and keeps the time at which it must go. tell()
 * fills the label, places and raises the window and starts the period; endOnTime(), called from
 * outside, closes it when the period is over. The expiry is set only while a message runs, so a
 * hidden notice has nothing to time out.
 */
#include "island/IslandMessageNotice.h"

#include "island/IslandPlacement.h"
#include "platform/Clock.h"
#include "ui/MarluneTypography.h"
#include "ui/PassiveNoticePanel.h"
#include "ui/PlainLabel.h"
#include "ui/Surfaces.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

IslandMessageNotice::IslandMessageNotice(IslandPlacement& placement, const IslandWindowSet& windows,
                                         QObject* parent)
    : QObject(parent), m_placement(placement), m_windows(windows) {
    QWidget* window = windows.messagePanel;
    // It asks nothing: clicks go through its text to the window, which does nothing with them.
    auto* surface = new PassiveGlassSurface(16, window);
    (new QVBoxLayout(window))->setContentsMargins(0, 0, 0, 0);
    window->layout()->addWidget(surface);
    auto* row = new QHBoxLayout(surface);
    row->setContentsMargins(14, 10, 14, 10);
    m_label = plainLabel({}, surface);
    m_label->setObjectName(QStringLiteral("island-message"));
    m_label->setWordWrap(true);
    m_label->setFont(marluneFont(13));
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_label, 1, Qt::AlignVCenter);
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, &IslandMessageNotice::render);
}

void IslandMessageNotice::tell(const LocalizedText& message) {
    // The message itself is kept, not just its string: a language change renders it again, and the
    // expiry stays as it was.
    m_message = message;
    render();
    if (m_message.displayString().isEmpty()) {
        hide();
        return;
    }
    // Placed before it is shown, so that it does not appear at its previous spot first.
    m_placement.positionMessageNotice();
    IslandPlacement::orderFront(m_windows.messagePanel);
    // Told at 100.0, the notice goes at the first endOnTime() from 106.0 on; a newer message at
    // 103.0 moves that to 109.0. Set before timed() goes out, so that a receiver can already read
    // it.
    m_expiry = Clock::shared().monotonic() + kSeconds;
    emit timed();
}

void IslandMessageNotice::hide() {
    m_expiry.reset();
    m_windows.messagePanel->hide();
}

void IslandMessageNotice::endOnTime() {
    if (m_expiry && Clock::shared().monotonic() >= *m_expiry)
        hide();
}

QString IslandMessageNotice::text() const {
    return m_label->text();
}

void IslandMessageNotice::render() {
    m_label->setText(m_message.displayString());
    m_label->setAccessibleName(m_label->text());
}
