// The engine's own declarations of sherpa-onnx's config structs against the pinned library itself: every field
// gets a marker of its own, the library (with debug on) prints the configuration it read, and each marker must
// stand in the field of its name. A field the declarations put in the wrong place, or miss, shows as a marker in
// another field or none at all. Creating fails afterwards (no such model files); nothing else is loaded.

#include "SherpaApi.h"

#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Standard error while call runs: the library logs there.
template <typename Call> QString standardError(Call&& call) {
    // A file takes any amount of output. Nothing reads while the call runs, so a pipe could fill
    // up and block it. The file is removed when the object goes out of scope.
    QTemporaryFile capture;
    // Without a file the call is not run at all: the caller gets an empty text and its checks for
    // markers fail.
    if (!capture.open())
        return {};
    // Text still buffered from earlier belongs to the old standard error, so it is pushed out
    // before the switch.
    std::fflush(stderr);
    // Holds the real standard error open under a spare number, so it can be put back. The
    // descriptor itself is switched, not just the stream object, so writes are caught whichever
    // way they reach descriptor 2.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(capture.handle(), STDERR_FILENO);
    call();
    // This flush has to come before the descriptor is put back, or buffered output of the call
    // would miss the file.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // The duplicated descriptor shares its offset with the file's own handle, so after the writes
    // it stands at their end. Reading without going back would give nothing.
    capture.seek(0);
    return QString::fromUtf8(capture.readAll());
}

// The text fields as the library prints them: name="value" (the last occurrence of the name wins, so nested
// configs that share a field name are told apart by their markers alone).
QMultiHash<QString, QString> printedTexts(const QString& printed) {
    // Only quoted values match. Numbers are printed bare, as in num_threads=3, so the tests look
    // for those in the raw text instead.
    static const QRegularExpression field(QStringLiteral("([A-Za-z_]+)=\"([^\"]*)\""));
    // A multi-hash keeps all values of a name side by side: after model="m-paraformer" and
    // model="m-nemo" both pairs can be found.
    QMultiHash<QString, QString> texts;
    for (const QRegularExpressionMatch& match : field.globalMatch(printed))
        texts.insert(match.captured(1), match.captured(2));
    return texts;
}

} // namespace

// Each test fills one config struct, has the library print it while trying to create a recogniser,
// and looks for name and value pairs in the captured text. The two tests share no state, so their
// order does not matter.
class TestSherpaLayout : public QObject {
    Q_OBJECT
private slots:
    // The declarations are checked against this one version. When initTestCase fails, Qt Test runs
    // none of the other tests, so a different library is reported here and not as a list of
    // misplaced markers.
    void initTestCase() { QCOMPARE(QByteArray(SherpaOnnxGetVersionStr()), QByteArray("1.13.8")); }

