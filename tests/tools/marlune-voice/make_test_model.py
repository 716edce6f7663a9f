#!/usr/bin/python3
"""Writes a tiny, deterministic speech-model set for the engine's tests, and tone recordings to feed it.

Usage: make_test_model.py OUT

The model set has the two halves the recogniser library loads as real ones: a streaming LSTM-type transducer
(the live transcript) and a non-streaming transducer (the final pass over the whole recording). Both encoders
average every four feature frames and give token k a high score when the log-mel energy of bin BINS[k] stands
far above the frame's mean (a pure tone at that bin's centre), so blank wins on silence; the decoders penalise an
immediate repeat, so a held tone yields its token once. ▁CODEX, 世 and 界 never score above blank on their own:
their tones give them only when "Codex" or "世界" is a hot word. It exercises the library's real paths (features,
streaming, decoding, endpoints, hot words, reset, the offline decode), not accuracy.

OUT/model            the good set: both folders of the ten-file layout
OUT/corrupt          the same with encoders that are not ONNX files
OUT/mismatch         decoders whose output is one wider than the encoder's: the first decode fails
OUT/untyped          a streaming encoder without the model_type metadata
OUT/no-vocab-size    a streaming decoder without the vocab_size metadata
OUT/streaming-final  the final folder holding the streaming model
OUT/final-corrupt    only the final encoder is not an ONNX file
OUT/big-tokens       a streaming tokens.txt one byte over the engine's 4 MiB bound
OUT/wav              hello.wav ("你好 HELLO WORLD"), two.wav (two utterances 2.5 s apart), silence.wav,
                     codex.wav (你, then the tone of ▁CODEX), world.wav (the tones of 世 and 界)
"""
import math
import os
import struct
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

TOKENS = ["<blk>", "你", "好", "▁HELLO", "▁WORLD", "▁CODEX", "世", "界"]
# The mel bin whose centre tone stands for each token (blank has none).
BINS = [None, 30, 38, 46, 54, 62, 34, 42]
# The most each token may score; blank scores 0. ▁CODEX, 世 and 界 stay below blank, so that the paths through
# them lose on their own and win with a hot word's bonus (1.5): measured, both hold for caps from -2.7 to -3.5.
CAPS = [0.0, 1e9, 1e9, 1e9, 1e9, -3.2, -3.2, -3.2]
# The final half's vocabulary writes 世 and 界 as words of their own, as the real final model writes every CJK
# character ("▁世"): a hot word reaches them only with its characters written apart.
FINAL_SPELLING = {"世": "▁世", "界": "▁界"}
V = len(TOKENS)
MEL_BINS = 80
RATE = 16000
STREAMING = ("streaming-zipformer-zh-en", "decoder-epoch-99-avg-1.int8.onnx")
FINAL = ("final-x-asr-zh-en", "decoder-epoch-99-avg-1.onnx")
ENCODER = "encoder-epoch-99-avg-1.int8.onnx"
JOINER = "joiner-epoch-99-avg-1.int8.onnx"


def mel(f):
    return 1127.0 * math.log(1.0 + f / 700.0)


def bin_centre(b):
    low, high = mel(20.0), mel(7600.0)
    step = (high - low) / (MEL_BINS + 1)
    return 700.0 * (math.exp((low + (b + 1) * step) / 1127.0) - 1.0)


def metadata(model, values):
    for key, value in values.items():
        entry = model.metadata_props.add()
        entry.key = key
        entry.value = str(value)


def save(graph, path, values):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    metadata(model, values)
    onnx.checker.check_model(model)
    onnx.save(model, path)


def scoring():
    # score_k = min(10 (f[b_k] - max f) + (f[b_k] - mean f) - 6, CAPS[k]): near zero unless bin b_k is the frame's
    # peak, and negative on silence, where every bin is equal.
    weights = np.zeros((MEL_BINS, V), dtype=np.float32)
    peak = np.zeros((V,), dtype=np.float32)
    bias = np.zeros((V,), dtype=np.float32)
    for k, b in enumerate(BINS):
        if b is None:
            continue
        weights[:, k] = -1.0 / MEL_BINS
        weights[b, k] += 11.0
        peak[k] = -10.0
        bias[k] = -6.0
    nodes = [
        helper.make_node("ReduceMax", ["mean"], ["max"], axes=[2], keepdims=1),
        helper.make_node("MatMul", ["mean", "weights"], ["scores"]),
        helper.make_node("Mul", ["max", "peak"], ["below_peak"]),
        helper.make_node("Add", ["scores", "below_peak"], ["shifted"]),
        helper.make_node("Add", ["shifted", "bias"], ["raw"]),
        helper.make_node("Min", ["raw", "caps"], ["encoder_out"]),
    ]
    constants = [numpy_helper.from_array(weights, "weights"), numpy_helper.from_array(peak, "peak"),
                 numpy_helper.from_array(bias, "bias"),
                 numpy_helper.from_array(np.array(CAPS, dtype=np.float32), "caps")]
    return nodes, constants


