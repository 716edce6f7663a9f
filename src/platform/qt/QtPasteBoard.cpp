#include "platform/qt/QtPasteBoard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>

#include <functional>

namespace {

// Text whose every fetch by another application is reported, after the answer went out.
class ReportingText final : public QMimeData {
public:
    ReportingText(const QString& text, std::function<void()> fetched) : m_fetched(std::move(fetched)) {
        setText(text);
    }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
        // Called while the clipboard answers the other application; reporting later keeps whoever waits for
        // the fetch from calling into that application before it has its answer.
        QMetaObject::invokeMethod(qApp, m_fetched, Qt::QueuedConnection);
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    std::function<void()> m_fetched;
};

} // namespace

QtPasteBoard::QtPasteBoard(QObject* parent) : PasteBoard(parent) {
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        connect(clipboard, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard)
                ++m_changes;
        });
}

bool QtPasteBoard::setText(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    const quint64 serial = ++m_text;
    QPointer<QtPasteBoard> self(this);
    auto* data = new ReportingText(text, [self, serial] {
        if (self && self->m_text == serial)
            self->noteFetch();
    });
    clipboard->setMimeData(data);
    // The clipboard hands back our own data while it holds it (reading its text would count as a fetch).
    return clipboard->mimeData() == data;
}

bool QtPasteBoard::setImage(const QByteArray& tiff, const QByteArray& png) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    ++m_text; // no text of ours is there any more
    auto* data = new QMimeData;
    data->setData(QStringLiteral("image/tiff"), tiff);
    if (!png.isEmpty())
        data->setData(QStringLiteral("image/png"), png);
    clipboard->setMimeData(data);
    return clipboard->mimeData() == data;
}

void QtPasteBoard::noteFetch() {
    ++m_fetches;
    emit fetched();
}