    void offlineConfig() {
        SherpaOnnxOfflineRecognizerConfig config;
        // Fields that are not set below are then null or zero, not leftover stack bytes, so the
        // printed text depends on the markers alone.
        std::memset(&config, 0, sizeof config);
        config.feat_config = {16000, 80};
        SherpaOnnxOfflineModelConfig& model = config.model_config;
        // Braced lists fill members in the order of their declaration, so the markers in them have
        // to follow that order.
        model.transducer = {"m-encoder", "m-decoder", "m-joiner"};
        model.paraformer.model = "m-paraformer";
        model.nemo_ctc.model = "m-nemo";
        // Of this list only m-wtask is looked for. It is the fourth text, so it appears under task
        // only if the three before it take up the right room.
        model.whisper = {"m-wenc", "m-wdec", "m-wlang", "m-wtask", 7, 1, 1};
        model.tdnn.model = "m-tdnn";
        model.tokens = "m-tokens";
        model.num_threads = 3;
        // The printing depends on this field, so it is tested by there being any output at all,
        // and is not in the lists below.
        model.debug = 1;
        model.provider = "m-provider";
        model.model_type = "m-type";
        model.modeling_unit = "m-unit";
        model.bpe_vocab = "m-vocab";
        model.telespeech_ctc = "m-tele";
        model.sense_voice = {"m-sv", "m-svlang", 1};
        model.moonshine = {"m-mpre", "m-menc", "m-munc", "m-mcac", "m-mmer"};
        model.fire_red_asr = {"m-frenc", "m-frdec"};
        model.dolphin.model = "m-dolphin";
        model.zipformer_ctc.model = "m-zctc";
        model.canary = {"m-cenc", "m-cdec", "m-csrc", "m-ctgt", 1};
        model.wenet_ctc.model = "m-wenet";
        model.omnilingual.model = "m-omni";
        model.medasr.model = "m-medasr";
        // Texts, whole numbers and fractions are mixed here. Two are checked: 11 as max_new_tokens
        // and the last member, m-fhot, as hotwords, which also depends on the room taken by
        // everything before it.
        model.funasr_nano = {"m-fad", "m-fllm", "m-femb", "m-ftok",  "m-fsys", "m-fuser", 11,
                             0.5f,    0.25f,    13,       "m-flang", 1,        "m-fhot"};
        model.fire_red_asr_ctc.model = "m-frctc";
        // The 23 is looked for as seed and m-qhot as a second value of hotwords, beside m-fhot.
        model.qwen3_asr = {"m-qconv", "m-qenc", "m-qdec", "m-qtok", 17, 19, 0.75f, 0.125f, 23, "m-qhot"};
        model.cohere_transcribe = {"m-coenc", "m-codec", "m-colang", 1, 1};
        config.lm_config = {"m-lm", 2.5f};
        config.decoding_method = "m-method";
        config.max_active_paths = 29;
        config.hotwords_file = "m-hotwords";
        config.hotwords_score = 3.5f;
        config.rule_fsts = "m-rfsts";
        config.rule_fars = "m-rfars";
        // The fractions used as markers are exact in binary (0.375 is 3/8), so they print without
        // rounding noise and can be compared as text.
        config.blank_penalty = 0.375f;
        config.hr = {"m-hrdict", "m-hrlex", "m-hrfsts"};
        const SherpaOnnxOfflineRecognizer* made = nullptr;
        const QString printed = standardError([&] { made = SherpaOnnxCreateOfflineRecognizer(&config); });
        // No recogniser is expected, so there is nothing to destroy afterwards.
        QVERIFY(!made);
        const QMultiHash<QString, QString> texts = printedTexts(printed);
        // Suppose modeling_unit and bpe_vocab were declared the wrong way round: the library would
        // print modeling_unit="m-vocab", and the pair of modeling_unit and "m-unit" would not be
        // found. The order of the pairs does not matter.
        const QList<std::pair<const char*, const char*>> expected{{"encoder_filename", "m-encoder"},
                                                                  {"decoder_filename", "m-decoder"},
                                                                  {"joiner_filename", "m-joiner"},
                                                                  {"model", "m-paraformer"},
                                                                  {"model", "m-nemo"},
                                                                  {"task", "m-wtask"},
                                                                  {"model", "m-tdnn"},
                                                                  {"tokens", "m-tokens"},
                                                                  {"provider", "m-provider"},
                                                                  {"model_type", "m-type"},
                                                                  {"modeling_unit", "m-unit"},
                                                                  {"bpe_vocab", "m-vocab"},
                                                                  {"telespeech_ctc", "m-tele"},
                                                                  {"merged_decoder", "m-mmer"},
                                                                  {"model", "m-dolphin"},
                                                                  {"tgt_lang", "m-ctgt"},
                                                                  {"model", "m-medasr"},
                                                                  {"hotwords", "m-fhot"},
                                                                  {"model", "m-frctc"},
                                                                  {"hotwords", "m-qhot"},
                                                                  {"language", "m-colang"},
                                                                  {"model", "m-lm"},
                                                                  {"decoding_method", "m-method"},
                                                                  {"hotwords_file", "m-hotwords"},
                                                                  {"rule_fsts", "m-rfsts"},
                                                                  {"rule_fars", "m-rfars"},
                                                                  {"lexicon", "m-hrlex"},
                                                                  {"rule_fsts", "m-hrfsts"}};
        // The first missing pair ends the test, with the whole printed configuration in the
        // message to show where the marker went.
        for (const auto& [name, value] : expected)
            QVERIFY2(texts.contains(QLatin1String(name), QLatin1String(value)),
                     qPrintable(QStringLiteral("%1=\"%2\" in %3").arg(name, value, printed)));
        for (const char* number : {"num_threads=3", "max_active_paths=29", "hotwords_score=3.5",
                                   "blank_penalty=0.375", "seed=23", "max_new_tokens=11", "scale=2.5"})
            QVERIFY2(printed.contains(QLatin1String(number)),
                     qPrintable(QLatin1String(number) + QStringLiteral(" in ") + printed));
    }

