/*
 * Declares by hand the binary interface through which the engine drives sherpa-onnx: plain
 * configuration structs, opaque handles and C functions. Nothing checks these declarations against
 * the library at link time, so field order, width and padding have to match it exactly, and the
 * asserts at the end pin them. The online calls serve the live transcript: a recogniser makes a
 * stream, which takes samples, is decoded while ready and gives a result. The offline calls do the
 * same for a whole recording in one decode. Each create or get has a matching destroy.
 */
#pragma once

// The parts of sherpa-onnx's C API (1.13.8, libsherpa-onnx-c-api.so) that the engine uses. The library ships no
// header, so these are the project's own declarations; the size asserts catch a field added or dropped here.
// Fill a struct only after zeroing it: fields the engine does not set must read as 0 / NULL.
//
// The online structs were checked against the library's reads. The offline ones follow c-api.h of the library's
// sources (2026-08-07, the snapshot nearest 1.13.8) and were checked against the 1.13.8 binary twice:
// - test_sherpa_layout fills every field with its own marker, creates a recogniser with debug on, and finds
//   each marker in the field of that name in the configuration the library prints (it does this for the online
//   config too);
// - the disassembly of its config reader (GetOfflineRecognizerConfig, `objdump -d` of the library) reads the
//   struct at offsets up to 0x258 (hr.rule_fsts, the last field), so the struct is 608 bytes and 1.13.8 has no
//   later field; in particular no hot-words buffer, so hot words reach the offline recogniser as a file.

#include <cstddef>
#include <cstdint>

