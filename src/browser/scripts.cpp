// The embedded scripts by name, in the order scripts/CMakeLists.txt lists them.
#include "browser/browser.hpp"

namespace velmo::browser {

std::string_view embedded_browser_script_bytes(int index);

std::string_view embedded_browser_script(std::string_view name) {
    if (name == DRIVER_SCRIPT) return embedded_browser_script_bytes(0);
    if (name == HOST_SCRIPT) return embedded_browser_script_bytes(1);
    if (name == MCP_SCRIPT) return embedded_browser_script_bytes(2);
    return {};
}

}  // namespace velmo::browser
