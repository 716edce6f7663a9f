/*
 * Checks RelayDesktop, which publishes the current task snapshot to the relay service as the state
 * of this desktop device. A signed-in client supplies the session and the device list, the
 * snapshot is fetched through a callback, and each PUT carries a version that the service answers
 * with one of its own. That answer is stored per device and sets the lowest version for the next
 * tick. DesktopWorld joins these parts, and its tick() runs one round and hands back the body
 * sent. A round ends either with the timer running or, where there is nothing to publish, with the
 * loop waiting for a change.
 */
#include "RelayFixture.h"
#include "relay/RelayDesktop.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace {

using Response = FakeRelayServer::Response;

// The highest version there can be. It may still be sent, but nothing can follow it, so it is
// refused as a stored or returned version.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
const QString kDevice = QStringLiteral("7f1c2a9e-0b3d-4e5f-8a6b-9c0d1e2f3a4b");

// Pads the number with zeros to twelve decimal digits, so uuid(9) ends in 000000000009. The result
// is well formed, and different numbers give different ids.
QString uuid(int n) {
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// The defaults describe a task that gets published, so each test changes just the property it is
// about.
CodexTask task(const QString& id, const QString& name = QStringLiteral("t"),
               const QString& state = QStringLiteral("finished"), std::optional<double> eventAt = 1.0) {
    CodexTask t;
    t.id = id;
    t.name = name;
    t.cwd = QStringLiteral("/work");
    t.state = CodexStateWord(state);
    t.eventAt = eventAt;
    return t;
}

// A list with exactly one entry; prerequisites relies on the brackets at both ends to join two of
// them. The id is inserted as it is, so it must need no JSON escaping.
QByteArray devicesWith(const QString& id, const QString& role) {
    return QStringLiteral(R"([{"id":"%1","name":"n","platform":"linux","role":"%2","seen":1,"version":1}])")
        .arg(id, role)
        .toUtf8();
}

// A signed-in client whose device list is loaded, and a publisher over the snapshot the test sets.
struct DesktopWorld : RelayWorld {
    // Read through the callback below when the publisher asks for it, so a test can change or
    // reset it between ticks.
    std::optional<CodexSnapshot> snapshot;
    // Owned by desktop, which receives it in a unique_ptr. The pointer is valid for as long as
    // desktop lives.
    FakeLoopTimer* desktopTimer = nullptr;
    // Declared last and so destroyed first, while the snapshot and the base's client and defaults
    // that it refers to still exist.
    std::unique_ptr<RelayDesktop> desktop;

    // The order matters: the service must have its answers before the refresh, and the device list
    // must be loaded before the first tick, which looks in it for this device.
    explicit DesktopWorld(const QString& device = kDevice, const QByteArray& devices = {}) {
        serveAccount(devices.isEmpty() ? devicesWith(device, "desktop") : devices);
        signedIn(device);
        // A QVERIFY would merely leave the constructor and let the test run on with a half-built
        // world.
        if (!await(client->refresh()))
            qFatal("the device list did not load");
        auto fake = std::make_unique<FakeLoopTimer>(&clock);
        desktopTimer = fake.get();
        desktop = std::make_unique<RelayDesktop>(
            *client, [this] { return snapshot; }, *defaults, std::move(fake));
        CodexSnapshot fresh;
        // Five seconds old, well under the 120 at which a snapshot stops counting as fresh.
        fresh.observedAt = kT0 - 5;
        snapshot = fresh;
    }
    // The encoded id is dereferenced without a check, so this is for ids that can be encoded, not
    // for "." or "..".
    QByteArray statePath(const QString& device = kDevice) const {
        return "/v1/devices/" + RelayClient::pathSegment(device)->toLatin1() + "/state";
    }
    // One tick: the PUT it sent (its body), or nothing.
    std::optional<QJsonObject> tick(const QString& device = kDevice) {
        // The timer is not fired, so the clock stands still and several calls in one test publish
        // at the same time. Cancelling the loop afterwards lets the next call start it anew with
        // an immediate tick.
        const qsizetype before = server.requests().size();
        desktop->start();
        // An active timer means the round is over, sent or failed; waiting() means there was
        // nothing to publish. Checking for one of them alone would time out on the other outcome.
        if (!QTest::qWaitFor([&] { return desktopTimer->isActive() || desktop->waiting(); }, 10'000))
            qFatal("the tick did not end");
        desktop->cancelLoop();
        if (server.requests().size() == before)
            return std::nullopt;
        // A body is returned whenever a PUT went out, even if its answer was an error. Tests of
        // failures look at errorText() as well.
        const auto& sent = server.requests().constLast();
        if (sent.method != "PUT" || sent.path != statePath(device))
            qFatal("unexpected request");
        return QJsonDocument::fromJson(sent.body).object();
    }
    RelayVersionSetting version(const QString& device = kDevice) const {
        return RelayVersionSetting(*RelayClient::pathSegment(device));
    }
};

} // namespace

class TestRelayDesktop : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }

    // The body: at most 100 top-level tasks, bad ids and long folders dropped (not replaced), names cut to
    // 40 characters as seen, states mapped, times in whole seconds.
    void publishedBody() {
        // The list is built so that each limit is met by one task just inside it and one just
        // outside. A task's place matters too, since the first 100 are taken before bad ones are
        // dropped.
        DesktopWorld world;
        world.server.on("PUT", world.statePath(), Response{200, R"({"version":1})"});
        CodexSnapshot& s = *world.snapshot;
        // One character as seen, but five code points and eight UTF-16 units. Cutting by QString
        // length would break it apart; 41 of them must become 40 whole ones.
        const QString family = QString::fromUtf8("👨‍👩‍👧");
        s.threads << task(uuid(1).toUpper(), QString(41, QChar('a')), "interrupted", 12.9);
        // The same kind of id in braces is refused, although QUuid would read it. The upper-case
        // id above is accepted and sent in its own spelling.
        s.threads << task("{" + uuid(2) + "}");
        s.threads << task("abc");
        CodexTask child = task(uuid(3));
        child.parentId = uuid(1);
        s.threads << child; // a sub-agent: neither sent nor counted
        CodexTask exact = task(uuid(4), family.repeated(41), "working", std::nullopt);
        // One slash and 1023 letters make 1024 bytes, the longest folder that is kept.
        exact.cwd = "/" + QString(1023, QChar('x'));
        s.threads << exact;
        CodexTask tooLong = task(uuid(5));
        // As many characters as the folder above, but "é" takes two bytes in UTF-8: 1 + 1022 + 2 =
        // 1025. The limit counts bytes.
        tooLong.cwd = "/" + QString(1022, QChar('x')) + QString::fromUtf8("é"); // 1,025 bytes
        s.threads << tooLong;
        s.threads << task(uuid(6), "nan", "retrying", std::nan(""));
        // Far outside the range of a 64-bit integer. Converting it directly would be undefined
        // behaviour, so it is sent as 0, like the NaN before it.
        s.threads << task(uuid(7), "huge", "finished", 1e300);
        s.threads << task(uuid(8), "negative", "finished", -2.7);
        // Fills the list to 151 entries: the child and 150 top-level tasks. From here on a task's
        // index equals its number, so uuid(9) stands at index 9.
        for (int i = 9; s.threads.size() < 151; ++i)
            s.threads << task(uuid(i));
        // The child at index 3 is not counted, so index 100 holds the 100th top-level task.
        // Dropping it must not bring in the 101st.
        s.threads[100].id = "bad"; // the 100th top-level task

        const auto body = world.tick();
        QVERIFY(body);
        // QJsonObject returns its keys sorted, so this compares the complete set: an extra field
        // would fail it.
        QCOMPARE(body->keys(), (QStringList{"controlReady", "tasks", "version"}));
        QCOMPARE(body->value("controlReady"), QJsonValue(false));
        const QJsonArray tasks = body->value("tasks").toArray();
        // 150 top-level tasks: the first 100 are taken, 4 of them dropped and not replaced.
        QCOMPARE(tasks.size(), 96);
        const QJsonObject first = tasks.at(0).toObject();
        QCOMPARE(first.keys(), (QStringList{"id", "name", "project", "state", "updated"}));
        QCOMPARE(first.value("id").toString(), uuid(1).toUpper());
        QCOMPARE(first.value("name").toString(), QString(40, QChar('a')));
        QCOMPARE(first.value("state").toString(), "interrupted");
        // 12.9 becomes 12 and, further down, -2.7 becomes -2: fractions are cut towards zero, not
        // rounded down.
        QCOMPARE(first.value("updated").toInteger(), 12);
        const QJsonObject second = tasks.at(1).toObject();
        QCOMPARE(second.value("id").toString(), uuid(4));
        QCOMPARE(second.value("name").toString(), family.repeated(40));
        QCOMPARE(second.value("project").toString().toUtf8().size(), 1024);
        QCOMPARE(second.value("state").toString(), "unknown");
        // The task has no event time of its own, so it gets the time the snapshot was observed,
        // five seconds before the clock.
        QCOMPARE(second.value("updated").toInteger(), qint64(RelayWorld::kT0) - 5); // the snapshot's time
        QCOMPARE(tasks.at(2).toObject().value("updated").toInteger(), 0);           // not a number
        QCOMPARE(tasks.at(2).toObject().value("state").toString(), "unknown");
        QCOMPARE(tasks.at(3).toObject().value("updated").toInteger(), 0); // beyond 64 bits
        QCOMPARE(tasks.at(4).toObject().value("updated").toInteger(), -2);
        // Of the first 100, those dropped are the id in braces, "abc", the long folder and "bad".
        // That leaves uuid(99) as the last one sent.
        QCOMPARE(tasks.at(tasks.size() - 1).toObject().value("id").toString(), uuid(99));
    }

    // A snapshot that is not fresh, or none, still publishes: an empty list and a new version.
    void staleSnapshot_data() {
        // The limit is exclusive: at 119 seconds the task is sent, at exactly 120 the list is
        // empty.
        QTest::addColumn<double>("age");
        QTest::addColumn<bool>("present");
        QTest::addColumn<int>("count");
        QTest::newRow("fresh") << 119.0 << true << 1;
        QTest::newRow("120 s old") << 120.0 << true << 0;
        QTest::newRow("none") << 0.0 << false << 0;
    }
    void staleSnapshot() {
        QFETCH(double, age);
        QFETCH(bool, present);
        QFETCH(int, count);
        DesktopWorld world;
        world.server.on("PUT", world.statePath(), Response{200, R"({"version":1})"});
        world.snapshot->observedAt = RelayWorld::kT0 - age;
        world.snapshot->threads << task(uuid(1));
        if (!present)
            world.snapshot.reset();
        const auto body = world.tick();
        QVERIFY(body);
        QCOMPARE(body->value("tasks").toArray().size(), count);
        // The version comes from the clock in milliseconds and not from the snapshot, so it is the
        // same in all three rows.
        QCOMPARE(body->value("version").toInteger(), qint64(RelayWorld::kT0 * 1000));
    }

    // The version sent is the clock in milliseconds or the stored version plus one, whichever is
    // higher. Stored 5 gives the clock; stored clock + 10 gives clock + 11, so versions keep
    // rising even if the clock falls behind.
    void versionRule_data() {
        QTest::addColumn<QJsonValue>("stored"); // Undefined: nothing stored
        QTest::addColumn<qint64>("sent");       // 0: nothing sent
        QTest::addColumn<QString>("error");
        const qint64 clockMs = qint64(RelayWorld::kT0 * 1000);
        QTest::newRow("nothing stored") << QJsonValue(QJsonValue::Undefined) << clockMs << "";
        QTest::newRow("5 behind the clock") << QJsonValue(qint64(5)) << clockMs << "";
        QTest::newRow("ahead of the clock") << QJsonValue(clockMs + 10) << clockMs + 11 << "";
        QTest::newRow("one below the maximum") << QJsonValue(kMax - 1) << kMax << "";
        // Adding one would overflow, so the tick ends with an error and without a request.
        QTest::newRow("the maximum") << QJsonValue(kMax) << qint64(0)
                                     << zh("电脑状态同步未完成：已保存的状态版本号无效：9223372036854775807");
        // A stored value that is not a whole number is reported rather than rounded or parsed, and
        // the text shows it as found.
        QTest::newRow("a fraction") << QJsonValue(1.5) << qint64(0)
                                    << zh("电脑状态同步未完成：已保存的状态版本号无效：1.5");
        QTest::newRow("text") << QJsonValue("7") << qint64(0)
                              << zh("电脑状态同步未完成：已保存的状态版本号无效：\"7\"");
    }
    void versionRule() {
        QFETCH(QJsonValue, stored);
        QFETCH(qint64, sent);
        QFETCH(QString, error);
        DesktopWorld world;
        world.server.on("PUT", world.statePath(), Response{200, R"({"version":42})"});
        if (!stored.isUndefined())
            world.defaults->setValue(world.version().key(), stored);
        const auto body = world.tick();
        QCOMPARE(body.has_value(), sent != 0);
        QCOMPARE(world.client->errorText(), error);
        if (sent == 0) {
            QCOMPARE(world.defaults->value(world.version().key()), stored); // left as it was
            return;
        }
        QCOMPARE(body->value("version").toInteger(), sent);
        // The service has the last word: its 42 is stored even where it is lower than the version
        // just sent.
        QCOMPARE(world.version().value(*world.defaults), qint64(42)); // what the service returned
    }

    // The returned version is kept with all its 64 bits, across a restart.
    void returnedVersionSurvives() {
        // The number needs all 63 value bits. A detour through double, exact only up to 2^53,
        // would round it up to 2^63 and out of range.
        DesktopWorld world;
        world.server.on("PUT", world.statePath(), Response{200, R"({"version":9223372036854775806})"});
        QVERIFY(world.tick());
        QVERIFY(world.defaults->flush());
        // A second Defaults on the same file sees what was written to disk, as a new start of the
        // program would.
        Defaults reread(world.defaultsPath);
        QCOMPARE(world.version().value(reread), kMax - 1);
        // The stored version is far ahead of the clock, so this tick sends it plus one, which is
        // exactly the maximum.
        QVERIFY(world.tick());
        QCOMPARE(QJsonDocument::fromJson(world.server.requests().constLast().body)
                     .object()
                     .value("version")
                     .toInteger(),
                 kMax);
    }

    // A version that no later one could follow is refused at the answer: the last good one stays, and the next
    // tick publishes again.
    void unfollowableVersionIsRefused() {
        // Had the maximum been stored, each later tick would end as in the row "the maximum" of
        // versionRule, with nothing sent.
        DesktopWorld world;
        world.version().set(5, *world.defaults);
        world.server.on("PUT", world.statePath(),
                        QList<Response>{Response{200, R"({"version":9223372036854775807})"},
                                        Response{200, R"({"version":9})"}});
        QVERIFY(world.tick());
        QCOMPARE(world.client->errorText(),
                 zh("电脑状态同步未完成：服务返回的状态版本号无效：9223372036854775807"));
        QCOMPARE(world.version().value(*world.defaults), qint64(5));
        // 5 + 1 lies far behind the clock, so the clock gives the version again, and the answer 9
        // is then stored.
        const auto next = world.tick();
        QVERIFY(next);
        QCOMPARE(next->value("version").toInteger(), qint64(RelayWorld::kT0 * 1000));
        QCOMPARE(world.version().value(*world.defaults), qint64(9));
    }

    // No request without a desktop device of this session; only the first entry with the id counts.
    void prerequisites_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QByteArray>("devices");
        QTest::addColumn<bool>("sent");
        QTest::newRow("desktop") << kDevice << devicesWith(kDevice, "desktop") << true;
        QTest::newRow("phone role") << kDevice << devicesWith(kDevice, "phone") << false;
        QTest::newRow("role in capitals") << kDevice << devicesWith(kDevice, "Desktop") << false;
        QTest::newRow("not listed") << kDevice << devicesWith("other", "desktop") << false;
        // Takes the closing bracket off the first list and the opening one off the second, giving
        // one list with the same id twice: as a phone, then as a desktop. The phone entry decides.
        QTest::newRow("first match only") << kDevice
                                          << QByteArray(devicesWith(kDevice, "phone").chopped(1) + "," +
                                                        devicesWith(kDevice, "desktop").mid(1))
                                          << false;
    }
    void prerequisites() {
        QFETCH(QString, device);
        QFETCH(QByteArray, devices);
        QFETCH(bool, sent);
        DesktopWorld world(device, devices);
        world.server.on("PUT", world.statePath(), Response{200, R"({"version":1})"});
        QCOMPARE(world.tick().has_value(), sent);
        // Having nothing to publish is a normal state, so no error text is shown.
        QVERIFY(!world.client->error());
    }

    // Where there is nothing to publish (no device named, or the account does not list it as a desktop) the
    // loop waits with no timer running; a device list that names the device a desktop publishes at once.
    void waitsForADesktopDevice() {
        {
            // This session names no device, so the desktop in the account's list is not taken for
            // this one.
            RelayWorld world;
            world.serveAccount(devicesWith(kDevice, "desktop"));
            RelayClient& client = world.signedIn();
            QVERIFY(await(client.refresh()));
            FakeLoopTimer* timer = new FakeLoopTimer(&world.clock);
            RelayDesktop desktop(
                client, [] { return std::optional<CodexSnapshot>(); }, *world.defaults,
                std::unique_ptr<LoopTimer>(timer));
            desktop.start();
            QVERIFY(desktop.waiting());
            QVERIFY(!timer->isActive());
            QCOMPARE(world.server.requests().size(), 2); // the refresh only
        }
        DesktopWorld world(kDevice, devicesWith(kDevice, "phone"));
        world.server.on("PUT", world.statePath(), Response{200, R"({"version":1})"});
        world.desktop->start();
        // Checked right after start() with no event loop in between: the loop settles into waiting
        // within the call itself.
        QVERIFY(world.desktop->waiting());
        QVERIFY(!world.desktopTimer->isActive());
        const qsizetype before = world.server.requests().size();
        world.serveAccount(devicesWith(kDevice, "desktop"));
        QVERIFY(await(world.client->refresh()));
        // Three more requests: the account and the devices of the refresh, then the PUT. The timer
        // was off and was not fired, so the new list is what set off the publishing.
        QVERIFY(world.server.waitForRequests(int(before) + 3));
        QCOMPARE(world.server.requests().constLast().path, world.statePath());
        QTRY_VERIFY_WITH_TIMEOUT(world.desktopTimer->isActive(), 30000);
        QVERIFY(!world.desktop->waiting());
    }

    // An id from the service enters the path and the version key as one encoded segment; "." and ".."
    // are refused with a failure, not sent.
    void deviceIds() {
        // Unencoded, the slash would split the id into two path segments and address something
        // else.
        DesktopWorld slash(QStringLiteral("a/b"));
        slash.server.on("PUT", slash.statePath("a/b"), Response{200, R"({"version":3})"});
        QVERIFY(slash.tick("a/b"));
        QCOMPARE(slash.server.requests().constLast().path, QByteArray("/v1/devices/a%2Fb/state"));
        QVERIFY(slash.defaults->contains("relayVersion.a%2Fb"));

        // Dots are left alone by percent-encoding, and as a path segment ".." means one level up,
        // so encoding cannot make this id fit.
        DesktopWorld dots(QStringLiteral(".."));
        const qsizetype before = dots.server.requests().size();
        dots.desktop->start();
        // A bad id counts as a failed tick: the loop sets its timer and will try again, unlike the
        // waiting state of waitsForADesktopDevice.
        QVERIFY(dots.desktopTimer->isActive());
        QCOMPARE(dots.server.requests().size(), before);
        QCOMPARE(dots.client->errorText(), zh("电脑状态同步未完成：本机设备编号无效。"));
    }

    // A failed PUT shows the service's text and keeps the stored version; a logout during the PUT gives the
    // login text and stores nothing; the next tick then finds no session.
    void failures() {
        DesktopWorld world;
        world.version().set(5, *world.defaults);
        world.server.on("PUT", world.statePath(), Response{500, R"({"error":"busy"})"});
        QVERIFY(world.tick());
        QCOMPARE(world.client->errorText(), zh("电脑状态同步未完成：busy"));
        QCOMPARE(world.version().value(*world.defaults), qint64(5));

        // The answer is held so that the logout can fall between the PUT and its answer. This
        // calls for start(), since tick() would wait for a round that cannot end yet.
        world.server.on("PUT", world.statePath(), Response::held(200, R"({"version":77})"));
        world.server.on("POST", "/v1/auth/logout", Response{200, R"({"ok":true})"});
        const qsizetype before = world.server.requests().size();
        world.desktop->start();
        QVERIFY(world.server.waitForRequests(int(before) + 1));
        QVERIFY(await(world.client->logout(std::nullopt)));
        // The PUT is answered with 200 and version 77, but its session is gone: the version is
        // dropped, and the error asks for a login.
        world.server.releaseHeld();
        QTRY_VERIFY(world.desktopTimer->isActive());
        QCOMPARE(world.client->errorText(), zh("电脑状态同步未完成：请登录 Marlune。"));
        QCOMPARE(world.version().value(*world.defaults), qint64(5));
        const qsizetype after = world.server.requests().size();
        // The failure left the timer running, so it takes one more tick to notice that there is no
        // session and stop the timer.
        QVERIFY(world.desktopTimer->fire());
        QVERIFY(world.desktop->waiting());
        QVERIFY(!world.desktopTimer->isActive());
        QCOMPARE(world.server.requests().size(), after);
    }

    // The loop: a PUT at once, then one per fired 10 s wait, each with the clock's new time.
    void loop() {
        DesktopWorld world;
        // Served in turn, one answer for each of the two ticks. Both versions are far below the
        // clock and so have no effect on the next one sent.
        world.server.on(
            "PUT", world.statePath(),
            QList<Response>{Response{200, R"({"version":1})"}, Response{200, R"({"version":2})"}});
        const qsizetype before = world.server.requests().size();
        world.desktop->start();
        QVERIFY(world.server.waitForRequests(int(before) + 1));
        QTRY_VERIFY(world.desktopTimer->isActive());
        QCOMPARE(world.desktopTimer->interval(), std::chrono::milliseconds(10'000));
        QVERIFY(world.desktopTimer->fire());
        QVERIFY(world.server.waitForRequests(int(before) + 2));
        const QJsonObject second = QJsonDocument::fromJson(world.server.requests().constLast().body).object();
        // Firing moved the clock on by ten seconds, which makes the version 10,000 higher than at
        // the start.
        QCOMPARE(second.value("version").toInteger(), qint64((RelayWorld::kT0 + 10) * 1000));
        QTRY_VERIFY(world.desktopTimer->isActive());
        world.desktop->cancelLoop();
        QVERIFY(!world.desktopTimer->isActive());
        QVERIFY(!world.desktop->running());
    }
};

QTEST_GUILESS_MAIN(TestRelayDesktop)
#include "test_relay_desktop.moc"
