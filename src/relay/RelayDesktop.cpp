/*
 * Sends the list of Codex tasks to the relay service, one tick after another. A tick looks up the
 * desktop device, builds the entries and a version, sends both and stores the version the service
 * answers with. The next wait starts only once that publish has ended. Without a device the loop
 * parks itself instead, and a client signal wakes it. Each start gives the loop a new number, by
 * which a tick resuming late sees that it has been replaced.
 */
#include "relay/RelayDesktop.h"

#include "codex/CodexObserver.h"
#include "codex/CodexTaskState.h"
#include "l10n/Graphemes.h"
#include "l10n/Localization.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/LoopTimer.h"
#include "platform/Uuid.h"
#include "relay/RelayClient.h"
#include "relay/RelaySettings.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace {

// The state's own word goes out only when turnEnded accepts its parsed form; every other state is
// sent as "unknown".
QString stateOf(const CodexStateWord& state) {
    if (CodexTaskStates::turnEnded(state.parsed()))
        return state.word();
    return QStringLiteral("unknown");
}

// The stored value as its JSON text, for the failure that names it.
QString jsonText(const QJsonValue& value) {
    // A JSON document holds an array or an object, not a bare value, so the value is wrapped and
    // the brackets cut off again: 5 becomes "[5]", then "5".
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
}

} // namespace

RelayDesktop::RelayDesktop(RelayClient& client, SnapshotSource snapshot, Defaults& defaults,
                           std::unique_ptr<LoopTimer> timer, QObject* parent)
    : QObject(parent), m_client(&client), m_snapshot(std::move(snapshot)), m_defaults(defaults),
      m_timer(timer ? std::move(timer) : LoopTimer::create()) {
    connect(m_timer.get(), &LoopTimer::timeout, this, [this] {
        if (m_loop)
            runTick(*m_loop);
    });
    connect(&client, &RelayClient::sessionChanged, this, &RelayDesktop::wake);
    connect(&client, &RelayClient::devicesChanged, this, &RelayDesktop::wake);
}

RelayDesktop::~RelayDesktop() = default;

void RelayDesktop::wake() {
    // A loop that is publishing or has its timer running needs no wake: its next tick reads the
    // session and devices afresh.
    if (!m_loop || !m_waiting)
        return;
    // Cleared before the tick, which sets it again when there is still no device; cleared
    // afterwards, the loop would miss later signals.
    m_waiting = false;
    runTick(*m_loop);
}

RelayDesktop& RelayDesktop::shared() {
    static RelayDesktop* instance = new RelayDesktop(
        RelayClient::shared(), [] { return CodexObserver::shared().snapshot(); }, Defaults::standard(),
        nullptr, QCoreApplication::instance());
    return *instance;
}

void RelayDesktop::start() {
    cancelLoop();
    // If loop 1 is still awaiting its answer when this makes loop 2, it finds 2 on resuming and
    // leaves the timer alone.
    m_loop = ++m_nextLoop;
    runTick(*m_loop);
}

void RelayDesktop::cancelLoop() {
    m_timer->stop();
    m_loop.reset();
    m_waiting = false;
}

// The lower bound, -2^63, is itself a valid qint64, while 2^63 is the first value too large, hence
// "<" there and ">=" here.
qint64 RelayDesktop::wholeNumber(double value) {
    // Checked before the conversion: a double outside the 64-bit range has no integer value to truncate to.
    if (!std::isfinite(value) || value < -9223372036854775808.0 || value >= 9223372036854775808.0)
        return 0;
    return qint64(std::trunc(value));
}

// The version rises even if the clock falls back: stored 2000 at clock 1000 gives 2001, stored 5
// gives 1000.
std::optional<qint64> RelayDesktop::nextVersion(qint64 stored, qint64 nowMs) {
    if (stored == std::numeric_limits<qint64>::max())
        return std::nullopt;
    return std::max(stored + 1, nowMs);
}

