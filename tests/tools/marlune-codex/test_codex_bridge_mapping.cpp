// The bridge's mapping of app-server threads and turns to its task records, without the Codex CLI.

#include "BridgeMapping.h"
#include "JsonSpans.h"
#include "WriterLock.h"
#include "platform/ClockReading.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <sys/file.h>
#include <sys/sysmacros.h>

namespace {

// Text that does not parse gives an empty object and no error, so a typo in a row's JSON shows up
// as a mismatch or as an accidental "empty" case, not as a parse failure.
QJsonObject json(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

// "type", or "type:flag,flag" for a status with active flags.
QJsonObject withStatus(const QString& status) {
    // Splitting keeps empty parts, so "active:" yields the parts "active" and "". The second part
    // then splits into one empty string, and the status carries activeFlags [""], a list with one
    // flag that names nothing. "active" alone yields one part and no activeFlags key at all.
    const QStringList parts = status.split(u':');
    QJsonObject object{{QStringLiteral("type"), parts.first()}};
    if (parts.size() > 1)
        object.insert(QStringLiteral("activeFlags"), QJsonArray::fromStringList(parts.at(1).split(u',')));
    return {{QStringLiteral("status"), object}};
}

// A list page written with ` for each quote, so the cases stay readable.
QByteArray page(const char* text) {
    // The swap covers the whole text, so a page can hold no literal backtick. Backslashes pass
    // through: \\` in the C++ source reaches the splitter as \", an escaped quote inside a JSON
    // string.
    return QByteArray(text).replace('`', '"');
}

// The id of a question of turn "t" asked in that item.
QString questionId(const char* item) {
    // The id is itself compact JSON, a three-element array turned to text: questionId("item-2") is
    // ["request_user_input_async","t","item-2"]. The tests compare it as text, so spacing and
    // element order matter.
    return QString::fromUtf8(QJsonDocument(QJsonArray{QStringLiteral("request_user_input_async"),
                                                      QStringLiteral("t"), QLatin1String(item)})
                                 .toJson(QJsonDocument::Compact));
}

// Rollout records as the pinned CLI writes them around a blocking question, cut to the keys that matter; turn
// empty: a record that names no turn.
QByteArray turnStarted(const QString& turn) {
    // One compact object and a line feed make one line of the rollout, so the rows can build a
    // tail by adding these helpers' results together in the order the records were written.
    return QJsonDocument(QJsonObject{{"type", "event_msg"},
                                     {"payload", QJsonObject{{"type", "task_started"}, {"turn_id", turn}}}})
               .toJson(QJsonDocument::Compact) +
           '\n';
}

// The arguments go in as a JSON string inside the record, not as nested JSON, so they are encoded
// twice. Broken arguments therefore still give a well-formed record, which is what the "arguments
// that are no JSON" row relies on.
QByteArray askCall(const QString& call, const QString& turn, const QByteArray& arguments) {
    QJsonObject payload{{"type", "function_call"},
                        {"name", "request_user_input"},
                        {"namespace", "functions"},
                        {"call_id", call},
                        {"arguments", QString::fromUtf8(arguments)}};
    // With no turn the whole metadata object is left out, not written with an empty id, so the
    // reader has to work out the turn from the task_started records before the call.
    if (!turn.isEmpty())
        payload.insert("internal_chat_message_metadata_passthrough", QJsonObject{{"turn_id", turn}});
    return QJsonDocument(QJsonObject{{"type", "response_item"}, {"payload", payload}})
               .toJson(QJsonDocument::Compact) +
           '\n';
}

// An output names its call by call_id and carries no turn, so the id is the sole link by which a
// call counts as answered.
QByteArray callOutput(const QString& call) {
    return QJsonDocument(QJsonObject{{"type", "response_item"},
                                     {"payload", QJsonObject{{"type", "function_call_output"},
                                                             {"call_id", call},
                                                             {"output", "{}"}}}})
               .toJson(QJsonDocument::Compact) +
           '\n';
}

// The options are objects with a label and a description. The expected request lines show
// "Red,Blue", so the mapping has to keep the labels and drop the descriptions.
const QByteArray kColour = R"({"questions": [{"id": "colour", "header": "Colour", "question": "Which colour?",
    "options": [{"label": "Red", "description": "warm"}, {"label": "Blue", "description": "cool"}]}]})";

// The pending question's record as the pinned CLI wrote it into a rollout, whole.
const QByteArray kRecordedCall =
    "{\"timestamp\":\"2026-12-15T07:02:40.393Z\",\"ordinal\":13,\"type\":\"response_item\",\"payload\":{\""
    "type\":\"function_call\",\"id\":\"fc_1\",\"name\":\"request_user_input\",\"namespace\":\"functions\""
    ",\"arguments\":\"{\\\"questions\\\": [{\\\"id\\\": \\\"colour\\\", \\\"header\\\": \\\"Colour\\\", \\"
    "\"question\\\": \\\"Which colour?\\\", \\\"options\\\": [{\\\"label\\\": \\\"Red\\\", \\\"descriptio"
    "n\\\": \\\"warm\\\"}, {\\\"label\\\": \\\"Blue\\\", \\\"description\\\": \\\"cool\\\"}]}]}\",\"call_"
    "id\":\"call_ask_1\",\"internal_chat_message_metadata_passthrough\":{\"turn_id\":\"01a27882-ad4e-7972"
    "-bd28-7e3aad324af6\"}},\"metadata\":{\"history_sequence\":8,\"sampled_through_sequence\":7,\"client_"
    "authored\":false,\"user_input_order\":1,\"model_search_state\":\"unused\"}}"
    "\n";

// A pending request as "id|text|option,option".
QString requestLine(const QJsonObject& question) {
    // Flattening a request to one line lets a row state id, text and options as a single string.
    // Missing text and empty text look the same here, which is why pendingRequests checks the type
    // of "text" separately.
    QStringList options;
    // An option that is not plain text becomes an empty string here, so a mapping that passed the
    // label objects through would give "," where "Red,Blue" is expected.
    for (const QJsonValue& o : question.value("options").toArray())
        options << o.toString();
    return question.value("id").toString() + u'|' + question.value("text").toString() + u'|' +
           options.join(u',');
}

// The object is taken by value, so the caller's copy keeps its revision and can still be checked
// for it afterwards.
QJsonObject withoutRevision(QJsonObject task) {
    task.remove(QStringLiteral("revision"));
    return task;
}

} // namespace

// A slot with a _data partner runs once per row that the partner adds, and QFETCH reads the
// columns by name and exact type, so a column and its fetch must be changed together. Slots
// without a partner run once. A slot named like the function it tests hides that function inside
// the class, hence the leading :: on calls such as ::taskState and ::taskSummary.
class TestCodexBridgeMapping : public QObject {
    Q_OBJECT
private slots:
    // Only a whole number within qint64 becomes one; converting any other double would be undefined.
    // A thread's writer lock read from /proc/locks: the file's device (major and minor in hex) and inode.
    void writerLockInTheLocksList_data() {
        // The test looks for device fe:00 and inode 4242 in all of these rows, so what differs is
        // the text of the list.
        QTest::addColumn<QByteArray>("locks");
        QTest::addColumn<bool>("held");
        // An unrelated lock on the same device but another inode. Put before the line of interest,
        // it shows that the search goes past a first line that does not match.
        const QByteArray other = "1: POSIX  ADVISORY  WRITE 12600 fe:00:10977667 120 120\n";
        QTest::newRow("held") << other + "2: FLOCK  ADVISORY  WRITE 12600 fe:00:4242 0 EOF\n" << true;
        // A waiting process's line has an extra "->" field, which moves the later fields one place
        // to the right. The row also has no final line feed, so the last line must count without
        // one.
        QTest::newRow("a waiter's line")
            << QByteArray("2: -> FLOCK  ADVISORY  WRITE 77 fe:00:4242 0 EOF") << true;
        // The inode 42420 begins with the digits 4242, so a plain text search for "fe:00:4242"
        // would report a lock that is on another file.
        QTest::newRow("other inode") << other + "2: FLOCK  ADVISORY  WRITE 12600 fe:00:42420 0 EOF\n"
                                     << false;
        // The inode matches and the minor number does not (01 against 00). Inode numbers are
        // unique only within one file system, so both parts have to agree.
        QTest::newRow("other device")
            << QByteArray("1: FLOCK  ADVISORY  WRITE 1 fe:01:4242 0 EOF\n") << false;
        QTest::newRow("empty") << QByteArray() << false;
        // The three lines lack an inode, lack a device and have a major that is not hex. None of
        // them may match, and none may stop the reading.
        QTest::newRow("garbage") << QByteArray("fe:00:\n::4242\nzz:00:4242\n") << false;
    }

