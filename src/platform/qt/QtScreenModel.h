#pragma once

#include "platform/ScreenModel.h"

#include <QHash>

class DisplayIdentity;
class QScreen;

// The screens Qt reports, with their identifiers from a DisplayIdentity.
class QtScreenModel final : public ScreenModel {
    Q_OBJECT
public:
    explicit QtScreenModel(DisplayIdentity& identity, QObject* parent = nullptr);

    QList<ScreenInfo> screens() const override;

private:
    void watch(QScreen* screen);
    void screensAddedOrRemoved();

    DisplayIdentity& m_identity;
    // Reading an identifier asks the X server; kept until a screen comes or goes.
    mutable QHash<QString, QString> m_ids;
};
