#pragma once

#include "platform/DisplayIdentity.h"

#include <QHash>

// Identifiers by output name; an output without one is known by its name.
class FakeDisplayIdentity final : public DisplayIdentity {
public:
    QHash<QString, QString> ids;
    int reads = 0;
    QString displayID(const QString& outputName) override {
        ++reads;
        return ids.value(outputName, outputName);
    }
};
