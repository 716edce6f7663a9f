#include "StateFill.h"

#include <QFile>

#include <chrono>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxMs = 1000;

qint64 nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

StateFill StateFill::read(const QString& codexHome) {
    StateFill fill;
    const QByteArray path = QFile::encodeName(codexHome) + "/state_5.sqlite";
    // Only a regular file of the user's: SQLite would open what a link leads to, and wait on a FIFO.
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return fill;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return fill;
    }
    // One row looked up by its key; whatever the file's schema makes of that runs for a second at most.
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_busy_timeout(db, kMaxMs);
    qint64 until = nowMs() + kMaxMs;
    sqlite3_progress_handler(
        db, 1000, [](void* deadline) { return nowMs() > *static_cast<qint64*>(deadline) ? 1 : 0; }, &until);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT status FROM backfill_state WHERE id = 1", -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        const QByteArrayView status = text ? QByteArrayView(text) : QByteArrayView();
        fill.status = status == "complete"  ? Status::Complete
                      : status == "running" ? Status::Running
                                            : Status::None;
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return fill;
}
