#pragma once

#include "platform/PasteBoard.h"

// A clipboard in memory (text, or an image as TIFF and PNG); a test (or the fake key sender) fetches from it.
class FakePasteBoard final : public PasteBoard {
public:
    QString text;
    QByteArray tiff;
    QByteArray png;
    int images = 0; // setImage() calls that succeeded
    bool refuse = false;
    quint64 changes = 0;
    quint64 fetches = 0;

    bool setText(const QString& value) override {
        if (refuse)
            return false;
        text = value;
        ++changes;
        return true;
    }
    bool setImage(const QByteArray& tiffData, const QByteArray& pngData) override {
        if (refuse)
            return false;
        text.clear();
        tiff = tiffData;
        png = pngData;
        ++changes;
        ++images;
        return true;
    }
    quint64 changeCount() const override { return changes; }
    quint64 fetchCount() const override { return fetches; }
    void fetch() {
        ++fetches;
        emit fetched();
    }
};
