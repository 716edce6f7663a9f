#include "platform/Log.h"

// Debug lines show only when asked for with QT_LOGGING_RULES="app.marlune.desktop*.debug=true".
Q_LOGGING_CATEGORY(lcApp, "app.marlune.desktop", QtInfoMsg)
Q_LOGGING_CATEGORY(lcVoiceInput, "app.marlune.desktop.voice-input", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTray, "app.marlune.desktop.menu-bar", QtInfoMsg)
Q_LOGGING_CATEGORY(lcVoiceShortcut, "app.marlune.desktop.voice-shortcut", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCodex, "app.marlune.desktop.codex", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUpdate, "app.marlune.desktop.update", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSettings, "app.marlune.desktop.settings", QtInfoMsg)
