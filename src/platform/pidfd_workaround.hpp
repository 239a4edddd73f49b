// glibc 2.36 (Debian 12) ships <sys/pidfd.h> without __BEGIN_DECLS, so from C++ its functions
// get C++ linkage and fail to link. Remove this file and include <sys/pidfd.h> directly once
// the oldest supported glibc is 2.37 or later, where the header is fixed.
#pragma once

#include <signal.h>
#include <sys/types.h>

extern "C" {
#include <sys/pidfd.h>
}
