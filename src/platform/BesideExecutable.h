#pragma once

#include <QString>

// The helpers and modules are installed beside the executable, in its own folder: this one place says so.
// The path of name there; empty when the executable's folder is unknown (before the application object).
QString besideExecutable(const QString& name);
