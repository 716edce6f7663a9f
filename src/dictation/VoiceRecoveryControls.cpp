/*
 * Shows a restart and a quit button with a message line below. The restart goes straight to the
 * controller, while quitting is only signalled to whoever listens. Controller and language changes
 * both lead to render(), which sets the texts anew.
 */
#include "dictation/VoiceRecoveryControls.h"

#include "dictation/VoiceController.h"
#include "l10n/Localization.h"
#include "ui/MarluneTypography.h"
#include "ui/SecondaryLabel.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

// The buttons get no text while they are built; the closing render() fills them and so has to come
// after all three widgets exist.
VoiceRecoveryControls::VoiceRecoveryControls(VoiceController& voice, QWidget* parent)
    : QWidget(parent), m_voice(voice) {
    setObjectName(QStringLiteral("voice-recovery-controls"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    auto* row = new QHBoxLayout;
    m_restart = new QPushButton(this);
    m_restart->setObjectName(QStringLiteral("voice-restart"));
    row->addWidget(m_restart);
    row->addStretch(1);
    m_quit = new QPushButton(this);
    m_quit->setObjectName(QStringLiteral("voice-quit"));
    row->addWidget(m_quit);
    stack->addLayout(row);
    m_message = new SecondaryLabel(QString(), this);
    m_message->setObjectName(QStringLiteral("voice-recovery-message"));
    m_message->setWordWrap(true);
    m_message->setFont(marluneFont(11));
    stack->addWidget(m_message);

    connect(m_restart, &QAbstractButton::clicked, this, [this] { m_voice.resetInput(); });
    // Queued: the quit guard may ask in a modal alert and end the app; the click finishes first.
    connect(m_quit, &QAbstractButton::clicked, this, &VoiceRecoveryControls::quitRequested,
            Qt::QueuedConnection);
    connect(&voice, &VoiceController::changed, this, &VoiceRecoveryControls::render);
    // Texts are translated at the moment they are set, so a new language needs another render().
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, &VoiceRecoveryControls::render);
    render();
}

void VoiceRecoveryControls::render() {
    m_restart->setText(tx("重启语音功能").displayString());
    m_restart->setToolTip(tx("停止当前语音处理并重新启动；保留已有文字、历史、词库和设置").displayString());
    m_quit->setText(tx("退出 Marlune").displayString());
    const QString message = m_voice.recoveryMessageText().displayString();
    m_message->setText(message);
    // Hiding an empty message also removes its spacing under the buttons.
    m_message->setVisible(!message.isEmpty());
}
