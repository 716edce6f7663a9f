#pragma once

#include "l10n/Localization.h"
#include "platform/Result.h"

#include <QString>

// Every failure of the voice store, the model store and the engine client, as one small value type.
//
// Kinds, and who produces them (code is 0 where no number is said):
// - Cancelled: the calling flow was cancelled (a load stopped by stopEngine, a caller that gave up).
// - CorruptFile: a save refused because the store is read-only; a fetched model file that failed its size and
//   digest check.
// - WriteFailed: writing a store file failed; the old file is intact.
// - Hotwords: code 1 (more than 2,048 hot words) or 2 (an empty, too long or forbidden term).
// - HistoryAudio: code 1: history entries deleted, but a recording of theirs could not be.
// - Pipe: code 1: the engine takes its input too slowly (backlog past 1 MiB).
// - ExecutableNotLoadable: no engine executable, or the client is stopped or not loaded.
// - ExecutableRuntimeMismatch: the engine failed while running (output ended or overran, a stop).
// - ExecutableLoad: the engine did not become ready in time, or ended before.
// - TimedOut: no write progress for 5 s, or a reply missing after 30 s.
// - Posix: a system call failed; code is errno.
// - ModelUnavailable: a model release or model file refused, an oversized catalogue, an update that is no longer
//   newer; the text says why (the speech-model code's "unavailable" failure).
// - BadServerResponse: a status other than 200, an address that is not HTTPS, a redirect to another host where
//   the host is fixed, or too many redirects.
// - CannotLoadFromNetwork: a model file has no source at all.
// - UnsupportedURL: the model download service's address is not set or is not an HTTPS address.
// - Network: the transfer failed (connection, TLS, time-out); code is the network layer's error number.
// - TooLarge: a download announced or sent more bytes than the file may have.
// - OutOfSpace: not enough free space for a download or an install.
// - Decoding: the catalogue is not a release record.
//
// text is what a view shows (rendered at the time it is shown, so a language switch re-renders it); detail is
// developer text for the log and tests, never shown.
struct VoiceError {
    enum class Kind {
        Cancelled,
        CorruptFile,
        WriteFailed,
        Hotwords,
        HistoryAudio,
        Pipe,
        ExecutableNotLoadable,
        ExecutableRuntimeMismatch,
        ExecutableLoad,
        TimedOut,
        Posix,
        ModelUnavailable,
        BadServerResponse,
        CannotLoadFromNetwork,
        UnsupportedURL,
        Network,
        TooLarge,
        OutOfSpace,
        Decoding,
    };

    Kind kind = Kind::ExecutableRuntimeMismatch;
    int code = 0;
    LocalizedText text;
    QString detail;

    static VoiceError make(Kind kind, QString detail = {});
    static VoiceError posix(int error, QString detail = {});
    static VoiceError withText(Kind kind, int code, LocalizedText text, QString detail = {});
    // What an empty result reads as: a cancelled one.
    static VoiceError emptyResult() { return make(Kind::Cancelled); }

    // The text in the current interface language.
    QString errorDescription() const;
    bool isCancelled() const { return kind == Kind::Cancelled; }
    bool operator==(const VoiceError&) const = default;
};

QString voiceErrorKindName(VoiceError::Kind kind);

// A description as a whole sentence in the interface language: with the full stop it lacks ("。" or "."), so
// that a text may put another sentence right after it.
QString voiceSentence(const QString& text);

// Either a value or a VoiceError.
template <typename T> using VoiceResult = Result<T, VoiceError>;
