#include "speech/VoiceError.h"

#include <cstring>

namespace {

int defaultCode(VoiceError::Kind kind) {
    switch (kind) {
    case VoiceError::Kind::CorruptFile:
        return 259;
    case VoiceError::Kind::Pipe:
    case VoiceError::Kind::HistoryAudio:
        return 1;
    case VoiceError::Kind::ExecutableNotLoadable:
        return 3584;
    case VoiceError::Kind::ExecutableRuntimeMismatch:
        return 3586;
    case VoiceError::Kind::ExecutableLoad:
        return 3587;
    case VoiceError::Kind::TimedOut:
        return -1001;
    default:
        return 0;
    }
}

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
    default:
        return tx("语音功能出错。");
    }
}

} // namespace

VoiceError VoiceError::make(Kind kind, QString detail) {
    return VoiceError{kind, defaultCode(kind), defaultText(kind), std::move(detail)};
}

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

QString VoiceError::domain() const {
    switch (kind) {
    case Kind::Hotwords:
        return QStringLiteral("VoiceHotwords");
    case Kind::HistoryAudio:
        return QStringLiteral("VoiceHistory");
    case Kind::Pipe:
        return QStringLiteral("VoicePipe");
    case Kind::TimedOut:
        return QStringLiteral("NSURLErrorDomain");
    case Kind::Posix:
        return QStringLiteral("NSPOSIXErrorDomain");
    case Kind::ModelUnavailable:
        return QStringLiteral("PreviewFailure");
    default:
        return QStringLiteral("NSCocoaErrorDomain");
    }
}

QString VoiceError::errorDescription() const {
    return text.displayString();
}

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
    }
    return QStringLiteral("Unknown");
}
