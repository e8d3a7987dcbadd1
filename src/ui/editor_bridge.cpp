/*
 * Manages the life of the native editor window inside a host's parent window. Opening closes
 * whatever was there, builds a fresh callback context, creates the window and moves the lot into a
 * handle, which destroys the window before the context it calls into. The window is also listed in
 * the shared record, where a later scale change finds it under the lock. Run loop calls are
 * forwarded to the open window and do nothing without one.
 */
#include "ui/editor_bridge.h"

#include <cmath>
#include <limits>
#include <utility>

#include "persist/settings_files.h"
#include "framework/log.h"

namespace zive::ui {
namespace {

// Saturates instead of masking: 65536 becomes 65535, where keeping the low 16 bits would give 0.
uint32_t cut_to_16_bits(uint32_t value) noexcept { return value > 0xFFFFu ? 0xFFFFu : value; }

}  // namespace

bool editor_bridge_opens_in(fw::WindowKind kind) noexcept {
    const NativeEditorEntries* native_editor = linked_native_editor();
    return native_editor != nullptr && native_editor->kind == kind;
}

NativeEditorHandle::NativeEditorHandle(const NativeEditorEntries& entries,
                                       std::shared_ptr<EditorShared> shared,
                                       std::unique_ptr<EditorBridgeContext> context,
                                       NativeEditor* native) noexcept
    : entries_(&entries), shared_(std::move(shared)), context_(std::move(context)), native_(native) {}

// Emptying the source's window pointer makes it a placeholder, so its destructor does not destroy
// the window a second time.
NativeEditorHandle::NativeEditorHandle(NativeEditorHandle&& other) noexcept
    : entries_(other.entries_),
      shared_(std::move(other.shared_)),
      context_(std::move(other.context_)),
      native_(std::exchange(other.native_, nullptr)) {}

NativeEditorHandle& NativeEditorHandle::operator=(NativeEditorHandle&& other) noexcept {
    if (this != &other) {
        // The old window has to go while entries_ still holds the table it was created through.
        release();
        entries_ = other.entries_;
        shared_ = std::move(other.shared_);
        context_ = std::move(other.context_);
        native_ = std::exchange(other.native_, nullptr);
    }
    return *this;
}

NativeEditorHandle::~NativeEditorHandle() { release(); }

void NativeEditorHandle::release() noexcept {
    if (native_ != nullptr) {
        // The lock ends with this block, before destroy runs, so a callback made during
        // destruction can take the same mutex without deadlocking.
        if (shared_) {
            std::lock_guard lock(shared_->mutex);
            // A newer window of the same editor keeps its scale changes.
            if (shared_->native == native_) shared_->native = nullptr;
        }
        // Still sends the last actions (ends of gestures, a save) into the
        // context, which therefore lives until this returns.
        entries_->destroy(std::exchange(native_, nullptr));
    }
    shared_.reset();
    context_.reset();
}

// The shared record is made once per bridge, so the host's scale survives closing and reopening
// the window.
EditorBridge::EditorBridge(std::shared_ptr<shell::PedalParams> params,
                           std::shared_ptr<shell::ModeSwitch> modes,
                           std::shared_ptr<AnalysisShared> analysis, fw::GuiContext& gui)
    : params_(std::move(params)),
      modes_(std::move(modes)),
      analysis_(std::move(analysis)),
      gui_(gui),
      shared_(std::make_shared<EditorShared>()) {}

EditorBridge::~EditorBridge() { close(); }

bool EditorBridge::open(const fw::ParentWindow& parent) {
    close();
    const NativeEditorEntries* native_editor = linked_native_editor();
    // Only the field that the kind selects is read; a null Win32 handle or an X11 id of 0 counts
    // as no parent.
    const bool has_parent = parent.kind == fw::WindowKind::win32 ? parent.win32 != nullptr : parent.x11 != 0;
    if (native_editor == nullptr || parent.kind != native_editor->kind || !has_parent) {
        handle_.emplace();
        return false;
    }
    const auto default_preset =
        static_cast<uint32_t>(persist::read_default_preset_in(params_->settings_folder()));
    // The window keeps a raw pointer to this context as its user data. Living on the heap, the
    // context keeps its address when ownership moves into the handle below.
    auto context = std::make_unique<EditorBridgeContext>(params_, modes_, analysis_, gui_, shared_,
                                                         default_preset);
    const fw::ViewSize size = unscaled_size();
    float scale = 1.0f;
    {
        // Copied out so that create runs without the lock held.
        std::lock_guard lock(shared_->mutex);
        scale = shared_->host_scale;
    }
    // Size and scale travel separately: 800 x 560 at a host scale of 1.5 is passed as 800, 560 and
    // 1.5, not as 1200 x 840.
    NativeEditor* native = native_editor->create(parent, size.width, size.height, scale,
                                                 context.get(), &bridge_callbacks());
    if (native == nullptr) {
        fw::log_message(fw::LogLevel::info, log_target, create_failed_message);
        context.reset();
        handle_.emplace();
        return false;
    }
    {
        std::lock_guard lock(shared_->mutex);
        shared_->native = native;
    }
    handle_.emplace(*native_editor, shared_, std::move(context), native);
    return true;
}

// Also drops a placeholder, so afterwards neither window_open() nor has_placeholder() is true.
void EditorBridge::close() { handle_.reset(); }

fw::ViewSize EditorBridge::unscaled_size() const { return ui::unscaled_size(*params_); }

fw::ViewSize EditorBridge::size() const { return physical_size(unscaled_size(), host_scale()); }

float EditorBridge::host_scale() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->host_scale;
}

