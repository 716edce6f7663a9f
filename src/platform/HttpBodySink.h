#pragma once

#include <QByteArray>
#include <QObject>

// Takes the body of an HttpExchange answer as it arrives instead of the exchange keeping it (a download to a
// file). The exchange reads on only while ready() holds and resumes at drained(); once failed() holds, the
// exchange ends with a transport failure and the sink says why. Lives on the exchange's thread.
class HttpBodySink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void write(QByteArray bytes) = 0;
    virtual bool ready() const = 0;
    virtual bool failed() const = 0;

signals:
    // ready() holds again, or failed() now does.
    void drained();
};
