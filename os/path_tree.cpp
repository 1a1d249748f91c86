/*
 * Each child is one entry of a single hash map, keyed by its parent's node number and then the
 * component's bytes; node numbers are handed out in order from 1, the root being 0.
 */
#include "os/path_tree.h"

#include <cstring>

namespace corvalent {

std::string TAlberoPercorsi::Chiave(TNodo nodo, std::string_view componente) {
    std::string chiave(sizeof nodo + componente.size(), '\0');
    std::memcpy(chiave.data(), &nodo, sizeof nodo);
    std::memcpy(chiave.data() + sizeof nodo, componente.data(), componente.size());
    return chiave;
}

TAlberoPercorsi::TNodo TAlberoPercorsi::Aggiungi(std::string_view percorso) {
    TNodo nodo = Radice;
    PerComponente(percorso, [&](std::string_view componente, std::size_t) {
        // try_emplace offers FConta as the number of a new node, and an existing key gives back
        // its old number, so only a fresh node equals FConta and moves it on: adding "a/b" to an
        // empty tree makes a 1, b 2 and FConta 3.
        nodo = FFigli.try_emplace(Chiave(nodo, componente), FConta).first->second;
        if (nodo == FConta) ++FConta;
        return true;
    });
    return nodo;
}

TAlberoPercorsi::TNodo TAlberoPercorsi::Figlio(TNodo nodo, std::string_view componente) const {
    const auto it = FFigli.find(Chiave(nodo, componente));
    return it == FFigli.end() ? Assente : it->second;
}

TAlberoPercorsi::TNodo TAlberoPercorsi::Nodo(std::string_view percorso) const {
    TNodo nodo = Radice;
    PerComponente(percorso, [&](std::string_view componente, std::size_t) {
        nodo = Figlio(nodo, componente);
        return nodo != Assente;
    });
    return nodo;
}

}  // namespace corvalent
