#pragma once

#include "platform/UrlOpener.h"

#include <QStringList>

// Records every link it is given; refuses them, as a machine without a desktop does, unless accept is set.
class FakeUrlOpener final : public UrlOpener {
public:
    bool openUrl(const QUrl& url) override {
        opened << url.toString();
        return accept;
    }

    QStringList opened;
    bool accept = false;
};
