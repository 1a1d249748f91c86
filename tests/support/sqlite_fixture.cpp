/*
 * Builds test databases through the SQLite C library. SqliteFile wraps one connection and turns
 * any failed open, prepare or step into a std::runtime_error naming the statement and SQLite's
 * message. MakeLoginsDb can first call KeepWal, then creates the schema and inserts each row as
 * its own autocommit statement, so a checkpoint placed between two logins decides which rows reach
 * the main file.
 */
#include "support/sqlite_fixture.h"

#include <sqlite3.h>
#include <stdexcept>

namespace corvalent::test {

SqliteFile::SqliteFile(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        // A null handle means the library could not allocate the connection. Otherwise the handle
        // holds the reason and must still be closed here, since a constructor that throws never
        // reaches the destructor.
        const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw std::runtime_error("cannot open " + path + ": " + why);
    }
}

SqliteFile::~SqliteFile() { Close(); }

void SqliteFile::Close() {
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
}

void SqliteFile::Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string why = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(sql + ": " + why);
    }
}

void SqliteFile::Exec(const std::string& sql, const std::vector<std::string>& texts) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
    // Parameters are numbered from 1, so texts[0] fills the first "?"; SQLITE_TRANSIENT makes
    // SQLite copy each text.
    for (std::size_t i = 0; i < texts.size(); ++i)
        sqlite3_bind_text(st, static_cast<int>(i + 1), texts[i].data(), static_cast<int>(texts[i].size()),
                          SQLITE_TRANSIENT);
    // Only the first statement of sql runs, and only one step: a statement that yields a row
    // returns SQLITE_ROW and is reported as an error. The statement is finalized before any throw.
    const int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
}

void SqliteFile::KeepWal() {
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA wal_autocheckpoint=0");
    int on = 0;
    // The last argument receives the setting now in force, so if the library did not take it, on
    // stays 0 and the setup fails instead of checkpointing on close.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &on);
    if (on != 1) throw std::runtime_error("cannot keep the -wal file");
}

const char* const LoginsDbSchema =
    "CREATE TABLE loginsL (guid TEXT PRIMARY KEY, origin TEXT NOT NULL, httpRealm TEXT, formActionOrigin TEXT, "
    "usernameField TEXT, passwordField TEXT, timeCreated INTEGER NOT NULL, timeLastUsed INTEGER, "
    "timePasswordChanged INTEGER NOT NULL, timesUsed INTEGER NOT NULL, secFields TEXT, local_modified INTEGER, "
    "is_deleted TINYINT NOT NULL DEFAULT 0, sync_status TINYINT NOT NULL DEFAULT 0);"
    "CREATE INDEX idx_loginsL_is_deleted ON loginsL (is_deleted);"
    "CREATE TABLE loginsM (guid TEXT PRIMARY KEY, origin TEXT NOT NULL, httpRealm TEXT, formActionOrigin TEXT, "
    "usernameField TEXT, passwordField TEXT, timeCreated INTEGER NOT NULL, timeLastUsed INTEGER, "
    "timePasswordChanged INTEGER NOT NULL, timesUsed INTEGER NOT NULL, secFields TEXT, "
    "server_modified INTEGER NOT NULL, is_overridden TINYINT NOT NULL DEFAULT 0);";

void MakeLoginsDb(const std::string& path, const std::vector<LoginRow>& logins, int inWal) {
    SqliteFile db(path);
    // KeepWal runs before the schema, so the tables and mirror rows also wait in the -wal file
    // until the first checkpoint.
    if (inWal >= 0) db.KeepWal();
    db.Exec(LoginsDbSchema);
    // The sync mirror holds logins the profile does not have (any more).
    for (const char* origin : {"imap://mirror.only.test", "smtp://mirror.only.test"})
        db.Exec("INSERT INTO loginsM (guid, origin, timeCreated, timePasswordChanged, timesUsed, secFields, "
                "server_modified) VALUES (?, ?, 1700000000123, 1700000000123, 1, 'c2VjcmV0', 1700000000999)",
                {std::string("{m-") + origin + "}", origin});
    for (std::size_t i = 0; i < logins.size(); ++i) {
        // TRUNCATE moves everything committed so far into the main file and empties the -wal file.
        // With inWal 2 and four logins, {l-0} and {l-1} reach the main file and {l-2} and {l-3}
        // stay in the -wal file. An inWal at or past the number of logins never checkpoints.
        if (inWal >= 0 && static_cast<int>(i) == inWal) db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
        db.Exec("INSERT INTO loginsL (guid, origin, httpRealm, usernameField, passwordField, timeCreated, "
                "timePasswordChanged, timesUsed, secFields, is_deleted) VALUES (?, ?, ?, '', '', 1700000000123, "
                "1700000000123, 3, 'ZW5jcnlwdGVk', ?)",
                {"{l-" + std::to_string(i) + "}", logins[i].origin, logins[i].origin, logins[i].deleted ? "1" : "0"});
    }
}

}  // namespace corvalent::test
