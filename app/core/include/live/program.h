// What both systems' zive-live do before their audio and window start: the
// command line, --help and --version, the log, and a stop on an exception.
#pragma once

#include "live/options.h"

namespace zive::live {

inline constexpr int exit_usage = 2;    // the command line is wrong; nothing ran
inline constexpr int exit_failure = 1;  // nothing could run (no server, no window, ...)

// [main-thread] Parses the arguments and runs `run` with them; returns the
// program's exit status.
int live_main(int argc, char** argv, int (*run)(const LiveOptions& options));

}  // namespace zive::live
