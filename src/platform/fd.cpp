/*
 * Closes the held descriptor when it is replaced by a different one.
 */
#include "platform/fd.hpp"

#include <unistd.h>

namespace velmo::platform {

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

}  // namespace velmo::platform
