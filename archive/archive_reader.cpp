#include "archive/archive_reader.h"

namespace corvalent {

bool PercorsoSicuro(std::string_view nome) {
    if (nome.empty() || nome.front() == '/') return false;
    if (nome.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return false;
    std::size_t inizio = 0;
    for (;;) {
        const std::size_t fine = nome.find('/', inizio);
        const std::string_view parte = nome.substr(inizio, fine == std::string_view::npos ? std::string_view::npos : fine - inizio);
        if (parte == "." || parte == "..") return false;
        if (fine == std::string_view::npos) return true;
        inizio = fine + 1;
    }
}

}  // namespace corvalent
