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
// runs off the main thread; flush() writes at once and is called at quit. A value set to what it holds
// writes nothing. A file that is a symlink to a regular file of the user's (a dotfiles folder, say) stays
// one: the writes replace its target, atomically, beside it.
//
// What is written stays well below what is read: a value larger than kMaxValueBytes, or one that would
// take the file past kMaxWriteBytes, is refused alone (the old value stays), so no single value can make
// the next start set the whole file aside. A file found past those bounds (written by hand, or by another
// program) is set aside whole at start and only what fits is kept: every value within its bound, or, when
// those are still too many together, the app's own settings (SettingKeys); so later changes are written.
//
// A value is written as the user's change, or as something the app only remembers for them (the tab last
// shown, when it last looked for an update): a failed write that loses nothing but remembered values is
// no unsaved work, so it neither sets saveFailing() nor fails flush().
class Defaults : public QObject {
    Q_OBJECT
public:
    enum class Worth { Change, Remembered };

    // A larger file is not read (it is set aside as damaged).
    static constexpr qint64 kMaxReadBytes = 16 * 1024 * 1024;
    // Every value together, as written (indentation aside).
    static constexpr qint64 kMaxWriteBytes = 8 * 1024 * 1024;
    // One value as written (byte data as its base64 text).
    static constexpr qint64 kMaxValueBytes = 4 * 1024 * 1024;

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

    // False when the value is refused for its size: the stored one stays and nothing is signalled.
    bool setValue(const QString& key, const QJsonValue& value, Worth worth = Worth::Change);
    bool setData(const QString& key, const QByteArray& data, Worth worth = Worth::Change);
    void remove(const QString& key, Worth worth = Worth::Change);

    // Writes pending values now; false when the file could not be written and a change of the user's is
    // not on disk (remembered values alone may be lost).
    bool flush();
    // Writes every value now, off the main thread, after any write in flight; true once the file holds them.
    // For a caller that must know its change is on disk before it goes on without blocking the main thread.
    QCoro::Task<bool> saveNow();
    // How many times the file has been written (coalescing is observable in tests).
    int writeCount() const { return m_writes.loadRelaxed(); }
    // Set when the file could not be read at start or written later.
    QString lastError() const { return m_lastError; }

    // A file found at start that could not be read as defaults, or could not have been written back, moved
    // aside so that nothing in it is lost.
    struct SetAside {
        enum class Reason { Unreadable, NotJson, NotDefaults, TooLarge };
        Reason reason = Reason::Unreadable;
        QString path;  // where it was
        QString aside; // where it went; empty when it could not be moved (the app then writes path + ".new")
    };
    const std::optional<SetAside>& setAside() const { return m_setAside; }
    // The last write failed with a change of the user's in it: the file holds what was saved before it
    // (whole), and the values since then live only in this run until a write succeeds. Told by
    // saveFailingChanged(), on the main thread.
    bool saveFailing() const { return m_saveFailing; }

signals:
    void changed(const QString& key);
    void saveFailingChanged();

private:
    using Entry = std::variant<QJsonValue, QByteArray>;
    void load();
    // Drops what a file found too large holds past the write bounds.
    void keepWhatFits();
    // Moves the file at m_path aside (error says why), or, when it cannot be moved, writes beside it.
    void setFileAside(SetAside::Reason reason, const QString& error);
    void scheduleSave();
    QByteArray serialize() const;
    bool setEntry(const QString& key, Entry entry, Worth worth);
    void noteChange(Worth worth);
    static qint64 writtenSize(const QString& key, const Entry& entry);
    // A write's outcome, on the main thread; serial orders the writes (a background write's report is queued,
    // and arrives after a later flush's); changes is m_changes when the write took its values.
    void noteWrite(quint64 serial, quint64 changes, bool ok, const QString& error);

    QString m_path;
    QString m_writePath; // where the writes go: the file, or the target of the symlink it is
    std::optional<SetAside> m_setAside;
    QHash<QString, Entry> m_entries;
    QHash<QString, qint64> m_sizes; // each entry's writtenSize
    qint64 m_totalBytes = 0;
    QTimer m_saveTimer;
    QThreadPool m_writer;
    QAtomicInt m_writes{0};
    QAtomicInt m_backgroundFailed{0};
    bool m_dirty = false;
    bool m_saveFailing = false;
    quint64 m_writeSerial = 0;
    quint64 m_notedSerial = 0;
    // The user's changes made so far, and how many of them the file is known to hold.
    quint64 m_changes = 0;
    quint64 m_savedChanges = 0;
    QString m_lastError;
};