    // The same steps as offlineConfig, for the struct of the streaming recogniser.
    void onlineConfig() {
        SherpaOnnxOnlineRecognizerConfig config;
        std::memset(&config, 0, sizeof config);
        config.feat_config = {16000, 80};
        SherpaOnnxOnlineModelConfig& model = config.model_config;
        model.transducer = {"m-encoder", "m-decoder", "m-joiner"};
        // Printed under encoder and decoder like the transducer's files, so only the different
        // markers tell the two apart.
        model.paraformer = {"m-penc", "m-pdec"};
        model.zipformer2_ctc.model = "m-z2ctc";
        model.tokens = "m-tokens";
        model.num_threads = 3;
        model.provider = "m-provider";
        model.debug = 1;
        model.model_type = "m-type";
        model.modeling_unit = "m-unit";
        model.bpe_vocab = "m-vocab";
        model.nemo_ctc.model = "m-nemo";
        model.t_one_ctc.model = "m-tone";
        config.decoding_method = "m-method";
        config.max_active_paths = 29;
        config.enable_endpoint = 1;
        // Rules 1 and 2 are both looked for under min_trailing_silence, so they need different
        // values, here 2.25 and 1.125.
        config.rule1_min_trailing_silence = 2.25f;
        config.rule2_min_trailing_silence = 1.125f;
        config.rule3_min_utterance_length = 17.5f;
        config.hotwords_file = "m-hotwords";
        config.hotwords_score = 3.5f;
        // The 31 is looked for as max_active=31. The equals sign keeps that apart from
        // max_active_paths=29.
        config.ctc_fst_decoder_config = {"m-graph", 31};
        config.rule_fsts = "m-rfsts";
        config.rule_fars = "m-rfars";
        config.blank_penalty = 0.375f;
        config.hr = {"m-hrdict", "m-hrlex", "m-hrfsts"};
        const SherpaOnnxOnlineRecognizer* made = nullptr;
        const QString printed = standardError([&] { made = SherpaOnnxCreateOnlineRecognizer(&config); });
        QVERIFY(!made);
        const QMultiHash<QString, QString> texts = printedTexts(printed);
        const QList<std::pair<const char*, const char*>> expected{
            {"encoder", "m-encoder"},    {"decoder", "m-decoder"},        {"joiner", "m-joiner"},
            {"encoder", "m-penc"},       {"decoder", "m-pdec"},           {"model", "m-z2ctc"},
            {"tokens", "m-tokens"},      {"provider", "m-provider"},      {"model_type", "m-type"},
            {"modeling_unit", "m-unit"}, {"bpe_vocab", "m-vocab"},        {"model", "m-nemo"},
            {"model", "m-tone"},         {"decoding_method", "m-method"}, {"hotwords_file", "m-hotwords"},
            {"graph", "m-graph"},        {"rule_fsts", "m-rfsts"},        {"rule_fars", "m-rfars"},
            {"lexicon", "m-hrlex"},      {"rule_fsts", "m-hrfsts"}};
        for (const auto& [name, value] : expected)
            QVERIFY2(texts.contains(QLatin1String(name), QLatin1String(value)),
                     qPrintable(QStringLiteral("%1=\"%2\" in %3").arg(name, value, printed)));
        // The endpoint rules in their order; the hot-words buffer is not printed (the hot-word test of the
        // engine shows it works).
        for (const char* number :
             {"num_threads=3", "max_active_paths=29", "hotwords_score=3.5", "blank_penalty=0.375",
              "max_active=31", "enable_endpoint=True", "min_trailing_silence=2.25",
              "min_trailing_silence=1.125", "min_utterance_length=17.5"})
            QVERIFY2(printed.contains(QLatin1String(number)),
                     qPrintable(QLatin1String(number) + QStringLiteral(" in ") + printed));
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The class is defined in this
// source file, so its generated moc code is included after it.
QTEST_GUILESS_MAIN(TestSherpaLayout)
#include "test_sherpa_layout.moc"
