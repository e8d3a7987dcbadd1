// clap.gui and the editor's context: the plug-in's view in the window the
// host hands over, and the editor's gestures and requests on their way to
// the host. A window without a thread of its own (X11) runs on the host's
// timer and descriptor watch, registered from here.
#include <cstring>

#include "adapter_common.h"
#include "clap_instance.h"

namespace zive::formats::clap {
namespace {

// Derived from platform_window_kind, so the API name told to the host cannot drift from the kind
// of window the view is asked for.
constexpr const char* platform_window_api =
    platform_window_kind == fw::WindowKind::win32 ? CLAP_WINDOW_API_WIN32 : CLAP_WINDOW_API_X11;

// Also serves as the precondition check of gui_create and gui_get_preferred_api: true implies that
// the instance and its plug-in object exist, the window is embedded, and the plug-in has a view
// for it.
bool gui_is_api_supported(const clap_plugin_t* plugin, const char* api, bool is_floating) noexcept
{
    ClapInstance* self = ClapInstance::from(plugin);
    if (!self || !self->plugin_ || !api || is_floating || std::strcmp(api, platform_window_api) != 0)
        return false;
    try {
        return self->plugin_->has_view(platform_window_kind);
    } catch (...) {
        log_caught(log_target, "gui_is_api_supported");
        return false;
    }
}

bool gui_get_preferred_api(const clap_plugin_t* plugin, const char** api, bool* is_floating) noexcept
{
    if (!api || !is_floating || !gui_is_api_supported(plugin, platform_window_api, false))
        return false;
    *api = platform_window_api;
    *is_floating = false;
    return true;
}

// [main-thread]
bool gui_create(const clap_plugin_t* plugin, const char* api, bool is_floating) noexcept
{
    ClapInstance* self = ClapInstance::from(plugin);
    // One editor at a time: a second create fails and leaves the open one untouched. The support
    // check also rules out a null plug-in object, which the code below dereferences.
    if (!self || self->editor_ || !gui_is_api_supported(plugin, api, is_floating) ||
        !self->host_.main_thread_call_allowed())
        return false;
    try {
        // May come back empty without an exception; the final return then reports failure to the
        // host.
        self->editor_ = self->plugin_->create_view(self->gui_context_);
        // A window the host cannot tick would sit frozen: better none.
        if (self->editor_ && self->editor_->run_loop_hooks() && !self->host_.has_run_loop()) {
            fw::log_message(fw::LogLevel::info, log_target,
                            "The host offers no timer and descriptor support: no editor");
            self->editor_.reset();
        }
    } catch (...) {
        log_caught(log_target, "gui_create");
        // The exception may have come from the hooks query after the view was stored, so the
        // half-accepted view is dropped here.
        self->editor_.reset();
    }
    // The view exists now but has no window; that follows in gui_set_parent.
    return self->editor_ != nullptr;
}

// [main-thread]
void stop_run_loop(ClapInstance& self) noexcept
{
    // Clearing both fields afterwards makes a repeated stop skip the descriptor, and makes on_fd
    // and on_timer ignore calls that arrive late.
    if (self.editor_fd_ >= 0)
        self.host_.unregister_fd(self.editor_fd_);
    self.host_.unregister_timer(self.editor_timer_);
    self.editor_fd_ = -1;
    self.editor_timer_ = CLAP_INVALID_ID;
}

// [main-thread] After the window opened: its descriptor and its timer.
bool start_run_loop(ClapInstance& self, fw::RunLoopHooks& hooks) noexcept
{
    // Drops an earlier registration first, since the fields hold just one descriptor and one timer
    // and overwriting them would lose the old ones.
    stop_run_loop(self);
    const int fd = hooks.fd();
    if (fd < 0 || !self.host_.register_fd_for_reading(fd))
        return false;
    // Stored before the timer is requested, so that stop_run_loop can take the descriptor back if
    // the host refuses the timer.
    self.editor_fd_ = fd;
    if (!self.host_.register_timer(hooks.timer_period_ms(), self.editor_timer_)) {
        stop_run_loop(self);
        return false;
    }
    return true;
}

// [main-thread]
void gui_destroy(const clap_plugin_t* plugin) noexcept
{
    ClapInstance* self = ClapInstance::from(plugin);
    if (self)
        close_editor(*self);
}

// [main-thread]
bool gui_set_scale(const clap_plugin_t* plugin, double scale) noexcept
{
    ClapInstance* self = ClapInstance::from(plugin);
    if (!self || !self->editor_)
        return false;
    try {
        return self->editor_->set_scale_factor(scale);
    } catch (...) {
        log_caught(log_target, "gui_set_scale");
        return false;
    }
}

// [main-thread]
bool gui_get_size(const clap_plugin_t* plugin, uint32_t* width, uint32_t* height) noexcept
{
    ClapInstance* self = ClapInstance::from(plugin);
    if (!self || !self->editor_ || !width || !height)
        return false;
    try {
        // Read into a local first: if the editor throws, the host's width and height stay
        // unwritten.
        const fw::ViewSize size = self->editor_->size();
        *width = size.width;
        *height = size.height;
        return true;
    } catch (...) {
        log_caught(log_target, "gui_get_size");
        return false;
    }
}

// [main-thread]
bool gui_can_resize(const clap_plugin_t* plugin) noexcept
{
    ClapInstance* self = ClapInstance::from(plugin);
    try {
        return self && self->editor_ && self->editor_->can_resize();
    } catch (...) {
        log_caught(log_target, "gui_can_resize");
        return false;
    }
}

bool gui_get_resize_hints(const clap_plugin_t* plugin, clap_gui_resize_hints_t* hints) noexcept
{
    // Hints are given just for an editor that can resize; otherwise the structure is left as the
    // host passed it.
    if (!hints || !gui_can_resize(plugin))
        return false;
    hints->can_resize_horizontally = true;
    hints->can_resize_vertically = true;
    // With no aspect ratio to keep, the two ratio fields carry no meaning and are zeroed.
    hints->preserve_aspect_ratio = false;
    hints->aspect_ratio_width = 0;
    hints->aspect_ratio_height = 0;
    return true;
}

// The editor decides its own size (from its scale); the host gets that
// size back whatever it proposes.
bool gui_adjust_size(const clap_plugin_t* plugin, uint32_t* width, uint32_t* height) noexcept
{
    return gui_get_size(plugin, width, height);
}

bool gui_set_size(const clap_plugin_t* plugin, uint32_t width, uint32_t height) noexcept
{
    // Nothing is resized here; the call succeeds only for the size the editor already has. With an
    // editor of 800 by 600, a request for 800 by 600 is true and one for 801 by 600 is false.
    uint32_t w = 0;
    uint32_t h = 0;
    return gui_get_size(plugin, &w, &h) && w == width && h == height;
}

// [main-thread]
bool gui_set_parent(const clap_plugin_t* plugin, const clap_window_t* window) noexcept
{
    ClapInstance* self = ClapInstance::from(plugin);
    if (!self || !self->editor_ || !window || !window->api || std::strcmp(window->api, platform_window_api) != 0 ||
        !self->host_.main_thread_call_allowed())
        return false;
    fw::ParentWindow parent;
    parent.kind = platform_window_kind;
    if (parent.kind == fw::WindowKind::win32)
        parent.win32 = window->win32;
    else
        parent.x11 = window->x11;
    // Just one of the two handles was filled in above, so both being empty means that the host
    // named no window.
    if (!parent.win32 && !parent.x11)
        return false;
    try {
        // The host may set a parent again. Registrations made for the previous window must go
        // before open, or the host could keep watching a descriptor that no longer belongs to it.
        stop_run_loop(*self);
        if (!self->editor_->open(parent))
            return false;
        fw::RunLoopHooks* hooks = self->editor_->run_loop_hooks();
        // No hooks means that the window does not need the host's run loop, and nothing is
        // registered. When registration fails, start_run_loop has already undone its part, so
        // closing the window is what remains; the editor object stays until gui_destroy.
        if (hooks && !start_run_loop(*self, *hooks)) {
            fw::log_message(fw::LogLevel::info, log_target, "The host refused the editor's timer or descriptor");
            self->editor_->close();
            return false;
        }
        return true;
    } catch (...) {
        log_caught(log_target, "gui_set_parent");
        // The exception may have struck after registration, so the timer and descriptor are
        // withdrawn before failure is reported.
        stop_run_loop(*self);
        return false;
    }
}

bool gui_set_transient(const clap_plugin_t*, const clap_window_t*) noexcept { return false; }
void gui_suggest_title(const clap_plugin_t*, const char*) noexcept {}
bool gui_show(const clap_plugin_t* plugin) noexcept
{
    return ClapInstance::from(plugin) && ClapInstance::from(plugin)->editor_;
}
bool gui_hide(const clap_plugin_t* plugin) noexcept
{
    return ClapInstance::from(plugin) && ClapInstance::from(plugin)->editor_;
}

// Filled by position: the order must follow clap_plugin_gui_t, and two entries of the same
// signature could be swapped without a compile error.
constexpr clap_plugin_gui_t gui_table = {
    gui_is_api_supported, gui_get_preferred_api, gui_create,        gui_destroy,    gui_set_scale,
    gui_get_size,         gui_can_resize,        gui_get_resize_hints, gui_adjust_size, gui_set_size,
    gui_set_parent,       gui_set_transient,     gui_suggest_title, gui_show,       gui_hide,
};

// [main-thread] The host's run loop calls into the open window; a call for
// a timer or descriptor that is not the window's does nothing.
void on_timer(const clap_plugin_t* plugin, clap_id timer_id) noexcept
{
    ClapInstance* self = ClapInstance::from(plugin);
    // The explicit test for CLAP_INVALID_ID matters because editor_timer_ holds that same value
    // while no timer runs, so comparing the two alone would let such a call through.
    if (!self || !self->editor_ || timer_id == CLAP_INVALID_ID || timer_id != self->editor_timer_)
        return;
    try {
        if (fw::RunLoopHooks* hooks = self->editor_->run_loop_hooks())
            hooks->on_timer();
    } catch (...) {
        log_caught(log_target, "on_timer");
    }
}

void on_fd(const clap_plugin_t* plugin, int fd, clap_posix_fd_flags_t) noexcept
{
    ClapInstance* self = ClapInstance::from(plugin);
    // As with the timer, -1 stands for no descriptor, so a negative fd is refused before the
    // comparison.
    if (!self || !self->editor_ || fd < 0 || fd != self->editor_fd_)
        return;
    try {
        if (fw::RunLoopHooks* hooks = self->editor_->run_loop_hooks())
            hooks->on_fd_ready();
    } catch (...) {
        log_caught(log_target, "on_fd");
    }
}

constexpr clap_plugin_timer_support_t timer_table = {on_timer};
constexpr clap_plugin_posix_fd_support_t fd_table = {on_fd};

}  // namespace

// Can be called with no editor open. The registrations go first, while the window that owns the
// descriptor still exists; destroying the editor first would leave the host watching a descriptor
// that may be closed or reused.
void close_editor(ClapInstance& instance) noexcept
{
    stop_run_loop(instance);
    try {
        instance.editor_.reset();
    } catch (...) {
        log_caught(log_target, "gui_destroy");
    }
}

const void* gui_extension(ClapInstance& instance, const char* id) noexcept
{
    // Offered only where there is a view to show in this platform's windows.
    const void* table = nullptr;
    // The timer and descriptor tables are offered for X11 windows only, so under Windows those ids
    // end in null even when the plug-in has a view.
    if (std::strcmp(id, CLAP_EXT_GUI) == 0)
        table = &gui_table;
    else if (platform_window_kind == fw::WindowKind::x11 && std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0)
        table = &timer_table;
    else if (platform_window_kind == fw::WindowKind::x11 && std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0)
        table = &fd_table;
    if (!table || !instance.plugin_)
        return nullptr;
    // The view query may throw; the host is then told that the extension is absent.
    try {
        if (instance.plugin_->has_view(platform_window_kind))
            return table;
    } catch (...) {
        log_caught(log_target, "get_extension");
    }
    return nullptr;
}

// ---- the editor's context ----------------------------------------------------

void ClapGuiContext::gesture_began(uint32_t param_index)
{
    // Begin and end carry no value, so the third field is just a filler 0.0.
    owner_.queue_gesture({GestureEvent::Kind::begin, param_index, 0.0});
}

void ClapGuiContext::value_set(uint32_t param_index, const fw::Param& param)
{
    // The value is read now and travels in the event, so a later change of the parameter does not
    // alter what was queued.
    owner_.queue_gesture({GestureEvent::Kind::value, param_index, static_cast<double>(param.get())});
}

void ClapGuiContext::gesture_ended(uint32_t param_index)
{
    owner_.queue_gesture({GestureEvent::Kind::end, param_index, 0.0});
}

bool ClapGuiContext::request_resize(uint32_t width, uint32_t height)
{
    // Passes the host's answer back, so the editor must be ready for a refusal.
    return owner_.host_.request_resize(width, height);
}

bool ClapGuiContext::request_restart()
{
    return owner_.host_.request_restart();
}

}  // namespace zive::formats::clap
