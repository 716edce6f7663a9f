#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <span>

// The engine's recogniser: 16 kHz mono samples in, text out. One recording at a time: reset() starts one,
// accept() adds to it, partialText() is the live transcript so far and finalText() the final transcript of the
// whole recording. A method that fails returns false with error() set; the engine then gives up, since a
// recogniser that failed once cannot be trusted with the next recording.
class Recognizer {
public:
    virtual ~Recognizer() = default;

    // Loads the models of the model folder with these hot words and runs one short warm-up decode, so a model
    // that loads but cannot decode fails here and not in the middle of a dictation.
    virtual bool load(const QString& folder, const QStringList& hotwords) = 0;
    virtual bool reset() = 0;
    // Samples in [-1, 1].
    virtual bool accept(std::span<const float> samples) = 0;
    virtual bool partialText(QString* text) = 0;
    virtual bool finalText(QString* text) = 0;
    virtual QString error() const = 0;
};

std::unique_ptr<Recognizer> makeSherpaRecognizer();
