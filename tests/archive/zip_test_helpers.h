// Helpers of the archive tests: contents that compress like mail, and the
// whole content of an archive read back through the reader.
#pragma once

#include "archive/zip_reader.h"
#include "archive/zip_writer.h"

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace corvalent::test {

// Text that looks like mail: headers and words, compressible but not trivially.
inline std::string MailLikeText(std::size_t size, unsigned seed = 1) {
    static const char* const words[] = {"Subject:", "From:", "the", "message", "profile", "Thunderbird", "hello",
                                        "meeting", "tomorrow", "attached", "regards", "invoice", "2026", "\n",
                                        "Received:", "by", "mail.example.com", "with", "ESMTP", "id"};
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(size + 32);
    while (s.size() < size) {
        s += words[rng() % (sizeof words / sizeof words[0])];
        s += ' ';
        if (rng() % 7 == 0) s += std::to_string(rng());
    }
    s.resize(size);
    return s;
}

struct ReadBack {
    std::vector<TVoceZip> entries;
    std::vector<std::string> contents;  // in the same order
};

// Every entry with its data, extracted and checked by the reader.
inline ReadBack ReadAllEntries(TLettoreZip& reader) {
    ReadBack r;
    r.entries = reader.Esamina();
    r.contents.resize(r.entries.size());
    std::size_t at = 0;
    std::vector<std::uint64_t> all;
    for (const auto& e : r.entries) all.push_back(e.Indice);
    reader.OnCreaFlusso = [&](const TVoceZip& v) {
        at = static_cast<std::size_t>(v.Indice);
        return TUscitaByte{[&](std::string_view d) { r.contents[at].append(d); }};
    };
    reader.EstraiIndici(all);
    return r;
}

inline ReadBack ReadAllEntries(const std::string& bytes) {
    TLettoreZip reader(SorgenteDaMemoria(bytes), "memory");
    return ReadAllEntries(reader);
}

// An output that keeps the bytes in a string.
inline TUscitaByte Into(std::string& out) {
    return TUscitaByte{[&out](std::string_view d) { out.append(d); }};
}

}  // namespace corvalent::test
