#include "platform/DisplayIdentity.h"

#include <QUuid>

namespace {

// Fixed: changing it would change every stored identifier.
const QUuid kEdidNamespace(QStringLiteral("{8f2d7e0c-4b7a-5a51-9c53-6d61726c756e}"));

} // namespace

QString DisplayIdentity::idFromEdid(const QByteArray& edid) {
    if (edid.isEmpty())
        return QString();
    return QUuid::createUuidV5(kEdidNamespace, edid).toString(QUuid::WithoutBraces).toUpper();
}
