// Where the product's log goes: stderr and "zive.log" beside the user's
// settings files, where a user looking for a failure finds it.
#pragma once

namespace zive::fw {

// [main-thread] Installs the product's sink (framework/log.h) with the
// settings folder as the log file's folder; stderr only when no folder can
// be named.
void log_to_user_settings() noexcept;

}  // namespace zive::fw
