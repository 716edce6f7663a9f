#pragma once

#include "platform/Clipboard.h"

#include <QPointer>

class QMimeData;

// A paste read from a QMimeData: the one an editor is handed on paste or drop, or else the system
// clipboard's contents at the time of each read.
class MimeDataClipboard final : public Clipboard {
public:
    MimeDataClipboard() = default;
    explicit MimeDataClipboard(const QMimeData* data);
    QList<QUrl> fileUrls() const override;
    QByteArray data(const QString& mimeType) const override;

private:
    const QMimeData* source() const;
    QPointer<const QMimeData> m_data;
    bool m_system = true;
};
