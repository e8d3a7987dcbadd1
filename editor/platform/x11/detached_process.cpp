/*
 * Starts programs that outlive the call and later collects their exit status. spawn_detached()
 * turns the argument strings into a null-terminated vector, describes the child's stdin, signals
 * and session, and adds the new pid to a process-wide list. reap_children() polls that list
 * without blocking, so it has to be called repeatedly for ended children to leave it.
 */
#include "detached_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <mutex>

extern char** environ;

namespace zive::editor::x11 {

namespace {

// Children of every editor in the process; the host's own children are
// never waited for.
std::mutex children_lock;
std::vector<pid_t> children;

}  // namespace

bool spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return false;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // These pointers borrow the strings of argv, which outlive the spawn call.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&files) != 0) return false;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&files);
        return false;
    }
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_setsigmask(&attr, &none);
    // Ignored signals stay ignored across an exec, so each disposition is reset explicitly.
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    pid_t pid = 0;
    const int result = posix_spawnp(&pid, args[0], &files, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    if (result != 0) return false;
    std::lock_guard<std::mutex> guard(children_lock);
    children.push_back(pid);
    return true;
}

int reap_children() {
    std::lock_guard<std::mutex> guard(children_lock);
    // waitpid() gives 0 for a running child, which stays listed. With one running, one ended and
    // one already collected elsewhere (-1), the result is 1.
    children.erase(std::remove_if(children.begin(), children.end(),
                                  [](pid_t pid) {
                                      int status = 0;
                                      const pid_t r = waitpid(pid, &status, WNOHANG);
                                      return r == pid || r < 0; // ended, or not ours to wait for
                                  }),
                   children.end());
    return static_cast<int>(children.size());
}

}  // namespace zive::editor::x11
