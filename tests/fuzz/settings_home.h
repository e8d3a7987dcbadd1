// Fuzz targets that create the plug-in point its settings folder at an
// empty one of their own, removed at exit: the user's settings are never
// read or written, and every run starts from the same defaults.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace zive::fuzz {

inline void use_own_settings_home()
{
    static std::string folder;
    if (!folder.empty())
        return;
    std::string pattern = (std::filesystem::temp_directory_path() / "zive-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        std::abort();
    folder = pattern;
    setenv("HOME", folder.c_str(), 1);
    unsetenv("APPDATA");
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    });
}

}  // namespace zive::fuzz
