#include "Recognizer.h"
#include "SherpaApi.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kSampleRate = 16000;

// The two halves of a model set: the streaming one gives the live transcript, the final one makes a second pass
// over the whole recording. Names as in the model set's file table.
struct Layout {
    const char* folder;
    const char* encoder;
    const char* decoder;
    const char* joiner;
};
constexpr Layout kStreaming{"streaming-zipformer-zh-en", "encoder-epoch-99-avg-1.int8.onnx",
                            "decoder-epoch-99-avg-1.int8.onnx", "joiner-epoch-99-avg-1.int8.onnx"};
constexpr Layout kFinal{"final-x-asr-zh-en", "encoder-epoch-99-avg-1.int8.onnx",
                        "decoder-epoch-99-avg-1.onnx", "joiner-epoch-99-avg-1.int8.onnx"};

bool isCjk(QChar c) {
    const ushort u = c.unicode();
    return (u >= 0x3400 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0x3000 && u <= 0x303F) ||
           (u >= 0xFF00 && u <= 0xFFEF) || c.isSurrogate();
}

// Utterances split at an endpoint join as one text: a space between them unless both sides are Chinese (the
// recogniser itself writes a space before a Latin word).
void appendText(QString& joined, const QString& piece) {
    const QString text = piece.trimmed();
    if (text.isEmpty())
        return;
    if (!joined.isEmpty() && !(isCjk(joined.back()) && isCjk(text.front())))
        joined += QLatin1Char(' ');
    joined += text;
}

QString joinedText(const QStringList& segments, const QString& current) {
    QString joined;
    for (const QString& segment : segments)
        appendText(joined, segment);
    appendText(joined, current);
    return joined;
}

class Model {
public:
    Model() = default;
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;
    ~Model() {
        // Guarded like every other call: nothing may leave a destructor.
        try {
            closeStream();
            if (m_recognizer)
                SherpaOnnxDestroyOnlineRecognizer(m_recognizer);
        } catch (...) {
        }
    }

    bool load(const QString& root, const Layout& layout, const QStringList& hotwords, QString* error);
    void openStream();
    void closeStream();
    void feed(std::span<const float> samples);
    void finishInput();
    // Decodes whatever is ready; each endpoint closes an utterance into segments (checked inside the loop, so
    // two utterances in one chunk stay two).
    void decode(QStringList* segments);
    QString currentText();

private:
    const SherpaOnnxOnlineRecognizer* m_recognizer = nullptr;
    const SherpaOnnxOnlineStream* m_stream = nullptr;
};

