#pragma once

#include "settings/SettingsPages.h"

#include <QWidget>

class Defaults;

// The one settings window: titled "Marlune", closable and minimisable but not resizable, a normal window with
// a taskbar entry (not kept above other applications). Closing hides it (it is kept, with its page), by its
// title bar, Escape or Ctrl+W; it is centred on the screen the first time it opens. Its content, the
// MarluneSettings, is named "settings-view".
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    // pages: every tab and page the window shows, in order.
    SettingsWindow(Defaults& defaults, SettingsPages pages, QWidget* parent = nullptr);

    // Shows the window (also from minimised), raises and activates it.
    void open();

private:
    bool m_placed = false;
};
