/*
 * Claims an interface name for the TypeScript generator. The first claim records the name's
 * identity and an empty declaration slot. A later claim by a different identity is noted as a
 * conflict.
 */
#include "contract/ts_types.hpp"

namespace velmo::contract {

bool TsTypes::claim(const std::string& name, const void* identity) {
    auto [at, fresh] = identities_.emplace(name, identity);
    if (fresh) {
        declarations_.emplace(name, std::string());
        return true;
    }
    // A repeat claim by the same identity is neither fresh nor a conflict, so a record met twice
    // is declared once.
    if (at->second != identity) conflicts_.push_back(name);
    return false;
}

}  // namespace velmo::contract
