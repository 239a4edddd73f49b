// Writes the scripts' module of the back end's constants (scripts/generated/limits.gen.mjs) when
// its content changes. Built from the records and constants alone, so the build runs it before
// the modules are embedded or staged.
//
//   velmo_script_limits_gen <out.mjs>
#include <exception>
#include <iostream>
#include <string>

#include "script_constants.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: velmo_script_limits_gen <limits.gen.mjs>\n";
        return 2;
    }
    std::string limits;
    try {
        limits = velmo::contract_gen::generate_limits();
    } catch (const std::exception& e) {
        std::cerr << "velmo_script_limits_gen: " << e.what() << "\n";
        return 1;
    }
    return velmo::contract_gen::write_generated({{argv[1], limits}}, false);
}
