#include "platform/DisplayIdentity.h"

#include "platform/x11/X11DisplayIdentity.h"

#include <QUuid>

#include <memory>

namespace {

class OutputNameIdentity final : public DisplayIdentity {
public:
    QString displayID(const QString& outputName) override { return outputName; }
};

// Fixed: changing it would change every stored identifier.
const QUuid kEdidNamespace(QStringLiteral("{8f2d7e0c-4b7a-5a51-9c53-6d61726c756e}"));

} // namespace

QString DisplayIdentity::idFromEdid(const QByteArray& edid) {
    if (edid.isEmpty())
        return QString();
    return QUuid::createUuidV5(kEdidNamespace, edid).toString(QUuid::WithoutBraces).toUpper();
}

DisplayIdentity& DisplayIdentity::shared() {
    static const std::unique_ptr<DisplayIdentity> identity = []() -> std::unique_ptr<DisplayIdentity> {
        if (X11DisplayIdentity::available())
            return std::make_unique<X11DisplayIdentity>();
        return std::make_unique<OutputNameIdentity>();
    }();
    return *identity;
}
