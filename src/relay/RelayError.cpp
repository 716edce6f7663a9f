/*
 * Builds the relay's failures, each with its kind and the text or status it carries, and picks the
 * words users read for them.
 */
#include "relay/RelayError.h"

#include "l10n/Localization.h"

RelayError RelayError::rejected(QString message) {
    return RelayError(Kind::Rejected, 0, std::move(message));
}

RelayError RelayError::http(int status, QString message) {
    return RelayError(Kind::Http, status, std::move(message));
}

RelayError RelayError::invalidURL() {
    return RelayError(Kind::InvalidURL, 0, {});
}

RelayError RelayError::login() {
    return RelayError(Kind::Login, 0, {});
}

QString RelayError::description() const {
    switch (m_kind) {
    case Kind::Rejected:
    case Kind::Http:
        return m_message;
    case Kind::InvalidURL:
        return tx("请使用 HTTPS 服务地址；本机测试可用 localhost。").displayString();
    case Kind::Login:
        return tx("请登录 Marlune。").displayString();
    }
    // Reached only by a value outside the enum, since each case above returns.
    return m_message;
}

// Leaves m_relay empty, so kind must not be Relay: description() would then read an error that
// isn't there.
RelayFailure RelayFailure::platform(Kind kind, QString detail) {
    return RelayFailure(kind, std::move(detail));
}

QString RelayFailure::description() const {
    switch (m_kind) {
    case Kind::Relay:
        return m_relay->description();
    case Kind::Transport:
        // The platform's own text is shown here, whereas a decoding failure keeps its detail out
        // of what users see.
        return m_detail;
    case Kind::NotHttp:
        return tx("服务回复不是有效的 HTTP 回复。").displayString();
    case Kind::TooLarge:
        return tx("服务回复过大，已停止读取。").displayString();
    case Kind::TimedOut:
        return tx("服务没有及时回复，已停止等待。").displayString();
    case Kind::Decoding:
        return tx("服务回复的格式无法识别。").displayString();
    }
    return m_detail;
}
