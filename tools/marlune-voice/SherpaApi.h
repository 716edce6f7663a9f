#pragma once

// The parts of sherpa-onnx's C API (1.13.8, libsherpa-onnx-c-api.so) that the engine uses. The library ships no
// header, so these are the project's own declarations; the struct layouts were checked against the library's
// reads, and the size asserts catch a field added or dropped here. Fill a struct only after zeroing it: fields
// the engine does not set must read as 0 / NULL.

#include <cstddef>
#include <cstdint>

extern "C" {

struct SherpaOnnxFeatureConfig {
    int32_t sample_rate;
    int32_t feature_dim;
};

struct SherpaOnnxOnlineTransducerModelConfig {
    const char* encoder;
    const char* decoder;
    const char* joiner;
};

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

struct SherpaOnnxOnlineModelConfig {
    SherpaOnnxOnlineTransducerModelConfig transducer;
    SherpaOnnxOnlineParaformerModelConfig paraformer;
    SherpaOnnxOnlineZipformer2CtcModelConfig zipformer2_ctc;
    const char* tokens;
    int32_t num_threads;
    const char* provider;
    int32_t debug;
    const char* model_type;
    const char* modeling_unit;
    const char* bpe_vocab;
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

struct SherpaOnnxOnlineRecognizerConfig {
    SherpaOnnxFeatureConfig feat_config;
    SherpaOnnxOnlineModelConfig model_config;
    const char* decoding_method;
    int32_t max_active_paths;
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
    const char* hotwords_buf;
    int32_t hotwords_buf_size;
    SherpaOnnxHomophoneReplacerConfig hr;
};

struct SherpaOnnxOnlineRecognizerResult {
    const char* text;
    const char* tokens;
    const char* const* tokens_arr;
    float* timestamps;
    int32_t count;
    const char* json;
};

struct SherpaOnnxOnlineRecognizer;
struct SherpaOnnxOnlineStream;

const char* SherpaOnnxGetVersionStr();

const SherpaOnnxOnlineRecognizer*
SherpaOnnxCreateOnlineRecognizer(const SherpaOnnxOnlineRecognizerConfig* config);
void SherpaOnnxDestroyOnlineRecognizer(const SherpaOnnxOnlineRecognizer* recognizer);

const SherpaOnnxOnlineStream* SherpaOnnxCreateOnlineStream(const SherpaOnnxOnlineRecognizer* recognizer);
void SherpaOnnxDestroyOnlineStream(const SherpaOnnxOnlineStream* stream);

void SherpaOnnxOnlineStreamAcceptWaveform(const SherpaOnnxOnlineStream* stream, int32_t sample_rate,
                                          const float* samples, int32_t n);
void SherpaOnnxOnlineStreamInputFinished(const SherpaOnnxOnlineStream* stream);
int32_t SherpaOnnxIsOnlineStreamReady(const SherpaOnnxOnlineRecognizer* recognizer,
                                      const SherpaOnnxOnlineStream* stream);
void SherpaOnnxDecodeOnlineStream(const SherpaOnnxOnlineRecognizer* recognizer,
                                  const SherpaOnnxOnlineStream* stream);
int32_t SherpaOnnxOnlineStreamIsEndpoint(const SherpaOnnxOnlineRecognizer* recognizer,
                                         const SherpaOnnxOnlineStream* stream);
void SherpaOnnxOnlineStreamReset(const SherpaOnnxOnlineRecognizer* recognizer,
                                 const SherpaOnnxOnlineStream* stream);

const SherpaOnnxOnlineRecognizerResult*
SherpaOnnxGetOnlineStreamResult(const SherpaOnnxOnlineRecognizer* recognizer,
                                const SherpaOnnxOnlineStream* stream);
void SherpaOnnxDestroyOnlineRecognizerResult(const SherpaOnnxOnlineRecognizerResult* result);

} // extern "C"

static_assert(sizeof(void*) == 8, "the layouts below are those of x86-64");
static_assert(sizeof(SherpaOnnxOnlineModelConfig) == 136);
static_assert(sizeof(SherpaOnnxOnlineRecognizerConfig) == 272);
static_assert(sizeof(SherpaOnnxOnlineRecognizerResult) == 0x30);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, model_config) == 0x08);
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
