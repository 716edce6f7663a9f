#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

#include <QCoroTask>

#include <optional>
#include <variant>

// Typed user defaults in a JSON file (0600, written atomically). Values keep their JSON type across
// restarts; byte data is a type of its own. A burst of changes is coalesced into one write, which
// runs off the main thread; flush() writes at once and is called at quit.
class Defaults : public QObject {
    Q_OBJECT
public:
    explicit Defaults(QString filePath, QObject* parent = nullptr);
    ~Defaults() override;

    // The app's instance, in the user's config folder.
    static Defaults& standard();
    static QString standardPath();

    QString filePath() const { return m_path; }
    bool contains(const QString& key) const;
    QStringList keys() const;

    // The stored JSON value, or Undefined when absent or stored as data.
    QJsonValue value(const QString& key) const;
    std::optional<bool> boolValue(const QString& key) const;
    std::optional<double> numberValue(const QString& key) const;
    std::optional<QString> stringValue(const QString& key) const;
    std::optional<QStringList> stringListValue(const QString& key) const;
    std::optional<QByteArray> dataValue(const QString& key) const;

    bool boolValue(const QString& key, bool fallback) const { return boolValue(key).value_or(fallback); }
    double numberValue(const QString& key, double fallback) const {
        return numberValue(key).value_or(fallback);
    }
    QString stringValue(const QString& key, const QString& fallback) const {
        return stringValue(key).value_or(fallback);
    }

    void setValue(const QString& key, const QJsonValue& value);
    void setData(const QString& key, const QByteArray& data);
    void remove(const QString& key);

    // Writes pending changes now; false when the file could not be written.
    bool flush();
    // Writes every value now, off the main thread, after any write in flight; true once the file holds them.
    // For a caller that must know its change is on disk before it goes on without blocking the main thread.
    QCoro::Task<bool> saveNow();
    // How many times the file has been written (coalescing is observable in tests).
    int writeCount() const { return m_writes.loadRelaxed(); }
    // Set when the file could not be read at start or written later.
    QString lastError() const { return m_lastError; }

signals:
    void changed(const QString& key);

private:
    using Entry = std::variant<QJsonValue, QByteArray>;
    void load();
    void scheduleSave();
    QByteArray serialize() const;
    void setEntry(const QString& key, Entry entry);

    QString m_path;
    QHash<QString, Entry> m_entries;
    QTimer m_saveTimer;
    QThreadPool m_writer;
    QAtomicInt m_writes{0};
    QAtomicInt m_backgroundFailed{0};
    bool m_dirty = false;
    QString m_lastError;
};
