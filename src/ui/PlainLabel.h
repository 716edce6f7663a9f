#pragma once

#include <QLabel>

// A label that always shows its text as plain text: texts from outside are never guessed to be rich text.
QLabel* plainLabel(const QString& text = QString(), QWidget* parent = nullptr);
