/*
 * Sets the application palette to light or dark and reports changes of the resulting scheme. An
 * explicit choice in m_explicit comes first, then the desktop's preference, then the platform
 * theme's palette. A changed setting leads to updatePalette(), and so does a changed desktop
 * preference while there is no explicit choice. The desktop's own scheme is tracked apart in
 * m_desktopScheme and has its own signal.
 */
#include "ui/MarluneAppearance.h"

#include "platform/DesktopColorScheme.h"
#include "platform/Log.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

ColorScheme colorSchemeOf(const QWidget* widget) {
    const QPalette palette = widget ? widget->palette() : QApplication::palette();
    // Judged by the window colour's lightness, from 0 to 255: the dark palette's 0x1e gives 30 and
    // is dark, a grey of 0xef gives 239 and is light.
    return palette.color(QPalette::Window).lightness() < 128 ? ColorScheme::Dark : ColorScheme::Light;
}

MarluneAppearance& MarluneAppearance::shared() {
    // The first call needs the QApplication to exist: the constructor reads its palette, and qApp
    // becomes the parent that deletes the instance.
    static auto* instance = new MarluneAppearance(DesktopColorScheme::shared(), qApp);
    return *instance;
}

void MarluneAppearance::apply(const QString& raw) {
    shared().applyRaw(raw);
}

std::optional<MarluneAppearance::Mode> MarluneAppearance::fromRaw(const QString& raw) {
    if (raw == QLatin1String("system"))
        return Mode::System;
    if (raw == QLatin1String("light"))
        return Mode::Light;
    if (raw == QLatin1String("dark"))
        return Mode::Dark;
    return std::nullopt;
}

MarluneAppearance::MarluneAppearance(DesktopColorScheme& desktop, QObject* parent)
    : QObject(parent), m_desktop(desktop) {
    m_scheme = colorSchemeOf(nullptr);
    // Taken before updatePalette() first runs, as the application palette may be one set here
    // afterwards. desktopScheme() falls back on it, so it must be set before the next line.
    m_platformScheme = m_scheme;
    m_desktopScheme = desktopScheme();
    connect(&m_desktop, &DesktopColorScheme::preferenceChanged, this, [this] {
        // An explicit choice keeps its palette, yet the desktop's scheme is still followed and
        // announced below.
        if (!m_explicit)
            updatePalette();
        if (desktopScheme() != m_desktopScheme) {
            m_desktopScheme = desktopScheme();
            emit desktopSchemeChanged(m_desktopScheme);
        }
    });
}

// Leaves the explicit choice out: this is what the desktop alone asks for.
ColorScheme MarluneAppearance::desktopScheme() const {
    switch (m_desktop.preference()) {
    case DesktopColorScheme::Preference::Dark:
        return ColorScheme::Dark;
    case DesktopColorScheme::Preference::Light:
        return ColorScheme::Light;
    default:
        return m_platformScheme;
    }
}

// Here the desktop's preference beats the explicit choice, the reverse of updatePalette(): with a
// dark desktop and "light" chosen, the panel is dark while the application palette is light. The
// choice counts only when the desktop states no preference.
ColorScheme MarluneAppearance::panelScheme() const {
    switch (m_desktop.preference()) {
    case DesktopColorScheme::Preference::Dark:
        return ColorScheme::Dark;
    case DesktopColorScheme::Preference::Light:
        return ColorScheme::Light;
    default:
        break;
    }
    if (m_explicit == Mode::Dark)
        return ColorScheme::Dark;
    if (m_explicit == Mode::Light)
        return ColorScheme::Light;
    return m_platformScheme;
}

MarluneAppearance::~MarluneAppearance() = default;

void MarluneAppearance::applyRaw(const QString& raw) {
    const std::optional<Mode> mode = fromRaw(raw);
    std::optional<Mode> target;
    // "system" and unknown values both leave target empty, so a switch between them counts as no
    // change.
    if (mode == Mode::Light || mode == Mode::Dark)
        target = mode;
    if (target == m_explicit)
        return; // an unchanged setting never re-sets the appearance
    m_explicit = target;
    qCDebug(lcSettings, "appearance set: %s",
            !target                 ? "follows the desktop"
            : *target == Mode::Dark ? "dark"
                                    : "light");
    updatePalette();
}

void MarluneAppearance::updatePalette() {
    ColorScheme next = ColorScheme::Light;
    if (m_explicit) {
        next = (*m_explicit == Mode::Dark) ? ColorScheme::Dark : ColorScheme::Light;
        QApplication::setPalette(next == ColorScheme::Dark ? darkPalette() : lightPalette());
    } else {
        switch (m_desktop.preference()) {
        case DesktopColorScheme::Preference::Dark:
            QApplication::setPalette(darkPalette());
            break;
        case DesktopColorScheme::Preference::Light:
            QApplication::setPalette(lightPalette());
            break;
        default:
            QApplication::setPalette(QPalette()); // back to the platform theme's own palette
            break;
        }
        // Read back from the palette just set, because with the platform's own palette nothing
        // else tells the scheme.
        next = colorSchemeOf(nullptr);
    }
    // The palette and m_scheme are both new before the signal, so receivers can read either one.
    if (next != m_scheme) {
        m_scheme = next;
        emit schemeChanged(next);
    }
}

QPalette MarluneAppearance::lightPalette() {
    // Built once, on the first call. standardPalette() returns a copy, so the style can be deleted
    // straight away; without Fusion, Qt derives the palette from one light grey.
    static const QPalette palette = [] {
        QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
        QPalette p = fusion ? fusion->standardPalette() : QPalette(QColor(0xef, 0xef, 0xef));
        delete fusion;
        return p;
    }();
    return palette;
}

QPalette MarluneAppearance::darkPalette() {
    QPalette p;
    const QColor window(0x1e, 0x1e, 0x1e);
    const QColor base(0x28, 0x28, 0x28);
    const QColor text(0xf2, 0xf2, 0xf2);
    const QColor disabledText(0x80, 0x80, 0x80);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x30, 0x30, 0x30));
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x8c, 0x8c, 0x8c));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x33, 0x33, 0x33));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(0x44, 0x44, 0x44));
    p.setColor(QPalette::Midlight, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::Mid, QColor(0x2c, 0x2c, 0x2c));
    p.setColor(QPalette::Dark, QColor(0x14, 0x14, 0x14));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0x2f, 0x7c, 0xf6));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x5a, 0xa6, 0xff));
    p.setColor(QPalette::LinkVisited, QColor(0xa8, 0x8c, 0xff));
    // setColor() without a group sets all groups, so the disabled greys must come after the text
    // colours or be overwritten.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    return p;
}
