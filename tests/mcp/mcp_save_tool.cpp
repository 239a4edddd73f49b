// Saves `count` servers named <prefix>-<i> into <project>/.ruvo/mcp.json, one save each, as a
// process of its own: two of these running at once show that the lock folder loses no update.
// Usage: mcp_save_tool <project> <prefix> <count>. Exit 0 when every save succeeded.
#include <cstdio>
#include <string>

#include "mcp/mcp.hpp"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    velmo::ruvo::RuvoSystem system{
        velmo::platform::Environment(velmo::platform::Environment::Map{})};
    const int count = std::stoi(argv[3]);
    for (int i = 0; i < count; ++i) {
        velmo::contract::SaveMcpServerRequest request;
        request.scope = "project";
        request.projectPath = argv[1];
        request.name = std::string(argv[2]) + "-" + std::to_string(i);
        request.transport = "stdio";
        request.command = "node";
        auto saved = velmo::mcp::store_mcp_server(system, request);
        if (!saved) {
            std::fprintf(stderr, "%s\n", saved.error().c_str());
            return 1;
        }
    }
    return 0;
}
