// The desktops' settings programs: which command each desktop gets for each pane, with the programs a test says
// are installed.

#include "platform/SettingsPanes.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using Pane = SettingsPanes::Pane;

// The pane column of the table below holds this type, and QTest keeps its cells by metatype.
Q_DECLARE_METATYPE(SettingsPanes::Pane)

namespace {

// Stands in for a search of PATH: a listed program resolves to /usr/bin/ plus its name, another to
// an empty string, which means not found. The list is captured by value, so the lookup stays valid
// after the argument is gone.
DesktopSettingsPanes::Lookup installed(const QStringList& programs) {
    return [programs](const QString& program) {
        return programs.contains(program) ? QStringLiteral("/usr/bin/") + program : QString();
    };
}

} // namespace

// The desktop name and the lookup are both passed in, so the expected commands do not depend on
// the session or the programs of the machine the test runs on.
class TestSettingsPanes : public QObject {
    Q_OBJECT
private slots:
    void command_data() {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<Pane>("pane");
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QStringList>("command"); // empty: none
        const QStringList gnome{"gnome-control-center"};
        QTest::newRow("GNOME sound input")
            << "GNOME" << Pane::SoundInput << gnome << QStringList{"/usr/bin/gnome-control-center", "sound"};
        // The desktop may be a colon-separated list, as in XDG_CURRENT_DESKTOP; the match here
        // comes from its second name.
        QTest::newRow("Ubuntu's GNOME accessibility")
            << "ubuntu:GNOME" << Pane::Accessibility << gnome
            << QStringList{"/usr/bin/gnome-control-center", "universal-access"};
        QTest::newRow("GNOME keyboard")
            << "GNOME" << Pane::Keyboard << gnome << QStringList{"/usr/bin/gnome-control-center", "keyboard"};
        QTest::newRow("KDE sound input") << "KDE" << Pane::SoundInput << QStringList{"systemsettings"}
                                         << QStringList{"/usr/bin/systemsettings", "kcm_pulseaudio"};
        // The pane's module name goes with systemsettings only: under the older name the program
        // is expected without arguments.
        QTest::newRow("KDE without systemsettings: its Plasma 5 name, alone")
            << "KDE" << Pane::Keyboard << QStringList{"systemsettings5"}
            << QStringList{"/usr/bin/systemsettings5"};
        QTest::newRow("Xfce accessibility")
            << "XFCE" << Pane::Accessibility << QStringList{"xfce4-accessibility-settings"}
            << QStringList{"/usr/bin/xfce4-accessibility-settings"};
        QTest::newRow("Xfce sound input: the mixer's input tab")
            << "XFCE" << Pane::SoundInput << QStringList{"pavucontrol"}
            << QStringList{"/usr/bin/pavucontrol", "--tab=4"};
        QTest::newRow("Xfce without the mixer: the settings manager")
            << "XFCE" << Pane::SoundInput << QStringList{"xfce4-settings-manager"}
            << QStringList{"/usr/bin/xfce4-settings-manager"};
        QTest::newRow("MATE keyboard") << "MATE" << Pane::Keyboard << QStringList{"mate-keyboard-properties"}
                                       << QStringList{"/usr/bin/mate-keyboard-properties"};
        QTest::newRow("Cinnamon sound input")
            << "X-Cinnamon" << Pane::SoundInput << QStringList{"cinnamon-settings"}
            << QStringList{"/usr/bin/cinnamon-settings", "sound"};
        // GNOME's program is installed, but MATE must not borrow it.
        QTest::newRow("a desktop's programs are not installed")
            << "MATE" << Pane::Accessibility << QStringList{"gnome-control-center"} << QStringList();
        QTest::newRow("an unknown desktop")
            << "LXQt" << Pane::Keyboard << QStringList{"lxqt-config"} << QStringList();
        QTest::newRow("no desktop") << "" << Pane::Keyboard << gnome << QStringList();
        // Sound input has a program on any desktop where the sound server's mixer is installed.
        QTest::newRow("no desktop: the mixer's input tab")
            << "" << Pane::SoundInput << QStringList{"pavucontrol"}
            << QStringList{"/usr/bin/pavucontrol", "--tab=4"};
        // Unlike pavucontrol, this mixer is expected without a tab argument.
        QTest::newRow("an unknown desktop: the Qt mixer")
            << "LXQt" << Pane::SoundInput << QStringList{"pavucontrol-qt"}
            << QStringList{"/usr/bin/pavucontrol-qt"};
        QTest::newRow("GNOME without its settings: the mixer")
            << "GNOME" << Pane::SoundInput << QStringList{"pavucontrol"}
            << QStringList{"/usr/bin/pavucontrol", "--tab=4"};
        QTest::newRow("a mixer opens no accessibility settings")
            << "" << Pane::Accessibility << QStringList{"pavucontrol"} << QStringList();
    }
    // Checks the static command() and an object's canOpen() against the same row, so the two must
    // agree: a pane can be opened exactly when it has a command. The fetched list hides the helper
    // of the same name, hence the :: before its calls.
    void command() {
        QFETCH(QString, desktop);
        QFETCH(Pane, pane);
        QFETCH(QStringList, installed);
        QFETCH(QStringList, command);
        const std::optional<QStringList> found =
            DesktopSettingsPanes::command(desktop, pane, ::installed(installed));
        // No command at all becomes an empty list here, which is how the rows write it.
        QCOMPARE(found.value_or(QStringList()), command);
        DesktopSettingsPanes panes(desktop, ::installed(installed));
        QCOMPARE(panes.canOpen(pane), !command.isEmpty());
    }

    // A lookup that answers a relative path (a PATH entry like ".") is not taken: only absolute programs run.
    void relativeProgramIsRefused() {
        // Finds every program, so the refusal can only come from the path: GNOME's would be
        // "bin/gnome-control-center".
        const auto relative = [](const QString& program) { return QStringLiteral("bin/") + program; };
        QVERIFY(!DesktopSettingsPanes::command(QStringLiteral("GNOME"), Pane::Keyboard, relative));
    }

    // Opening runs the table's program with its arguments and nothing else.
    void openStartsTheProgram() {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("ran"));
        const QString program = dir.filePath(QStringLiteral("xfce4-keyboard-settings"));
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script writes its own path and its arguments to the log, so the log shows exactly
        // how it was started.
        script.write(QStringLiteral("#!/bin/sh\necho \"$0 $*\" >'%1'\n").arg(log).toUtf8());
        // Closing writes the script out; Linux can also refuse to run a file that is still open
        // for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Knows this one program only, which is why opening the sound input at the end has to
        // fail.
        DesktopSettingsPanes panes(QStringLiteral("XFCE"), [&](const QString& name) {
            return name == QLatin1String("xfce4-keyboard-settings") ? program : QString();
        });
        QVERIFY(panes.open(Pane::Keyboard));
        // The program is a process of its own and may finish after open() returns. The shell
        // creates the log empty before echo fills it, so the wait is for its size and not for its
        // existence.
        QTRY_VERIFY(QFileInfo(log).size() > 0);
        QFile ran(log);
        QVERIFY(ran.open(QIODevice::ReadOnly));
        // Without arguments echo leaves a space after the path, which trimming removes; an
        // unexpected argument would remain and fail the comparison.
        QCOMPARE(ran.readAll().trimmed(), (program + QStringLiteral(" ")).trimmed().toUtf8());
        QVERIFY(!panes.open(Pane::SoundInput));
    }
};

QTEST_GUILESS_MAIN(TestSettingsPanes)
#include "test_settings_panes.moc"
