#pragma once

#include "platform/KeySender.h"

// XTest on Qt's own connection, so the keys follow the clipboard ownership this application has just taken on
// that same connection.
class X11KeySender final : public KeySender {
public:
    bool canPaste() override;
    bool paste() override;
};
