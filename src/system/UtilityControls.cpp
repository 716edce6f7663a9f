/*
 * Puts three platform services behind one object and turns their failures into texts for the user.
 * Callers await a task and get either a value or such a Failure. Mute and icon calls ask the
 * service anew each time, and the changing calls read first to see whether the change is possible.
 * Keep-awake differs: the inhibition held here is itself the state, and it must be kept to be
 * released later.
 */
#include "system/UtilityControls.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

UtilityControls* g_shared = nullptr;

UtilityControls::Failure failure(LocalizedText message) {
    return UtilityControls::Failure{std::move(message)};
}

// Unconfirmed leaves the switch and shares the closing text, which also covers a value outside the
// listed ones.
LocalizedText muteText(OutputMute::Failure failure) {
    switch (failure) {
    case OutputMute::Failure::NoServer:
        return tx("无法读取输出设备状态。");
    case OutputMute::Failure::NoDevice:
        return tx("没有可用的声音输出设备。");
    case OutputMute::Failure::Unconfirmed:
        break;
    }
    return tx("静音状态未确认，请检查输出设备。");
}

} // namespace

UtilityControls::UtilityControls(DisplaySleep& sleep, OutputMute& mute, DesktopIcons& icons, QObject* parent)
    : QObject(parent), m_sleep(sleep), m_mute(mute), m_icons(icons) {
    // Signal to signal: a change reported by the mute service is passed on without a value, so
    // receivers have to call muteState().
    connect(&m_mute, &OutputMute::changed, this, &UtilityControls::muteChanged);
}

// Made on first use and parented to the application object, which deletes it. existing() returns
// null until then.
UtilityControls& UtilityControls::shared() {
    if (!g_shared)
        g_shared = new UtilityControls(DisplaySleep::shared(), OutputMute::shared(), DesktopIcons::shared(),
                                       QCoreApplication::instance());
    return *g_shared;
}

UtilityControls* UtilityControls::existing() {
    return g_shared;
}

QCoro::Task<UtilityControls::Outcome<void>> UtilityControls::setKeepAwake(bool on) {
    // A call made while another request is pending also ends here, with success and no change.
    if (m_sleepBusy || on == m_inhibition.has_value())
        co_return Outcome<void>();
    // Set before the first wait, so that a second call cannot ask for another inhibition whose
    // handle would overwrite the first.
    m_sleepBusy = true;
    QPointer<UtilityControls> self(this);
    DisplaySleep* sleep = &m_sleep;
    if (on) {
        const DisplaySleep::Held held =
            co_await sleep->inhibit(tx("Marlune：用户开启防止自动休眠").displayString());
        if (!self)
            co_return Outcome<void>();
        // Cleared before the result is looked at, so a failed request can be tried again.
        m_sleepBusy = false;
        if (!held)
            co_return failure(held.error().reason == DisplaySleep::Refusal::Reason::NoService
                                  ? tx("无法开启防止自动休眠：桌面没有屏幕保护程序或空闲抑制服务。")
                                  : tx("无法开启防止自动休眠。"));
        // Stored before the signal, because receivers ask keepAwake() at once.
        m_inhibition = held.value();
        emit keepAwakeChanged();
        co_return Outcome<void>();
    }
    const bool released = co_await sleep->release(*m_inhibition);
    if (!self)
        co_return Outcome<void>();
    m_sleepBusy = false;
    // The inhibition is kept when the release fails: keepAwake() stays true, and a later call or
    // releaseAtExit() can still release it.
    if (!released)
        co_return failure(tx("无法释放防休眠状态，请退出 Marlune。"));
    m_inhibition.reset();
    emit keepAwakeChanged();
    co_return Outcome<void>();
}

// Emits no keepAwakeChanged(). A second call finds nothing held and does nothing.
void UtilityControls::releaseAtExit() {
    if (!m_inhibition)
        return;
    m_sleep.releaseNow(*m_inhibition);
    m_inhibition.reset();
}

