/*
 * Translates between each desktop's own icon setting and a plain hidden-or-shown answer.
 * desktopOf() picks the desktop, whose value hidden() then interprets and valueFor() produces. A
 * value of an unexpected type or range yields nothing rather than a guess. NoDesktopIcons answers
 * at once, without suspending.
 */
#include "platform/DesktopIcons.h"

namespace {

// Nemo's layouts: icons on the primary screen, on the others.
const QStringList kCinnamonLayouts{QStringLiteral("true::false"), QStringLiteral("true::true"),
                                   QStringLiteral("false::true"), QStringLiteral("false::false")};

// Checks the type first because toLongLong() would also convert a bool or the text "2".
std::optional<qint64> wholeNumber(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return value.toLongLong();
    default:
        return std::nullopt;
    }
}

} // namespace

DesktopIcons::Desktop DesktopIcons::desktopOf(const QString& currentDesktop) {
    for (const QString& raw : currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // Lower-casing makes the match case-insensitive: "ubuntu:MATE" skips "ubuntu" and gives
        // Mate.
        const QString name = raw.trimmed().toLower();
        if (name == QLatin1String("xfce"))
            return Desktop::Xfce;
        if (name == QLatin1String("mate"))
            return Desktop::Mate;
        if (name == QLatin1String("x-cinnamon") || name == QLatin1String("cinnamon"))
            return Desktop::Cinnamon;
    }
    return Desktop::Other;
}

std::optional<bool> DesktopIcons::hidden(Desktop desktop, const QVariant& effective) {
    switch (desktop) {
    case Desktop::Xfce: {
        // 0: no icons; 1: minimised windows; 2: files and launchers.
        const std::optional<qint64> style = wholeNumber(effective);
        if (!style || *style < 0 || *style > 2)
            return std::nullopt;
        return *style == 0;
    }
    case Desktop::Mate:
        if (effective.typeId() != QMetaType::Bool)
            return std::nullopt;
        return !effective.toBool();
    case Desktop::Cinnamon:
        if (effective.typeId() != QMetaType::QString || !kCinnamonLayouts.contains(effective.toString()))
            return std::nullopt;
        // Hidden means hidden on every screen: "false::true" still shows icons on the others, so
        // it gives false.
        return effective.toString() == QLatin1String("false::false");
    case Desktop::Other:
        break;
    }
    return std::nullopt;
}

QVariant DesktopIcons::valueFor(Desktop desktop, bool hidden) {
    switch (desktop) {
    case Desktop::Xfce:
        // Showing gives 2 even if the user had 1; only restore() with the stored value brings that
        // back.
        return QVariant(hidden ? 0 : 2);
    case Desktop::Mate:
        return QVariant(!hidden);
    case Desktop::Cinnamon:
        return QVariant(hidden ? QStringLiteral("false::false") : QStringLiteral("true::false"));
    case Desktop::Other:
        break;
    }
    // An invalid QVariant: there is nothing to write for this desktop.
    return {};
}

QCoro::Task<DesktopIcons::Reading> NoDesktopIcons::read() {
    Reading reading;
    reading.status = Reading::Status::Unavailable;
    co_return reading;
}

QCoro::Task<bool> NoDesktopIcons::write(QVariant) {
    co_return false;
}

QCoro::Task<bool> NoDesktopIcons::restore(std::optional<QVariant>) {
    co_return false;
}
