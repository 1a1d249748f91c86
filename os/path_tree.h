// A set of paths kept as a tree of their components, for questions asked of
// many paths at once (is this path in the set, which folders of the set lie
// above it): each is answered in one walk of the path's components, one hash
// lookup per component, however many paths the set holds.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvalent {

class TAlberoPercorsi {
public:
    using TNodo = std::size_t;
    // The node of the empty path, where every walk begins.
    static constexpr TNodo Radice = 0;
    // What the lookups give for a path the tree lacks.
    static constexpr TNodo Assente = std::numeric_limits<TNodo>::max();

    // Adds the path and gives its node; every folder above it is a node as
    // well. The components are the texts between the "/"; empty ones count
    // for nothing ("/a//b/" is "a/b"), "." and ".." are names like any other.
    TNodo Aggiungi(std::string_view percorso);
    // The node of the component right below the node; Assente when none.
    TNodo Figlio(TNodo nodo, std::string_view componente) const;
    // The node of the path (its components as for Aggiungi); Assente when
    // the tree lacks it.
    TNodo Nodo(std::string_view percorso) const;
    // How many nodes there are, the root's included: every node is below.
    std::size_t Conta() const { return FConta; }

private:
    // A child's key: its parent's node, then the component.
    static std::string Chiave(TNodo nodo, std::string_view componente);
    std::unordered_map<std::string, TNodo> FFigli;
    std::size_t FConta = 1;
};

// Calls fai with each non-empty component of the path, in order, and with
// the position in the path right after it; stops, giving false, when fai
// gives false; true after the last.
template <typename F>
bool PerComponente(std::string_view percorso, F&& fai) {
    std::size_t inizio = 0;
    while (inizio <= percorso.size()) {
        std::size_t fine = percorso.find('/', inizio);
        if (fine == std::string_view::npos) fine = percorso.size();
        if (fine > inizio && !fai(percorso.substr(inizio, fine - inizio), fine)) return false;
        inizio = fine + 1;
    }
    return true;
}

}  // namespace corvalent
