// MCP configuration: the agent's MCP server files of the user scope (<agent config>/mcp.json and
// .mcp.json) and the project scope (<project>/.ruvo/mcp.json and .mcp.json, <project>/mcp.json
// and .mcp.json). The area is seen from outside through its face, mcp/commands.hpp (the
// commands and the lock); this header gathers its inside, the topic headers below, for the
// area's own sources and its tests.
//
// Every operation is blocking and runs on a pool thread while its command holds MCP_TASK_LOCK
// (the command table's rows take it). Only <agent config>/mcp.json and <project>/.ruvo/mcp.json
// are ever written, each under its lock folder, through a temporary sibling moved over it.
// Failures are the Portuguese texts of mcp/names.hpp.
#pragma once

#include "mcp/commands.hpp"   // the face
#include "mcp/documents.hpp"  // the files, a configuration document, the lock folder, the name rule
#include "mcp/importing.hpp"  // the import from other tools
#include "mcp/names.hpp"      // names, limits and failure texts
#include "mcp/servers.hpp"    // listing, saving, enabling and removing
