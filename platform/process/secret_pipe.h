#pragma once

#include "platform/unique_fd.h"

#include <string_view>

namespace platform {

// A pipe that already holds `bytes` with its write end closed: the read end,
// passed to a child, hands it a secret that no command line or environment
// shows. Close-on-exec. Empty when the pipe could not be made or the bytes do
// not fit in one atomic write (PIPE_BUF).
UniqueFd secret_pipe(std::string_view bytes);

} // namespace platform