bool EditorBridge::set_scale_factor(double factor) {
    // Checked again as the 32-bit value kept, which may overflow or vanish.
    const auto scale = static_cast<float>(factor);
    // A factor of 1e-50 is positive as a double but 0 as a float, so only the second pair of tests
    // rejects it.
    if (!std::isfinite(factor) || !(factor > 0.0) || !std::isfinite(scale) || !(scale > 0.0f))
        return false;
    const fw::ViewSize size = unscaled_size();  // the view record's lock, released here
    std::lock_guard lock(shared_->mutex);
    // Kept even with no window open; the next open() passes it to create.
    shared_->host_scale = scale;
    // Only an open window is listed, and only one opened through the linked editor.
    if (shared_->native != nullptr)
        linked_native_editor()->notify_scale(shared_->native, cut_to_16_bits(size.width),
                                             cut_to_16_bits(size.height), scale);
    return true;
}

// The answer does not depend on an open window, so the host may hold the hooks before open() and
// after close().
fw::RunLoopHooks* EditorBridge::run_loop_hooks() {
    const NativeEditorEntries* native_editor = linked_native_editor();
    return native_editor != nullptr && native_editor->on_timer != nullptr ? this : nullptr;
}

int EditorBridge::fd() const {
    return window_open() ? linked_native_editor()->fd(handle_->native()) : -1;
}

uint32_t EditorBridge::timer_period_ms() const {
    const NativeEditorEntries* native_editor = linked_native_editor();
    return native_editor != nullptr ? native_editor->timer_period_ms : 0;
}

void EditorBridge::on_fd_ready() {
    if (window_open()) linked_native_editor()->on_fd_ready(handle_->native());
}

void EditorBridge::on_timer() {
    if (window_open()) linked_native_editor()->on_timer(handle_->native());
}

std::unique_ptr<fw::PluginView> create_editor_bridge(std::shared_ptr<shell::PedalParams> params,
                                                     std::shared_ptr<shell::ModeSwitch> modes,
                                                     std::shared_ptr<AnalysisShared> analysis,
                                                     fw::GuiContext& gui) {
    return std::make_unique<EditorBridge>(std::move(params), std::move(modes), std::move(analysis), gui);
}

}  // namespace zive::ui
