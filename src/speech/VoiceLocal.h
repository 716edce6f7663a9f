#pragma once

// The local store of dictation: the history and the vocabulary in "voice.json" of the data folder, the terms
// not to learn, proposed terms, the hot words the engine gets, and the recordings' files.
//
// Loading happens in the constructor (the file is read once, bounded). Every change is published at once and
// then saved whole, off the main thread; the operation's result says whether it was saved, and a failed save
// puts back what the operation changed (observers see the change and its undo). Operations run one after
// another in the order they were called: a second change waits until the first one's save is done.
//
//     VoiceResult<void> saved = co_await VoiceLocal::shared().update(entry);
//     if (!saved) page.setError(saved.error().errorDescription());
//
// A file that cannot be read or decoded is never overwritten: the store turns read-only (available() false),
// says so in error(), and every later save fails with VoiceError::Kind::CorruptFile.

#include "speech/VoiceError.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUuid>

#include <QCoroTask>

#include <coroutine>
#include <deque>
#include <optional>

class Defaults;
class NameTagger;
class QJsonObject;
class QJsonValue;

// One dictation.
struct VoiceHistory {
    // The entry's state: one of the four this application sets, or a state taken over from the polishing
    // service. Every state is a name of 1 to 32 characters of a-z, 0-9, "_" and "-", so the store reads back
    // whatever it wrote; other names are refused where they are read.
    class State {
    public:
        static const State Recording;
        static const State Draft;
        static const State Ready;
        static const State Delivered;

        // "draft".
        State();
        static std::optional<State> fromName(const QString& name);
        const QString& name() const { return m_name; }
        bool operator==(const State&) const = default;

    private:
        explicit State(QString name) : m_name(std::move(name)) {}
        QString m_name;
    };

    QUuid id;
    double at = 0; // seconds since 2001-01-01 00:00:00 UTC, as stored
    QString raw;
    std::optional<QString> result;
    State state;
    std::optional<QString> audio; // "recording-<UUID>.wav" in the data folder
    std::optional<QString> receipt;
    std::optional<QString> owner;
    std::optional<QString> endpoint;
    std::optional<QString> digest;

    bool operator==(const VoiceHistory&) const = default;

    // Unix seconds of 2001-01-01 00:00:00 UTC.
    static constexpr double kReferenceEpoch = 978307200.0;
    static double secondsSinceReference(double unixSeconds) { return unixSeconds - kReferenceEpoch; }

    // The id as stored: 36 characters, upper case.
    QString idText() const;
    // Absent optional fields are left out.
    QJsonObject toJson() const;
    // Strict: a missing required key or a value of the wrong type gives nothing.
    static std::optional<VoiceHistory> fromJson(const QJsonValue& value);
};

// Where a dictated text was pasted in another application's field: the field's text before and after it, and the
// text as pasted. It finds the user's later edit of that text.
struct VoiceSpan {
    QString prefix;
    QString suffix;
    QString original;

    // A range in UTF-16 units.
    struct Range {
        qsizetype location = 0;
        qsizetype length = 0;
        bool operator==(const Range&) const = default;
    };

    // The span's present text in the field's current text, when prefix and suffix are still there and that text
    // occurs only once.
    std::optional<QString> extract(const QString& from) const;
    // Where the user typed new characters into the span, when the edit is small for the span's length.
    std::optional<Range> localizedEdit(const QString& edited) const;
};

