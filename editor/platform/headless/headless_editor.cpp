/*
 * Runs an EditorModel against a canvas in memory and copies what it paints into frame_, which
 * outlives that canvas. create checks the input and makes the canvas before the model reads its
 * first snapshot. After that, tick advances the model and, when a frame is due, goes through
 * redraw_now and present to render. rendered_width_ and rendered_height_ hold the size of the last
 * good frame and are zero after a failed one, which makes present try again.
 */
#include "headless_editor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zive::editor::headless {

HeadlessEditor::HeadlessEditor(const EditorCallbacks& callbacks, void* user_data, float host_scale,
                               CanvasFactory factory)
    : model_(callbacks, user_data, host_scale), factory_(std::move(factory)) {}

std::unique_ptr<HeadlessEditor> HeadlessEditor::create(void* parent, std::uint32_t width, std::uint32_t height,
                                                       float host_scale, void* user_data,
                                                       const EditorCallbacks* callbacks, CanvasFactory factory) {
    // !(host_scale > 0) also turns NaN away, and isfinite catches infinity, so neither reaches the
    // rounding below.
    if (parent == nullptr || callbacks == nullptr || width == 0 || height == 0 || !factory ||
        !(host_scale > 0.0f) || !std::isfinite(host_scale)) {
        return nullptr;
    }
    const long client_w = std::lround(static_cast<float>(width) * host_scale);
    const long client_h = std::lround(static_cast<float>(height) * host_scale);
    // A width of 400 at scale 1.5 gives 600 and passes; a width of 1 at 0.4 rounds to 0 and is
    // refused.
    if (client_w < 1 || client_h < 1 || client_w > 0x7FFF || client_h > 0x7FFF) return nullptr;
    std::unique_ptr<HeadlessEditor> editor(new HeadlessEditor(*callbacks, user_data, host_scale, factory));
    // The drawing resources come first, as a window's factories would.
    editor->canvas_ = editor->factory_(static_cast<int>(client_w), static_cast<int>(client_h));
    if (editor->canvas_ == nullptr) {
        editor->destroyed_ = true; // no window ever existed: nothing to end
        return nullptr;
    }
    ++editor->canvases_made_;
    editor->model_.read_first_snapshot();
    editor->model_.set_client_size(static_cast<int>(client_w), static_cast<int>(client_h));
    // The raw address stays good after the return: moving the unique_ptr does not move the object.
    editor->model_.attach(editor.get());
    // The canvas keeps the last frame; a frame that only moves a knob redraws that knob.
    editor->model_.set_retained_target(true);
    return editor;
}

// Uses the time of the last tick, or 0 if none ran. After an explicit destroy this does nothing.
HeadlessEditor::~HeadlessEditor() { destroy(last_tick_); }

// destroyed_ is set first, so a redraw asked for during shutdown just returns the old frame. The
// model is detached only after shutdown, and lets go of its device resources while the canvas
// still exists.
void HeadlessEditor::destroy(std::uint64_t now_ms) {
    if (destroyed_) return;
    destroyed_ = true;
    model_.shutdown(now_ms);
    model_.attach(nullptr);
    model_.release_device_resources();
    canvas_.reset();
}

void HeadlessEditor::tick(std::uint64_t now_ms) {
    if (destroyed_) return;
    last_tick_ = now_ms;
    model_.tick(now_ms);
    if (model_.needs_render()) redraw_now();
}

void HeadlessEditor::redraw_now() {
    invalidated_ = true;
    present();
}

const Frame& HeadlessEditor::present() {
    invalidated_ = false;
    const int w = model_.client_width();
    const int h = model_.client_height();
    if (destroyed_ || w <= 0 || h <= 0) return frame_;
    // After a failure the rendered size is 0 x 0, which never equals a positive w and h, so a
    // clean model is painted again too.
    if (!model_.needs_render() && rendered_width_ == w && rendered_height_ == h) return frame_;
    if (!render(w, h)) fill_failed(w, h);
    return frame_;
}

bool HeadlessEditor::render(int width, int height) {
    rendered_width_ = 0;
    rendered_height_ = 0;
    // A size mismatch alone can lead here while needs_render() is false.
    model_.mark_dirty();
    if (canvas_ == nullptr || canvas_->pixel_width() != width || canvas_->pixel_height() != height) {
        canvas_ = factory_(width, height);
        if (canvas_ == nullptr) return false;
        ++canvases_made_;
    }
    if (!model_.paint(*canvas_, width, height)) {
        ++frames_failed_;
        canvas_.reset(); // the render target goes with the failed frame
        return false;
    }
    ++frames_rendered_;
    // Copy what the paint changed, as a window copies its paint rectangle.
    Rect area = model_.painted_area();
    // The resized frame starts as zeros, so the whole area is copied, not just the painted part.
    if (frame_.width != width || frame_.height != height) {
        frame_.width = width;
        frame_.height = height;
        frame_.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0u);
        area = {0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)};
    }
    // The lower bound of x1 is x0, so an inverted area copies nothing: left 40 and right 30 give
    // 40 and 40, not a negative length.
    const int x0 = std::clamp(static_cast<int>(area.left), 0, width);
    const int x1 = std::clamp(static_cast<int>(area.right), x0, width);
    const int y0 = std::clamp(static_cast<int>(area.top), 0, height);
    const int y1 = std::clamp(static_cast<int>(area.bottom), y0, height);
    const std::uint32_t* source = canvas_->pixels();
    for (int y = y0; y < y1; ++y) {
        // The two row steps differ: with width 100, stride 128, x0 5 and y 2, pixel 261 of the
        // canvas goes to pixel 205 of the frame.
        std::memcpy(frame_.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x0,
                    source + static_cast<std::ptrdiff_t>(y) * canvas_->stride() + x0,
                    static_cast<std::size_t>(x1 - x0) * sizeof(std::uint32_t));
    }
    rendered_width_ = width;
    rendered_height_ = height;
    return true;
}

void HeadlessEditor::fill_failed(int width, int height) {
    frame_.width = width;
    frame_.height = height;
    frame_.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), failed_frame_pixel);
}

// There is no window to resize; present takes the size from the model.
bool HeadlessEditor::set_client_size(int, int) { return !destroyed_; }

}  // namespace zive::editor::headless
