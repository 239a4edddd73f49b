#pragma once
// The agent's system as the area state of a command row: the application's environment with the
// default probe limits.

#include "lib/typed_command.hpp"
#include "ruvo/discovery.hpp"

namespace velmo::ruvo {

inline contract::Result<RuvoSystem> environment_system(CommandCall& call) {
    return RuvoSystem{call.app().environment()};
}

}  // namespace velmo::ruvo
