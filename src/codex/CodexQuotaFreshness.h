#pragma once

#include <QObject>
#include <QTimer>

#include <optional>

class CodexReadKeeper;
class CodexTaskSource;

// When the quota figures are read. While they are on screen (the island shows and the user is at the machine), a
// full read gives a kept answer only while its figures are younger than CodexReadKeeper::kQuotaMs, and a read
// comes when they reach that age (no more than one per kQuotaMs), so they never lapse; on screen again when they
// are that old, they are read at once. Unseen, or when the account has no figures, they start no Codex.
// Figures past their age while nobody could have been given newer ones (off screen, or while the read asked for
// them runs) stay shown as last read until a read replaces them (holds()).
// The owner runs the full reads (Reads) and tells of each one's end. Main thread only.
class CodexQuotaFreshness : public QObject {
    Q_OBJECT
public:
    // What the owner answers and does: whether its loops run, whether a full read is under way, and a full read
    // past every kept answer, whose end it tells through fullReadEnded().
    class Reads {
    public:
        virtual bool running() const = 0;
        virtual bool refreshing() const = 0;
        virtual void readPastKept() = 0;

    protected:
        ~Reads() = default;
    };

    // IfOld reads the figures only when they are older than kQuotaMs and the account has some (the quota page
    // opened on them); Always reads them past every kept answer (the user's refresh).
    enum class Read { IfOld, Always };

    CodexQuotaFreshness(const CodexTaskSource& source, CodexReadKeeper& keeper, Reads& reads,
                        QObject* parent = nullptr);

    // The figures are on screen, or no longer.
    void setShown(bool shown);
    bool shown() const { return m_shown; }
    // Reads the figures now. A read under way ends first; then one follows unless it brought figures read since
    // the ask. reading() holds until then.
    void read(Read how);
    bool reading() const { return m_wanted; }
    // Whether figures read at limitsAt (wall seconds) are shown past their age: since they went off screen, or
    // since the read under way was asked for, figures that were fresh then (and any read after them) are held
    // until the read the user's return brings, or the read asked for, has ended.
    bool holds(double limitsAt) const { return m_holdFrom && limitsAt >= *m_holdFrom; }

    // By the owner: a full read of its current run ended (the figures' own or another).
    void fullReadEnded();
    // By the owner: its loops stop; nothing asked is read any more.
    void stop();

signals:
    void readingChanged();

private:
    // How long until the figures are kQuotaMs old or one of their windows resets (0: they are; -1: there are
    // none to keep fresh).
    qint64 leftMs() const;
    bool old() const { return leftMs() == 0; }
    void startRead();
    // Aims the read that keeps the figures on screen fresh, or stops it.
    void arm();
    // Begins holding the figures when they go off screen or a read for them is asked (if they are fresh then),
    // and ends it once they are on screen with no read asked.
    void updateHold();

    const CodexTaskSource& m_source;
    CodexReadKeeper& m_keeper;
    Reads& m_reads;
    bool m_shown = false;
    // The read asked for and not yet done, when it was asked (wall seconds), and whether the full read under way
    // is that read.
    bool m_wanted = false;
    double m_askedAt = 0;
    bool m_reading = false;
    // When the last read for the figures began (monotonic seconds): the next waits kQuotaMs after it.
    double m_readAt = -1e12;
    // While figures are held: the read time of those held (later ones are held too).
    std::optional<double> m_holdFrom;
    QTimer m_timer;
};
