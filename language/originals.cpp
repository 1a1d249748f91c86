#include "language/originals.h"

#include <memory>
#include <string>
#include <unordered_map>

namespace corvalent {

namespace {
// Created on first use, kept for the whole run.
std::unique_ptr<std::unordered_map<std::string, std::string>> Originali;
}  // namespace

std::string TestoOriginale(std::string_view chiave, std::string_view corrente) {
    if (!Originali) Originali = std::make_unique<std::unordered_map<std::string, std::string>>();
    auto [it, nuovo] = Originali->try_emplace(std::string(chiave), corrente);
    return it->second;
}

}  // namespace corvalent