QList<RelayTask> RelayDesktop::entries(const std::optional<CodexSnapshot>& snapshot, double now) {
    QList<RelayTask> out;
    // Written as a negated "less than" so that a NaN time, which fails every comparison, counts as
    // not fresh.
    if (!snapshot || !(now - snapshot->observedAt < CodexObserver::kFreshSeconds))
        return out; // not fresh: an empty list is still published
    int taken = 0;
    for (const CodexTask& task : snapshot->threads) {
        if (task.parentId)
            continue; // only top-level tasks
        // Counted before the checks below, so a refused task still uses up a place: 100 top-level
        // tasks with 3 bad ids give 97 entries.
        if (taken++ == kMaxTasks)
            break;
        if (!isStrictUuid(task.id) || task.cwd.toUtf8().size() > kMaxProjectBytes)
            continue;
        RelayTask entry;
        entry.id = task.id;
        entry.name = firstGraphemes(task.name, kNameGraphemes);
        entry.project = task.cwd;
        entry.state = stateOf(task.state);
        entry.updated = wholeNumber(task.eventAt.value_or(snapshot->observedAt));
        out.append(std::move(entry));
    }
    return out;
}

QCoro::Task<void> RelayDesktop::runTick(quint64 loop) {
    QPointer<RelayDesktop> self(this);
    if (m_loop != loop)
        co_return;
    const std::optional<QString> device = desktopDevice();
    if (!device) {
        // Nothing to publish until the session or the devices change, which wake() hears.
        m_waiting = true;
        co_return;
    }
    co_await publish(*device);
    // The object may be deleted during the await, so self is tested before any member is read. A
    // failed publish also leads here and is followed by another tick.
    if (self && m_loop == loop)
        m_timer->start(std::chrono::milliseconds(kIntervalMs));
}

std::optional<QString> RelayDesktop::desktopDevice() const {
    if (!m_client)
        return std::nullopt;
    const std::optional<RelaySession>& session = m_client->session();
    if (!session || !session->device)
        return std::nullopt;
    const QString device = *session->device;
    const QList<RelayDevice>& devices = m_client->devices();
    const auto match =
        std::find_if(devices.begin(), devices.end(), [&](const RelayDevice& d) { return d.id == device; });
    if (match == devices.end() || match->role != QLatin1String("desktop"))
        return std::nullopt;
    return device;
}

QCoro::Task<void> RelayDesktop::publish(QString device) {
    QPointer<RelayDesktop> self(this);
    if (!m_client)
        co_return;
    const std::optional<QString> segment = RelayClient::pathSegment(device);
    if (!segment) {
        report(tx("本机设备编号无效。").displayString());
        co_return;
    }
    const RelayVersionSetting stored(*segment);
    const double now = Clock::shared().now();
    const std::optional<qint64> last = stored.value(m_defaults);
    // A setting without a usable value and one without a successor both leave this empty and end
    // in the report below.
    const std::optional<qint64> version = last ? nextVersion(*last, wholeNumber(now * 1000.0)) : std::nullopt;
    if (!version) {
        // Sending would repeat the same refusal on every tick; the stored value has to be looked at.
        report(tx("已保存的状态版本号无效：{0}", jsonText(stored.raw(m_defaults))).displayString());
        co_return;
    }
    QJsonArray tasks;
    for (const RelayTask& entry : entries(m_snapshot ? m_snapshot() : std::nullopt, now))
        tasks.append(entry.toJson());
    QJsonObject body;
    body.insert(QStringLiteral("version"), QJsonValue(*version));
    body.insert(QStringLiteral("tasks"), tasks);
    body.insert(QStringLiteral("controlReady"), false);

    const RelayResult<RelayPublished> answer = co_await m_client->request<RelayPublished>(
        QStringLiteral("PUT"), QStringLiteral("v1/devices/") + *segment + QStringLiteral("/state"), body,
        true, std::nullopt);
    // From here on members are used again, m_defaults among them, which needs the object alive.
    if (!self)
        co_return;
    if (!answer) {
        report(answer.error().description());
        co_return;
    }
    // The clock is passed as 0 because only the existence of a successor matters; the result is
    // dropped.
    if (!nextVersion(answer->version, 0)) {
        // No version could follow it: stored, it would stop every later tick. The last good one stays.
        report(tx("服务返回的状态版本号无效：{0}", QString::number(answer->version)).displayString());
        co_return;
    }
    stored.set(answer->version, m_defaults); // the service's version, not the one sent
}

void RelayDesktop::report(const QString& description) {
    if (m_client)
        m_client->setError(tx("电脑状态同步未完成：{0}", description).displayString());
}
