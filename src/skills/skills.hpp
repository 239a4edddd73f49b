// Skills: instruction folders the agent reads, in the user scope (below the agent's
// configuration folder) and the project scope (<project>/.ruvo/skills). The area is seen from
// outside through its face, skills/commands.hpp (the commands, the lock and the folder-name
// rule); this header gathers its inside, the topic headers below, for the area's own sources
// and its tests.
//
// Every operation is blocking and runs on a pool thread while its command holds
// SKILLS_TASK_LOCK (the commands' run_locked takes it); none holds other locks. Failures are the
// Portuguese texts of skills/names.hpp; "{}" stands for the system's error text. Nothing here
// follows a link inside a skills folder, and readers accept regular files only, read within a
// bound.
#pragma once

#include "skills/builtin_packs.hpp"  // the built-in packs
#include "skills/commands.hpp"       // the face
#include "skills/digests.hpp"        // pack manifest, provenance, tree walk, installed status
#include "skills/folders.hpp"        // scopes and folders, SKILL.md, the listing, enabling
#include "skills/importing.hpp"      // the import preview, import, update and rollback
#include "skills/names.hpp"          // names, limits and failure texts