QCoro::Task<UtilityControls::Outcome<OutputMute::State>> UtilityControls::muteState() {
    const OutputMute::Outcome state = co_await m_mute.state();
    if (!state)
        co_return failure(muteText(state.error().failure));
    co_return state.value();
}

// Reads the state to find the opposite: muted gives setMuted(false). setMuted() then reads again
// for itself, to check that the device can be muted.
QCoro::Task<UtilityControls::Outcome<void>> UtilityControls::toggleMute() {
    const OutputMute::Outcome state = co_await m_mute.state();
    if (!state)
        co_return failure(muteText(state.error().failure));
    co_return co_await setMuted(!state->muted);
}

QCoro::Task<UtilityControls::Outcome<void>> UtilityControls::setMuted(bool muted) {
    const OutputMute::Outcome state = co_await m_mute.state();
    if (!state)
        co_return failure(muteText(state.error().failure));
    // Checked before the change, so a device without a mute gets its own message instead of the
    // unconfirmed one.
    if (!state->settable)
        co_return failure(tx("当前输出设备不支持静音。"));
    const OutputMute::Outcome changed = co_await m_mute.setMuted(muted);
    if (!changed)
        co_return failure(muteText(changed.error().failure));
    co_return Outcome<void>();
}

// Keeps two cases apart: a desktop without the setting is a success with hidden none, while a
// value that cannot be read or understood is a failure. After a success, hidden none therefore
// means unavailable and nothing else.
QCoro::Task<UtilityControls::Outcome<UtilityControls::IconRead>> UtilityControls::readIcons() {
    const DesktopIcons::Reading reading = co_await m_icons.read();
    switch (reading.status) {
    case DesktopIcons::Reading::Status::Unavailable:
        co_return IconRead{};
    case DesktopIcons::Reading::Status::Failed:
        co_return failure(tx("无法识别桌面图标设置。"));
    case DesktopIcons::Reading::Status::Ok:
        break;
    }
    const std::optional<bool> hidden = DesktopIcons::hidden(m_icons.desktop(), reading.effective);
    if (!hidden)
        co_return failure(tx("无法识别桌面图标设置。"));
    // The stored value goes along with the effective one, as setDesktopHidden() needs it to undo a
    // write.
    co_return IconRead{hidden, reading.stored};
}

QCoro::Task<UtilityControls::IconsOutcome> UtilityControls::desktopHidden() {
    const Outcome<IconRead> read = co_await readIcons();
    if (!read)
        co_return read.error();
    co_return read->hidden;
}

// For example, icons shown with no stored value and hidden true: the value is written and read
// back. If the read-back still says false, restore() gets none and the failure is returned. A
// failed write takes the same way back.
QCoro::Task<UtilityControls::Outcome<void>> UtilityControls::setDesktopHidden(bool hidden) {
    const Outcome<IconRead> before = co_await readIcons();
    if (!before)
        co_return before.error();
    if (!before->hidden)
        co_return failure(tx("此桌面环境不支持切换桌面图标。"));
    // Already as asked: nothing is written, so an unset value is not turned into a stored one.
    if (*before->hidden == hidden)
        co_return Outcome<void>();
    DesktopIcons* icons = &m_icons;
    const bool written = co_await icons->write(DesktopIcons::valueFor(icons->desktop(), hidden));
    std::optional<Failure> problem;
    if (written) {
        // Success needs a read-back equal to the request; a failed read or a none counts as a
        // problem too.
        const Outcome<IconRead> after = co_await readIcons();
        if (!after)
            problem = after.error();
        else if (after->hidden != hidden)
            problem = failure(tx("桌面图标设置未保存。"));
    } else {
        problem = failure(tx("桌面图标设置未保存。"));
    }
    if (!problem)
        co_return Outcome<void>();
    // The old value goes back as it was: a value the user never set stays unset.
    if (!co_await icons->restore(before->stored))
        qCWarning(lcApp) << "The desktop-icon setting could not be put back";
    co_return *problem;
}
