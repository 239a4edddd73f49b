// Prints the top-level JSON object the MCP import reads from another tool's file, or its
// refusal on standard error, so the TOML mapping can be compared with another TOML reader.
#include <iostream>

#include "mcp/mcp.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: mcp_external_json <file>\n";
        return 2;
    }
    auto value = velmo::mcp::read_external_mcp_file(argv[1]);
    if (!value) {
        std::cerr << value.error() << '\n';
        return 1;
    }
    std::cout << velmo::contract::to_compact(*value) << '\n';
    return 0;
}
