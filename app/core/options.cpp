/*
 * Turns the argument list into LiveOptions in one pass, stopping at the first problem and
 * returning it as a message. Flags of the pedal are set aside with their values and go to
 * zive-render's parser after the loop; the rest are handled by small lambdas that share the loop's
 * index and the current name. Checks that involve two flags wait until the loop is over, so the
 * order of the flags does not matter to them.
 */
#include "live/options.h"

#include <array>

namespace zive::live {

namespace {

// The pedal flags zive-render reads; which of them take a value.
struct PedalFlag {
    std::string_view name;
    // Must agree with zive-render's parser: it decides whether the argument after the flag is set
    // aside too or read as a flag of its own.
    bool takes_value;
};
constexpr std::array<PedalFlag, 7> pedal_flags{{{"--preset", true},
                                                {"--distortion", true},
                                                {"--filter", true},
                                                {"--volume", true},
                                                {"--mix", true},
                                                {"--input-gain", true},
                                                {"--bypass", false}}};

// Matches the whole name, so the caller cuts off any "=value" first; null means the flag is not
// the pedal's.
const PedalFlag* pedal_flag(std::string_view name) {
    for (const PedalFlag& flag : pedal_flags)
        if (flag.name == name) return &flag;
    return nullptr;
}

}  // namespace

// The inverse of input_mode_named: a new mode needs a case in both, since here everything but
// stereo reads "mono".
const char* input_mode_name(InputMode mode) noexcept { return mode == InputMode::stereo ? "stereo" : "mono"; }

// Exact and case-sensitive: "Stereo" gives nothing, and the caller decides what that means.
std::optional<InputMode> input_mode_named(std::string_view name) noexcept {
    if (name == "mono") return InputMode::mono;
    if (name == "stereo") return InputMode::stereo;
    return std::nullopt;
}

std::string live_usage_text() {
    return "usage: zive-live [--headless] [--unmute] [--inputs mono|stereo] [--engine zero-latency|worker]\n"
           "                 [--preset NAME] [--distortion X] [--filter X] [--volume X] [--mix X]\n"
           "                 [--input-gain DB] [--bypass] [--verbose]\n"
           "  JACK (Linux):  [--no-connect | --connect-in PATTERN --connect-out PATTERN]\n"
           "                 [--server NAME] [--name CLIENT]\n"
           "  WASAPI (Windows): [--list-devices] [--input-device NAME] [--output-device NAME] [--exclusive | --shared]\n"
           "Plays the pedal live: the audio input through the plug-in to the audio output, with the\n"
           "editor in its own window. The input starts muted; unmute it in the window (or Ctrl+M).\n"
           "  --headless        no window (Ctrl+C or SIGTERM saves and quits)\n"
           "  --unmute          start with the input live\n"
           "  --inputs mono     one capture port feeds both inputs (default); stereo takes two\n"
           "  --engine zero-latency|worker   the engine to start with (default: as last time,\n"
           "                    zero-latency the first time); the worker's latency is reported\n"
           "  --preset NAME, --distortion X, ...   as zive-render takes them; override the saved values\n"
           "  --no-connect      connect nothing: leave the ports to the patchbay\n"
           "  --connect-in PATTERN    capture ports to take, a regular expression over the names\n"
           "                    jack_lsp prints (default: the first physical capture port)\n"
           "  --connect-out PATTERN   playback ports to feed (default: the first two physical ones)\n"
           "  --server NAME     the JACK server to use; --name CLIENT this client's name (zive-live)\n"
           "  --list-devices    print the audio endpoints and quit\n"
           "  --input-device NAME, --output-device NAME   endpoints by (part of) their names\n"
           "  --exclusive       exclusive mode instead of the shared mix (kept for the next start)\n"
           "  --shared          the shared mix again\n"
           "The last values, preset, editor state and audio settings are kept in the settings folder.\n";
}

// The views in args must stay valid during the call only as far as this parser goes: the text it
// stores itself is copied into strings. A text option given twice keeps its last value.
std::variant<LiveOptions, std::string> parse_live_options(const std::vector<std::string_view>& args) {
    LiveOptions options;
    std::vector<std::string_view> pedal_args;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // The size test refuses an empty argument and a lone "-". No positional arguments exist,
        // so after "--" whatever follows is refused as well.
        if (options_ended || arg.size() < 2 || arg[0] != '-') return "unexpected argument \"" + std::string(arg) + "\"";
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        std::optional<std::string_view> inline_value;
        std::string_view name = arg;
        // Only the first "=" splits: "--name=a=b" gives the name "--name" and the value "a=b".
        // Short flags are not split, so "-h=1" stays whole and ends as an unknown option.
        if (const auto eq = arg.find('='); eq != std::string_view::npos && arg.starts_with("--")) {
            inline_value = arg.substr(eq + 1);
            name = arg.substr(0, eq);
        }
        if (const PedalFlag* flag = pedal_flag(name)) {
            // zive-render's parser reads them, and names their problems.
            pedal_args.push_back(arg);
            // The value is taken even when it starts with a dash: "--input-gain -6" sets aside
            // both "--input-gain" and "-6". An inline value, even an empty one as in "--mix=", is
            // already part of arg. Refusing a missing value here also keeps the "-" appended after
            // the loop from standing where a value belongs.
            if (flag->takes_value && !inline_value) {
                if (i + 1 >= args.size()) return std::string(name) + " needs a value";
                pedal_args.push_back(args[++i]);
            }
            continue;
        }
        // Yields the inline value or consumes the next argument. It moves the loop's own i, so it
        // must run at most once per flag; a second call would swallow the following argument.
        auto take_value = [&]() -> std::variant<std::string_view, std::string> {
            if (inline_value) return *inline_value;
            if (i + 1 >= args.size()) return std::string(name) + " needs a value";
            return args[++i];
        };
        // These lambdas return nothing on success and the message on failure, which the end of the
        // loop body returns.
        auto switch_flag = [&](bool& field) -> std::optional<std::string> {
            if (inline_value) return std::string(name) + " takes no value";
            field = true;
            return std::nullopt;
        };
        // With may_be_empty the caller judges the text itself: "--engine=" is then reported as an
        // unknown engine, with the valid names, instead of as an empty value.
        auto text_flag = [&](std::optional<std::string>& field, bool may_be_empty) -> std::optional<std::string> {
            auto value = take_value();
            if (auto* error = std::get_if<std::string>(&value)) return *error;
            const std::string_view text = std::get<std::string_view>(value);
            if (text.empty() && !may_be_empty) return std::string(name) + " needs a non-empty value";
            field = std::string(text);
            return std::nullopt;
        };

        std::optional<std::string> error;
        if (name == "--help" || name == "-h") {
            error = switch_flag(options.help);
        } else if (name == "--version") {
            error = switch_flag(options.version);
        } else if (name == "--headless") {
            error = switch_flag(options.headless);
        } else if (name == "--unmute") {
            error = switch_flag(options.unmute);
        } else if (name == "--verbose") {
            error = switch_flag(options.verbose);
        } else if (name == "--no-connect") {
            error = switch_flag(options.no_connect);
        } else if (name == "--list-devices") {
            error = switch_flag(options.list_devices);
        } else if (name == "--exclusive") {
            error = switch_flag(options.exclusive);
        } else if (name == "--shared") {
            error = switch_flag(options.shared);
        } else if (name == "--connect-in") {
            error = text_flag(options.connect_in, false);
        } else if (name == "--connect-out") {
            error = text_flag(options.connect_out, false);
        } else if (name == "--server") {
            error = text_flag(options.server, false);
        } else if (name == "--input-device") {
            error = text_flag(options.input_device, false);
        } else if (name == "--output-device") {
            error = text_flag(options.output_device, false);
        } else if (name == "--name") {
            // text_flag fills an optional, while client_name is a plain string with a default; the
            // local bridges the two.
            std::optional<std::string> client;
            error = text_flag(client, false);
            if (client) options.client_name = *client;
        } else if (name == "--inputs") {
            std::optional<std::string> text;
            error = text_flag(text, true);
            if (!error) {
                // Stays empty when the flag is absent, which means the saved mode applies; an
                // unknown name must therefore be an error here, or it would pass for "as saved".
                options.inputs = input_mode_named(*text);
                if (!options.inputs) error = "unknown input mode \"" + *text + "\"; modes are mono, stereo";
            }
        } else if (name == "--engine") {
            std::optional<std::string> text;
            error = text_flag(text, true);
            if (!error) {
                if (*text == "zero-latency") {
                    options.engine = EngineChoice::zero_latency;
                } else if (*text == "worker") {
                    options.engine = EngineChoice::worker;
                } else {
                    error = "unknown engine \"" + *text + "\"; engines are zero-latency, worker";
                }
            }
        } else {
            error = "unknown option " + std::string(name);
        }
        if (error) return *error;
    }
    // Help and version skip the checks below and leave the pedal's options at their defaults.
    // Errors found in the loop still come first: "--help --bogus" reports the unknown option.
    if (options.help || options.version) return options;
    if (options.exclusive && options.shared) return std::string("--exclusive and --shared are two modes: choose one");
    // When both patterns are given, the message names only connect-in.
    if (options.no_connect && (options.connect_in || options.connect_out))
        return std::string("--no-connect leaves every port alone: it cannot go with --") +
               (options.connect_in ? "connect-in" : "connect-out");

    // The renderer's parser wants an output file; this one is never written.
    pedal_args.push_back("-");
    // Runs once over all the pedal's flags in the order given. Its errors come last, so
    // "--exclusive --shared" is reported before a bad value for "--mix".
    auto pedal = render::parse_render_options(pedal_args);
    if (auto* error = std::get_if<std::string>(&pedal)) return *error;
    options.pedal = std::get<render::RenderOptions>(pedal);
    return options;
}

}  // namespace zive::live
