// Command line of zive-render.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zive::render {

enum class EditorView { waveform, lumora };

struct RenderOptions {
    std::optional<std::string> input;  // nothing: the built-in demo
    std::string output;
    std::optional<std::size_t> preset;  // preset table row
    std::optional<float> distortion;
    std::optional<float> filter;
    std::optional<float> volume;
    std::optional<float> mix;
    std::optional<float> input_gain_db;
    bool bypass = false;
    unsigned block = 512;
    bool realtime = false;
    // Replace an existing OUTPUT that zive-render did not write, or that is read-only.
    bool force = false;
    bool help = false;
    // A picture of the editor as it stands at the end of the render.
    std::optional<std::string> editor_png;
    EditorView view = EditorView::waveform;
    float scale = 1.0f;  // the display's scale: the picture is 800 x 560 times this
};

inline constexpr unsigned max_block_frames = 65536;
inline constexpr float min_picture_scale = 0.5f;
inline constexpr float max_picture_scale = 4.0f;

// Either the options or a one-line message naming the problem.
std::variant<RenderOptions, std::string> parse_render_options(const std::vector<std::string_view>& args);

std::string usage_text();

}  // namespace zive::render
