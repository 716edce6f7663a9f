#pragma once

#include "platform/SharedBackend.h"

#include <QByteArray>
#include <QObject>
#include <QString>

// The desktop's clipboard for plain text and images that this application puts there and other applications
// paste.
// Main thread only.
class PasteBoard : public QObject, public SharedBackend<PasteBoard> {
    Q_OBJECT
public:
    using QObject::QObject;

    // Puts the text on the clipboard, owned by this application until another one takes it; false when refused.
    virtual bool setText(const QString& text) = 0;
    // Puts one image on the clipboard as a single item: TIFF ("image/tiff") and, when not empty, PNG
    // ("image/png"); false when refused.
    virtual bool setImage(const QByteArray& tiff, const QByteArray& png) = 0;
    // Counts the clipboard's changes that this application has seen, its own writes included.
    virtual quint64 changeCount() const = 0;
    // Counts the times another application fetched what this one put there.
    virtual quint64 fetchCount() const = 0;

signals:
    // Another application fetched the text; sent once the answer has gone out.
    void fetched();
};
