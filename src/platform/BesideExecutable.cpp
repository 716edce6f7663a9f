/*
 * Joins the name to the application's folder without checking that it exists.
 */
#include "platform/BesideExecutable.h"

#include <QCoreApplication>

QString besideExecutable(const QString& name) {
    const QString folder = QCoreApplication::applicationDirPath();
    return folder.isEmpty() ? QString() : folder + u'/' + name;
}
