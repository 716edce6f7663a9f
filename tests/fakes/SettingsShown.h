#pragma once

#include "fakes/NamedControl.h"
#include "settings/MarluneSettings.h"
#include "ui/SettingsPage.h"

#include <QAbstractButton>
#include <QList>
#include <QScrollArea>

namespace testsupport {

// The settings window's content.
inline MarluneSettings* settingsView(const QWidget& window) {
    return named<MarluneSettings>(window, "settings-view");
}

// The settings view's scroll area; its widget holds the shown page.
inline QScrollArea* settingsScroll(const QWidget& view) {
    return named<QScrollArea>(view, "settings-scroll-content");
}

// The page the settings view shows: the tab's page, or on the voice tab its sub-page; null where the slot is
// empty.
inline SettingsPage* shownPage(const QWidget& view) {
    const QWidget* content = settingsScroll(view)->widget();
    return content ? content->findChild<SettingsPage*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// The shown page if it is a T, else null.
template <typename T> T* shownPage(const QWidget& view) {
    return qobject_cast<T*>(shownPage(view));
}

// The voice tab's segments, in order; empty on other tabs.
inline QList<QAbstractButton*> voiceSegments(const QWidget& view) {
    QList<QAbstractButton*> segments;
    for (const QString& id : MarluneSettings::voicePages())
        if (auto* segment = view.findChild<QAbstractButton*>(QStringLiteral("settings-voice-") + id))
            segments.append(segment);
    return segments;
}

} // namespace testsupport
