// The generated modules' shared text: the scripts' module of the back end's constants
// (`limits.gen.mjs`) and the declarations the page's command module repeats from it. The scripts'
// module is written by its own small generator, built from the records and constants alone, so that
// the build writes it before anything embeds or stages it (the command module's generator links
// the whole back end, the embedded scripts included).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmo::contract_gen {

// The members of a declaration body, split at the top-level "; ", each trimmed.
std::vector<std::string> members(std::string_view body);

// The Builder round's constants (notice prefixes, goal limits, roles) and the goal's lists as one
// module's declarations; `ts` gives the page's TypeScript forms, else the scripts' frozen forms.
std::string builder_constants(bool ts);
std::string goal_constants(bool ts);

// The whole text of the scripts' constants module.
std::string generate_limits();

// A generated file and the text it must hold.
struct GeneratedFile {
    std::string path;
    std::string text;
};

// Writes each file whose content differs (only those, so an unchanged file keeps its time and
// nothing downstream rebuilds); with `check`, writes nothing and reports each that differs on
// standard error. Returns the process status: 0, or 1 when a file differs (check) or a write
// failed.
int write_generated(const std::vector<GeneratedFile>& files, bool check);

}  // namespace velmo::contract_gen
