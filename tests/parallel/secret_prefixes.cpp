// Prints the native redaction's key prefixes, one a line, in order, for the script test that
// holds the host's masking to the same list.
#include <cstdio>

#include "parallel/parallel.hpp"

int main() {
    for (std::string_view prefix : velmo::parallel::SECRET_KEY_PREFIXES) {
        std::printf("%.*s\n", static_cast<int>(prefix.size()), prefix.data());
    }
    return 0;
}
