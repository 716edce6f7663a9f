#include "OnnxMetadata.h"
#include "Recognizer.h"
#include "SherpaApi.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kSampleRate = 16000;
// A real model's tokens.txt and bpe.vocab hold tens of kilobytes; the library reads either whole, and slowly (a
// 220 MB one took 30 s and 1 GB), before it would find anything wrong.
constexpr qint64 kMaxVocabularyBytes = 4 * 1024 * 1024;

// The two halves of a model set: the streaming transducer gives the live transcript, the final (non-streaming)
// one makes a second pass over the whole recording. Names as in the model set's file table.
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

// The files of one half, checked before the library sees them: it reports a missing file only on its own
// standard error, and reads an oversized vocabulary whole before it could fail on it.
struct HalfFiles {
    QString folder;
    QByteArray encoder;
    QByteArray decoder;
    QByteArray joiner;
    QByteArray tokens;
    QByteArray vocabulary;

    HalfFiles(const QString& root, const Layout& layout)
        : folder(root + QLatin1Char('/') + QLatin1String(layout.folder) + QLatin1Char('/')),
          encoder(QFile::encodeName(folder + QLatin1String(layout.encoder))),
          decoder(QFile::encodeName(folder + QLatin1String(layout.decoder))),
          joiner(QFile::encodeName(folder + QLatin1String(layout.joiner))),
          tokens(QFile::encodeName(folder + QStringLiteral("tokens.txt"))),
          vocabulary(QFile::encodeName(folder + QStringLiteral("bpe.vocab"))) {}

    bool check(QString* error) const {
        for (const QByteArray& path : {encoder, decoder, joiner, tokens, vocabulary}) {
            const QFileInfo info(QFile::decodeName(path));
            if (!info.isFile() || !info.isReadable()) {
                *error = QStringLiteral("model file missing: %1").arg(info.filePath());
                return false;
            }
        }
        for (const QByteArray& path : {tokens, vocabulary}) {
            const QFileInfo info(QFile::decodeName(path));
            if (info.size() > kMaxVocabularyBytes) {
                *error = QStringLiteral("%1 is larger than %2 bytes")
                             .arg(info.filePath())
                             .arg(kMaxVocabularyBytes);
                return false;
            }
        }
        return true;
    }
};

// The library takes the streaming encoder's type from its metadata and, when the type is missing or one it does
// not know, goes on without a model and crashes: the type is read and checked here first.
bool checkStreamingType(const QByteArray& encoder, QString* error) {
    const QString path = QFile::decodeName(encoder);
    const std::optional<QHash<QString, QString>> metadata = OnnxMetadata::read(path, error);
    if (!metadata)
        return false;
    static const QStringList known{QStringLiteral("conformer"), QStringLiteral("ebranchformer"),
                                   QStringLiteral("lstm"), QStringLiteral("zipformer"),
                                   QStringLiteral("zipformer2")};
    const QString type = metadata->value(QStringLiteral("model_type"));
    if (type.isEmpty()) {
        *error = QStringLiteral("%1 names no model_type in its metadata").arg(path);
        return false;
    }
    if (!known.contains(type)) {
        *error = QStringLiteral("%1 is a streaming model of an unknown type: %2").arg(path, type.left(80));
        return false;
    }
    return true;
}

// Whether the vocabulary writes each CJK character as a word of its own ("▁你"), as the final model's does.
bool cjkCharactersAreWords(const QString& vocabularyPath) {
    QFile vocabulary(vocabularyPath);
    if (!vocabulary.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : vocabulary.read(kMaxVocabularyBytes).split('\n')) {
        const QString piece = QString::fromUtf8(line.left(line.indexOf('\t')));
        if (piece.size() >= 2 && piece.front() == QChar(0x2581) && isCjk(piece[1]))
            return true;
    }
    return false;
}

// The word with a space between a CJK character and whatever touches it.
QString cjkApart(const QString& word) {
    QString apart;
    for (const QChar c : word) {
        if (!apart.isEmpty() && apart.back() != u' ' && c != u' ' && (isCjk(c) || isCjk(apart.back())))
            apart += u' ';
        apart += c;
    }
    return apart;
}

