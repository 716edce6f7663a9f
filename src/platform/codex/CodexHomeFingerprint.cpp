/*
 * Takes stamps of what Codex reads under its home and later compares them with fresh ones. take()
 * first has files() stamp the CLI, the databases and the named files, then walks the session
 * folders, and marks the result complete only when both succeed. The comparisons look at the disk
 * again and fail on an incomplete fingerprint. They rely on the fixed order files() gives its
 * list: the CLI first, the databases sorted, the named files last. toJson() and fromJson() carry
 * files and folders in that same order, but no rollout stamps.
 */
#include "platform/codex/CodexHomeFingerprint.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// Caps the database and log names alone, before empty logs are dropped; the CLI and the named
// files come on top.
constexpr int kMaxFiles = 64;
// Files named beside the state databases: the session index, the configuration and the login.
const char* const kNamedFiles[] = {"session_index.jsonl", "config.toml", "auth.json"};

// Matches state_5.sqlite and state_5.sqlite-wal, but not state_5.sqlite-shm or a number of seven
// digits.
bool isStateDatabase(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^state_[0-9]{1,6}\\.sqlite(-wal)?$"));
    return pattern.match(name).hasMatch();
}

enum class Entry { Folder, File, Link, Other };

// Names in a folder with what each is, or false when it cannot be read.
bool entriesIn(const QString& folder, QStringList* names, QList<Entry>* kinds) {
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return false;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        *names << QFile::decodeName(name);
        // With kinds given, both lists grow together, so index i means the same entry in each.
        if (!kinds)
            continue;
        unsigned char type = entry->d_type;
        // Some file systems leave d_type unknown. lstat does not follow links, so a symlink is
        // still reported as one.
        if (type == DT_UNKNOWN) {
            struct stat st {};
            const QByteArray path = QFile::encodeName(folder) + '/' + name;
            type = ::lstat(path.constData(), &st) != 0 ? DT_UNKNOWN
                   : S_ISDIR(st.st_mode)               ? DT_DIR
                   : S_ISLNK(st.st_mode)               ? DT_LNK
                   : S_ISREG(st.st_mode)               ? DT_REG
                                                       : DT_UNKNOWN;
        }
        kinds->append(type == DT_DIR   ? Entry::Folder
                      : type == DT_LNK ? Entry::Link
                      : type == DT_REG ? Entry::File
                                       : Entry::Other);
    }
    ::closedir(dir);
    return true;
}

// The thread id a rollout's file name ends in (rollout-<time>-<id>.jsonl), or empty.
QString rolloutId(const QString& name) {
    // 8 is the length of "rollout-", 36 that of the id and 6 that of ".jsonl", so a name under 50
    // characters is turned away before mid() is given a wrong start.
    if (!name.startsWith(QLatin1String("rollout-")) || !name.endsWith(QLatin1String(".jsonl")) ||
        name.size() < 8 + 36 + 6)
        return {};
    // For a name of 70 characters this takes 36 from position 28. The id's form is not checked;
    // take() only looks it up among the wanted ids.
    return name.mid(name.size() - 6 - 36, 36);
}

} // namespace

QList<FileStamp> CodexHomeFingerprint::files(const QString& codexHome, const QString& cliPath) {
    QList<FileStamp> stamps{FileStamp::of(cliPath)};
    QStringList names;
    // An empty list means failure. It cannot be mistaken for a result, since a success holds at
    // least four stamps: the CLI and the three named files.
    if (!entriesIn(codexHome, &names, nullptr))
        return {};
    names.erase(
        std::remove_if(names.begin(), names.end(), [](const QString& n) { return !isStateDatabase(n); }),
        names.end());
    if (names.size() > kMaxFiles)
        return {};
    // readdir gives no fixed order, and filesUnchanged() compares by position.
    std::sort(names.begin(), names.end());
    for (const QString& name : names) {
        const FileStamp stamp = FileStamp::of(codexHome + u'/' + name);
        // An empty write-ahead log holds nothing the database file does not: SQLite makes and removes one as
        // each Codex process opens and closes the database, and an app-server ended late leaves it behind, so
        // it coming and going is no change.
        if (name.endsWith(QLatin1String("-wal")) &&
            (stamp.kind == FileStamp::Kind::Missing ||
             (stamp.kind == FileStamp::Kind::File && stamp.size == 0)))
            continue;
        stamps << stamp;
    }
    // Stamped even when missing, so the last three places are always these files, which
    // adoptOwnDatabaseWrites() counts on.
    for (const char* name : kNamedFiles)
        stamps << FileStamp::of(codexHome + u'/' + QLatin1String(name));
    return stamps;
}

