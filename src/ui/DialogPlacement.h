#pragma once

class QWidget;

// Where the app's dialogs and message boxes go: above the window the user is in, with the keyboard focus.
//
//     auto* box = new QMessageBox(this);
//     presentAbove(box);   // before show(), open() or exec()
//     box->open();

// The window the user is in: the application's active window (a menu or a tool tip aside); none when the user
// is in another application.
QWidget* userWindow();

// Readies a dialog to show above a window: its parent's window when it has a parent; else over, or else
// userWindow(), which becomes its parent, so that the window manager keeps it above that window (transient for
// it). It floats as high as that window does, and a dialog with no window under it floats above the app's
// other windows; each time it is shown it is raised and given the keyboard focus, and the island's windows,
// which float above every window the window manager stacks, step below it while it shows.
void presentAbove(QWidget* dialog, QWidget* over = nullptr);
