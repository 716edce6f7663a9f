/*
 * Turns a scripted list of screen rectangles into the ScreenInfo records that callers read, built
 * afresh on each screens() call. set() replaces the list before it emits screensChanged, so a slot
 * that queries the model at once sees the new screens.
 */
#pragma once

#include "platform/ScreenModel.h"

#include <QRect>

// Screens given as Qt would report them (y down), the first one primary.
class FakeScreenModel final : public ScreenModel {
public:
    struct Screen {
        QRect frame;
        QRect available;
        QString displayID;
        QString name = {};
    };

    explicit FakeScreenModel(QList<Screen> screens = {}) { set(std::move(screens)); }

    void set(QList<Screen> screens) {
        m_screens = std::move(screens);
        emit screensChanged();
    }
    QList<ScreenInfo> screens() const override {
        QList<ScreenInfo> list;
        for (int i = 0; i < m_screens.size(); ++i) {
            const Screen& s = m_screens[i];
            ScreenInfo info;
            info.frame = QRectF(s.frame);
            info.visibleFrame = QRectF(s.available);
            // With a frame top of 0 and an available top of 32 the height is 32; equal tops leave
            // the field's default.
            if (s.available.top() > s.frame.top())
                info.topPanelHeight = s.available.top() - s.frame.top();
            info.displayID = s.displayID;
            info.screenNumber = QString::number(i);
            info.name = s.name;
            list.append(info);
        }
        return list;
    }

private:
    QList<Screen> m_screens;
};
