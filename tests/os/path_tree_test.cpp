#include "os/path_tree.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace corvalent;

// Every folder above a path added is in the tree, a path is the same however
// many "/" separate or end its components, and "." or ".." are names.
TEST(TAlberoPercorsi, APathAndTheFoldersAboveItAreNodes) {
    TAlberoPercorsi albero;
    const auto c = albero.Aggiungi("a/b/c");
    const auto y = albero.Aggiungi("/x//y/");
    const auto punti = albero.Aggiungi("./..");
    EXPECT_EQ(albero.Conta(), 8u);  // the root, a, a/b, a/b/c, x, x/y, ., ./..
    EXPECT_EQ(albero.Aggiungi("a//b/c/"), c) << "added again";
    EXPECT_EQ(albero.Conta(), 8u);
    struct Case {
        const char* path;
        bool present;
    };
    const Case cases[] = {
        {"a", true},      {"a/b", true},   {"a/b/c", true}, {"/a/b/c/", true}, {"x/y", true},
        {"a/b/c/d", false}, {"b", false},  {"b/c", false},  {"a/c", false},   {"a/b/c/..", false},
        {".", true},      {"./..", true},  {"..", false},   {"y", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        EXPECT_EQ(albero.Nodo(k.path) != TAlberoPercorsi::Assente, k.present);
    }
    EXPECT_EQ(albero.Nodo(""), TAlberoPercorsi::Radice);
    EXPECT_EQ(albero.Nodo("///"), TAlberoPercorsi::Radice);
    EXPECT_EQ(albero.Nodo("x/y"), y);
    EXPECT_EQ(albero.Nodo("./.."), punti);
    EXPECT_EQ(albero.Figlio(albero.Figlio(albero.Nodo("a"), "b"), "c"), c);
    EXPECT_EQ(albero.Figlio(TAlberoPercorsi::Radice, "b"), TAlberoPercorsi::Assente);
    // A component holding bytes of every kind is one name.
    const std::string odd("n\0\xff\n", 4);
    const auto n = albero.Aggiungi("a/" + odd);
    EXPECT_EQ(albero.Nodo("a/" + odd), n);
    EXPECT_EQ(albero.Nodo("a/n"), TAlberoPercorsi::Assente);
}

// Each non-empty component with the place right after it, in order; the
// walk stops where asked.
TEST(PerComponente, GivesTheComponentsAndWhereEachEnds) {
    struct Case {
        std::string path;
        std::vector<std::string> parts;
        std::vector<std::size_t> ends;
    };
    const Case cases[] = {
        {"", {}, {}},
        {"/", {}, {}},
        {"a", {"a"}, {1}},
        {"/a//bc/", {"a", "bc"}, {2, 6}},
        {"./../x", {".", "..", "x"}, {1, 4, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<std::string> parts;
        std::vector<std::size_t> ends;
        EXPECT_TRUE(PerComponente(c.path, [&](std::string_view p, std::size_t fine) {
            parts.emplace_back(p);
            ends.push_back(fine);
            return true;
        }));
        EXPECT_EQ(parts, c.parts);
        EXPECT_EQ(ends, c.ends);
    }
    int seen = 0;
    EXPECT_FALSE(PerComponente("a/b/c", [&](std::string_view p, std::size_t) {
        ++seen;
        return p != "b";
    }));
    EXPECT_EQ(seen, 2);
}