extern "C" {

// SherpaRecognizer fills this by position as {16000, 80}, so the order of the two fields matters:
// swapped, it would still compile.
struct SherpaOnnxFeatureConfig {
    int32_t sample_rate;
    int32_t feature_dim;
};

// Also filled by position, as encoder, decoder, joiner. Three pointers of one type can change
// places without any assert noticing, so check the order by eye when editing.
struct SherpaOnnxOnlineTransducerModelConfig {
    const char* encoder;
    const char* decoder;
    const char* joiner;
};

// The model families the engine leaves zeroed still have to be declared: each holds its place in
// the model config, and without it the fields after it would be read from the wrong offset.
struct SherpaOnnxOnlineParaformerModelConfig {
    const char* encoder;
    const char* decoder;
};

struct SherpaOnnxOnlineZipformer2CtcModelConfig {
    const char* model;
};

struct SherpaOnnxOnlineNemoCtcModelConfig {
    const char* model;
};

struct SherpaOnnxOnlineToneCtcModelConfig {
    const char* model;
};

// The three nested configs take 24 + 16 + 8 = 48 bytes, which puts tokens at 0x30. An int32_t
// followed by a pointer is padded to eight bytes, as num_threads is before provider.
struct SherpaOnnxOnlineModelConfig {
    SherpaOnnxOnlineTransducerModelConfig transducer;
    SherpaOnnxOnlineParaformerModelConfig paraformer;
    SherpaOnnxOnlineZipformer2CtcModelConfig zipformer2_ctc;
    const char* tokens;
    int32_t num_threads;
    // Comes before debug here but after it in the offline config, so the two model configs cannot
    // share one declaration.
    const char* provider;
    int32_t debug;
    const char* model_type;
    const char* modeling_unit;
    const char* bpe_vocab;
    // Another source for the token table, next to the tokens path; the engine sets the path and
    // leaves this NULL with size 0.
    const char* tokens_buf;
    int32_t tokens_buf_size;
    SherpaOnnxOnlineNemoCtcModelConfig nemo_ctc;
    SherpaOnnxOnlineToneCtcModelConfig t_one_ctc;
};

struct SherpaOnnxOnlineCtcFstDecoderConfig {
    const char* graph;
    int32_t max_active;
};

struct SherpaOnnxHomophoneReplacerConfig {
    const char* dict_dir;
    const char* lexicon;
    const char* rule_fsts;
};

// The strings are borrowed pointers: StreamingModel::load keeps the byte arrays behind them alive
// until the create call has returned.
struct SherpaOnnxOnlineRecognizerConfig {
    SherpaOnnxFeatureConfig feat_config;
    SherpaOnnxOnlineModelConfig model_config;
    const char* decoding_method;
    int32_t max_active_paths;
    // Must be non-zero for the three rules below to close utterances. The rule values are in
    // seconds; StreamingModel::load sets 2.4, 1.2 and 20.
    int32_t enable_endpoint;
    float rule1_min_trailing_silence;
    float rule2_min_trailing_silence;
    float rule3_min_utterance_length;
    const char* hotwords_file;
    float hotwords_score;
    SherpaOnnxOnlineCtcFstDecoderConfig ctc_fst_decoder_config;
    const char* rule_fsts;
    const char* rule_fars;
    float blank_penalty;
    // Hot words as text in memory, one a line, with the length in bytes in hotwords_buf_size. The
    // offline config has no such pair, so FinalModel::load writes a temporary file instead.
    const char* hotwords_buf;
    int32_t hotwords_buf_size;
    SherpaOnnxHomophoneReplacerConfig hr;
};

// Belongs to the library: copy the text out before handing the result to its destroy function.
// StreamingModel::currentText also allows for a NULL text.
struct SherpaOnnxOnlineRecognizerResult {
    const char* text;
    const char* tokens;
    const char* const* tokens_arr;
    float* timestamps;
    int32_t count;
    const char* json;
};

// Declared but not defined, so the engine can hold only pointers to them. Online and offline
// handles are distinct types, and the compiler rejects a mix-up.
struct SherpaOnnxOnlineRecognizer;
struct SherpaOnnxOnlineStream;

struct SherpaOnnxOfflineTransducerModelConfig {
    const char* encoder;
    const char* decoder;
    const char* joiner;
};

// One model path: the configs of the paraformer, NeMo CTC, TDNN, Dolphin, zipformer CTC, WeNet CTC, omnilingual,
// MedASR and FireRedAsr CTC families.
struct SherpaOnnxOfflineSingleModelConfig {
    const char* model;
};

// Four pointers and three int32_t make 44 bytes, padded to 48, so tdnn starts at 0x28 + 48 = 0x58
// in the model config.
struct SherpaOnnxOfflineWhisperModelConfig {
    const char* encoder;
    const char* decoder;
    const char* language;
    const char* task;
    int32_t tail_paddings;
    int32_t enable_token_timestamps;
    int32_t enable_segment_timestamps;
};

struct SherpaOnnxOfflineSenseVoiceModelConfig {
    const char* model;
    const char* language;
    int32_t use_itn;
};

struct SherpaOnnxOfflineMoonshineModelConfig {
    const char* preprocessor;
    const char* encoder;
    const char* uncached_decoder;
    const char* cached_decoder;
    const char* merged_decoder;
};

struct SherpaOnnxOfflineFireRedAsrModelConfig {
    const char* encoder;
    const char* decoder;
};

struct SherpaOnnxOfflineCanaryModelConfig {
    const char* encoder;
    const char* decoder;
    const char* src_lang;
    const char* tgt_lang;
    int32_t use_pnc;
};

// Four 4-byte fields in a row, max_new_tokens to seed, fill 16 bytes without padding; itn alone is
// padded to eight before hotwords. The total is 88 bytes.
struct SherpaOnnxOfflineFunASRNanoModelConfig {
    const char* encoder_adaptor;
    const char* llm;
    const char* embedding;
    const char* tokenizer;
    const char* system_prompt;
    const char* user_prompt;
    int32_t max_new_tokens;
    float temperature;
    float top_p;
    int32_t seed;
    const char* language;
    int32_t itn;
    const char* hotwords;
};

// Here five 4-byte fields take 20 bytes, and four of padding follow, so hotwords lies at offset 56
// and the struct is 64 bytes long.
struct SherpaOnnxOfflineQwen3ASRModelConfig {
    const char* conv_frontend;
    const char* encoder;
    const char* decoder;
    const char* tokenizer;
    int32_t max_total_len;
    int32_t max_new_tokens;
    float temperature;
    float top_p;
    int32_t seed;
    const char* hotwords;
};

struct SherpaOnnxOfflineCohereTranscribeModelConfig {
    const char* encoder;
    const char* decoder;
    const char* language;
    int32_t use_punct;
    int32_t use_itn;
};

struct SherpaOnnxOfflineLMConfig {
    const char* model;
    float scale;
};

// The order is the library's and not grouped by family: fire_red_asr and fire_red_asr_ctc stand
// far apart. A new family in a later library version changes the size and may shift what follows,
// lm_config included.
struct SherpaOnnxOfflineModelConfig {
    SherpaOnnxOfflineTransducerModelConfig transducer;
    SherpaOnnxOfflineSingleModelConfig paraformer;
    SherpaOnnxOfflineSingleModelConfig nemo_ctc;
    SherpaOnnxOfflineWhisperModelConfig whisper;
    SherpaOnnxOfflineSingleModelConfig tdnn;
    const char* tokens;
    int32_t num_threads;
    // Shares eight bytes with num_threads, so provider follows at 0x70 with no padding.
    int32_t debug;
    const char* provider;
    const char* model_type;
    const char* modeling_unit;
    const char* bpe_vocab;
    const char* telespeech_ctc;
    SherpaOnnxOfflineSenseVoiceModelConfig sense_voice;
    SherpaOnnxOfflineMoonshineModelConfig moonshine;
    SherpaOnnxOfflineFireRedAsrModelConfig fire_red_asr;
    SherpaOnnxOfflineSingleModelConfig dolphin;
    SherpaOnnxOfflineSingleModelConfig zipformer_ctc;
    SherpaOnnxOfflineCanaryModelConfig canary;
    SherpaOnnxOfflineSingleModelConfig wenet_ctc;
    SherpaOnnxOfflineSingleModelConfig omnilingual;
    SherpaOnnxOfflineSingleModelConfig medasr;
    SherpaOnnxOfflineFunASRNanoModelConfig funasr_nano;
    SherpaOnnxOfflineSingleModelConfig fire_red_asr_ctc;
    SherpaOnnxOfflineQwen3ASRModelConfig qwen3_asr;
    SherpaOnnxOfflineCohereTranscribeModelConfig cohere_transcribe;
};

// Has the online config's decoding, hot-word and rule fields but no endpoint settings, as a
// recording is decoded in one go.
struct SherpaOnnxOfflineRecognizerConfig {
    SherpaOnnxFeatureConfig feat_config;
    SherpaOnnxOfflineModelConfig model_config;
    SherpaOnnxOfflineLMConfig lm_config;
    const char* decoding_method;
    int32_t max_active_paths;
    // A path, not the words themselves. FinalModel::load leaves it NULL when there are no hot
    // words, and otherwise keeps the file until the recogniser has been created.
    const char* hotwords_file;
    float hotwords_score;
    const char* rule_fsts;
    const char* rule_fars;
    float blank_penalty;
    SherpaOnnxHomophoneReplacerConfig hr;
};

// Made and freed by the library; the engine reads only the text, its first field.
struct SherpaOnnxOfflineRecognizerResult {
    const char* text;
};

struct SherpaOnnxOfflineRecognizer;
struct SherpaOnnxOfflineStream;

// Despite the C linkage, calls into the library can throw C++ exceptions, which
// SherpaRecognizer::guarded catches. Marking these declarations noexcept would end the process
// instead.
const char* SherpaOnnxGetVersionStr();

// Returns NULL when it refuses the configuration, which load() turns into an error message; a
// corrupt model can make it throw instead.
const SherpaOnnxOnlineRecognizer*
SherpaOnnxCreateOnlineRecognizer(const SherpaOnnxOnlineRecognizerConfig* config);
void SherpaOnnxDestroyOnlineRecognizer(const SherpaOnnxOnlineRecognizer* recognizer);

// A stream holds the state of one recording, and openStream makes a new one for each.
// StreamingModel destroys its stream before the recogniser it came from.
const SherpaOnnxOnlineStream* SherpaOnnxCreateOnlineStream(const SherpaOnnxOnlineRecognizer* recognizer);
void SherpaOnnxDestroyOnlineStream(const SherpaOnnxOnlineStream* stream);

// Only hands samples over; the text moves on in the decode call. n counts samples, not bytes.
void SherpaOnnxOnlineStreamAcceptWaveform(const SherpaOnnxOnlineStream* stream, int32_t sample_rate,
                                          const float* samples, int32_t n);
void SherpaOnnxOnlineStreamInputFinished(const SherpaOnnxOnlineStream* stream);
// Non-zero while enough audio is waiting for another decode step. StreamingModel::decode asks
// before each step and stops at zero.
int32_t SherpaOnnxIsOnlineStreamReady(const SherpaOnnxOnlineRecognizer* recognizer,
                                      const SherpaOnnxOnlineStream* stream);
void SherpaOnnxDecodeOnlineStream(const SherpaOnnxOnlineRecognizer* recognizer,
                                  const SherpaOnnxOnlineStream* stream);
int32_t SherpaOnnxOnlineStreamIsEndpoint(const SherpaOnnxOnlineRecognizer* recognizer,
                                         const SherpaOnnxOnlineStream* stream);
// Starts the next utterance on the same stream. The finished text has to be read first, as
// StreamingModel::decode does, or it is lost.
void SherpaOnnxOnlineStreamReset(const SherpaOnnxOnlineRecognizer* recognizer,
                                 const SherpaOnnxOnlineStream* stream);

// Can be read between decode steps for the text of the current utterance so far. Each non-NULL
// result needs its own destroy call.
const SherpaOnnxOnlineRecognizerResult*
SherpaOnnxGetOnlineStreamResult(const SherpaOnnxOnlineRecognizer* recognizer,
                                const SherpaOnnxOnlineStream* stream);
void SherpaOnnxDestroyOnlineRecognizerResult(const SherpaOnnxOnlineRecognizerResult* result);

const SherpaOnnxOfflineRecognizer*
SherpaOnnxCreateOfflineRecognizer(const SherpaOnnxOfflineRecognizerConfig* config);
void SherpaOnnxDestroyOfflineRecognizer(const SherpaOnnxOfflineRecognizer* recognizer);

// FinalModel::decode makes one for each pass and lets a unique_ptr destroy it, so it is freed even
// when a later call throws.
const SherpaOnnxOfflineStream* SherpaOnnxCreateOfflineStream(const SherpaOnnxOfflineRecognizer* recognizer);
void SherpaOnnxDestroyOfflineStream(const SherpaOnnxOfflineStream* stream);

void SherpaOnnxAcceptWaveformOffline(const SherpaOnnxOfflineStream* stream, int32_t sample_rate,
                                     const float* samples, int32_t n);
// Called once, after all the samples are in; there is no ready check as on the online side.
void SherpaOnnxDecodeOfflineStream(const SherpaOnnxOfflineRecognizer* recognizer,
                                   const SherpaOnnxOfflineStream* stream);

// Takes the stream alone, unlike its online counterpart, and is read after the decode call.
const SherpaOnnxOfflineRecognizerResult*
SherpaOnnxGetOfflineStreamResult(const SherpaOnnxOfflineStream* stream);
void SherpaOnnxDestroyOfflineRecognizerResult(const SherpaOnnxOfflineRecognizerResult* result);

} // extern "C"

