/*
 * Walks the arguments once, left to right, and turns them into a RenderOptions or into the message
 * for the first problem found. Each flag's value is checked as it is met; what depends on several
 * arguments, such as the number of files or --view without a picture, waits until the walk is
 * over. Flags that take a plain number in a range share one table, while the others have a branch
 * of their own. The usage text takes its preset names, block limit and scale limits from the same
 * sources as the checks, so those stay in step.
 */
#include "render_options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "shell/pedal_params.h"

namespace zive::render {

namespace {

// Quoted and comma-separated in table order; both the usage text and the unknown-preset message
// use it.
std::string preset_list() {
    std::string names;
    for (const auto& row : shell::preset_table) {
        if (!names.empty()) names += ", ";
        names += '"';
        names += row.name;
        names += '"';
    }
    return names;
}

// %g drops trailing zeros, so 4.0f prints as "4" and 0.5f as "0.5".
std::string format_limit(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

// The whole text must be one finite decimal number.
std::optional<double> parse_number(std::string_view text) {
    // An empty text has to be refused here: strtod would consume nothing, leave end at the
    // buffer's end, and the check below would accept it as 0.
    if (text.empty() || text.size() > 64) return std::nullopt;
    // strtod needs a terminating zero, which a string_view does not promise.
    const std::string buffer(text);
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a stale ERANGE would
    // refuse a good number.
    errno = 0;
    const double value = std::strtod(buffer.c_str(), &end);
    // The end test refuses trailing text such as "3dB"; ERANGE refuses "1e999"; isfinite refuses
    // "inf" and "nan", which strtod reads as valid.
    if (end != buffer.c_str() + buffer.size() || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
    // strtod also reads hexadecimal, so "0x10" would otherwise pass as 16.
    if (buffer.find_first_of("xX") != std::string::npos) return std::nullopt;
    return value;
}

// A flag whose value is one number within min..max, both ends included. The member pointer says
// which optional receives it, so a new flag of this kind needs only a table row here, besides its
// usage text.
struct ValueFlag {
    std::string_view name;
    float min;
    float max;
    std::optional<float> RenderOptions::*field;
};

// The knobs run 0..1; the input gain's limits come from the product's own parameter description
// rather than being repeated here.
constexpr ValueFlag value_flags[] = {
    {"--distortion", 0.0f, 1.0f, &RenderOptions::distortion},
    {"--filter", 0.0f, 1.0f, &RenderOptions::filter},
    {"--volume", 0.0f, 1.0f, &RenderOptions::volume},
    {"--mix", 0.0f, 1.0f, &RenderOptions::mix},
    {"--input-gain", product::param(product::input_gain_index).min, product::param(product::input_gain_index).max, &RenderOptions::input_gain_db},
};

}  // namespace

// The limits are formatted in from the constants the parser checks against; the ranges of the
// knobs and the input gain are plain text and have to be changed by hand along with value_flags.
std::string usage_text() {
    return "usage: zive-render [INPUT] OUTPUT [--preset NAME] [--distortion X] [--filter X] [--volume X]\n"
           "                   [--mix X] [--input-gain DB] [--bypass] [--block N] [--realtime] [--force]\n"
           "                   [--editor-png PICTURE.png [--view waveform|lumora] [--scale X]]\n"
           "Renders INPUT (or, without it, a built-in demo of plucked guitar chords) through the pedal\n"
           "into OUTPUT, in the container OUTPUT's extension names (.wav, .flac, .aiff, .ogg, .opus,\n"
           ".mp3, ...; another extension keeps the input's) and in the input's sample format where\n"
           "that container takes it. OUTPUT may be a device or FIFO, which is written into.\n"
           "An existing OUTPUT is replaced only if zive-render wrote it (or with --force); OUTPUT\n"
           "is never INPUT.\n"
           "  --preset NAME     start from a preset: " + preset_list() + "\n"
           "                    (the demo uses \"Classic Rat\" unless a preset is given)\n"
           "  --distortion X, --filter X, --volume X, --mix X   0..1, override the preset\n"
           "  --input-gain DB   -12..+24 dB\n"
           "  --bypass          dry path only\n"
           "  --block N         host block of N frames (1.." + std::to_string(max_block_frames) + ", default 512)\n"
           "  --realtime        run the worker engine at the audio clock, as a live host does, and\n"
           "                    compensate its latency; the default is offline rendering\n"
           "  --force           replace an existing OUTPUT that zive-render did not write, or that\n"
           "                    is read-only\n"
           "  --editor-png PICTURE.png   also draw the editor as it looks at the end of the render,\n"
           "                    its view filled from the analysis of the processed sound\n"
           "  --view waveform|lumora   the view the picture shows (default waveform)\n"
           "  --scale X         the display's scale, " + format_limit(min_picture_scale) + ".." +
           format_limit(max_picture_scale) + " (default 1): the picture is 800 x 560 times X\n";
}

// A repeated flag overrides its earlier value. An error stops the walk at once, so a bad option is
// reported even when --help is also given.
std::variant<RenderOptions, std::string> parse_render_options(const std::vector<std::string_view>& args) {
    RenderOptions options;
    std::vector<std::string_view> positional;
    bool view_given = false;
    bool scale_given = false;
    bool options_ended = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // A lone "-" and an empty argument count as file names, and so does everything after "--",
        // which lets a name begin with a dash.
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        // "--flag=value" and "--flag value" are the same.
        std::optional<std::string_view> inline_value;
        // Only the first '=' splits, so "--preset=a=b" asks for the preset "a=b". Short flags are
        // not split: "-h=1" ends up as an unknown option.
        if (const auto eq = arg.find('='); eq != std::string_view::npos && arg.starts_with("--")) {
            inline_value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        // Gives the text after '=' or else consumes the next argument by advancing the loop's i.
        // The next argument is taken whatever it looks like, which is what makes "--input-gain -6"
        // work. The inline value may be empty, so the callers check the text themselves.
        auto take_value = [&](std::string_view flag) -> std::variant<std::string_view, std::string> {
            if (inline_value) return *inline_value;
            if (i + 1 >= args.size()) return std::string(flag) + " needs a value";
            return args[++i];
        };
        // Refuses "--force=yes" rather than dropping the "yes" unseen.
        auto no_value = [&](std::string_view flag) -> std::optional<std::string> {
            if (inline_value) return std::string(flag) + " takes no value";
            return std::nullopt;
        };

        if (arg == "--help" || arg == "-h") {
            if (auto error = no_value(arg)) return *error;
            options.help = true;
        } else if (arg == "--bypass") {
            if (auto error = no_value(arg)) return *error;
            options.bypass = true;
        } else if (arg == "--realtime") {
            if (auto error = no_value(arg)) return *error;
            options.realtime = true;
        } else if (arg == "--force") {
            if (auto error = no_value(arg)) return *error;
            options.force = true;
        } else if (arg == "--preset") {
            auto value = take_value(arg);
            if (auto* error = std::get_if<std::string>(&value)) return *error;
            const std::string_view name = std::get<std::string_view>(value);
            // Cleared first so that an unknown name cannot leave an earlier --preset standing; an
            // empty optional after the search means no match. Names must match exactly, case
            // included.
            options.preset.reset();
            for (size_t row = 0; row < shell::preset_table.size(); ++row)
                if (shell::preset_table[row].name == name) options.preset = row;
            if (!options.preset)
                return "unknown preset \"" + std::string(name) + "\"; presets are " + preset_list();
        } else if (arg == "--block") {
            auto value = take_value(arg);
            if (auto* error = std::get_if<std::string>(&value)) return *error;
            const std::string_view text = std::get<std::string_view>(value);
            const auto number = parse_number(text);
            // Any notation for a whole number will do: "5e2" is 500 frames, while "512.5" is
            // refused.
            if (!number || *number != std::floor(*number))
                return "--block needs a whole number of frames, not \"" + std::string(text) + "\"";
            // Compared as double before the cast below, because converting a negative or too large
            // double to unsigned is undefined.
            if (*number < 1 || *number > max_block_frames)
                return "--block " + std::string(text) + " is out of range 1.." + std::to_string(max_block_frames);
            options.block = static_cast<unsigned>(*number);
        } else if (arg == "--editor-png") {
            auto value = take_value(arg);
            if (auto* error = std::get_if<std::string>(&value)) return *error;
            const std::string_view text = std::get<std::string_view>(value);
            if (text.empty()) return "--editor-png needs a file name";
            options.editor_png = std::string(text);
        } else if (arg == "--view") {
            auto value = take_value(arg);
            if (auto* error = std::get_if<std::string>(&value)) return *error;
            const std::string_view text = std::get<std::string_view>(value);
            if (text == "waveform") {
                options.view = EditorView::waveform;
            } else if (text == "lumora") {
                options.view = EditorView::lumora;
            } else {
                return "unknown view \"" + std::string(text) + "\"; views are waveform, lumora";
            }
            // Remembered separately because options.view holds waveform by default, which cannot
            // tell "not given" from "--view waveform".
            view_given = true;
        } else if (arg == "--scale") {
            auto value = take_value(arg);
            if (auto* error = std::get_if<std::string>(&value)) return *error;
            const std::string_view text = std::get<std::string_view>(value);
            const auto number = parse_number(text);
            if (!number) return "--scale needs a number, not \"" + std::string(text) + "\"";
            // Both limits are exact in binary, so comparing the double with them accepts 0.5 and 4
            // themselves.
            if (*number < min_picture_scale || *number > max_picture_scale)
                return "--scale " + std::string(text) + " is out of range " + format_limit(min_picture_scale) +
                       ".." + format_limit(max_picture_scale);
            options.scale = static_cast<float>(*number);
            scale_given = true;
        } else {
            // The flag is looked up before its value is taken, so a misspelt last argument is
            // called unknown instead of being told it needs a value.
            const ValueFlag* flag = nullptr;
            for (const ValueFlag& candidate : value_flags)
                if (candidate.name == arg) flag = &candidate;
            if (!flag) return "unknown option " + std::string(arg);
            auto value = take_value(arg);
            if (auto* error = std::get_if<std::string>(&value)) return *error;
            const std::string_view text = std::get<std::string_view>(value);
            const auto number = parse_number(text);
            if (!number) return std::string(arg) + " needs a number, not \"" + std::string(text) + "\"";
            if (*number < flag->min || *number > flag->max)
                return std::string(arg) + " " + std::string(text) + " is out of range " + format_limit(flag->min) +
                       ".." + format_limit(flag->max);
            // Writes through the row's member pointer: for "--mix 0.5" this is options.mix = 0.5f.
            // A flag that is not given leaves its optional empty, which lets the preset's value
            // stand.
            options.*(flag->field) = static_cast<float>(*number);
        }
    }
    // Help needs no files, so it returns before the checks on them.
    if (options.help) return options;
    if (positional.empty()) return "missing OUTPUT file";
    if (positional.size() > 2) return "too many files: give at most INPUT and OUTPUT";
    // With two names the first is INPUT. With one, it is OUTPUT and input stays empty, which
    // selects the demo.
    if (positional.size() == 2) options.input = std::string(positional[0]);
    options.output = std::string(positional.back());
    if (options.output.empty()) return "OUTPUT is an empty name";
    // Checked after the walk so that --view may come before --editor-png. When both flags lack a
    // picture, the message names --view.
    if ((view_given || scale_given) && !options.editor_png)
        return std::string(view_given ? "--view" : "--scale") + " needs --editor-png";
    return options;
}

}  // namespace zive::render
