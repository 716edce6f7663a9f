#include "platform/Log.h"

Q_LOGGING_CATEGORY(lcApp, "app.marlune.desktop")
Q_LOGGING_CATEGORY(lcVoiceInput, "app.marlune.desktop.voice-input")
Q_LOGGING_CATEGORY(lcMenuBar, "app.marlune.desktop.menu-bar")
Q_LOGGING_CATEGORY(lcVoiceShortcut, "app.marlune.desktop.voice-shortcut")
