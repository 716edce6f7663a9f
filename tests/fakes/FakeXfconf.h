#pragma once

#include "fakes/FakeDBusService.h"

#include <QDBusError>
#include <QDBusVariant>
#include <QVariant>

// Xfconf's daemon as far as the desktop-icon style goes: GetProperty, SetProperty and ResetProperty of
// "/desktop-icons/style" in "xfce4-desktop", with the daemon's own error for a property that is not set.
// dropWrites takes a SetProperty without keeping it, as a daemon that loses the value would.
class FakeXfconf {
public:
    std::optional<QVariant> style;
    bool dropWrites = false;
    FakeDBusService service{[this](const QDBusMessage& call) { return answer(call); }};

private:
    std::optional<QDBusMessage> answer(const QDBusMessage& call) {
        const QVariantList args = call.arguments();
        const bool ours = args.value(0).toString() == QLatin1String("xfce4-desktop") &&
                          args.value(1).toString() == QLatin1String("/desktop-icons/style");
        if (call.member() == QLatin1String("GetProperty")) {
            if (!ours || !style)
                return call.createErrorReply(QStringLiteral("org.xfce.Xfconf.Error.PropertyNotFound"),
                                             QStringLiteral("Property does not exist"));
            return call.createReply(QVariant::fromValue(QDBusVariant(*style)));
        }
        if (call.member() == QLatin1String("SetProperty")) {
            if (ours && !dropWrites)
                style = qvariant_cast<QDBusVariant>(args.value(2)).variant();
            return call.createReply();
        }
        if (call.member() == QLatin1String("ResetProperty")) {
            if (ours)
                style.reset();
            return call.createReply();
        }
        return call.createErrorReply(QDBusError::UnknownMethod, call.member());
    }
};
