// Address-book databases for the export tests, built with the SQLite library
// in the layout the mail program uses: one row per card property in
// "properties", mailing lists in "lists" and "list_cards".
#pragma once

#include "support/sqlite_fixture.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvalent::test {

// One row of "properties"; a card of nullopt is stored as NULL.
struct AbookRow {
    std::optional<std::string> card;
    std::string name;
    std::string value;
};

inline const char* const AbookSchema =
    "CREATE TABLE properties (card TEXT, name TEXT, value TEXT);"
    "CREATE INDEX properties_card ON properties(card);"
    "CREATE INDEX properties_name ON properties(name);"
    "CREATE TABLE lists (uid TEXT PRIMARY KEY, name TEXT, nickName TEXT, description TEXT);"
    "CREATE TABLE list_cards (list TEXT, card TEXT, PRIMARY KEY(list, card));";

inline void InsertAbookRows(SqliteFile& db, const std::vector<AbookRow>& rows) {
    for (const AbookRow& r : rows) {
        if (r.card)
            db.Exec("INSERT INTO properties (card, name, value) VALUES (?, ?, ?)", {*r.card, r.name, r.value});
        else
            db.Exec("INSERT INTO properties (card, name, value) VALUES (NULL, ?, ?)", {r.name, r.value});
    }
}

// Writes a new address book with these rows (in insertion order, which is
// not the order of their cards) and one mailing list that holds its first
// card. Rows from `inWal` on (when not negative) are committed to the "-wal"
// file only.
inline void MakeAbook(const std::string& path, const std::vector<AbookRow>& rows, int inWal = -1) {
    SqliteFile db(path);
    if (inWal >= 0) db.KeepWal();
    db.Exec(AbookSchema);
    db.Exec("INSERT INTO lists VALUES ('list-1', 'Amici', 'amici', 'Una lista')");
    if (!rows.empty() && rows.front().card)
        db.Exec("INSERT INTO list_cards VALUES ('list-1', ?)", {*rows.front().card});
    if (inWal < 0) {
        InsertAbookRows(db, rows);
        return;
    }
    const auto split = rows.begin() + std::min<std::size_t>(static_cast<std::size_t>(inWal), rows.size());
    InsertAbookRows(db, {rows.begin(), split});
    db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    InsertAbookRows(db, {split, rows.end()});
}

// A card of named fields.
inline std::vector<AbookRow> Card(const std::string& card,
                                  const std::vector<std::pair<std::string, std::string>>& fields) {
    std::vector<AbookRow> rows;
    for (const auto& [name, value] : fields) rows.push_back({card, name, value});
    return rows;
}

inline std::vector<AbookRow> operator+(std::vector<AbookRow> a, const std::vector<AbookRow>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace corvalent::test
