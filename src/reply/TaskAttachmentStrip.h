#pragma once

// The files attached to a thread's reply draft, as chips in a horizontally scrolling row: a thumbnail (read
// off the main thread) for an image that still loads, else the "doc" symbol; the name on one line; and a
// button that removes the attachment from the draft store. Chips are kept by path across renders, so a
// thumbnail is read once per attachment.

#include "codex/CodexRecords.h"

#include <QMap>
#include <QScrollArea>

#include <QCoroTask>

class QHBoxLayout;
class QLabel;
class ReplyDrafts;
class AccessibleButton;
class SymbolView;

class TaskAttachmentStrip : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kHeight = 46;

    enum class Preview { Loading, Image, Doc };

    explicit TaskAttachmentStrip(ReplyDrafts& drafts, QWidget* parent = nullptr);

    // Shows attachments of threadID's draft, in order.
    void render(const QString& threadID, const QList<ReplyAttachment>& attachments, bool largeFont);

    QStringList paths() const;
    // What the chip of path shows in place of a thumbnail (Doc when there is no such chip).
    Preview preview(const QString& path) const;
    AccessibleButton* removeButton(const QString& path) const;
    QLabel* nameLabel(const QString& path) const;

signals:
    // A chip's thumbnail read ended (an image or the symbol).
    void previewSettled(const QString& path);

private:
    struct Chip {
        QWidget* widget = nullptr;
        QLabel* image = nullptr;
        SymbolView* doc = nullptr;
        QLabel* name = nullptr;
        AccessibleButton* remove = nullptr;
        Preview preview = Preview::Doc;
        bool isImage = false;
        quint64 generation = 0;
    };

    Chip makeChip(const ReplyAttachment& attachment);
    void styleChip(Chip& chip, const ReplyAttachment& attachment, bool largeFont);
    void showPreview(Chip& chip, Preview preview);
    QCoro::Task<void> load(QString path, quint64 generation);

    ReplyDrafts& m_drafts;
    QString m_threadID;
    QWidget* m_row;
    QHBoxLayout* m_layout;
    QMap<QString, Chip> m_chips;
    quint64 m_generation = 0;
};
