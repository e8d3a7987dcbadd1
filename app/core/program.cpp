/*
 * Parses the command line, answers help and version itself, and otherwise sets up the log and
 * hands over to the system's run function, whose result becomes the exit status.
 */
#include "live/program.h"

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "live/log.h"
#include "product/descriptor.h"

namespace zive::live {

int live_main(int argc, char** argv, int (*run)(const LiveOptions& options)) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    auto parsed = parse_live_options(args);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        say(*error + " (see --help)");
        return exit_usage;
    }
    // Refers into parsed, which therefore has to live until run returns.
    const LiveOptions& options = std::get<LiveOptions>(parsed);
    if (options.help) {
        std::fputs(live_usage_text().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("zive-live %.*s\n", static_cast<int>(descriptor::version.size()), descriptor::version.data());
        return 0;
    }
    set_verbose(options.verbose);
    install_plugin_log();
    // Exceptions derived from std::exception become one line and exit_failure; other types pass
    // through.
    try {
        return run(options);
    } catch (const std::exception& e) {
        say(std::string("stopped: ") + e.what());
        return exit_failure;
    }
}

}  // namespace zive::live
