#pragma once

#include "platform/PasteBoard.h"

// QClipboard with a text of this application's own, whose fetches it counts (a QMimeData subclass sees every
// retrieveData() of a paste).
class QtPasteBoard final : public PasteBoard {
    Q_OBJECT
public:
    explicit QtPasteBoard(QObject* parent = nullptr);

    bool setText(const QString& text) override;
    bool setImage(const QByteArray& tiff, const QByteArray& png) override;
    quint64 changeCount() const override { return m_changes; }
    quint64 fetchCount() const override { return m_fetches; }

private:
    void noteFetch();

    quint64 m_changes = 0;
    quint64 m_fetches = 0;
    quint64 m_text = 0; // which text of ours is on the clipboard
};
