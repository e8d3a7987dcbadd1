#include "framework/user_log.h"

#include "framework/log.h"
#include "persist/settings_files.h"

namespace zive::fw {

void log_to_user_settings() noexcept {
    try {
        log_to_folder(persist::settings_folder());
    } catch (...) {
        // No memory for the folder's name: the log goes to stderr only.
        log_to_folder(std::nullopt);
    }
}

}  // namespace zive::fw