def streaming_encoder(path, typed=True):
    nodes, constants = scoring()
    nodes = [
        helper.make_node("Reshape", ["x", "shape"], ["grouped"]),
        helper.make_node("ReduceMean", ["grouped"], ["mean"], axes=[2], keepdims=0),
    ] + nodes + [
        helper.make_node("Identity", ["h"], ["next_h"]),
        helper.make_node("Identity", ["c"], ["next_c"]),
    ]
    graph = helper.make_graph(
        nodes, "encoder",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", 16, MEL_BINS]),
         helper.make_tensor_value_info("h", TensorProto.FLOAT, [1, "N", 4]),
         helper.make_tensor_value_info("c", TensorProto.FLOAT, [1, "N", 4])],
        [helper.make_tensor_value_info("encoder_out", TensorProto.FLOAT, ["N", 4, V]),
         helper.make_tensor_value_info("next_h", TensorProto.FLOAT, [1, "N", 4]),
         helper.make_tensor_value_info("next_c", TensorProto.FLOAT, [1, "N", 4])],
        [numpy_helper.from_array(np.array([-1, 4, 4, MEL_BINS], dtype=np.int64), "shape")] + constants)
    values = {"num_encoder_layers": 1, "T": 16, "decode_chunk_len": 16, "rnn_hidden_size": 4, "d_model": 4}
    if typed:
        values = dict(model_type="lstm", **values)
    save(graph, path, values)


def final_encoder(path):
    # The whole recording at once: x (N, T, 80) and x_lens (N) in, a frame per four feature frames out.
    nodes, constants = scoring()
    nodes = [
        helper.make_node("Transpose", ["x"], ["channels"], perm=[0, 2, 1]),
        helper.make_node("AveragePool", ["channels"], ["pooled"], kernel_shape=[4], strides=[4]),
        helper.make_node("Transpose", ["pooled"], ["mean"], perm=[0, 2, 1]),
    ] + nodes + [helper.make_node("Div", ["x_lens", "four"], ["encoder_out_lens"])]
    graph = helper.make_graph(
        nodes, "encoder",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", "T", MEL_BINS]),
         helper.make_tensor_value_info("x_lens", TensorProto.INT64, ["N"])],
        [helper.make_tensor_value_info("encoder_out", TensorProto.FLOAT, ["N", "T4", V]),
         helper.make_tensor_value_info("encoder_out_lens", TensorProto.INT64, ["N"])],
        [numpy_helper.from_array(np.array(4, dtype=np.int64), "four")] + constants)
    save(graph, path, {})


def decoder(path, width=V, sized=True):
    table = np.zeros((V, width), dtype=np.float32)
    for k in range(1, V):
        table[k, k] = -20.0  # the token just emitted does not come again at once
    nodes = [
        helper.make_node("Gather", ["y", "last"], ["previous"], axis=1),
        helper.make_node("Gather", ["table", "previous"], ["decoder_out"], axis=0),
    ]
    graph = helper.make_graph(
        nodes, "decoder", [helper.make_tensor_value_info("y", TensorProto.INT64, ["N", 2])],
        [helper.make_tensor_value_info("decoder_out", TensorProto.FLOAT, ["N", width])],
        [numpy_helper.from_array(np.array(1, dtype=np.int64), "last"), numpy_helper.from_array(table, "table")])
    save(graph, path, {"vocab_size": V, "context_size": 2} if sized else {"context_size": 2})


