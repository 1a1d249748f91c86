#include "os/name_store.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace corvalent;

// Texts of every length class the stored length takes (one, two and three
// bytes of it), the empty one, bytes that are not text, and texts larger than
// a quarter of a block (which get a block of their own): each comes back as
// it went in, through a handle that stays valid while many more are added.
TEST(TDepositoNomi, EveryTextComesBackWhateverItsLengthAndWhatFollows) {
    const std::vector<std::string> texts = {
        "",
        "a",
        std::string(127, 'x'),
        std::string(128, 'y'),
        std::string(16383, 'z'),
        std::string(16384, 'w'),
        std::string(70000, 'v'),
        std::string(300000, 'u'),
        std::string("\0nul\xff", 5),
        "Mail/Local Folders/Inbox",
    };
    TDepositoNomi store;
    std::vector<const char*> handles;
    for (const std::string& t : texts) handles.push_back(store.Aggiungi(t));
    // Enough small names to fill several blocks after the ones above.
    std::vector<const char*> many;
    for (int i = 0; i < 50000; ++i) many.push_back(store.Aggiungi("ImapMail/imap.example.com/INBOX/" + std::to_string(i)));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(TDepositoNomi::Testo(handles[i]), texts[i]);
    }
    for (int i = 0; i < 50000; i += 997)
        EXPECT_EQ(TDepositoNomi::Testo(many[static_cast<std::size_t>(i)]),
                  "ImapMail/imap.example.com/INBOX/" + std::to_string(i));
}