    void writerLockInTheLocksList() {
        QFETCH(QByteArray, locks);
        QFETCH(bool, held);
        // makedev builds the number from major 0xfe and minor 0, which the list writes as "fe:00"
        // in hex, while the inode 4242 stands there in decimal.
        QCOMPARE(locksListHolds(locks, makedev(0xfe, 0), 4242), held);
        // A major beyond two hex digits is printed in full.
        QVERIFY(locksListHolds("1: FLOCK  ADVISORY  WRITE 1 103:02:4242 0 EOF", makedev(0x103, 2), 4242));
    }

    // The device /proc/locks names a file by is its file system's: the mount's in /proc/self/mountinfo (by its
    // id, or by the longest mount point holding the path), which on btrfs differs from the one stat gives.
    void mountDevices_data() {
        // An empty mountId asks for the lookup by path. An empty device in the last column means
        // that no mount was found, which is different from device 0.
        QTest::addColumn<std::optional<quint64>>("mountId");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<std::optional<quint64>>("device");
        // The path "/ignored" would fall under the root mount, 254:0. Getting 0:45 shows that a
        // mount id, when given, decides without regard to the path.
        QTest::newRow("by id") << std::optional<quint64>(41) << QByteArray("/ignored")
                               << std::optional<quint64>(makedev(0, 45));
        QTest::newRow("an id not there")
            << std::optional<quint64>(7) << QByteArray() << std::optional<quint64>();
        // No mount in the table lies on /etc, so the longest mount point holding the path is "/"
        // itself.
        QTest::newRow("the root") << std::optional<quint64>() << QByteArray("/etc/x")
                                  << std::optional<quint64>(makedev(254, 0));
        // Both "/" and "/home" hold this path. The longer one wins, which gives 0:45, the number
        // in the mount's own line.
        QTest::newRow("a subvolume's mount")
            << std::optional<quint64>() << QByteArray("/home/u/.codex/thread-writer-locks/t.lock")
            << std::optional<quint64>(makedev(0, 45));
        // Both /srv/data lines have the same length, 0:59 first and 0:60 after it. The later mount
        // covers the earlier one, so a tie has to go to the later line.
        QTest::newRow("the last of two mounts on one point")
            << std::optional<quint64>() << QByteArray("/srv/data/x")
            << std::optional<quint64>(makedev(0, 60));
        // The table writes the space as the escape \040, while the path holds a real space. The
        // mount point must be unescaped before comparing, or this path would fall back to the
        // root's 254:0.
        QTest::newRow("a point with a space") << std::optional<quint64>() << QByteArray("/media/my disk/a")
                                              << std::optional<quint64>(makedev(8, 17));
        // "/homework" starts with the text "/home" but is not inside it. A match has to end at a
        // slash or at the end of the path, so the root mount is the answer.
        QTest::newRow("a prefix that is not a folder")
            << std::optional<quint64>() << QByteArray("/homework/a")
            << std::optional<quint64>(makedev(254, 0));
    }
    void mountDevices() {
        QFETCH(std::optional<quint64>, mountId);
        QFETCH(QByteArray, path);
        QFETCH(std::optional<quint64>, device);
        // In each line the first field is the mount id, the third is major:minor and the fifth is
        // the mount point. These device numbers are decimal, unlike the hex ones in /proc/locks:
        // 254:0 here is the device written fe:00 there. The last line has too few fields and must
        // be passed over.
        const QByteArray mountinfo = "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
                                     "41 22 0:45 /@home /home rw,relatime shared:30 - btrfs /dev/vdb rw\n"
                                     "50 22 0:59 / /srv/data rw shared:40 - tmpfs tmpfs rw\n"
                                     "51 50 0:60 / /srv/data rw shared:41 - tmpfs tmpfs rw\n"
                                     "52 22 8:17 / /media/my\\040disk rw - ext4 /dev/sdb1 rw\n"
                                     "garbage line\n";
        QCOMPARE(mountDevice(mountinfo, mountId, path), device);
    }

    // A lock some process holds on this machine's own file system is found through the real /proc files, and
    // one let go of is not.
    void aWriterLockHeldHere() {
        // The folder has a fixed name and is not removed afterwards. A lock file left by an
        // earlier run does not disturb the test, because a flock lock ends when its last
        // descriptor is closed, at the latest when the process exits.
        const QString home = QDir::tempPath() + QStringLiteral("/writer-lock-home");
        const QString id = QStringLiteral("00000000-0000-4000-8000-00000000000a");
        QVERIFY(QDir().mkpath(home + QStringLiteral("/thread-writer-locks")));
        QFile lock(home + QStringLiteral("/thread-writer-locks/") + id + QStringLiteral(".lock"));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        // The file exists and is open here but nobody has locked it, so its mere presence must not
        // count as held. Comparing with an optional that contains false also demands a definite
        // answer: an empty optional would fail.
        QCOMPARE(threadWriterLockHeld(home, id), std::optional<bool>(false));
        // LOCK_NB makes flock fail at once if another process has the lock, so the test reports a
        // failure instead of hanging.
        QCOMPARE(::flock(lock.handle(), LOCK_EX | LOCK_NB), 0);
        // The holder is this very process, so a lock must be reported whoever has it, the asking
        // process included.
        QCOMPARE(threadWriterLockHeld(home, id), std::optional<bool>(true));
        QCOMPARE(::flock(lock.handle(), LOCK_UN), 0);
        // The file is still there and still open, so the change back to false comes from the
        // unlock alone.
        QCOMPARE(threadWriterLockHeld(home, id), std::optional<bool>(false));
        // No lock file was made for this id. That counts as a definite "not held", not as an
        // unknown answer.
        QCOMPARE(threadWriterLockHeld(home, QStringLiteral("00000000-0000-4000-8000-00000000000b")),
                 std::optional<bool>(false));
    }