def joiner(path):
    nodes = [helper.make_node("Add", ["encoder_out", "decoder_out"], ["logit"])]
    graph = helper.make_graph(
        nodes, "joiner",
        [helper.make_tensor_value_info("encoder_out", TensorProto.FLOAT, ["N", V]),
         helper.make_tensor_value_info("decoder_out", TensorProto.FLOAT, ["N", V])],
        [helper.make_tensor_value_info("logit", TensorProto.FLOAT, ["N", V])])
    save(graph, path, {})


def half(where, decoder_name, streaming, decoder_width=V, corrupt=False, typed=True, sized=True):
    os.makedirs(where, exist_ok=True)
    if corrupt:
        with open(os.path.join(where, ENCODER), "wb") as f:
            f.write(b"not an onnx model\n" * 64)
    elif streaming:
        streaming_encoder(os.path.join(where, ENCODER), typed)
    else:
        final_encoder(os.path.join(where, ENCODER))
    decoder(os.path.join(where, decoder_name), decoder_width, sized)
    joiner(os.path.join(where, JOINER))
    tokens = TOKENS if streaming else [FINAL_SPELLING.get(t, t) for t in TOKENS]
    with open(os.path.join(where, "tokens.txt"), "w", encoding="utf-8") as f:
        f.writelines("%s %d\n" % (t, i) for i, t in enumerate(tokens))
    with open(os.path.join(where, "bpe.vocab"), "w", encoding="utf-8") as f:
        f.writelines("%s\t%s\n" % (t, "0" if t.startswith("<") else "-1") for t in tokens)


def model_set(root, decoder_width=V, corrupt=False, typed=True, sized=True, final_streaming=False,
              final_corrupt=False):
    half(os.path.join(root, STREAMING[0]), STREAMING[1], True, decoder_width, corrupt, typed, sized)
    half(os.path.join(root, FINAL[0]), FINAL[1], final_streaming, decoder_width, corrupt or final_corrupt)


def tone(token, seconds):
    n = int(seconds * RATE)
    t = np.arange(n) / RATE
    wave = 0.3 * np.sin(2 * math.pi * bin_centre(BINS[TOKENS.index(token)]) * t)
    ramp = min(160, n // 2)  # 10 ms fades: no click spreads energy over every bin
    envelope = np.ones(n)
    envelope[:ramp] = np.linspace(0, 1, ramp)
    envelope[n - ramp:] = np.linspace(1, 0, ramp)
    return wave * envelope


def silence(seconds):
    return np.zeros(int(seconds * RATE))


def wav(path, parts):
    samples = np.clip(np.concatenate(parts) * 32767.0, -32768, 32767).astype("<i2")
    data = samples.tobytes()
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, RATE, RATE * 2, 2, 16))
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def recordings(root):
    os.makedirs(root, exist_ok=True)
    gap = silence(0.12)
    hello = [silence(0.3), tone("你", 0.3), gap, tone("好", 0.3), gap, tone("▁HELLO", 0.3), gap,
             tone("▁WORLD", 0.3), silence(0.5)]
    wav(os.path.join(root, "hello.wav"), hello)
    two = [silence(0.3), tone("你", 0.3), gap, tone("好", 0.3), silence(2.5), tone("▁HELLO", 0.3), gap,
           tone("▁WORLD", 0.3), silence(0.5)]
    wav(os.path.join(root, "two.wav"), two)
    wav(os.path.join(root, "silence.wav"), [silence(2.0)])
    wav(os.path.join(root, "codex.wav"), [silence(0.3), tone("你", 0.3), gap, tone("▁CODEX", 0.2), silence(0.5)])
    wav(os.path.join(root, "world.wav"), [silence(0.3), tone("世", 0.2), gap, tone("界", 0.2), silence(0.5)])


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    model_set(os.path.join(out, "model"))
    model_set(os.path.join(out, "corrupt"), corrupt=True)
    model_set(os.path.join(out, "mismatch"), decoder_width=V + 1)
    model_set(os.path.join(out, "untyped"), typed=False)
    model_set(os.path.join(out, "no-vocab-size"), sized=False)
    model_set(os.path.join(out, "streaming-final"), final_streaming=True)
    model_set(os.path.join(out, "final-corrupt"), final_corrupt=True)
    model_set(os.path.join(out, "big-tokens"))
    with open(os.path.join(out, "big-tokens", STREAMING[0], "tokens.txt"), "r+b") as f:
        f.truncate(4 * 1024 * 1024 + 1)
    recordings(os.path.join(out, "wav"))


if __name__ == "__main__":
    main()
