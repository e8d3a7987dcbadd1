// The editor without a window: the caller feeds events and ticks and takes
// the frames as images. Tests, screenshots and benchmarks run on it; any
// backend that draws into CPU memory (a RasterCanvas) can paint it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "editor_model.h"
#include "native_editor.h"

namespace zive::editor::headless {

// Makes the canvas a frame of width x height pixels is painted into; null
// on failure.
using CanvasFactory = std::function<std::unique_ptr<RasterCanvas>(int width, int height)>;

// Premultiplied B8G8R8A8 pixels, `width` per row.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }
};

// The colour a failed frame shows, as a pixel: RGB(23, 23, 25), opaque.
inline constexpr std::uint32_t failed_frame_pixel = 0xFF171719u;

class HeadlessEditor final : public PlatformServices {
public:
    // [main-thread] As native_editor_create: width and height are the
    // design size times the UI scale, the client area is that times
    // host_scale. Null on bad input (null parent or callbacks, a size or
    // scale that is not positive) or when the factory fails, with nothing
    // left behind. `parent` is only checked, as a window's parent would be.
    static std::unique_ptr<HeadlessEditor> create(void* parent, std::uint32_t width, std::uint32_t height,
                                                  float host_scale, void* user_data,
                                                  const EditorCallbacks* callbacks, CanvasFactory factory);
    // Ends every open gesture (the window's destruction).
    ~HeadlessEditor() override;
    HeadlessEditor(const HeadlessEditor&) = delete;
    HeadlessEditor& operator=(const HeadlessEditor&) = delete;

    EditorModel& model() { return model_; }
    const EditorModel& model() const { return model_; }

    // The timer's tick at `now_ms`; paints at once when the tick left the
    // model dirty, as the window does.
    void tick(std::uint64_t now_ms);
    // A paint message: renders when needed, else keeps the last frame.
    const Frame& present();
    const Frame& frame() const { return frame_; }

    // The window's end: what destruction does before the object goes.
    void destroy(std::uint64_t now_ms);

    void set_visible(bool visible) { visible_ = visible; }
    bool mouse_captured() const { return captured_; }
    bool tracking_leave() const { return tracking_leave_; }
    int frames_rendered() const { return frames_rendered_; }
    int frames_failed() const { return frames_failed_; }
    int canvases_made() const { return canvases_made_; }

    // PlatformServices
    void capture_mouse() override { captured_ = true; }
    void release_mouse() override { captured_ = false; }
    void track_mouse_leave() override { tracking_leave_ = true; }
    void invalidate() override { invalidated_ = true; }
    void redraw_now() override;
    bool set_client_size(int width, int height) override;
    bool window_visible() const override { return visible_; }
    void open_url(std::string_view url) override { opened_urls_.emplace_back(url); }
    const std::vector<std::string>& opened_urls() const { return opened_urls_; }

private:
    HeadlessEditor(const EditorCallbacks& callbacks, void* user_data, float host_scale, CanvasFactory factory);
    bool render(int width, int height);
    void fill_failed(int width, int height);

    EditorModel model_;
    CanvasFactory factory_;
    std::unique_ptr<RasterCanvas> canvas_;
    Frame frame_;
    int rendered_width_ = 0;
    int rendered_height_ = 0;
    bool visible_ = true;
    bool captured_ = false;
    bool tracking_leave_ = false;
    bool invalidated_ = false;
    bool destroyed_ = false;
    std::uint64_t last_tick_ = 0;
    int frames_rendered_ = 0;
    int frames_failed_ = 0;
    int canvases_made_ = 0;
    std::vector<std::string> opened_urls_;
};

}  // namespace zive::editor::headless
