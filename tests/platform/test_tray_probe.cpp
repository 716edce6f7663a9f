/*
 * Checks how the tray's visibility is decided from separate facts, which settings program comes
 * first for a desktop, and how the StatusNotifier watcher is asked over the session bus. The first
 * two are tables run through plain functions. The third puts a fake watcher on a second bus
 * connection and asks from a worker thread, while the main thread keeps its event loop turning so
 * that the fake can answer. In the facts an empty optional means that no usable answer came, which
 * is not the same as false.
 */
#include "fakes/FakeStatusNotifierWatcher.h"
#include "platform/TrayProbe.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFuture>
#include <QTest>
#include <QTimer>
#include <QtConcurrent>

#include <atomic>

Q_DECLARE_METATYPE(TrayVisibility)
Q_DECLARE_METATYPE(std::optional<bool>)

namespace {

// The question holds its thread until it has an answer or gives up, so it runs on a pool thread.
// Waiting for it here without processing events would keep the fake from answering, and each
// question would run into its limit.
std::optional<bool> askOffMainThread(int timeoutMs) {
    QFuture<std::optional<bool>> future =
        QtConcurrent::run([timeoutMs] { return statusNotifierHostRegistered(timeoutMs); });
    // The fake watcher answers on this thread's event loop.
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return future.result();
}

} // namespace

class TestTrayProbe : public QObject {
    Q_OBJECT
private slots:
    void decide_data() {
        QTest::addColumn<bool>("tray");
        QTest::addColumn<std::optional<bool>>("notifierHost");
        QTest::addColumn<std::optional<bool>>("xembed");
        QTest::addColumn<bool>("fullscreen");
        QTest::addColumn<TrayVisibility>("expected");
        const std::optional<bool> yes = true, no = false, unknown;
        QTest::newRow("notifier host") << true << yes << no << false << TrayVisibility::Visible;
        QTest::newRow("xembed tray") << true << no << yes << false << TrayVisibility::Visible;
        QTest::newRow("xembed, bus unanswered") << true << unknown << yes << false << TrayVisibility::Visible;
        // Fullscreen changes the result only where a host was found: the icon is there but
        // covered.
        QTest::newRow("host under fullscreen")
            << true << yes << no << true << TrayVisibility::TemporarilyHidden;
        QTest::newRow("xembed under fullscreen")
            << true << no << yes << true << TrayVisibility::TemporarilyHidden;
        QTest::newRow("no host anywhere") << true << no << no << false << TrayVisibility::Hidden;
        QTest::newRow("no host, fullscreen") << true << no << no << true << TrayVisibility::Hidden;
        // Qt's own answer comes first: without a tray there, two hosts that say yes do not help.
        QTest::newRow("Qt sees no tray") << false << yes << yes << false << TrayVisibility::Hidden;
        QTest::newRow("Qt sees no tray, unanswered")
            << false << unknown << unknown << false << TrayVisibility::Hidden;
        // One no and one missing answer do not prove that there is no host, so the result is not
        // Hidden. A single yes is enough, though, as in the row "xembed, bus unanswered".
        QTest::newRow("bus unanswered, no xembed")
            << true << unknown << no << false << TrayVisibility::Unavailable;
        QTest::newRow("display unanswered") << true << no << unknown << false << TrayVisibility::Unavailable;
        QTest::newRow("nothing answered")
            << true << unknown << unknown << true << TrayVisibility::Unavailable;
    }
    void decide() {
        QFETCH(bool, tray);
        QFETCH(std::optional<bool>, notifierHost);
        QFETCH(std::optional<bool>, xembed);
        QFETCH(bool, fullscreen);
        QFETCH(TrayVisibility, expected);
        // The facts are given by position, and the two optionals have the same type: swapped, they
        // would still compile.
        QCOMPARE(decideTrayVisibility({tray, notifierHost, xembed, fullscreen}), expected);
    }

    void settingsCommands_data() {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("first");
        QTest::newRow("KDE") << "KDE"
                             << "systemsettings";
        QTest::newRow("ubuntu GNOME") << "ubuntu:GNOME"
                                      << "gnome-extensions-app";
        QTest::newRow("XFCE") << "XFCE"
                              << "xfce4-panel --preferences";
        QTest::newRow("Cinnamon") << "X-Cinnamon"
                                  << "cinnamon-settings applets";
        QTest::newRow("lower case") << "lxqt"
                                    << "lxqt-config";
        // A name without known settings is passed over and the search goes on with the next one.
        QTest::newRow("unknown then known") << "Hyprland:KDE"
                                            << "systemsettings";
        QTest::newRow("unknown") << "i3"
                                 << "";
        QTest::newRow("unset") << ""
                               << "";
        // Splitting this gives empty names only, and they must lead to no candidate.
        QTest::newRow("separators only") << "::"
                                         << "";
    }
    void settingsCommands() {
        QFETCH(QString, desktop);
        QFETCH(QString, first);
        const QList<QStringList> candidates = traySettingsCandidates(desktop);
        // Only the first candidate is compared, its program and arguments joined by spaces. An
        // empty list has no first(), so it is turned into the empty string the table uses.
        QCOMPARE(candidates.isEmpty() ? QString() : candidates.first().join(' '), first);
    }

    // The StatusNotifier question on a private bus: each answer, a wrong type, and a watcher that answers too
    // late.
    void notifierHost() {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus");
        QCOMPARE(askOffMainThread(500), std::optional<bool>(false)); // no watcher on the bus

        // A connection of its own makes the fake a separate client on the bus, as a real watcher
        // would be.
        QDBusConnection watcherBus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-watcher"));
        QVERIFY(watcherBus.isConnected());
        FakeStatusNotifierWatcher watcher;
        // The object is registered before the name, so whoever finds the name also finds something
        // that answers.
        QVERIFY(watcherBus.registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), &watcher));
        QVERIFY(watcherBus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));

        watcher.value = true;
        QCOMPARE(askOffMainThread(500), std::optional<bool>(true));
        watcher.value = false;
        QCOMPARE(askOffMainThread(500), std::optional<bool>(false));
        // A string is not taken for a boolean, even one that reads "true": the result is no
        // answer.
        watcher.value = QStringLiteral("true");
        QCOMPARE(askOffMainThread(500), std::optional<bool>());

        // An answer that comes ten times too late is not taken: the question gave up at its own limit.
        watcher.value = true;
        watcher.lateMs = 3000;
        QCOMPARE(askOffMainThread(300), std::optional<bool>());
        QTRY_COMPARE_WITH_TIMEOUT(watcher.lateAnswers.load(), 1, 10000); // sent before the watcher goes

        // The watcher is a local object that the connection only points to, so it is taken off the
        // bus before the function ends.
        watcherBus.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        watcherBus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-watcher"));
    }
};

QTEST_GUILESS_MAIN(TestTrayProbe)
#include "test_tray_probe.moc"