// The hot words as the recogniser reads them, one a line, spelled to match the vocabulary: a vocabulary without
// lower-case Latin pieces (the bilingual models write English in capitals) only matches words written that way
// (special tokens such as "<blk>" do not count), and one that writes each CJK character as a word only matches
// words whose characters are written apart.
QByteArray hotwordLines(const QString& tokensPath, const QStringList& hotwords, bool apart) {
    QFile tokens(tokensPath);
    bool lowerCase = false;
    if (tokens.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : tokens.read(kMaxVocabularyBytes).split('\n')) {
            const QByteArray token = line.left(line.indexOf(' '));
            if (!token.startsWith('<') &&
                std::any_of(token.begin(), token.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
                lowerCase = true;
        }
    }
    QByteArray lines;
    for (const QString& word : hotwords) {
        const QString cased = lowerCase ? word : word.toUpper();
        lines += (apart ? cjkApart(cased) : cased).toUtf8();
        lines += '\n';
    }
    return lines;
}

// The streaming half: fed as the recording comes in, decoded as far as it is ready.
class StreamingModel {
public:
    StreamingModel() = default;
    StreamingModel(const StreamingModel&) = delete;
    StreamingModel& operator=(const StreamingModel&) = delete;
    ~StreamingModel() {
        // Guarded like every other call: nothing may leave a destructor.
        try {
            closeStream();
            if (m_recognizer)
                SherpaOnnxDestroyOnlineRecognizer(m_recognizer);
        } catch (...) {
        }
    }

    bool load(const QString& root, const QStringList& hotwords, QString* error);
    void openStream();
    void closeStream();
    void feed(std::span<const float> samples);
    // Decodes whatever is ready; each endpoint closes an utterance into segments (checked inside the loop, so
    // two utterances in one chunk stay two).
    void decode(QStringList* segments);
    QString currentText();

private:
    const SherpaOnnxOnlineRecognizer* m_recognizer = nullptr;
    const SherpaOnnxOnlineStream* m_stream = nullptr;
};

bool StreamingModel::load(const QString& root, const QStringList& hotwords, QString* error) {
    const HalfFiles files(root, kStreaming);
    if (!files.check(error) || !checkStreamingType(files.encoder, error))
        return false;
    const QByteArray words = hotwordLines(QFile::decodeName(files.tokens), hotwords,
                                          cjkCharactersAreWords(QFile::decodeName(files.vocabulary)));
    SherpaOnnxOnlineRecognizerConfig config;
    std::memset(&config, 0, sizeof config);
    config.feat_config = {kSampleRate, 80};
    config.model_config.transducer = {files.encoder.constData(), files.decoder.constData(),
                                      files.joiner.constData()};
    config.model_config.tokens = files.tokens.constData();
    config.model_config.num_threads = 2;
    config.model_config.provider = "cpu";
    config.model_config.model_type = ""; // the encoder's metadata decides (checked above)
    config.model_config.modeling_unit = "cjkchar+bpe";
    config.model_config.bpe_vocab = files.vocabulary.constData();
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
        *error = QStringLiteral("the recogniser refused the models in %1").arg(files.folder);
        return false;
    }
    return true;
}

void StreamingModel::openStream() {
    closeStream();
    m_stream = SherpaOnnxCreateOnlineStream(m_recognizer);
    if (!m_stream)
        throw std::runtime_error("no stream");
}

void StreamingModel::closeStream() {
    if (m_stream)
        SherpaOnnxDestroyOnlineStream(m_stream);
    m_stream = nullptr;
}

void StreamingModel::feed(std::span<const float> samples) {
    SherpaOnnxOnlineStreamAcceptWaveform(m_stream, kSampleRate, samples.data(), int32_t(samples.size()));
}

void StreamingModel::decode(QStringList* segments) {
    while (SherpaOnnxIsOnlineStreamReady(m_recognizer, m_stream)) {
        SherpaOnnxDecodeOnlineStream(m_recognizer, m_stream);
        if (SherpaOnnxOnlineStreamIsEndpoint(m_recognizer, m_stream)) {
            segments->append(currentText());
            SherpaOnnxOnlineStreamReset(m_recognizer, m_stream);
        }
    }
}

QString StreamingModel::currentText() {
    const SherpaOnnxOnlineRecognizerResult* result = SherpaOnnxGetOnlineStreamResult(m_recognizer, m_stream);
    if (!result)
        throw std::runtime_error("no result");
    const QString text = QString::fromUtf8(result->text ? result->text : "");
    SherpaOnnxDestroyOnlineRecognizerResult(result);
    return text;
}

// The final half: a non-streaming transducer that decodes a whole recording at once.
class FinalModel {
public:
    FinalModel() = default;
    FinalModel(const FinalModel&) = delete;
    FinalModel& operator=(const FinalModel&) = delete;
    ~FinalModel() {
        try {
            if (m_recognizer)
                SherpaOnnxDestroyOfflineRecognizer(m_recognizer);
        } catch (...) {
        }
    }

    bool load(const QString& root, const QStringList& hotwords, QString* error);
    // One offline stream over the samples, decoded once.
    QString decode(std::span<const float> samples);

private:
    const SherpaOnnxOfflineRecognizer* m_recognizer = nullptr;
};

