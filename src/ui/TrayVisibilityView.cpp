/*
 * Shows the tray monitor's outcome as a message, an advice and up to three buttons. render() sets
 * all texts and decides what is shown, reading the monitor afresh each time; it runs once at
 * construction and then on the monitor's and the language's signals. The buttons call back into
 * the monitor, and showing the view asks for a check, whose outcome returns through those signals.
 * The monitor may be null or go away first.
 */
#include "ui/TrayVisibilityView.h"

#include "l10n/Localization.h"
#include "ui/TrayMonitor.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// The labels and buttons take m_content as their parent, so it must stay declared before them in
// the class.
TrayVisibilityView::TrayVisibilityView(bool warningOnly, TrayMonitor* monitor, QWidget* parent)
    : QWidget(parent), m_warningOnly(warningOnly), m_monitor(monitor), m_content(new QWidget(this)),
      m_message(new QLabel(m_content)), m_advice(new QLabel(m_content)),
      m_checkButton(new QPushButton(m_content)), m_settingsButton(new QPushButton(m_content)),
      m_quitButton(new QPushButton(m_content)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Everything sits in this inner widget, so that warningOnly can hide it all while the view
    // itself stays shown and still gets its show events.
    outer->addWidget(m_content);

    auto* stack = new QVBoxLayout(m_content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    stack->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // The sizes of the settings pages' rows and details (the buttons keep the page's); the island sets its own.
    m_message->setObjectName(QStringLiteral("message"));
    // Plain text keeps the label from guessing at markup in the translated strings.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setFont(marluneFont(13));
    m_advice->setObjectName(QStringLiteral("advice"));
    m_advice->setTextFormat(Qt::PlainText);
    m_advice->setWordWrap(true);
    m_advice->setFont(marluneFont(12));
    m_advice->setForegroundRole(QPalette::PlaceholderText); // the secondary text colour
    stack->addWidget(m_message);
    stack->addWidget(m_advice);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    m_checkButton->setObjectName(QStringLiteral("checkButton"));
    m_settingsButton->setObjectName(QStringLiteral("settingsButton"));
    m_quitButton->setObjectName(QStringLiteral("quitButton"));
    for (QPushButton* button : {m_checkButton, m_settingsButton, m_quitButton})
        buttons->addWidget(button);
    // The stretch takes the spare width, so the buttons stay together at the left.
    buttons->addStretch(1);
    stack->addLayout(buttons);

    connect(m_checkButton, &QPushButton::clicked, this, [this] {
        if (m_monitor)
            m_monitor->check();
    });
    connect(m_settingsButton, &QPushButton::clicked, this, [this] {
        if (m_monitor)
            m_monitor->openSettings();
    });
    connect(m_quitButton, &QPushButton::clicked, this, [this] {
        // Asked for at the click and not kept, since the action can be gone by then.
        if (QAction* quit = m_monitor ? m_monitor->quitAction() : nullptr)
            quit->trigger(); // through the app's quit guard, as the menu's own entry
    });
    if (monitor) {
        connect(monitor, &TrayMonitor::visibilityChanged, this, &TrayVisibilityView::render);
        connect(monitor, &TrayMonitor::settingsAvailableChanged, this, &TrayVisibilityView::render);
    }
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, &TrayVisibilityView::render);
    // The labels and buttons are built without texts; this gives them their first.
    render();
}

void TrayVisibilityView::setTypography(MarluneTypography type) {
    m_message->setFont(type.font(14, 15));
    m_advice->setFont(type.font(12, 13));
    // As tall as the island's other buttons, whose rows hold a 32 high control.
    for (QPushButton* button : {m_checkButton, m_settingsButton, m_quitButton}) {
        button->setFont(type.font(12, 13));
        button->setMinimumHeight(28);
    }
}

// The check answers later, so the view first appears with the last outcome and changes when the
// monitor signals a new one.
void TrayVisibilityView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_monitor)
        m_monitor->check();
}

void TrayVisibilityView::render() {
    // Without a monitor the view stays at Checking: empty with warningOnly, otherwise the checking
    // message without advice.
    const TrayVisibility visibility = m_monitor ? m_monitor->visibility() : TrayVisibility::Checking;
    // With warningOnly, Unavailable and TemporarilyHidden show nothing either; only Hidden counts
    // as a warning.
    m_content->setVisible(!m_warningOnly || visibility == TrayVisibility::Hidden);

    m_message->setText(trayVisibilityMessage(visibility).displayString());
    const std::optional<LocalizedText> advice = trayVisibilityAdvice(visibility);
    // A hidden label takes no room in the layout, so no gap is left between message and buttons.
    m_advice->setVisible(advice.has_value());
    m_advice->setText(advice ? advice->displayString() : QString());
    m_checkButton->setText(tx("检查托盘图标").displayString());
    m_settingsButton->setText(tx("打开面板设置").displayString());
    // A button that does nothing is worse than none: only where the desktop's settings program is known.
    m_settingsButton->setVisible(m_monitor && m_monitor->settingsAvailable());
    m_quitButton->setText(tx("退出 Marlune").displayString());
    // No signal tells of a new quit action, so one set later shows only at the next render.
    m_quitButton->setVisible(visibility == TrayVisibility::Hidden && m_monitor && m_monitor->quitAction());
    updateGeometry();
}
