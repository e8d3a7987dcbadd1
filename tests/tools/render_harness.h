// Runs the built zive-render as a user's shell would, in a folder of the
// test's own, and reads back what it left there.
#pragma once

#include <sndfile.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.h"

namespace render_test {

namespace fs = std::filesystem;

class Folder {
public:
    fs::path operator/(const std::string& name) const { return folder_.path() / name; }
    const fs::path& path() const { return folder_.path(); }
    // The names in the folder, sorted.
    std::vector<std::string> names() const;

private:
    zive::test::TempFolder folder_;
};

struct Outcome {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

struct Launch {
    std::vector<std::string> args;
    std::string program = ZIVE_RENDER_PATH;
    fs::path cwd;                      // empty: the folder
    std::vector<std::string> env;      // NAME=value, added to the environment
    std::optional<std::string> input;  // fed to stdin through a pipe; else stdin reads nothing
    bool stdout_closed = false;        // stdout a pipe whose reader is gone
    bool stderr_terminal = false;      // stderr a pseudo-terminal
};

// A started run; wait() collects it.
class Running {
public:
    Running(const Folder& folder, const Launch& launch);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    pid_t pid() const { return pid_; }
    Outcome wait();

private:
    pid_t pid_ = -1;
    bool waited_ = false;
    std::string out_, err_;
    std::thread out_reader_, err_reader_, feeder_;
};

Outcome run(const Folder& folder, const Launch& launch);
// zive-render with these arguments, in the folder.
Outcome render(const Folder& folder, const std::vector<std::string>& args);

std::string slurp(const fs::path& path);

// Every entry under the folder with what it is: a file's mode and bytes,
// a link's target, a node's kind. Equal snapshots: nothing was touched.
std::map<std::string, std::string> snapshot(const fs::path& folder);

struct Sound {
    SF_INFO info{};
    std::vector<float> samples;  // interleaved
    std::string software;        // the file's software string
};

Sound read_sound(const fs::path& path);
// libsndfile's view of sound bytes held in memory.
Sound read_sound_bytes(const std::string& bytes);
// A sine of 0.4, 196 Hz on the left, 246 Hz on the right.
void write_sound(const fs::path& path, int format, int channels, int rate, double seconds);
void write_samples(const fs::path& path, int format, int channels, int rate, const std::vector<float>& interleaved);
std::vector<float> sine(int channels, int rate, double seconds);

float peak(const std::vector<float>& v);
float max_difference(const std::vector<float>& a, const std::vector<float>& b);

// A copy of the repository's scripts/render.sh in a tree of the folder's
// own, whose set-up and cmake do nothing and whose build holds the real
// zive-render: the script as a user runs it, without building anything.
// Returns the script's path; `env` gets the PATH that finds the stand-in
// cmake.
fs::path stand_in_render_script(const Folder& folder, std::vector<std::string>& env);

}  // namespace render_test
