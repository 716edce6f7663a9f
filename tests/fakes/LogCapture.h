#pragma once

#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects what the app logs under one category while it lives (messages of other categories pass on to the
// previous handler). One at a time. Debug lines are the category's own choice unless `debug` turns them on
// while it lives.
class LogCapture {
public:
    struct Line {
        QtMsgType type;
        QString message;
    };

    explicit LogCapture(QString category, bool debug = false)
        : m_category(std::move(category)), m_debug(debug) {
        instance() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
        if (m_debug)
            QLoggingCategory::setFilterRules(m_category + QStringLiteral(".debug=true"));
    }
    ~LogCapture() {
        if (m_debug)
            QLoggingCategory::setFilterRules(QString());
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
    // The lines of one type that start with the text.
    int count(QtMsgType type, const QString& start) const {
        int found = 0;
        for (const Line& line : lines())
            found += line.type == type && line.message.startsWith(start);
        return found;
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
    bool m_debug = false;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QList<Line> m_lines;
};
