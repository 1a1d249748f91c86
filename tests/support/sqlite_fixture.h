// SQLite databases for the tests, built with the library itself: the
// saved-login database logins.db as a current mail program keeps it, and
// connections that hold a database open as the running mail program does.
#pragma once

#include <string>
#include <vector>

struct sqlite3;

namespace corvalent::test {

// An open connection to a database file (created when missing). Every
// statement must succeed, or a std::runtime_error says why.
class SqliteFile {
public:
    explicit SqliteFile(const std::string& path);
    ~SqliteFile();
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;

    void Exec(const std::string& sql);
    // Runs one statement with text parameters bound to its "?" in order.
    void Exec(const std::string& sql, const std::vector<std::string>& texts);
    // In WAL mode: no checkpoint ever, not even on close, so that committed
    // rows stay in the "-wal" file beside the database.
    void KeepWal();
    void Close();

private:
    ::sqlite3* db_ = nullptr;
};

// One saved login of logins.db.
struct LoginRow {
    std::string origin;
    bool deleted = false;
};

// The tables of logins.db with their columns as the mail program creates
// them: "loginsL" (the logins) and "loginsM" (the sync mirror).
extern const char* const LoginsDbSchema;

// Writes logins.db at the path (replacing nothing: the file must be new)
// with these logins in loginsL, in order, and a few rows in loginsM that are
// no logins of this profile. Rows after `inWal` (when not negative) are
// committed to the "-wal" file only.
void MakeLoginsDb(const std::string& path, const std::vector<LoginRow>& logins, int inWal = -1);

}  // namespace corvalent::test
