/*
 * Builds the screen list anew from Qt on each call and signals when it may have changed. Only the
 * identifiers are cached, by screen name: screens() fills the cache. A screen added, removed or
 * made primary empties it before the signal goes out, so a listener that calls screens() at once
 * gets fresh identifiers.
 */
#include "platform/qt/QtScreenModel.h"

#include "platform/DisplayIdentity.h"

#include <QGuiApplication>
#include <QScreen>

QtScreenModel::QtScreenModel(DisplayIdentity& identity, QObject* parent)
    : ScreenModel(parent), m_identity(identity) {
    // Screens already present send no screenAdded, so they are followed from here.
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        watch(screen);
        screensAddedOrRemoved();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &QtScreenModel::screensAddedOrRemoved);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &QtScreenModel::screensAddedOrRemoved);
}

void QtScreenModel::watch(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, &ScreenModel::screensChanged);
    connect(screen, &QScreen::availableGeometryChanged, this, &ScreenModel::screensChanged);
}

void QtScreenModel::screensAddedOrRemoved() {
    m_ids.clear();
    emit screensChanged();
}

QList<ScreenInfo> QtScreenModel::screens() const {
    QList<ScreenInfo> list;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i) {
        const QScreen* screen = screens[i];
        const QRect frame = screen->geometry();
        const QRect available = screen->availableGeometry();
        ScreenInfo info;
        info.frame = QRectF(frame);
        info.visibleFrame = QRectF(available);
        // Counted only when the available area lies within the frame: a frame top of 0 and an
        // available top of 32 give a panel of 32.
        if (frame.contains(available) && available.top() > frame.top())
            info.topPanelHeight = available.top() - frame.top();
        auto id = m_ids.constFind(screen->name());
        if (id == m_ids.constEnd())
            id = m_ids.insert(screen->name(), m_identity.displayID(screen->name()));
        info.displayID = *id;
        // The position in Qt's list, which can shift as screens come and go.
        info.screenNumber = QString::number(i);
        info.name = screen->name();
        list.append(info);
    }
    return list;
}
