#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects what the app logs under one category while it lives (messages of other categories pass on to the
// previous handler). One at a time.
class LogCapture {
public:
    struct Line {
        QtMsgType type;
        QString message;
    };

    explicit LogCapture(QString category) : m_category(std::move(category)) {
        instance() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(m_previous);
        instance() = nullptr;
    }

    QList<Line> lines() const {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    QStringList messages(QtMsgType type) const {
        QStringList out;
        for (const Line& line : lines()) {
            if (line.type == type)
                out << line.message;
        }
        return out;
    }
    void clear() {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }

private:
    static LogCapture*& instance() {
        static LogCapture* current = nullptr;
        return current;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        LogCapture* self = instance();
        if (self && context.category && self->m_category == QLatin1String(context.category)) {
            QMutexLocker lock(&self->m_mutex);
            self->m_lines.append({type, message});
            return;
        }
        if (self && self->m_previous)
            self->m_previous(type, context, message);
    }

    QString m_category;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QList<Line> m_lines;
};