    // A thread is browsed under the project Codex gives it, else under the one holding its folder: a path
    // within a root, never one that merely starts with the root's text.
    void browsedProject_data() {
        // The column holds a QJsonValue so that a row can pass null, an empty string or a real id.
        // An empty "placed" means that the thread belongs to no project.
        QTest::addColumn<QJsonValue>("projectId");
        QTest::addColumn<QString>("cwd");
        QTest::addColumn<QString>("placed");
        const QJsonValue none(QJsonValue::Null);
        QTest::newRow("the root itself") << none << "/work/app"
                                         << "app";
        QTest::newRow("below the root") << none << "/work/app/src/ui"
                                        << "app";
        QTest::newRow("trailing slash") << none << "/work/app/"
                                        << "app";
        // The path reduces to /work/app/tests, which is still below the root. The segments have to
        // be resolved before the comparison.
        QTest::newRow("dot segments") << none << "/work/app/./src/../tests"
                                      << "app";
        QTest::newRow("doubled slashes") << none << "/work//app//src"
                                         << "app";
        // "/work/apps" has the root "/work/app" as its leading text but is a sibling folder, so it
        // gets no project.
        QTest::newRow("a name that extends the root's") << none << "/work/apps"
                                                        << "";
        QTest::newRow("a name that extends the root's, below") << none << "/work/app-old/src"
                                                               << "";
        // The text starts with "/work/app/" but the path leads to /work/lib. Comparing before
        // resolving ".." would place it in "app".
        QTest::newRow("out of the root by ..") << none << "/work/app/../lib"
                                               << "";
        QTest::newRow("above the root") << none << "/work"
                                        << "";
        QTest::newRow("elsewhere") << none << "/srv/site"
                                   << "";
        // The project list includes one whose root is the relative "work". Even so the relative
        // folder is placed nowhere, so relative paths match neither absolute nor relative roots.
        QTest::newRow("relative") << none << "work/app"
                                  << "";
        QTest::newRow("empty") << none << ""
                               << "";
        // The folder lies in both /work/app and /work/app/lib. The closer root wins although "app"
        // comes first in the list, so the search cannot stop at the first match.
        QTest::newRow("the closest of nested roots") << none << "/work/app/lib/core/x"
                                                     << "lib";
        QTest::newRow("the nested root itself") << none << "/work/app/lib"
                                                << "lib";
        QTest::newRow("second root of a project") << none << "/data/assets/img"
                                                  << "app";
        QTest::newRow("root written with a slash") << none << "/opt/tool/bin"
                                                   << "tool";
        // "/same" and "/same/" are one root once the trailing slash is dropped. Neither is closer,
        // so the order of the list settles it.
        QTest::newRow("the same root twice: the first listed") << none << "/same/x"
                                                               << "first";
        // The folder /srv/site is in no listed root, so "lib" can come only from the thread's own
        // projectId.
        QTest::newRow("Codex's project stays") << QJsonValue("lib") << "/srv/site"
                                               << "lib";
        QTest::newRow("Codex's project over the folder's") << QJsonValue("tool") << "/work/app/src"
                                                           << "tool";
        // The thread's own id is given back without looking it up in the list, and it is not
        // replaced by "app", which the folder would give. A project missing from the list thus
        // stays visible as what it is.
        QTest::newRow("a project Codex knows and the list does not") << QJsonValue("gone") << "/work/app"
                                                                     << "gone";
        // An empty string is handled like null, so the folder decides and gives "app".
        QTest::newRow("empty project id is none") << QJsonValue("") << "/work/app"
                                                  << "app";
    }
    void browsedProject() {
        QFETCH(QJsonValue, projectId);
        QFETCH(QString, cwd);
        QFETCH(QString, placed);
        // The list also holds cases that must match nothing: "bare" has no roots and
        // "root-relative" has one that is not absolute. The pair "first" and "second" differ by a
        // trailing slash and by their place in the list.
        const QJsonArray projects = QJsonDocument::fromJson(R"([
            {"id": "app", "roots": [{"path": "/work/app"}, {"path": "/data/assets"}]},
            {"id": "lib", "roots": [{"path": "/work/app/lib"}]},
            {"id": "tool", "roots": [{"path": "/opt/tool/"}]},
            {"id": "bare", "roots": []},
            {"id": "root-relative", "roots": [{"path": "work"}]},
            {"id": "first", "roots": [{"path": "/same"}]},
            {"id": "second", "roots": [{"path": "/same/"}]}
        ])")
                                        .array();
        const QJsonObject thread{{QStringLiteral("id"), QStringLiteral("t")},
                                 {QStringLiteral("projectId"), projectId},
                                 {QStringLiteral("cwd"), cwd}};
        QCOMPARE(browsedProjectId(thread, projects), placed);
    }

    // These rows test the path comparison by itself, without projects, so a failure here points to
    // pathWithin and not to the choice among several roots.
    void pathWithinRoot_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("root");
        QTest::addColumn<bool>("within");
        QTest::newRow("equal") << "/a/b"
                               << "/a/b" << true;
        QTest::newRow("child") << "/a/b/c"
                               << "/a/b" << true;
        // "/a/bc" contains the text "/a/b" at its start, but the next character is "c" and not a
        // slash, so it is another folder.
        QTest::newRow("sibling with the root's text as its start") << "/a/bc"
                                                                   << "/a/b" << false;
        QTest::newRow("parent") << "/a"
                                << "/a/b" << false;
        QTest::newRow("root with a slash") << "/a/b"
                                           << "/a/b/" << true;
        // The root "/" already ends in a slash. A comparison that appends one to the root would
        // look for "//" and find nothing below it, so this root needs its own care.
        QTest::newRow("everything is within /") << "/x/y"
                                                << "/" << true;
        QTest::newRow("/ within /") << "/"
                                    << "/" << true;
        // A relative path has no fixed place to compare from, so the answer is no whichever of the
        // two sides is relative, as here and in the next row.
        QTest::newRow("relative path") << "a/b"
                                       << "/a" << false;
        QTest::newRow("relative root") << "/a/b"
                                       << "a" << false;
        // The path resolves to /c. It leaves /a although its text begins with it.
        QTest::newRow("back out by ..") << "/a/b/../../c"
                                        << "/a" << false;
    }
    void pathWithinRoot() {
        QFETCH(QString, path);
        QFETCH(QString, root);
        QFETCH(bool, within);
        QCOMPARE(pathWithin(path, root), within);
    }

    // Where the folders exist, a link and what it leads to are one folder: Codex records a session's cwd with
    // its links resolved, while a project's root may be a link. A cwd in the app-server's own folder was a
    // relative one, which Codex resolved there: it is in no project.
    void linkedFoldersAreTheirTargets() {
        // The folders have to exist on disk here, since a link can be resolved only if it is
        // there. QTemporaryDir removes the tree when the test returns, on a failed check as well.
        QTemporaryDir dir;
        const QString real = dir.filePath(QStringLiteral("real"));
        const QString link = dir.filePath(QStringLiteral("link"));
        const QString server = dir.filePath(QStringLiteral("server"));
        QVERIFY(QDir().mkpath(real + QStringLiteral("/app")) &&
                QDir().mkpath(server + QStringLiteral("/app")));
        // The second argument is the name of the new link and the first is what it leads to, so
        // "link" becomes another way to write "real".
        QVERIFY(QFile::link(real, link));
        // The link is the root in this check and part of the path in the next one, so both sides
        // have to be resolved before they are compared.
        QVERIFY(pathWithin(real + QStringLiteral("/app"), link));
        QVERIFY(pathWithin(link + QStringLiteral("/app"), real));
        // "realm" begins with the text of "real", which is what the link resolves to. The rule
        // about whole folder names must hold after resolving too, not just on the paths as given.
        QVERIFY(!pathWithin(dir.filePath(QStringLiteral("realm")), link));
        // The root of "wide" is the whole temporary folder, so it holds everything used here.
        // "linked" is the closer of the two for whatever lies under "real".
        const QJsonArray projects{
            QJsonObject{{QStringLiteral("id"), QStringLiteral("linked")},
                        {QStringLiteral("roots"), QJsonArray{QJsonObject{{QStringLiteral("path"), link}}}}},
            QJsonObject{
                {QStringLiteral("id"), QStringLiteral("wide")},
                {QStringLiteral("roots"), QJsonArray{QJsonObject{{QStringLiteral("path"), dir.path()}}}}}};
        // The object has no projectId, so the folder alone decides where the thread belongs.
        const auto thread = [](const QString& cwd) {
            return QJsonObject{{QStringLiteral("id"), QStringLiteral("t")}, {QStringLiteral("cwd"), cwd}};
        };
        QCOMPARE(browsedProjectId(thread(real + QStringLiteral("/app")), projects, server),
                 QStringLiteral("linked"));
        // Without the server folder as third argument this path is an ordinary one inside "wide".
        // The same call with it, on the next line, gives no project, so that argument alone makes
        // the difference.
        QCOMPARE(browsedProjectId(thread(server + QStringLiteral("/app")), projects), QStringLiteral("wide"));
        QCOMPARE(browsedProjectId(thread(server + QStringLiteral("/app")), projects, server), QString());

        // A second project on the folder itself: each keeps the sessions started under its own path, in either
        // order of the list, whichever path text is the longer; a folder nested in both is closer than either.
        // Codex lists the cwd with its links resolved: the path the session was started under comes from its
        // rollout, looked up only where two roots share a folder.
        QVERIFY(!rootsShareAFolder(projects));
        // The nested folder is made under the real path, while its project below names it through
        // the link. Finding it needs the links resolved.
        const QString nested = real + QStringLiteral("/app/lib");
        QVERIFY(QDir().mkpath(nested));
        const auto project = [](const QString& id, const QString& root) {
            return QJsonObject{
                {QStringLiteral("id"), id},
                {QStringLiteral("roots"), QJsonArray{QJsonObject{{QStringLiteral("path"), root}}}}};
        };
        // "real" and "link" have the same length, so a second link with a much longer name is
        // needed: a rule that picks the root with the longer text would then favour the link and
        // be caught.
        const QString longLink = dir.filePath(QStringLiteral("a-much-longer-name-for-the-link"));
        QVERIFY(QFile::link(real, longLink));
        // The two loops give four combinations, short or long link and either order of the list,
        // and all four must place the threads alike.
        for (const QString& viaLink : {link, longLink}) {
            for (const bool folderFirst : {true, false}) {
                const QJsonObject onFolder = project(QStringLiteral("folder"), real);
                const QJsonObject onLink = project(QStringLiteral("link"), viaLink);
                const QJsonArray both{
                    folderFirst ? onFolder : onLink, folderFirst ? onLink : onFolder,
                    project(QStringLiteral("nested"), viaLink + QStringLiteral("/app/lib"))};
                // The loops are not data rows, so Qt Test cannot name the failing case by itself.
                // This label says which link and which order it was.
                const QString row = viaLink + (folderFirst ? " folder first" : " link first");
                // The two roots have different texts but lead to one folder, and this has to be
                // true in each combination.
                QVERIFY(rootsShareAFolder(both));
                // This is the resolved form, the same for both projects, so the listed cwd alone
                // cannot tell which of them the session belongs to.
                const QJsonObject listed = thread(real + QStringLiteral("/app"));
                // The fourth argument is the path the session was started under. Starting under
                // the real path leads to the project whose root is written that way, even where
                // the link's project is listed first.
                QVERIFY2(browsedProjectId(listed, both, {}, real + QStringLiteral("/app")) ==
                             QStringLiteral("folder"),
                         qPrintable(row));
                // The listed cwd is unchanged and still the real path. Only the start path
                // differs, and it moves the thread to the link's project.
                QVERIFY2(browsedProjectId(listed, both, {}, viaLink + QStringLiteral("/app")) ==
                             QStringLiteral("link"),
                         qPrintable(row));
                // With no start path given, the text of the cwd itself decides between the two
                // roots, and here it goes through the link.
                QVERIFY2(browsedProjectId(thread(viaLink + QStringLiteral("/app")), both) ==
                             QStringLiteral("link"),
                         qPrintable(row));
                // The root of "nested" resolves to real/app/lib, which is deeper than real. Depth
                // is compared first, so the tie between the two equal roots does not arise and no
                // start path is needed.
                QVERIFY2(browsedProjectId(thread(real + QStringLiteral("/app/lib/x")), both) ==
                             QStringLiteral("nested"),
                         qPrintable(row));
            }
        }
    }

    // "expected" counts only where "whole" is true. The refused rows carry 0 as a filler.
    void wholeNumbers_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("small") << QByteArray("42") << true << qint64(42);
        QTest::newRow("negative") << QByteArray("-32603") << true << qint64(-32603);
        // The notation does not matter: 1e3 is 1000 and has no fraction, so it is accepted though
        // it is written with an exponent.
        QTest::newRow("written as a double") << QByteArray("1e3") << true << qint64(1000);
        // This value has no exact double: the nearest is 2^63, one above the range. It passes only
        // if the integer is read as an integer and not by way of a double.
        QTest::newRow("largest") << QByteArray("9223372036854775807") << true
                                 << std::numeric_limits<qint64>::max();
        QTest::newRow("smallest") << QByteArray("-9223372036854775808") << true
                                  << std::numeric_limits<qint64>::min();
        // One more than the largest qint64, so it can be held only as a double. As 2^63 is also
        // what the largest qint64 rounds to, a range check against that rounded limit must exclude
        // the limit itself.
        QTest::newRow("2^63") << QByteArray("9223372036854775808") << false << qint64(0);
        QTest::newRow("1e300") << QByteArray("1e300") << false << qint64(0);
        QTest::newRow("-1e300") << QByteArray("-1e300") << false << qint64(0);
        QTest::newRow("a fraction") << QByteArray("2.5") << false << qint64(0);
        // Digits within quotes are text and are not converted, so a string in a number's place
        // counts as missing.
        QTest::newRow("text") << QByteArray(R"("42")") << false << qint64(0);
        QTest::newRow("null") << QByteArray("null") << false << qint64(0);
    }
    void wholeNumbers() {
        QFETCH(QByteArray, value);
        QFETCH(bool, whole);
        QFETCH(qint64, expected);
        // Putting the text in an array sends it through Qt's own parser, so the value is stored as
        // it would be in a real message. Building a QJsonValue in C++ would skip the step that
        // decides between integer and double.
        const QJsonValue v = QJsonDocument::fromJson("[" + value + "]").array().at(0);
        const std::optional<qint64> number = wholeNumber(v);
        // This check comes first because reading an empty optional below would be undefined.
        QCOMPARE(number.has_value(), whole);
        if (whole)
            QCOMPARE(*number, expected);
    }

    void taskState_data() {
        QTest::addColumn<QString>("threadStatus");
        QTest::addColumn<QString>("turnStatus"); // "" : no last turn
        QTest::addColumn<QString>("state");
        QTest::newRow("running thread") << "active"
                                        << "completed"
                                        << "working";
        // A running thread is "working" even when its last turn has not been read, so the thread's
        // status is enough here.
        QTest::newRow("running thread, turn not read yet") << "active"
                                                           << ""
                                                           << "working";
        // The status has activeFlags with one empty string in it. A flag list that merely is not
        // empty must not be taken for waiting.
        QTest::newRow("running, no flag") << "active:"
                                          << "inProgress"
                                          << "working";
        QTest::newRow("waiting on an approval") << "active:waitingOnApproval"
                                                << "inProgress"
                                                << "waiting";
        QTest::newRow("waiting on a question") << "active:waitingOnUserInput"
                                               << "inProgress"
                                               << "waiting";
        // An unknown flag is ignored and the thread counts as running, so a new flag does not turn
        // into a false "waiting".
        QTest::newRow("a flag this bridge does not know") << "active:somethingElse"
                                                          << "inProgress"
                                                          << "working";
        // Flags have a meaning only while the type is "active". On an idle thread the last turn
        // decides, which gives "finished".
        QTest::newRow("a waiting flag on a thread not running") << "idle:waitingOnApproval"
                                                                << "completed"
                                                                << "finished";
        // The thread's error outranks the turn, even one that completed.
        QTest::newRow("thread in error") << "systemError"
                                         << "completed"
                                         << "interrupted";
        QTest::newRow("completed turn") << "idle"
                                        << "completed"
                                        << "finished";
        QTest::newRow("completed turn, thread not loaded") << "notLoaded"
                                                           << "completed"
                                                           << "finished";
        QTest::newRow("interrupted turn") << "notLoaded"
                                          << "interrupted"
                                          << "interrupted";
        QTest::newRow("failed turn") << "idle"
                                     << "failed"
                                     << "interrupted";
        // The two sources contradict each other: the turn says it runs and the thread says it does
        // not. The state is "unknown", not a guess for one side.
        QTest::newRow("turn still in progress, thread not active") << "idle"
                                                                   << "inProgress"
                                                                   << "unknown";
        QTest::newRow("no turn") << "idle"
                                 << ""
                                 << "unknown";
        // With no status on the thread the completed turn is enough for "finished".
        QTest::newRow("no status at all") << ""
                                          << "completed"
                                          << "finished";
    }
    void taskState() {
        QFETCH(QString, threadStatus);
        QFETCH(QString, turnStatus);
        QFETCH(QString, state);
        // An empty object has no id, so summarizeTurn reports no turn. This is how the rows
        // express that there is no last turn.
        const QJsonObject turn = turnStatus.isEmpty()
                                     ? QJsonObject()
                                     : QJsonObject{{QStringLiteral("id"), QStringLiteral("t")},
                                                   {QStringLiteral("status"), turnStatus}};
        // An empty string here leaves out the "status" member altogether, rather than giving a
        // status whose type is empty.
        const QJsonObject thread = threadStatus.isEmpty() ? QJsonObject() : withStatus(threadStatus);
        QCOMPARE(::taskState(thread, summarizeTurn(turn)), state);
    }

    // The app's readers know a task's last state only in the words of its state.
    void lastStateWords_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("lastState"); // "": left out
        QTest::newRow("completed") << "completed"
                                   << "finished";
        // The thread in this test is idle, so taskState would call this combination "unknown".
        // lastState is drawn from the turn alone and is still "working".
        QTest::newRow("in progress") << "inProgress"
                                     << "working";
        QTest::newRow("failed") << "failed"
                                << "interrupted";
        QTest::newRow("interrupted") << "interrupted"
                                     << "interrupted";
        // A status with no matching word leaves the key out, so readers are not handed a word they
        // do not know.
        QTest::newRow("a status of a later Codex") << "paused"
                                                   << "";
        QTest::newRow("no status") << ""
                                   << "";
    }
    void lastStateWords() {
        QFETCH(QString, status);
        QFETCH(QString, lastState);
        const QJsonObject turn{{QStringLiteral("id"), QStringLiteral("t")},
                               {QStringLiteral("status"), status}};
        const QJsonObject task = ::taskSummary(withStatus(QStringLiteral("idle")), summarizeTurn(turn), true);
        QCOMPARE(task.value(QStringLiteral("lastState")).toString(), lastState);
        // value() on a missing key also reads as an empty string, so the check before this one
        // cannot tell "left out" from "present and empty". This one does.
        QCOMPARE(task.contains(QStringLiteral("lastState")), !lastState.isEmpty());
        // The turn's id is expected in all rows, so a status that cannot be put into words does
        // not cost the task its turn.
        QCOMPARE(task.value(QStringLiteral("turnId")).toString(), QStringLiteral("t"));
    }

    void turnSummary_data() {
        QTest::addColumn<QJsonObject>("turn");
        // An empty object in this column stands for a summary that is not present, and the test
        // then checks nothing beyond that.
        QTest::addColumn<QJsonObject>("cached"); // turnSummaryJson of the summary; {} when there is none
        // The unknown member "x" is gone from the result: a summary keeps chosen fields and does
        // not copy the turn.
        QTest::newRow("whole")
            << json(R"({"id":"t1","status":"completed","startedAt":5,"completedAt":9,"x":1})")
            << json(R"({"id":"t1","status":"completed","startedAt":5,"completedAt":9})");
        QTest::newRow("running, no end yet") << json(R"({"id":"t2","status":"inProgress","startedAt":5})")
                                             << json(R"({"id":"t2","status":"inProgress","startedAt":5})");
        // The string "5" and the null are dropped instead of being turned into 0, which would read
        // as a real time.
        QTest::newRow("times that are not numbers")
            << json(R"({"id":"t3","status":"failed","startedAt":"5","completedAt":null})")
            << json(R"({"id":"t3","status":"failed"})");
        // The message moves from error.message to a flat "failure" and loses the space and the
        // line feed around it.
        QTest::newRow("failed with Codex's message")
            << json(R"({"id":"t4","status":"failed","error":{"message":" usage limit reached\n"}})")
            << json(R"({"id":"t4","status":"failed","failure":"usage limit reached"})");
        // The id is what makes a turn: a status without one gives no summary.
        QTest::newRow("no id is no turn") << json(R"({"status":"completed"})") << QJsonObject();
        QTest::newRow("empty") << QJsonObject() << QJsonObject();
    }
    void turnSummary() {
        QFETCH(QJsonObject, turn);
        QFETCH(QJsonObject, cached);
        const TurnSummary summary = summarizeTurn(turn);
        QCOMPARE(summary.present, !cached.isEmpty());
        if (!summary.present)
            return;
        // For the failed turn the cached form has "failure" where the app-server has
        // error.message. Reading the cached form back therefore requires summarizeTurn to accept
        // both, or a failure's text would be lost on its way through the cache.
        QCOMPARE(turnSummaryJson(summary), cached);
        // What the cache keeps reads back as the same summary.
        QCOMPARE(turnSummaryJson(summarizeTurn(turnSummaryJson(summary))), cached);
    }

    void taskSummary_data() {
        QTest::addColumn<QJsonObject>("thread");
        QTest::addColumn<QJsonObject>("turn");
        QTest::addColumn<bool>("live");
        QTest::addColumn<QJsonObject>("task"); // without "revision"
        // The times have separate sources: updatedAt (100) becomes eventAt, recencyAt (110)
        // becomes activityAt, and startedAt (95) comes from the turn. A parentThreadId of null
        // gives no parentId, the path is dropped, and a thread that is not live is marked
        // syncState "stored".
        QTest::newRow("named, stored")
            << json(R"({"id":"a","name":"Tidy","preview":"hi","cwd":"/w","status":{"type":"idle"},
                        "updatedAt":100,"recencyAt":110,"createdAt":90,"model":"m","projectId":"p",
                        "parentThreadId":null,"path":"/r.jsonl"})")
            << json(R"({"id":"t1","status":"completed","startedAt":95,"completedAt":99})") << false
            << json(R"({"id":"a","name":"Tidy","cwd":"/w","state":"finished","eventAt":100,"model":"m",
                        "turnId":"t1","lastState":"finished","syncState":"stored","activityAt":110,
                        "startedAt":95,"createdAt":90,"projectId":"p"})");
        // An empty name counts as none, so the preview stands in for it. For a live thread
        // syncState is left out, not set to another word.
        QTest::newRow("unnamed takes its preview, live")
            << json(R"({"id":"b","name":"","preview":"first words","cwd":"/w","status":{"type":"active"},
                        "updatedAt":100})")
            << json(R"({"id":"t2","status":"inProgress","startedAt":95})") << true
            << json(R"({"id":"b","name":"first words","cwd":"/w","state":"working","eventAt":100,
                        "turnId":"t2","lastState":"working","startedAt":95})");
        // With neither a status nor a turn the state is "unknown", and the keys drawn from a turn
        // are missing altogether.
        QTest::newRow("sub-agent named by its parent")
            << json(R"({"id":"c","name":null,"preview":"p","cwd":"/w","parentThreadId":"a"})")
            << QJsonObject() << false
            << json(
                   R"({"id":"c","name":"p","cwd":"/w","state":"unknown","parentId":"a","syncState":"stored"})");
        // The parent is found three levels down, in source.subAgent.thread_spawn.parent_thread_id,
        // and gives the same parentId as the direct field does.
        QTest::newRow("older sub-agent named in its source")
            << json(R"({"id":"d","preview":"p","cwd":"/w",
                        "source":{"subAgent":{"thread_spawn":{"parent_thread_id":"a","depth":1}}}})")
            << QJsonObject() << false
            << json(
                   R"({"id":"d","name":"p","cwd":"/w","state":"unknown","parentId":"a","syncState":"stored"})");
        QTest::newRow("a failed turn says so, with Codex's message")
            << json(R"({"id":"f","preview":"p","cwd":"/w","status":{"type":"idle"}})")
            << json(R"({"id":"t5","status":"failed","error":{"message":"usage limit reached"}})") << true
            << json(R"({"id":"f","name":"p","cwd":"/w","state":"interrupted","turnId":"t5",
                        "lastState":"interrupted","failureReason":"usage limit reached"})");
        // failureReason is present and empty. The key itself says that the turn failed, so it must
        // stay even when there is no text to show.
        QTest::newRow("a failed turn without a message")
            << json(R"({"id":"g","preview":"p","cwd":"/w","status":{"type":"idle"}})")
            << json(R"({"id":"t6","status":"failed","error":null})") << true
            << json(R"({"id":"g","name":"p","cwd":"/w","state":"interrupted","turnId":"t6",
                        "lastState":"interrupted","failureReason":""})");
        // The turn carries an error message, but its status is "interrupted" and not "failed", so
        // no failureReason appears. The state alone could not tell the two apart, since both give
        // "interrupted".
        QTest::newRow("an interrupted turn has no failure")
            << json(R"({"id":"h","preview":"p","cwd":"/w","status":{"type":"idle"}})")
            << json(R"({"id":"t7","status":"interrupted","error":{"message":"stopped"}})") << true
            << json(R"({"id":"h","name":"p","cwd":"/w","state":"interrupted","turnId":"t7",
                        "lastState":"interrupted"})");
        // The number 7 as a model or the string "100" as a time is left out, not converted, so a
        // reader of the task does not meet a value of an unexpected kind.
        QTest::newRow("fields of the wrong type are left out")
            << json(R"({"id":"e","preview":"p","cwd":"/w","updatedAt":"100","model":7,"projectId":3,
                        "createdAt":null})")
            << QJsonObject() << false
            << json(R"({"id":"e","name":"p","cwd":"/w","state":"unknown","syncState":"stored"})");
    }
    void taskSummary() {
        QFETCH(QJsonObject, thread);
        QFETCH(QJsonObject, turn);
        QFETCH(bool, live);
        QFETCH(QJsonObject, task);
        const QJsonObject summary = ::taskSummary(thread, summarizeTurn(turn), live);
        // The whole object is compared, so a key too many fails just as a missing or wrong one
        // does. A new field in the task means changing the rows above.
        QCOMPARE(withoutRevision(summary), task);
        // The revision's content is not pinned, merely its length of 32 characters, so the way it
        // is computed can change without touching the rows. What it depends on is tested by
        // revision().
        QCOMPARE(summary.value(QStringLiteral("revision")).toString().size(), 32);
    }

    // The app redraws a task when its revision changes: it follows what the task shows, nothing else.
    void revision_data() {
        // Each row changes one member of a fixed thread. The key "turn" is special: it replaces
        // the turn handed in beside the thread.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("changes");
        QTest::newRow("update time") << "updatedAt" << QJsonValue(101) << true;
        QTest::newRow("status") << "status"
                                << QJsonValue(withStatus(QStringLiteral("active")).value("status")) << true;
        // The type stays "idle", so the task's state does not change, and yet the flags must move
        // the revision.
        QTest::newRow("active flags")
            << "status" << QJsonValue(json(R"({"type":"idle","activeFlags":["waitingOnApproval"]})")) << true;
        QTest::newRow("name") << "name" << QJsonValue(QStringLiteral("Other")) << true;
        QTest::newRow("turn") << "turn" << QJsonValue(json(R"({"id":"t9","status":"completed"})")) << true;
        // The id is still t1 and the status alone goes from completed to failed. A revision built
        // from the turn's id without its status would miss this.
        QTest::newRow("turn's end") << "turn" << QJsonValue(json(R"({"id":"t1","status":"failed"})")) << true;
        // The folder, the model and the activity time do appear in the task record, but changes in
        // them are expected to leave the revision alone.
        QTest::newRow("folder") << "cwd" << QJsonValue(QStringLiteral("/elsewhere")) << false;
        QTest::newRow("model") << "model" << QJsonValue(QStringLiteral("n")) << false;
        QTest::newRow("activity time") << "recencyAt" << QJsonValue(500) << false;
    }
    void revision() {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(bool, changes);
        QJsonObject thread =
            json(R"({"id":"a","name":"Tidy","cwd":"/w","status":{"type":"idle"},"updatedAt":100,
                                      "recencyAt":110,"model":"m"})");
        QJsonObject turn = json(R"({"id":"t1","status":"completed"})");
        // The revision is taken once before the change, from the same thread and turn, so a
        // difference afterwards can come only from the member the row names.
        const QString before =
            ::taskSummary(thread, summarizeTurn(turn), false).value(QStringLiteral("revision")).toString();
        if (key == QLatin1String("turn"))
            turn = value.toObject();
        else
            thread.insert(key, value);
        const QString after =
            ::taskSummary(thread, summarizeTurn(turn), false).value(QStringLiteral("revision")).toString();
        QCOMPARE(after != before, changes);
    }

    void progressText_data() {
        QTest::addColumn<QJsonObject>("turn");
        QTest::addColumn<QString>("text");
        // The reasoning item between the messages is skipped and the later of the two messages is
        // taken, not both joined.
        QTest::newRow("the last message so far")
            << json(R"({"id":"t","status":"inProgress","items":[{"type":"agentMessage","text":"one"},
                        {"type":"reasoning","text":"hmm"},{"type":"agentMessage","text":"two"}]})")
            << "two";
        // An empty last message does not blank the text: the search goes back to the last one with
        // content.
        QTest::newRow("an empty message does not count")
            << json(R"({"id":"t","status":"inProgress","items":[{"type":"agentMessage","text":"one"},
                        {"type":"agentMessage","text":""}]})")
            << "one";
        QTest::newRow("nothing written yet")
            << json(R"({"id":"t","status":"inProgress","items":[{"type":"userMessage","text":"hi"}]})") << "";
        // Progress text belongs to a turn in progress, so a completed turn gives none though it
        // has a message.
        QTest::newRow("a finished turn has none")
            << json(R"({"id":"t","status":"completed","items":[{"type":"agentMessage","text":"done"}]})")
            << "";
        QTest::newRow("no id is no turn")
            << json(R"({"status":"inProgress","items":[{"type":"agentMessage","text":"x"}]})") << "";
    }
    void progressText() {
        QFETCH(QJsonObject, turn);
        QFETCH(QString, text);
        QCOMPARE(progressTextOf(turn), text);
    }

    // The questions a turn still asks: an async message's, unless the user wrote again in that turn.
    void openQuestions_data() {
        QTest::addColumn<QJsonObject>("turn");
        QTest::addColumn<QStringList>("ids"); // each question's id
        // This is one item without its surroundings, so the rows can place it in a turn with or
        // without a user message after it.
        const char* ask = R"({"type":"agentMessage","id":"item-2","delivery":"async",
                              "questions":[{"title":"Which?","options":["A","B"]}]})";
        // The user message stands before the question, so it does not answer it. A message with
        // one question uses the item's id as it is, with no number added.
        QTest::newRow("asked") << json(QByteArray(R"({"id":"t","items":[{"type":"userMessage"},)") + ask +
                                       "]}")
                               << QStringList{questionId("item-2")};
        // The same item with a user message after it: the order of the items decides whether the
        // question is still open.
        QTest::newRow("answered in the same turn")
            << json(QByteArray(R"({"id":"t","items":[{"type":"userMessage"},)") + ask +
                    R"(,{"type":"userMessage"}]})")
            << QStringList{};
        // With several questions in one message each id gets "#" and its position, counted from 0,
        // so the two stay distinct. One question lacks options and the other has null, and both
        // must still come out with a list.
        QTest::newRow("two in one message")
            << json(R"({"id":"t","items":[{"type":"agentMessage","id":"item-3","delivery":"async",
                        "questions":[{"title":"One?"},{"title":"Two?","options":null}]}]})")
            << QStringList{questionId("item-3#0"), questionId("item-3#1")};
        // The questions are there but delivery is not "async", so they are not reported as open.
        QTest::newRow("not asked to wait for") << json(R"({"id":"t","items":[{"type":"agentMessage","id":"i",
                                                            "questions":[{"title":"Which?"}]}]})")
                                               << QStringList{};
    }
    void openQuestions() {
        QFETCH(QJsonObject, turn);
        QFETCH(QStringList, ids);
        QStringList got;
        for (const QJsonValue& q : openQuestionsOf(turn)) {
            got << q.toObject().value(QStringLiteral("id")).toString();
            // The list is required even where the turn had no options or null, so a reader can
            // walk it without checking first.
            QVERIFY(q.toObject().value(QStringLiteral("options")).isArray());
        }
        QCOMPARE(got, ids);
    }

    // What a waiting turn waits on: an approval by its flag alone, a blocking question by the last call of the
    // turn in the rollout that has no output yet, else the flag alone.
    void pendingRequests_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("turn");
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<QStringList>("requests");
        // A request known from its flag alone has an id made of the flag and the turn, with empty
        // text and no options. Hence nothing follows the two bars.
        const QString approval = R"(["waitingOnApproval","t"]||)";
        const QString input = R"(["waitingOnUserInput","t"]||)";
        // A question found in the rollout has its call id as the third element, so its id differs
        // from the one given by the flag and from that of another call in the same turn.
        const QString colour = R"(["request_user_input","t","call_ask_1"]|Which colour?|Red,Blue)";
        // The rollout holds an open question, but the flag speaks of an approval. The question
        // must not be shown for it.
        QTest::newRow("an approval") << "active:waitingOnApproval"
                                     << "t" << turnStarted("t") + askCall("call_ask_1", "t", kColour)
                                     << QStringList{approval};
        // The tail of a long file can begin in the middle of a record. Such a first line does not
        // parse and is skipped, and the records after it are still read.
        QTest::newRow("as recorded") << "active:waitingOnUserInput"
                                     << "01a27882-ad4e-7972-bd28-7e3aad324af6"
                                     << QByteArray("{\"torn\": tail of an earlier record}\n") + kRecordedCall
                                     << QStringList{
                                            R"(["request_user_input","01a27882-ad4e-7972-bd28-7e3aad324af6",)"
                                            R"("call_ask_1"]|Which colour?|Red,Blue)"};
        // The call's output follows it, so nothing in the rollout is open. The flag still says the
        // turn waits, and the request falls back to the flag's form.
        QTest::newRow("answered") << "active:waitingOnUserInput"
                                  << "t" << askCall("call_ask_1", "t", kColour) + callOutput("call_ask_1")
                                  << QStringList{input};
        // The last call has an output and the one before has none, so the answer is call_ask_1.
        // Looking at the last call alone would find nothing open.
        QTest::newRow("the later of two answered")
            << "active:waitingOnUserInput"
            << "t"
            << askCall("call_ask_1", "t", kColour) + askCall("call_ask_2", "t", kColour) +
                   callOutput("call_ask_2")
            << QStringList{colour};
        // The call names the turn "old". That outweighs its place after the start of "t", so it is
        // not taken for this turn's question.
        QTest::newRow("of another turn")
            << "active:waitingOnUserInput"
            << "t" << turnStarted("t") + askCall("call_ask_1", "old", kColour) << QStringList{input};
        // A call without a turn belongs to the last turn started before it. That is "t", so the
        // question is found.
        QTest::newRow("naming no turn, in the turn")
            << "active:waitingOnUserInput"
            << "t" << turnStarted("old") + turnStarted("t") + askCall("call_ask_1", {}, kColour)
            << QStringList{colour};
        // The last start before the call is that of "next", so the call is not counted for "t"
        // although "t" also started in this tail.
        QTest::newRow("naming no turn, after another turn started")
            << "active:waitingOnUserInput"
            << "t" << turnStarted("t") + turnStarted("next") + askCall("call_ask_1", {}, kColour)
            << QStringList{input};
        // Nothing in the tail says which turn the call is from. It is not attributed to "t" on a
        // guess, and the flag's form is used.
        QTest::newRow("naming no turn, its start not in the tail")
            << "active:waitingOnUserInput"
            << "t" << askCall("call_ask_1", {}, kColour) << QStringList{input};
        // Options may be strings or objects with a label, and {"x":1} and 7 are dropped, which
        // leaves A,B. A blank question falls back to its header, "Two". The third entry has no
        // words at all and is skipped, yet the numbering keeps its place: the fourth is #3, not
        // #2.
        QTest::newRow("several questions")
            << "active:waitingOnUserInput"
            << "t"
            << askCall("call_ask_1", "t",
                       R"({"questions":[{"question":"One?","options":["A",{"label":"B"},{"x":1},7]},
                                        {"header":"Two","question":"  "},{"header":""},{"question":"Four?"}]})")
            << QStringList{"[\"request_user_input\",\"t\",\"call_ask_1#0\"]|One?|A,B",
                           "[\"request_user_input\",\"t\",\"call_ask_1#1\"]|Two|",
                           "[\"request_user_input\",\"t\",\"call_ask_1#3\"]|Four?|"};
        // The record itself parses and its arguments do not. The turn is still waiting, so the
        // request from the flag is kept instead of an empty list.
        QTest::newRow("arguments that are no JSON")
            << "active:waitingOnUserInput"
            << "t" << askCall("call_ask_1", "t", "{\"questions\": [") << QStringList{input};
        QTest::newRow("no rollout") << "active:waitingOnUserInput"
                                    << "t" << QByteArray() << QStringList{input};
        // Both flags give a request each, the approval first, and the question is still looked up
        // in the rollout.
        QTest::newRow("both") << "active:waitingOnApproval,waitingOnUserInput"
                              << "t" << askCall("call_ask_1", "t", kColour) << QStringList{approval, colour};
        // The thread runs and has no waiting flag, so an open call in the rollout by itself makes
        // no request.
        QTest::newRow("running, not waiting") << "active:"
                                              << "t" << askCall("call_ask_1", "t", kColour) << QStringList{};
        // The flag stands on an idle thread, where it has no meaning, so nothing is pending.
        QTest::newRow("not running") << "idle:waitingOnUserInput"
                                     << "t" << askCall("call_ask_1", "t", kColour) << QStringList{};
    }
    void pendingRequests() {
        QFETCH(QString, status);
        QFETCH(QString, turn);
        QFETCH(QByteArray, tail);
        QFETCH(QStringList, requests);
        QStringList got;
        for (const QJsonValue& q : pendingRequestsOf(withStatus(status), turn, tail)) {
            // requestLine reads a missing text as empty, so the type is checked here: "text" has
            // to be present even when there is nothing to show.
            QVERIFY(q.toObject().value(QStringLiteral("text")).isString());
            got << requestLine(q.toObject());
        }
        QCOMPARE(got, requests);
    }

    // The model writes a blocking question's words: what is shown of them is bounded.
    void pendingRequestsAreBounded() {
        // All three sizes are far beyond their limits. Unbounded, the result would hold about 100
        // × 100 × 5000, that is 50 million characters, of options alone.
        QJsonArray options;
        for (int i = 0; i < 100; ++i)
            options.append(QString(5000, u'o'));
        QJsonArray asked;
        for (int i = 0; i < 100; ++i)
            asked.append(QJsonObject{{"question", QString(5000, u'q')}, {"options", options}});
        const QByteArray arguments =
            QJsonDocument(QJsonObject{{"questions", asked}}).toJson(QJsonDocument::Compact);
        const QJsonArray got =
            pendingRequestsOf(withStatus("active:waitingOnUserInput"), "t", askCall("c", "t", arguments));
        // The limits hold together: at most 16 questions with 32 options each, and 2000 characters
        // for a text or an option. Raising one of them in the mapping means changing it here as
        // well.
        QCOMPARE(got.size(), 16);
        for (const QJsonValue& q : got) {
            QCOMPARE(q.toObject().value("text").toString().size(), 2000);
            QCOMPARE(q.toObject().value("options").toArray().size(), 32);
            QCOMPARE(q.toObject().value("options").toArray().first().toString().size(), 2000);
        }
    }

    void longProgressTextIsCut() {
        const QString longText(5000, u'w');
        const QJsonObject turn{
            {QStringLiteral("id"), QStringLiteral("t")},
            {QStringLiteral("status"), QStringLiteral("inProgress")},
            {QStringLiteral("items"),
             QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("agentMessage")},
                                    {QStringLiteral("text"), longText}}}}};
        // The beginning is kept and the end is cut off, at the same 2000 characters that bound a
        // question's text.
        QCOMPARE(progressTextOf(turn), longText.left(2000));
    }

    // A kept answer's age: read on the time since boot, and only when the wall clock agrees and it is the same
    // boot; any jump makes it no age (the poll then asks Codex).
    void keptAnswerAge_data() {
        // The steps are how far each clock moved between the two readings, in milliseconds. An age
        // of -1 stands for no usable age.
        QTest::addColumn<qint64>("wallStep");
        QTest::addColumn<qint64>("bootStep");
        QTest::addColumn<bool>("sameBoot");
        QTest::addColumn<qint64>("age");
        QTest::newRow("three seconds on both") << qint64(3000) << qint64(3000) << true << qint64(3000);
        // The clocks differ by 400 ms, which is tolerated. The age is the boot clock's 3000, not
        // the wall clock's 3400.
        QTest::newRow("a little drift") << qint64(3400) << qint64(3000) << true << qint64(3000);
        QTest::newRow("wall clock set back") << qint64(-60000) << qint64(3000) << true << qint64(-1);
        QTest::newRow("wall clock set forward") << qint64(3600000) << qint64(3000) << true << qint64(-1);
        // The wall clock did not move while 5000 ms passed since boot. A difference that large
        // means one clock jumped, so there is no age.
        QTest::newRow("wall clock stood still") << qint64(0) << qint64(5000) << true << qint64(-1);
        // Both steps agree, but time since boot starts again with a new boot, so readings from
        // different boots cannot be subtracted.
        QTest::newRow("another boot") << qint64(3000) << qint64(3000) << false << qint64(-1);
        // The clocks agree with each other here, so the comparison between them does not catch it.
        // A negative step has to be refused on its own account.
        QTest::newRow("boot clock behind") << qint64(-10) << qint64(-10) << true << qint64(-1);
    }

    void keptAnswerAge() {
        QFETCH(qint64, wallStep);
        QFETCH(qint64, bootStep);
        QFETCH(bool, sameBoot);
        QFETCH(qint64, age);
        const ClockReading then{1797250000000, 5000000, QStringLiteral("boot-a")};
        // The later reading is made from the earlier one plus the row's steps, so the start values
        // have no influence on the expected ages.
        const ClockReading now{then.wallMs + wallStep, then.bootMs + bootStep,
                               sameBoot ? then.bootId : QStringLiteral("boot-b")};
        QCOMPARE(now.msSince(then), age);
    }

    // A list page is cut into its threads' bytes without parsing them; every cut must be exactly what a parser
    // would see as that element, and anything else must be refused so the page is parsed whole instead.
    void listPageIsCutIntoThreads_data() {
        // Where "ok" is false the page is refused as a whole and "threads" is a filler.
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("threads");
        QTest::newRow("compact") << page("{`id`:3,`result`:{`data`:[{`id`:`a`},{`id`:`b`}],`nextCursor`:`c2`,"
                                         "`readStates`:{`a`:{`firstUnread`:null}}}}")
                                 << true << 2;
        // After the quotes are put in, the preview reads "x}]\"{[,\\". The first backslash escapes
        // a quote, so the string goes on; the last two are an escaped backslash, so the quote
        // after them ends it. Counting brackets without following this would cut in the wrong
        // place.
        QTest::newRow("brackets and quotes inside strings")
            << page("{`id`:3,`result`:{`data`:[{`id`:`a`,`preview`:`x}]\\`{[,\\\\`},"
                    "{`id`:`b`,`name`:`]`}],`nextCursor`:null}}")
            << true << 2;
        // Spaces may stand around any separator, and arrays and objects nest within an element. A
        // comma or bracket ends an element only at the list's own depth.
        QTest::newRow("nested and spaced")
            << page("{`id`:3,`result`:{ `data` : [ {`id`:`a`,`status`:{`type`:`active`,`activeFlags`:[]}} ,"
                    " {`id`:`b`,`turns`:[[1,2],{`k`:[{}]}]} ] , `nextCursor` : `n` }}")
            << true << 2;
        // The members of "result" can come in either order, so the cutter cannot rely on the list
        // being first.
        QTest::newRow("data after the cursor")
            << page("{`id`:3,`result`:{`nextCursor`:`n`,`data`:[{`id`:`a`}]}}") << true << 1;
        QTest::newRow("empty") << page("{`id`:3,`result`:{`data`:[],`nextCursor`:null}}") << true << 0;
        QTest::newRow("unterminated string")
            << page("{`id`:3,`result`:{`data`:[{`id`:`a}],`nextCursor`:null}}") << false << 0;
        // A string in the list cannot be a thread. The page is refused as a whole instead of
        // giving the one good element.
        QTest::newRow("an element that is no object")
            << page("{`id`:3,`result`:{`data`:[{`id`:`a`},`b`],`nextCursor`:null}}") << false << 0;
        QTest::newRow("unbalanced") << QByteArray("{`id`:3,`result`:{`data`:[{`id`:`a`],`nextCursor`:null}}")
                                    << false << 0;
        // Which of two equal keys counts depends on the parser, so the cut could differ from what
        // a parser reads. Refusing avoids the question.
        QTest::newRow("two lists") << page("{`id`:3,`result`:{`data`:[{`id`:`a`}],`data`:[]}}") << false << 0;
        QTest::newRow("no list") << page("{`id`:3,`result`:{`nextCursor`:null}}") << false << 0;
        // The cut takes "result" where a parser does: as a member of the answer, not a key of that name nested
        // in an earlier member.
        QTest::newRow("result nested in an earlier member")
            << page("{`id`:{`x`:1,`result`:{`data`:[{`id`:`planted`}]}},`result`:{`data`:[{`id`:`a`},"
                    "{`id`:`b`}],`nextCursor`:null}}")
            << true << 2;
        QTest::newRow("result before the id") << page("{`result`:{`data`:[{`id`:`a`}]},`id`:3}") << true << 1;
        // The same rule one level up: a repeated "result" is refused too, even though each of them
        // is well formed.
        QTest::newRow("two results") << page("{`id`:3,`result`:{`data`:[{`id`:`a`}]},`result`:{`data`:[]}}")
                                     << false << 0;
        // The answer is complete, but more follows it. A strict parser rejects such text, so the
        // cutter has to do so as well.
        QTest::newRow("bytes after the answer") << page("{`id`:3,`result`:{`data`:[]}} {}") << false << 0;
        // The thread could be cut out without trouble. The fault is in what remains, "nul" in
        // place of null, so the part outside the list has to be parsed and checked too.
        QTest::newRow("rest not JSON")
            << page("{`id`:3,`result`:{`data`:[{`id`:`a`}],`nextCursor`:nul}}") << false << 0;
    }

    void listPageIsCutIntoThreads() {
        QFETCH(QByteArray, raw);
        QFETCH(bool, ok);
        QFETCH(int, threads);
        PageSpans spans;
        // The result is compared before anything is read from spans, and for a refused page the
        // test stops here without looking at what they hold.
        QCOMPARE(splitListPage(raw, &spans), ok);
        if (!ok)
            return;
        QCOMPARE(spans.threads.size(), threads);
        // The whole page is parsed separately by Qt as the reference, so each cut is compared with
        // what a parser sees and not with values copied into the rows.
        const QJsonArray parsed = QJsonDocument::fromJson(raw)
                                      .object()
                                      .value(QStringLiteral("result"))
                                      .toObject()
                                      .value(QStringLiteral("data"))
                                      .toArray();
        // This checks the row itself: the reference must have as many elements as the row claims,
        // since the loop below uses that count to index both lists.
        QCOMPARE(parsed.size(), threads);
        for (int i = 0; i < threads; ++i)
            QCOMPARE(QJsonDocument::fromJson(spans.threads.at(i).toByteArray()).object(),
                     parsed.at(i).toObject());
        // The remainder must no longer hold the threads. An empty list and a missing one both
        // pass, as toArray gives an empty array for either.
        QCOMPARE(spans.rest.value(QStringLiteral("data")).toArray(), QJsonArray());
        // Comparing the values keeps null and a missing cursor apart: a page without nextCursor
        // gives an undefined value on both sides, while null has to come back as null.
        QCOMPARE(spans.rest.value(QStringLiteral("nextCursor")), QJsonDocument::fromJson(raw)
                                                                     .object()
                                                                     .value(QStringLiteral("result"))
                                                                     .toObject()
                                                                     .value(QStringLiteral("nextCursor")));
    }
};

QTEST_GUILESS_MAIN(TestCodexBridgeMapping)
#include "test_codex_bridge_mapping.moc"