bool FinalModel::load(const QString& root, const QStringList& hotwords, QString* error) {
    const HalfFiles files(root, kFinal);
    if (!files.check(error))
        return false;
    // The offline config has no hot-words buffer: the words go through a private file that the library reads
    // while it creates the recogniser, and that goes right after.
    QTemporaryFile words(QDir::tempPath() + QStringLiteral("/marlune-voice-hotwords-XXXXXX"));
    QByteArray wordsPath;
    if (!hotwords.isEmpty()) {
        const QByteArray lines = hotwordLines(QFile::decodeName(files.tokens), hotwords,
                                              cjkCharactersAreWords(QFile::decodeName(files.vocabulary)));
        if (!words.open() || !words.setPermissions(QFile::ReadOwner | QFile::WriteOwner) ||
            words.write(lines) != lines.size() || !words.flush()) {
            *error = QStringLiteral("cannot write the hot words: %1").arg(words.errorString());
            return false;
        }
        wordsPath = QFile::encodeName(words.fileName());
    }
    SherpaOnnxOfflineRecognizerConfig config;
    std::memset(&config, 0, sizeof config);
    config.feat_config = {kSampleRate, 80};
    config.model_config.transducer = {files.encoder.constData(), files.decoder.constData(),
                                      files.joiner.constData()};
    config.model_config.tokens = files.tokens.constData();
    config.model_config.num_threads = 2;
    config.model_config.provider = "cpu";
    // Named, so the library does not take the family from metadata that a damaged encoder may lack.
    config.model_config.model_type = "transducer";
    // Its vocabulary is a sentencepiece one whose pieces hold the CJK characters and punctuation too.
    config.model_config.modeling_unit = "bpe";
    config.model_config.bpe_vocab = files.vocabulary.constData();
    config.decoding_method = "modified_beam_search"; // hot words need it
    config.max_active_paths = 4;
    config.hotwords_file = wordsPath.isEmpty() ? nullptr : wordsPath.constData();
    config.hotwords_score = 1.5f;
    m_recognizer = SherpaOnnxCreateOfflineRecognizer(&config);
    if (!m_recognizer) {
        *error = QStringLiteral("the recogniser refused the models in %1").arg(files.folder);
        return false;
    }
    return true;
}

QString FinalModel::decode(std::span<const float> samples) {
    using Stream = std::unique_ptr<const SherpaOnnxOfflineStream, void (*)(const SherpaOnnxOfflineStream*)>;
    const Stream stream(SherpaOnnxCreateOfflineStream(m_recognizer), SherpaOnnxDestroyOfflineStream);
    if (!stream)
        throw std::runtime_error("no stream");
    SherpaOnnxAcceptWaveformOffline(stream.get(), kSampleRate, samples.data(), int32_t(samples.size()));
    SherpaOnnxDecodeOfflineStream(m_recognizer, stream.get());
    const SherpaOnnxOfflineRecognizerResult* result = SherpaOnnxGetOfflineStreamResult(stream.get());
    if (!result)
        throw std::runtime_error("no result");
    const QString text = QString::fromUtf8(result->text ? result->text : "").trimmed();
    SherpaOnnxDestroyOfflineRecognizerResult(result);
    return text;
}

class SherpaRecognizer final : public Recognizer {
public:
    bool load(const QString& folder, const QStringList& hotwords) override {
        return guarded("loading the models", [&] {
            QString error;
            if (!m_streaming.load(folder, hotwords, &error) || !m_final.load(folder, hotwords, &error))
                throw std::runtime_error(error.toStdString());
            warmUp();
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

    // One short decode of silence on each half: a model that loads but cannot decode fails at start, not
    // mid-dictation.
    void warmUp() {
        const std::vector<float> silence(kSampleRate / 2, 0.0f);
        QStringList ignored;
        m_streaming.openStream();
        m_streaming.feed(silence);
        m_streaming.decode(&ignored);
        m_streaming.currentText();
        m_streaming.closeStream();
        m_final.decode(silence);
    }

    // The final half over the whole recording, decoded once; the streaming half's endpoints play no part. Half a
    // second of silence goes after it: a recording shorter than the encoder's window (an empty one included)
    // would make the library throw instead of giving no text.
    QString finalPass() {
        m_recording.resize(m_recording.size() + kSampleRate / 2, 0.0f);
        return m_final.decode(m_recording);
    }

    StreamingModel m_streaming;
    FinalModel m_final;
    std::vector<float> m_recording;
    QStringList m_segments;
    QString m_error;
};

} // namespace

std::unique_ptr<Recognizer> makeSherpaRecognizer() {
    return std::make_unique<SherpaRecognizer>();
}
