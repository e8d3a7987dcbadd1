#include "editor_picture.h"

#include <algorithm>
#include <cmath>

#include "cairo_canvas.h"
#include "persist/settings_files.h"

namespace zive::render {

// The host side of the picture's editor: nobody touches the picture, but
// a gesture would still reach the parameters as it would in a host.
class EditorPicture::Gui final : public fw::GuiContext {
public:
    explicit Gui(std::shared_ptr<shell::PedalParams> params) : params_(std::move(params)) {}
    void begin_gesture(uint32_t) override {}
    void set_parameter_normalized(uint32_t index, double normalized) override {
        const auto list = params_->list();
        if (index < list.size()) list[index]->set_normalized(normalized);
    }
    void end_gesture(uint32_t) override {}
    bool request_resize(uint32_t, uint32_t) override { return false; }
    bool request_restart() override { return false; }

private:
    std::shared_ptr<shell::PedalParams> params_;
};

namespace {

constexpr std::uint64_t tick_ms = 15;
// Tick times start here rather than at zero, which the editor's timers
// read as "not set".
constexpr std::uint64_t clock_origin_ms = 1000;

std::uint64_t clock_at(double seconds) {
    return clock_origin_ms + static_cast<std::uint64_t>(std::llround(std::max(0.0, seconds) * 1000.0));
}

}  // namespace

std::unique_ptr<EditorPicture> EditorPicture::open(shell::PedalPlugin& plugin, EditorView view, float scale,
                                                   double start_seconds, std::string& error) {
    const std::shared_ptr<shell::PedalParams>& params = plugin.shared_params();
    params->update_ui_state([view](persist::UiPersistData& record) {
        record.scope_collapsed = false;
        record.frozen = false;
        if (view == EditorView::lumora) record.lumora_enabled = true;
        record.lumora_mode = view == EditorView::lumora;
    });

    std::unique_ptr<EditorPicture> picture(new EditorPicture());
    picture->gui_ = std::make_unique<Gui>(params);
    auto shared = std::make_shared<ui::EditorShared>();
    shared->host_scale = scale;
    const auto default_preset = static_cast<uint32_t>(persist::read_default_preset_in(params->settings_folder()));
    picture->context_ = std::make_unique<ui::EditorBridgeContext>(params, plugin.mode_switch(), plugin.analysis(),
                                                                  *picture->gui_, shared, default_preset);
    const fw::ViewSize size = ui::unscaled_size(*params);
    // The headless platform only checks that there is a parent.
    static int no_window = 0;
    picture->editor_ = editor::headless::HeadlessEditor::create(
        &no_window, size.width, size.height, scale, picture->context_.get(), &ui::bridge_callbacks(),
        [](int width, int height) { return editor::cairo::create_canvas(width, height); });
    if (!picture->editor_) {
        error = "the editor could not be drawn at scale " + std::to_string(scale);
        return nullptr;
    }
    picture->next_tick_ms_ = clock_at(start_seconds);
    return picture;
}

EditorPicture::~EditorPicture() {
    // The editor ends its gestures through the context, so it goes first.
    if (editor_) editor_->destroy(next_tick_ms_);
    editor_.reset();
}

void EditorPicture::advance_to(double seconds) {
    const std::uint64_t now = clock_at(seconds);
    for (; next_tick_ms_ <= now; next_tick_ms_ += tick_ms) editor_->tick(next_tick_ms_);
}

const editor::headless::Frame* EditorPicture::frame() {
    const editor::headless::Frame& shown = editor_->present();
    // A frame that failed once may have left part of the picture unpainted.
    if (editor_->frames_rendered() == 0 || editor_->frames_failed() > 0 || shown.pixels.empty()) return nullptr;
    return &shown;
}

}  // namespace zive::render
