#pragma once

#include <QObject>
#include <QPalette>
#include <QString>

#include <optional>

#include "platform/SettingValue.h"

class DesktopColorScheme;
class QWidget;

namespace Setting {
// "system", "light" or "dark".
inline const SettingValue<QString> appearance{"appearance", QStringLiteral("system")};
} // namespace Setting

enum class ColorScheme { Light, Dark };

// The colour scheme a widget is drawn in, judged from its palette (so it follows the applied appearance
// and any palette a caller sets on the widget).
ColorScheme colorSchemeOf(const QWidget* widget);

// The application-wide appearance: "light" and "dark" force a palette, "system" (and any other string)
// follows the desktop's colour-scheme preference where the desktop publishes one. Each time the application's
// appearance is set or cleared (an unchanged value sets nothing) is logged at debug level under
// "app.marlune.desktop.settings".
class MarluneAppearance : public QObject {
    Q_OBJECT
public:
    enum class Mode { System, Light, Dark };

    static MarluneAppearance& shared();
    // Sets the whole application's appearance from a stored raw value.
    static void apply(const QString& raw);
    // Exactly "system", "light" or "dark"; anything else has no mode.
    static std::optional<Mode> fromRaw(const QString& raw);

    // desktop: the desktop's preference, followed while the appearance is "system" (the app's: shared()).
    explicit MarluneAppearance(DesktopColorScheme& desktop, QObject* parent = nullptr);
    ~MarluneAppearance() override;

    void applyRaw(const QString& raw);
    // Light or Dark when the application has an explicit appearance, nothing when it follows the desktop.
    std::optional<Mode> explicitAppearance() const { return m_explicit; }
    // The scheme now in effect.
    ColorScheme scheme() const { return m_scheme; }
    // The desktop's own scheme, whatever the application's appearance: its published preference, else the
    // scheme of the palette the platform gave the application. What sits on the desktop's panels (the
    // status icon) is drawn for it.
    ColorScheme desktopScheme() const;
    // The best guess at the scheme of the desktop's panels: the desktop's published preference, else the
    // application's own explicit appearance (the user's choice says more than the platform's default palette,
    // which openbox, xfwm4 and most light desktops leave light), else the platform palette's scheme. Changes
    // come with desktopSchemeChanged or schemeChanged.
    ColorScheme panelScheme() const;

    static QPalette lightPalette();
    static QPalette darkPalette();

signals:
    void schemeChanged(ColorScheme scheme);
    void desktopSchemeChanged(ColorScheme scheme);

private:
    void updatePalette();

    std::optional<Mode> m_explicit;
    ColorScheme m_scheme = ColorScheme::Light;
    ColorScheme m_platformScheme = ColorScheme::Light; // the platform palette's, read before any is set
    ColorScheme m_desktopScheme = ColorScheme::Light;  // as last announced
    DesktopColorScheme& m_desktop;
};
