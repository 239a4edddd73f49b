// The auto router: its OpenRouter key kept sealed for the current user, the classification of a
// prompt into a complexity tier (OpenRouter's routing-decision service "Vav", or a model run
// through the agent), and the model rankings with their prices.
//
// The area is seen from outside through its face, auto_router/commands.hpp (the commands, the
// locks, the settings state); this header gathers its inside, the topic headers below, for the
// area's own sources and its tests.
#pragma once

#include "auto_router/classification.hpp"  // the classifier and the rankings
#include "auto_router/commands.hpp"        // the face
#include "auto_router/keys.hpp"            // the key file, sealed for the user
#include "auto_router/settings.hpp"        // the origin, the time limits, a call's context
