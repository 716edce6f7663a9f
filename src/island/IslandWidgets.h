#pragma once

#include "ui/AccessibleButton.h"
#include "ui/BusyIndicator.h"
#include "ui/ClampedText.h"
#include "ui/DotView.h"
#include "ui/ElidedLabel.h"
#include "ui/FittedLabel.h"
#include "ui/PlainLabel.h"
#include "ui/TextColors.h"

#include <QLabel>
#include <QList>
#include <QPair>
#include <QTimer>

#include <functional>

class QBoxLayout;

// Removes every item of a layout and deletes its widgets later (one of them may be handling an event).
void clearLayout(QBoxLayout* layout);
