#include "os/name_store.h"

#include <cstring>

namespace corvalent {

namespace {

// Names go into blocks of this size; a text longer than a quarter of it gets
// a block of its own, so at most a quarter of a block is left unused.
constexpr std::size_t DimensioneBlocco = 262144;

}  // namespace

const char* TDepositoNomi::Aggiungi(std::string_view testo) {
    // The length, seven bits a byte, low bits first; the high bit says more follow.
    unsigned char lunghezza[10];
    std::size_t k = 0;
    std::size_t n = testo.size();
    do {
        lunghezza[k] = static_cast<unsigned char>(n & 0x7F);
        n >>= 7;
        if (n != 0) lunghezza[k] |= 0x80;
        ++k;
    } while (n != 0);
    const std::size_t serve = k + testo.size();
    char* dove;
    if (serve > DimensioneBlocco / 4) {
        // Kept before the last block, whose free space stays in use.
        FBlocchi.insert(FBlocchi.end() - (FBlocchi.empty() ? 0 : 1), std::make_unique<char[]>(serve));
        dove = FBlocchi.size() == 1 ? FBlocchi.back().get() : FBlocchi[FBlocchi.size() - 2].get();
    } else {
        if (serve > FLibero) {
            // Not value-initialised: pages never written are never touched.
            FBlocchi.emplace_back(new char[DimensioneBlocco]);
            FProssimo = FBlocchi.back().get();
            FLibero = DimensioneBlocco;
        }
        dove = FProssimo;
        FProssimo += serve;
        FLibero -= serve;
    }
    std::memcpy(dove, lunghezza, k);
    if (!testo.empty()) std::memcpy(dove + k, testo.data(), testo.size());
    return dove;
}

}  // namespace corvalent
