/*
 * Checks the saved-login cleanup. OrigineServerPosta gives the mail-server origin of one login
 * entry. ContaAccessiDaTogliere tallies, per origin, the entries that match no known origin.
 * TogliAccessi removes the entries of the given origins from the "logins" array and returns how
 * many went. The second test ties the tally to the rewrite, so the planned total must equal what
 * is removed.
 */
#include "checks/saved_logins.h"
#include "os/file_io.h"

#include <gtest/gtest.h>

using namespace corvalent;
using json = nlohmann::ordered_json;

TEST(OrigineServerPosta, OnlyMailServerLoginsWithATextOrigin) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"({"hostname":"imap://h.test","id":1})", "imap://h.test"},
        {R"({"hostname":"smtp://h.test"})", "smtp://h.test"},
        {R"({"hostname":"mailbox://h.test"})", "mailbox://h.test"},
        {R"({"hostname":"imap://"})", "imap://"},
        {R"({"hostname":"IMAP://h.test"})", std::nullopt},
        {R"({"hostname":"oauth://accounts.google.com"})", std::nullopt},
        {R"({"hostname":"https://www.example.test"})", std::nullopt},
        {R"({"hostname":" imap://h.test"})", std::nullopt},
        {R"({"hostname":5})", std::nullopt},
        {R"({"hostname":null})", std::nullopt},
        {R"({"hostname":["imap://h.test"]})", std::nullopt},
        {R"({"Hostname":"imap://h.test"})", std::nullopt},
        {R"("imap://h.test")", std::nullopt},
        {R"(["imap://h.test"])", std::nullopt},
    };
    for (const auto& [text, origin] : cases) EXPECT_EQ(OrigineServerPosta(json::parse(text)), origin) << text;
}

// The plan counts and the rewrite removes by one rule: what is counted is
// exactly what goes, and nothing else.
TEST(ContaAccessiDaTogliere, CountsExactlyWhatTheRewriteRemoves) {
    json doc = json::parse(R"({"nextId":9,"logins":[
        {"id":1,"hostname":"imap://old.test"},
        {"id":2,"hostname":"imap://kept.test"},
        {"id":3,"hostname":"imap://OLD.test"},
        {"id":4,"hostname":"IMAP://old.test"},
        {"id":5,"hostname":"mailbox://pop.old.test"},
        {"id":6,"hostname":"oauth://accounts.google.com"},
        {"id":7,"hostname":"https://web.test"},
        {"id":8,"hostname":7},
        {"id":9},
        "imap://old.test",
        {"id":10,"hostname":"imap://old.test"},
        {"id":11,"hostname":"smtp://SMTP.kept.test"},
        {"id":12,"hostname":"smtp://gone.test"}
    ]})");
    // Known origins match whatever their letter case, so these keep ids 2 and 11.
    const std::vector<std::string> known = {"imap://KEPT.test", "smtp://smtp.kept.test"};
    const auto counts = ContaAccessiDaTogliere(doc, known);
    // Ids 1, 3 and 10 fall under one origin despite the capitals in id 3's host. Id 4 is not
    // counted at all, since its scheme is in capitals.
    const std::vector<std::pair<std::string, int>> expected = {
        {"imap://old.test", 3}, {"mailbox://pop.old.test", 1}, {"smtp://gone.test", 1}};
    EXPECT_EQ(counts, expected);

    std::vector<std::string> origins;
    int planned = 0;
    for (const auto& [origin, n] : counts) {
        origins.push_back(origin);
        planned += n;
    }
    EXPECT_EQ(TogliAccessi(doc, origins), planned);
    std::vector<json> ids;
    // Objects with an id are reduced to it, and anything else is kept whole, so the bare string
    // entry shows as itself.
    for (const auto& e : doc["logins"]) ids.push_back(e.is_object() && e.contains("id") ? e["id"] : e);
    const std::vector<json> left = {2, 4, 6, 7, 8, 9, "imap://old.test", 11};
    EXPECT_EQ(ids, left);
    // Only the logins array changes. nextId keeps its value and, because ordered_json keeps
    // insertion order, stays the first key.
    EXPECT_EQ(doc["nextId"], 9);
    EXPECT_EQ(doc.begin().key(), "nextId");
}

TEST(ContaAccessiDaTogliere, OtherShapesGiveNothingAndCannotBeRewritten) {
    // Without an array under the exact key "logins", the tally is empty, and the rewrite throws
    // EErroreFile while leaving the document as parsed.
    for (const char* text : {"[]", "{}", R"({"logins":{}})", R"({"logins":null})", R"("x")", R"({"Logins":[]})"}) {
        json doc = json::parse(text);
        EXPECT_TRUE(ContaAccessiDaTogliere(doc, {}).empty()) << text;
        EXPECT_THROW(TogliAccessi(doc, {"imap://a"}), EErroreFile) << text;
        EXPECT_EQ(doc, json::parse(text)) << text;
    }
    // An empty logins array is a valid shape: zero is returned and nothing is thrown.
    json empty = json::parse(R"({"logins":[]})");
    EXPECT_EQ(TogliAccessi(empty, {"imap://a"}), 0);
}
