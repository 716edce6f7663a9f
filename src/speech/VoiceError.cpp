/*
 * Builds VoiceError values and turns them into text for views and names for the log. The factories
 * pair a kind with a number, a translatable sentence and a developer detail; make() fills in the
 * number and sentence from two lookup tables, while posix() and withText() take theirs from the
 * caller. The sentence stays a LocalizedText until errorDescription() renders it, so the language
 * is chosen at display time.
 */
#include "speech/VoiceError.h"

#include <cstring>

namespace {

int defaultCode(VoiceError::Kind kind) {
    switch (kind) {
    case VoiceError::Kind::Pipe:
    case VoiceError::Kind::HistoryAudio:
        return 1;
    default:
        return 0;
    }
}

// Hotwords, HistoryAudio, Posix and ModelUnavailable have no case here and would get the generic
// last sentence. Build those with withText() or posix() when the user needs to know the cause.
LocalizedText defaultText(VoiceError::Kind kind) {
    switch (kind) {
    case VoiceError::Kind::Cancelled:
        return tx("操作已取消。");
    case VoiceError::Kind::CorruptFile:
        return tx("文件格式不正确，无法打开。");
    case VoiceError::Kind::WriteFailed:
        return tx("本地语音资料保存失败，原文件未改动。");
    case VoiceError::Kind::Pipe:
        return tx("语音引擎处理过慢，本次录音已中断，请重试。");
    case VoiceError::Kind::ExecutableNotLoadable:
        return tx("语音引擎无法启动。");
    case VoiceError::Kind::ExecutableRuntimeMismatch:
        return tx("语音引擎已停止。");
    case VoiceError::Kind::ExecutableLoad:
        return tx("语音引擎未能在限定时间内就绪。");
    case VoiceError::Kind::TimedOut:
        return tx("语音引擎响应超时。");
    case VoiceError::Kind::BadServerResponse:
        return tx("服务器返回了无效的响应。");
    case VoiceError::Kind::CannotLoadFromNetwork:
        return tx("没有可用的下载来源。");
    case VoiceError::Kind::UnsupportedURL:
        return tx("模型下载服务的地址未设置或无效。");
    case VoiceError::Kind::Network:
        return tx("网络连接失败。");
    case VoiceError::Kind::TooLarge:
        return tx("下载内容超过了文件应有的大小。");
    case VoiceError::Kind::OutOfSpace:
        return tx("磁盘空间不足，无法保存文件。");
    case VoiceError::Kind::Decoding:
        return tx("数据格式不正确，无法读取。");
    default:
        return tx("语音功能出错。");
    }
}

} // namespace

// A Hotwords error made here gets code 0, so its codes 1 and 2 have to come through withText().
VoiceError VoiceError::make(Kind kind, QString detail) {
    return VoiceError{kind, defaultCode(kind), defaultText(kind), std::move(detail)};
}

// The error number is passed in, not read from errno here, so a caller can save it before other
// calls overwrite it. An empty detail falls back to the system's own message, which also fills {0}
// in the shown text.
VoiceError VoiceError::posix(int error, QString detail) {
    if (detail.isEmpty())
        detail = QString::fromLocal8Bit(std::strerror(error));
    return VoiceError{Kind::Posix, error,
                      tx("系统调用失败：{0}", QString::fromLocal8Bit(std::strerror(error))),
                      std::move(detail)};
}

VoiceError VoiceError::withText(Kind kind, int code, LocalizedText text, QString detail) {
    return VoiceError{kind, code, std::move(text), std::move(detail)};
}

QString VoiceError::errorDescription() const {
    return text.displayString();
}

// Looks at the last character after trimming: "Failed" becomes "Failed." in English and "Failed。"
// in other languages, while "Failed!" stays as it is. Blank input gives an empty string, not a
// lone full stop.
QString voiceSentence(const QString& text) {
    const QString trimmed = text.trimmed();
    static const QString ends = QStringLiteral("。．.!！?？…");
    if (trimmed.isEmpty() || ends.contains(trimmed.back()))
        return trimmed;
    return trimmed + (L10n::language() == QLatin1String("en") ? QStringLiteral(".") : QStringLiteral("。"));
}

// These names are not translated.
QString voiceErrorKindName(VoiceError::Kind kind) {
    switch (kind) {
    case VoiceError::Kind::Cancelled:
        return QStringLiteral("Cancelled");
    case VoiceError::Kind::CorruptFile:
        return QStringLiteral("CorruptFile");
    case VoiceError::Kind::WriteFailed:
        return QStringLiteral("WriteFailed");
    case VoiceError::Kind::Hotwords:
        return QStringLiteral("Hotwords");
    case VoiceError::Kind::HistoryAudio:
        return QStringLiteral("HistoryAudio");
    case VoiceError::Kind::Pipe:
        return QStringLiteral("Pipe");
    case VoiceError::Kind::ExecutableNotLoadable:
        return QStringLiteral("ExecutableNotLoadable");
    case VoiceError::Kind::ExecutableRuntimeMismatch:
        return QStringLiteral("ExecutableRuntimeMismatch");
    case VoiceError::Kind::ExecutableLoad:
        return QStringLiteral("ExecutableLoad");
    case VoiceError::Kind::TimedOut:
        return QStringLiteral("TimedOut");
    case VoiceError::Kind::Posix:
        return QStringLiteral("Posix");
    case VoiceError::Kind::ModelUnavailable:
        return QStringLiteral("ModelUnavailable");
    case VoiceError::Kind::BadServerResponse:
        return QStringLiteral("BadServerResponse");
    case VoiceError::Kind::CannotLoadFromNetwork:
        return QStringLiteral("CannotLoadFromNetwork");
    case VoiceError::Kind::UnsupportedURL:
        return QStringLiteral("UnsupportedURL");
    case VoiceError::Kind::Network:
        return QStringLiteral("Network");
    case VoiceError::Kind::TooLarge:
        return QStringLiteral("TooLarge");
    case VoiceError::Kind::OutOfSpace:
        return QStringLiteral("OutOfSpace");
    case VoiceError::Kind::Decoding:
        return QStringLiteral("Decoding");
    }
    // The switch has no default, so a compiler can warn when a new kind lacks a name; this return
    // covers values outside the enum.
    return QStringLiteral("Unknown");
}
