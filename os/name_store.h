// Many short texts kept in a few large blocks instead of one allocation
// each: the names of an archive's entries, a list's file names. With
// hundreds of thousands of names, one std::string each costs its own 32
// bytes and a heap block rounded up to 16 bytes with 8 of bookkeeping, more
// than the name itself; here a name costs its bytes and one to three bytes
// of length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace corvalent {

class TDepositoNomi {
public:
    TDepositoNomi() = default;
    TDepositoNomi(const TDepositoNomi&) = delete;
    TDepositoNomi& operator=(const TDepositoNomi&) = delete;

    // Keeps a copy of the text and gives its handle, which stays valid, with
    // the text unchanged, for as long as the store lives.
    const char* Aggiungi(std::string_view testo);
    // The text of a handle that Aggiungi gave.
    static std::string_view Testo(const char* maniglia) {
        const auto* p = reinterpret_cast<const unsigned char*>(maniglia);
        std::size_t n = 0;
        for (int spostamento = 0;; spostamento += 7) {
            const unsigned char b = *p++;
            n |= static_cast<std::size_t>(b & 0x7F) << spostamento;
            if (!(b & 0x80)) break;
        }
        return {reinterpret_cast<const char*>(p), n};
    }

private:
    std::vector<std::unique_ptr<char[]>> FBlocchi;
    char* FProssimo = nullptr;  // the free space of the last block
    std::size_t FLibero = 0;
};

}  // namespace corvalent