// The numbers below count pointers as eight bytes; with 4-byte pointers they would not hold.
static_assert(sizeof(void*) == 8, "the layouts below are those of x86-64");
// Sizes show that something was added or dropped, and the offsets further down show where: a
// pointer slipped in before decoding_method, for example, moves it from 0x90 to 0x98.
static_assert(sizeof(SherpaOnnxOnlineModelConfig) == 136);
static_assert(sizeof(SherpaOnnxOnlineRecognizerConfig) == 272);
// Four pointers make 32 bytes, count with its padding 8, and json 8: 48, or 0x30.
static_assert(sizeof(SherpaOnnxOnlineRecognizerResult) == 0x30);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, model_config) == 0x08);
// 8 bytes of feat_config plus 136 of model_config make 144, or 0x90.
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, decoding_method) == 0x90);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, hotwords_file) == 0xb0);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, hotwords_score) == 0xb8);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, ctc_fst_decoder_config) == 0xc0);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, blank_penalty) == 0xe0);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, hotwords_buf) == 0xe8);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, hotwords_buf_size) == 0xf0);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, hr) == 0xf8);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, tokens) == 0x30);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, num_threads) == 0x38);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, model_type) == 0x50);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, bpe_vocab) == 0x60);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, nemo_ctc) == 0x78);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, t_one_ctc) == 0x80);
static_assert(offsetof(SherpaOnnxOnlineRecognizerResult, count) == 0x20);
static_assert(offsetof(SherpaOnnxOnlineRecognizerResult, json) == 0x28);

// cohere_transcribe starts at 0x1d8 = 472 and is 32 bytes long, which gives 504.
static_assert(sizeof(SherpaOnnxOfflineModelConfig) == 504);
static_assert(sizeof(SherpaOnnxOfflineRecognizerConfig) == 608);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, tokens) == 0x60);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, model_type) == 0x78);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, bpe_vocab) == 0x88);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, cohere_transcribe) == 0x1d8);
// 8 + 504 = 512, or 0x200: a change of size in any nested model config shows up here too.
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, lm_config) == 0x200);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, decoding_method) == 0x210);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, hotwords_file) == 0x220);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, hotwords_score) == 0x228);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, blank_penalty) == 0x240);
// The last field: 0x248 = 584, plus three pointers, ends at the 608 bytes asserted above.
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, hr) == 0x248);