CodexHomeFingerprint CodexHomeFingerprint::take(const QString& codexHome, const QString& cliPath,
                                                const QSet<QString>& rolloutIds) {
    CodexHomeFingerprint fp;
    fp.m_files = files(codexHome, cliPath);
    if (fp.m_files.isEmpty())
        return fp;
    QStringList pending{codexHome + QStringLiteral("/sessions")};
    while (!pending.isEmpty()) {
        const QString folder = pending.takeLast();
        // Stamped before it is read: an entry added during the walk then leaves the folder unlike
        // its stamp, and a later comparison sees it.
        const FileStamp stamp = FileStamp::of(folder);
        fp.m_folders << stamp;
        // Exactly kMaxFolders folders still pass; the next one ends the walk.
        if (fp.m_folders.size() > kMaxFolders) {
            fp.m_uncoverable = true;
            return fp;
        }
        // A missing sessions folder is recorded as missing: its appearing is a change.
        if (stamp.kind != FileStamp::Kind::Folder)
            continue;
        QStringList names;
        QList<Entry> kinds;
        // Incomplete but not uncoverable, as a folder removed or locked just now may be readable
        // next time.
        if (!entriesIn(folder, &names, &kinds))
            return fp;
        for (int i = 0; i < names.size(); ++i) {
            // What a symlink points at could change unseen.
            if (kinds.at(i) == Entry::Link) {
                fp.m_uncoverable = true;
                return fp;
            }
            if (kinds.at(i) == Entry::Folder) {
                // A stack of pending folders takes the place of recursion, so deep nesting costs
                // no call stack.
                pending << folder + u'/' + names.at(i);
            } else if (!rolloutIds.isEmpty() && kinds.at(i) == Entry::File) {
                const QString id = rolloutId(names.at(i));
                if (!id.isEmpty() && rolloutIds.contains(id))
                    fp.m_rollouts.insert(id, FileStamp::of(folder + u'/' + names.at(i)));
            }
        }
    }
    fp.m_complete = true;
    return fp;
}

// Goes by the name alone, so it also accepts an empty log that files() would leave out.
bool CodexHomeFingerprint::stampsName(const QString& name) {
    return isStateDatabase(name) ||
           std::any_of(std::begin(kNamedFiles), std::end(kNamedFiles),
                       [&name](const char* named) { return name == QLatin1String(named); });
}

bool CodexHomeFingerprint::cliUnchanged(const QString& cliPath) const {
    return m_complete && !m_files.isEmpty() && FileStamp::of(cliPath).sameAs(m_files.first());
}

bool CodexHomeFingerprint::filesUnchanged(const QString& codexHome, const QString& cliPath) const {
    if (!m_complete)
        return false;
    const QList<FileStamp> now = files(codexHome, cliPath);
    // A log that gains its first bytes lengthens the list, say from five stamps to six, and counts
    // as a change. A home that can no longer be read gives an empty list and also ends here.
    if (now.size() != m_files.size())
        return false;
    for (int i = 0; i < now.size(); ++i) {
        if (!now.at(i).sameAs(m_files.at(i)))
            return false;
    }
    return true;
}

bool CodexHomeFingerprint::adoptOwnDatabaseWrites(const QString& codexHome, const QString& cliPath) {
    if (!m_complete || !foldersUnchanged())
        return false;
    const QList<FileStamp> now = files(codexHome, cliPath);
    const qsizetype named = qsizetype(std::size(kNamedFiles));
    // The CLI first, the named files last, the databases between.
    if (now.size() < 1 + named || m_files.size() < 1 + named || !now.first().sameAs(m_files.first()))
        return false;
    // Counted from the end because the number of databases and logs may differ: with six stamps
    // now and five before, index 5 is compared with 4, then 4 with 3, and 3 with 2.
    for (qsizetype i = 1; i <= named; ++i) {
        if (!now.at(now.size() - i).sameAs(m_files.at(m_files.size() - i)))
            return false;
    }
    m_files = now;
    return true;
}

bool CodexHomeFingerprint::foldersUnchanged() const {
    return m_complete && std::all_of(m_folders.cbegin(), m_folders.cend(),
                                     [](const FileStamp& folder) { return folder.unchanged(); });
}

bool CodexHomeFingerprint::rolloutsUnchanged() const {
    // True when no rollout was stamped, as after fromJson(); hasRolloutsOf() tells whether the
    // wanted ones are there.
    return m_complete && std::all_of(m_rollouts.cbegin(), m_rollouts.cend(),
                                     [](const FileStamp& rollout) { return rollout.unchanged(); });
}

bool CodexHomeFingerprint::hasRolloutsOf(const QSet<QString>& ids) const {
    return std::all_of(ids.cbegin(), ids.cend(),
                       [this](const QString& id) { return m_rollouts.contains(id); });
}

QJsonObject CodexHomeFingerprint::toJson() const {
    QJsonArray files;
    for (const FileStamp& s : m_files)
        files.append(s.toJson());
    QJsonArray folders;
    for (const FileStamp& s : m_folders)
        folders.append(s.toJson());
    return QJsonObject{{QStringLiteral("files"), files}, {QStringLiteral("folders"), folders}};
}

bool CodexHomeFingerprint::fromJson(const QJsonObject& json, CodexHomeFingerprint* fingerprint) {
    const QJsonArray files = json.value(QStringLiteral("files")).toArray();
    const QJsonArray folders = json.value(QStringLiteral("folders")).toArray();
    // At most 64 + 1 + 3 = 68 files. Folders are never empty in a finished walk, since even a
    // missing sessions folder is recorded.
    if (files.isEmpty() || files.size() > kMaxFiles + 1 + int(std::size(kNamedFiles)) || folders.isEmpty() ||
        folders.size() > kMaxFolders)
        return false;
    // Filled apart from the caller's object, which stays untouched when an entry is damaged.
    CodexHomeFingerprint fp;
    for (const QJsonValue& v : files) {
        FileStamp s;
        if (!FileStamp::fromJson(v, &s))
            return false;
        fp.m_files << s;
    }
    for (const QJsonValue& v : folders) {
        FileStamp s;
        if (!FileStamp::fromJson(v, &s))
            return false;
        fp.m_folders << s;
    }
    fp.m_complete = true;
    *fingerprint = std::move(fp);
    return true;
}
