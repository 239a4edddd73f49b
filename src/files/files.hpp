// Project files: the project folder guard and file kinds, the one-level listing and the preview,
// saving, renaming and deleting entries, the git context of the project folder, and handing
// files and folders to the desktop. The area is seen from outside through its face,
// files/commands.hpp (the commands); this header gathers its inside, the topic headers below,
// for the area's own sources and its tests.
//
// Every operation is blocking, runs on a pool thread, takes no lock and holds no state; any of
// them may run at the same time as the others. Nothing outside the canonical project folder is
// read, written, moved, deleted, opened or revealed: the guard runs first for its texts, then
// each operation opens its target below a descriptor of the canonical project folder
// (platform::open_beneath), so a link swapped in after the check cannot lead outside. Failures
// are the Portuguese texts of files/names.hpp.
#pragma once

#include "files/commands.hpp"     // the face
#include "files/entries.hpp"      // listing, preview, saving, renaming, deleting
#include "files/git_context.hpp"  // the git context of the project folder
#include "files/guard.hpp"        // the project folder guard and file kinds
#include "files/names.hpp"        // limits and failure texts
#include "files/opening.hpp"      // handing files and folders to the desktop