class VoiceLocal : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<VoiceHistory> history READ history NOTIFY historyChanged)
    Q_PROPERTY(QStringList terms READ terms NOTIFY termsChanged)
    Q_PROPERTY(QStringList rejected READ rejected NOTIFY rejectedChanged)
    Q_PROPERTY(QStringList candidates READ candidates NOTIFY candidatesChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
public:
    static constexpr qint64 kMaxFileBytes = 64LL * 1024 * 1024;
    // Well below what is read: a change that would write more (and more than the file holds now) is refused.
    static constexpr qint64 kMaxWriteBytes = 16LL * 1024 * 1024;
    static constexpr int kMaxHotwords = 2048;
    static constexpr int kMaxTermBytes = 120;

    // What loading does with recordings that no history entry names: the app removes them, as no recording
    // outlives the process that made it; a command-line mode keeps them, as the running app may be writing one.
    enum class Leftovers { Remove, Keep };

    // folder: the data folder (absent: the application's); defaults: where "voiceAutoTerms" is read (absent:
    // the application's defaults).
    explicit VoiceLocal(std::optional<QString> folder = std::nullopt, Defaults* defaults = nullptr,
                        Leftovers leftovers = Leftovers::Remove, QObject* parent = nullptr);
    ~VoiceLocal() override;

    static VoiceLocal& shared();
    // "Marlune", "Codex", "Mac".
    static const QStringList& builtInTerms();

    QList<VoiceHistory> history() const { return m_history; }
    QStringList terms() const { return m_terms; }
    QStringList rejected() const { return m_rejected; }
    QStringList candidates() const { return m_candidates; }
    // The last failure, shown in the current interface language; none after a successful save.
    std::optional<LocalizedText> error() const { return m_error; }
    QString errorText() const { return m_error ? m_error->displayString() : QString(); }
    // A view shows a failure of its own here (a failed vocabulary decision); the next successful save clears it.
    void setError(std::optional<LocalizedText> error);
    // False once the folder could not be made, the file could not be read or a leftover recording could not be
    // deleted; every save is refused from then on.
    bool available() const { return m_available; }
    QString directory() const { return m_directory; }

    // The built-in terms that are neither terms nor rejected, in their order, then the terms as stored.
    QStringList hotwords() const;
    // The path of a recording file in the data folder, when name is a recording name ("recording-" + UUID +
    // ".wav"); the file need not exist.
    std::optional<QString> audioPath(const QString& name) const;
    static bool isRecordingName(const QString& name);

    // Replaces the first entry with the same id, else inserts it first. An empty raw text changes nothing.
    QCoro::Task<VoiceResult<void>> update(VoiceHistory entry);
    // Compare and replace: true when the stored entry with that id still equals expected and was replaced.
    QCoro::Task<VoiceResult<bool>> update(VoiceHistory entry, VoiceHistory expected);
    // Deletes the entries and then their recordings (named remove: delete is a keyword).
    QCoro::Task<VoiceResult<void>> remove(QSet<QUuid> ids);
    QCoro::Task<VoiceResult<void>> add(QString word, std::optional<QString> replacing = std::nullopt);
    QCoro::Task<VoiceResult<void>> reject(QString term);
    QCoro::Task<VoiceResult<void>> restore(QString term);
    // Offers terms found in the user's corrections: new ones become candidates, or terms when "voiceAutoTerms"
    // is on.
    QCoro::Task<void> discover(QStringList terms);

    // The words of a text worth learning: tagged names and identifiers, once each, sorted.
    static QStringList properTerms(const QString& text, const NameTagger& tagger);
    static QStringList properTerms(const QString& text);
    static VoiceResult<void> validateHotwords(const QStringList& terms);

    // Equality and order of terms: canonically equivalent texts are equal; order is that of code points of the
    // composed form.
    static bool sameText(const QString& a, const QString& b);
    static bool textLess(const QString& a, const QString& b);

signals:
    void historyChanged();
    void termsChanged();
    void rejectedChanged();
    void candidatesChanged();
    void errorChanged();

private:
    struct Lists {
        QList<VoiceHistory> history;
        QStringList terms;
        QStringList rejected;
        QStringList candidates;
    };

    // One operation at a time, in call order; the next one is resumed from the event loop.
    class Gate {
    public:
        explicit Gate(QObject* owner) : m_owner(owner) {}
        struct Awaiter {
            Gate* gate;
            bool await_ready();
            void await_suspend(std::coroutine_handle<> waiter) { gate->m_waiters.push_back(waiter); }
            void await_resume() {}
        };
        Awaiter lock() { return Awaiter{this}; }
        void unlock();

    private:
        QObject* m_owner;
        bool m_busy = false;
        std::deque<std::coroutine_handle<>> m_waiters;
    };

    void load(Leftovers leftovers);
    void removeLeftoverRecordings();
    void keepUsableTerms();
    Lists lists() const;
    void publish(const Lists& before);
    void putBack(const Lists& before);
    void applyUpdate(const VoiceHistory& entry);
    QCoro::Task<VoiceResult<void>> save();
    QCoro::Task<VoiceResult<void>> finish(Lists before, std::optional<VoiceError> refused);
    // The bodies of add and remove, run while the operation holds the gate.
    QCoro::Task<VoiceResult<void>> addLocked(QString word, std::optional<QString> replacing);
    QCoro::Task<VoiceResult<void>> deleteRecordings(QList<VoiceHistory> removed);

    QString m_directory;
    Defaults* m_defaults;
    QList<VoiceHistory> m_history;
    QStringList m_terms;
    QStringList m_rejected;
    QStringList m_candidates;
    std::optional<LocalizedText> m_error;
    bool m_available = true;
    qint64 m_savedBytes = 0; // the file as last read or written
    QThreadPool m_writer;
    Gate m_gate{this};
};
