#pragma once

#include "ui/MarluneAppearance.h"

#include <QColor>
#include <QIcon>

#include <optional>

// The status item's image in a colour: the project's mark, or ">_" drawn when the image is missing, at the
// sizes trays ask for, ringed by a thin halo in the contrasting colour. An XEmbed tray's background is not
// known for sure, and the halo keeps the mark readable on a panel of either scheme.
QIcon marluneStatusIcon(const QColor& color,
                        const QString& path = QStringLiteral(":/icons/marlune-status.svg"));
// The status icon's colour on a desktop of this scheme: light on dark, dark on light.
QColor statusIconColor(ColorScheme desktop);
// The halo's colour around a mark of this colour: dark around a light mark, light around a dark one.
QColor statusIconHalo(const QColor& color);
// The colour the status icon is drawn in: the one the tray publishes for its icons when it does, else the
// foreground of the panel's likely scheme.
QColor statusIconForeground(const std::optional<QColor>& tray, ColorScheme panel);
