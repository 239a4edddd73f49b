// Random identifiers for projects, sessions, messages and temporary names.
#pragma once

#include <string>

namespace velmo::platform {

// A version-4 UUID from the kernel's random source (getrandom), in the 36-character
// lower-case hyphenated form. getrandom cannot fail on supported kernels; if it does, a
// std::system_error is thrown (the work's abnormal end), never a weak identifier. Any thread.
std::string uuid_v4();

}  // namespace velmo::platform
