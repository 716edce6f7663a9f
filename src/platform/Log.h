#pragma once

#include <QLoggingCategory>

// Everything the app logs goes under "app.marlune.desktop"; never log secrets or dictated text.
Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcVoiceInput)
Q_DECLARE_LOGGING_CATEGORY(lcTray)
Q_DECLARE_LOGGING_CATEGORY(lcVoiceShortcut)
Q_DECLARE_LOGGING_CATEGORY(lcCodex)
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)
// What the settings pages read and show, and the appearance the settings set.
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