QByteArray hotwordLines(const QString& tokensPath, const QStringList& hotwords) {
    // A vocabulary without lower-case Latin pieces (the bilingual models write English in capitals) only matches
    // hot words written that way.
    // Special tokens ("<blk>", "<unk>") do not count.
    QFile tokens(tokensPath);
    bool lowerCase = false;
    if (tokens.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : tokens.read(16 * 1024 * 1024).split('\n')) {
            const QByteArray token = line.left(line.indexOf(' '));
            if (!token.startsWith('<') &&
                std::any_of(token.begin(), token.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
                lowerCase = true;
        }
    }
    QByteArray lines;
    for (const QString& word : hotwords) {
        lines += (lowerCase ? word : word.toUpper()).toUtf8();
        lines += '\n';
    }
    return lines;
}

bool Model::load(const QString& root, const Layout& layout, const QStringList& hotwords, QString* error) {
    const QString folder = root + QLatin1Char('/') + QLatin1String(layout.folder) + QLatin1Char('/');
    const QByteArray encoder = QFile::encodeName(folder + QLatin1String(layout.encoder));
    const QByteArray decoder = QFile::encodeName(folder + QLatin1String(layout.decoder));
    const QByteArray joiner = QFile::encodeName(folder + QLatin1String(layout.joiner));
    const QByteArray tokens = QFile::encodeName(folder + QStringLiteral("tokens.txt"));
    const QByteArray vocabulary = QFile::encodeName(folder + QStringLiteral("bpe.vocab"));
    // The library reports a missing file only on its own standard error; a file it can read is checked first.
    for (const QByteArray& path : {encoder, decoder, joiner, tokens, vocabulary}) {
        const QFileInfo info(QFile::decodeName(path));
        if (!info.isFile() || !info.isReadable()) {
            *error = QStringLiteral("model file missing: %1").arg(info.filePath());
            return false;
        }
    }
    const QByteArray words = hotwordLines(QFile::decodeName(tokens), hotwords);
    SherpaOnnxOnlineRecognizerConfig config;
    std::memset(&config, 0, sizeof config);
    config.feat_config = {kSampleRate, 80};
    config.model_config.transducer = {encoder.constData(), decoder.constData(), joiner.constData()};
    config.model_config.tokens = tokens.constData();
    config.model_config.num_threads = 2;
    config.model_config.provider = "cpu";
    config.model_config.model_type = ""; // the model's own metadata decides
    config.model_config.modeling_unit = "cjkchar+bpe";
    config.model_config.bpe_vocab = vocabulary.constData();
    config.decoding_method = "modified_beam_search"; // hot words need it
    config.max_active_paths = 4;
    config.enable_endpoint = 1;
    config.rule1_min_trailing_silence = 2.4f;
    config.rule2_min_trailing_silence = 1.2f;
    config.rule3_min_utterance_length = 20.0f;
    config.hotwords_score = 1.5f;
    config.hotwords_buf = words.constData();
    config.hotwords_buf_size = int32_t(words.size());
    m_recognizer = SherpaOnnxCreateOnlineRecognizer(&config);
    if (!m_recognizer) {
        *error = QStringLiteral("the recogniser refused the models in %1").arg(folder);
        return false;
    }
    return true;
}

void Model::openStream() {
    closeStream();
    m_stream = SherpaOnnxCreateOnlineStream(m_recognizer);
    if (!m_stream)
        throw std::runtime_error("no stream");
}

void Model::closeStream() {
    if (m_stream)
        SherpaOnnxDestroyOnlineStream(m_stream);
    m_stream = nullptr;
}

void Model::feed(std::span<const float> samples) {
    SherpaOnnxOnlineStreamAcceptWaveform(m_stream, kSampleRate, samples.data(), int32_t(samples.size()));
}

void Model::finishInput() {
    SherpaOnnxOnlineStreamInputFinished(m_stream);
}

void Model::decode(QStringList* segments) {
    while (SherpaOnnxIsOnlineStreamReady(m_recognizer, m_stream)) {
        SherpaOnnxDecodeOnlineStream(m_recognizer, m_stream);
        if (SherpaOnnxOnlineStreamIsEndpoint(m_recognizer, m_stream)) {
            segments->append(currentText());
            SherpaOnnxOnlineStreamReset(m_recognizer, m_stream);
        }
    }
}

QString Model::currentText() {
    const SherpaOnnxOnlineRecognizerResult* result = SherpaOnnxGetOnlineStreamResult(m_recognizer, m_stream);
    if (!result)
        throw std::runtime_error("no result");
    const QString text = QString::fromUtf8(result->text ? result->text : "");
    SherpaOnnxDestroyOnlineRecognizerResult(result);
    return text;
}

class SherpaRecognizer final : public Recognizer {
public:
    bool load(const QString& folder, const QStringList& hotwords) override {
        return guarded("loading the models", [&] {
            QString error;
            if (!m_streaming.load(folder, kStreaming, hotwords, &error) ||
                !m_final.load(folder, kFinal, hotwords, &error))
                throw std::runtime_error(error.toStdString());
            warmUp(m_streaming);
            warmUp(m_final);
            m_streaming.openStream();
        });
    }

    bool reset() override {
        return guarded("starting a recording", [&] {
            m_recording.clear();
            m_segments.clear();
            m_streaming.openStream();
        });
    }

    bool accept(std::span<const float> samples) override {
        return guarded("decoding", [&] {
            m_recording.insert(m_recording.end(), samples.begin(), samples.end());
            m_streaming.feed(samples);
            m_streaming.decode(&m_segments);
        });
    }

    bool partialText(QString* text) override {
        return guarded("reading the partial transcript",
                       [&] { *text = joinedText(m_segments, m_streaming.currentText()); });
    }

    bool finalText(QString* text) override {
        return guarded("the final pass", [&] { *text = finalPass(); });
    }

    QString error() const override { return m_error; }

private:
    // Every call into the library is made here: it reports failures by throwing (a corrupt model, dimensions
    // that do not match, an unknown token id), and an exception that left the engine would abort it.
    template <typename Call> bool guarded(const char* what, Call&& call) {
        try {
            call();
            return true;
        } catch (const std::exception& e) {
            m_error = QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(e.what()));
        } catch (...) {
            m_error = QStringLiteral("%1: an unknown failure in the recogniser").arg(QLatin1String(what));
        }
        return false;
    }

    // One short decode of silence: a model that loads but cannot decode fails at start, not mid-dictation.
    static void warmUp(Model& model) {
        const std::vector<float> silence(kSampleRate / 2, 0.0f);
        QStringList ignored;
        model.openStream();
        model.feed(silence);
        model.decode(&ignored);
        model.currentText();
        model.closeStream();
    }

    // The final recogniser over the whole recording, with the padding the streaming models need to flush their
    // last frames.
    QString finalPass() {
        constexpr size_t kChunk = kSampleRate / 5;
        QStringList segments;
        m_final.openStream();
        for (size_t at = 0; at < m_recording.size(); at += kChunk) {
            m_final.feed(
                std::span<const float>(m_recording).subspan(at, std::min(kChunk, m_recording.size() - at)));
            m_final.decode(&segments);
        }
        const std::vector<float> tail(kSampleRate * 2 / 3, 0.0f);
        m_final.feed(tail);
        m_final.finishInput();
        m_final.decode(&segments);
        const QString text = joinedText(segments, m_final.currentText());
        m_final.closeStream();
        return text;
    }

    Model m_streaming;
    Model m_final;
    std::vector<float> m_recording;
    QStringList m_segments;
    QString m_error;
};

} // namespace

std::unique_ptr<Recognizer> makeSherpaRecognizer() {
    return std::make_unique<SherpaRecognizer>();
}
