#pragma once

#include "platform/SharedBackend.h"

#include <QString>
#include <QVariant>

#include <QCoroTask>

#include <optional>

// The desktop's own "show icons on the desktop" setting, where the desktop has one. Nothing is restarted: the
// desktop follows its setting by itself. Reading gives the stored value (absent when the user never set it)
// and the value in effect; a write that must be undone puts the stored value back, absent as absent.
// A holder takes one; tests use the backends on a private bus and in-memory GSettings. Main thread.
class DesktopIcons : public SharedBackend<DesktopIcons> {
public:
    enum class Desktop { Other, Xfce, Mate, Cinnamon };

    struct Reading {
        enum class Status {
            Ok,
            Unavailable, // this desktop keeps no such setting here (or its schema is not installed)
            Failed,      // the setting's service did not answer
        };
        Status status = Status::Failed;
        std::optional<QVariant> stored; // none: absent
        QVariant effective;             // what the desktop uses now (the default while absent)
    };

    virtual ~DesktopIcons() = default;
    virtual Desktop desktop() const = 0;
    virtual QCoro::Task<Reading> read() = 0;
    // False when the value was not taken.
    virtual QCoro::Task<bool> write(QVariant value) = 0;
    // Puts a stored value back; none removes the user's value, so the default is in effect again.
    virtual QCoro::Task<bool> restore(std::optional<QVariant> stored) = 0;

    // The desktop of XDG_CURRENT_DESKTOP's value (a ':'-separated list, the first known name wins).
    static Desktop desktopOf(const QString& currentDesktop);
    // Whether a value in effect hides the icons; none when the value is none this desktop knows.
    static std::optional<bool> hidden(Desktop desktop, const QVariant& effective);
    // The value that hides or shows the icons.
    static QVariant valueFor(Desktop desktop, bool hidden);
};

// A desktop without such a setting: every read is unavailable, every write refused.
class NoDesktopIcons final : public DesktopIcons {
public:
    Desktop desktop() const override { return Desktop::Other; }
    QCoro::Task<Reading> read() override;
    QCoro::Task<bool> write(QVariant value) override;
    QCoro::Task<bool> restore(std::optional<QVariant> stored) override;
};
