#pragma once

#include "ui/AccessibleButton.h"

#include <QSize>
#include <QString>

class SymbolView;

// A button whose label is one symbol in the text colour: back, close, stop, zoom and the like. It reads as one
// element, named by its accessible name.
class SymbolButton : public AccessibleButton {
    Q_OBJECT
public:
    struct Look {
        qreal side = 13;     // the symbol's size
        QSize frame;         // the symbol's box; empty: its own size
        bool padded = false; // the tinted button's padding
        // The frame is the symbol's least box, and the button keeps its own size hint; else the frame is fixed.
        bool least = false;
    };

    // motion null: the desktop's preference (MotionPreference::shared()).
    SymbolButton(const QString& symbol, Look look, QWidget* parent = nullptr,
                 MotionPreference* motion = nullptr);

    SymbolView* symbolView() const { return m_symbol; }

private:
    SymbolView* m_symbol;
};
