// Starting a program for the user (the browser through xdg-open) from inside
// a host: no shell, nothing inherited that the host set up for itself (its
// signal mask and dispositions, its terminal's session), and no zombie left
// once the program has ended.
#pragma once

#include <string>
#include <vector>

namespace zive::editor::x11 {

// [main-thread] Runs argv[0], looked up in PATH, with these arguments, in a
// session of its own, stdin from /dev/null. False when it could not be
// started. The child is reaped by reap_children().
bool spawn_detached(const std::vector<std::string>& argv);

// [main-thread] Collects the exit status of every started child that has
// ended; never waits. Returns how many are still running.
int reap_children();

}  // namespace zive::editor::x11
