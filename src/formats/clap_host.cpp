/*
 * Reaches the host through extension tables that query_extensions fetches; until it has run, every
 * table pointer is null and the calls relying on one do nothing or answer false. Each call tests
 * the table and the function pointer it needs, so a table with gaps is tolerated as well.
 * request_restart goes through the host handle itself and therefore does not depend on the query.
 */
#include "clap_host.h"

namespace zive::formats::clap {

void ClapHost::query_extensions() noexcept
{
    params_ = extension<clap_host_params_t>(CLAP_EXT_PARAMS);
    latency_ = extension<clap_host_latency_t>(CLAP_EXT_LATENCY);
    thread_check_ = extension<clap_host_thread_check_t>(CLAP_EXT_THREAD_CHECK);
    gui_ = extension<clap_host_gui_t>(CLAP_EXT_GUI);
    state_ = extension<clap_host_state_t>(CLAP_EXT_STATE);
    timer_support_ = extension<clap_host_timer_support_t>(CLAP_EXT_TIMER_SUPPORT);
    fd_support_ = extension<clap_host_posix_fd_support_t>(CLAP_EXT_POSIX_FD_SUPPORT);
    preset_load_ = extension<clap_host_preset_load_t>(CLAP_EXT_PRESET_LOAD);
    // The current id wins; the compat id is asked for only when the first lookup gave null.
    if (!preset_load_)
        preset_load_ = extension<clap_host_preset_load_t>(CLAP_EXT_PRESET_LOAD_COMPAT);
}

bool ClapHost::on_audio_thread() const noexcept
{
    // Without a thread check this is false, so main_thread_call_allowed then permits every call.
    return thread_check_ && thread_check_->is_audio_thread && thread_check_->is_audio_thread(host_);
}

bool ClapHost::request_restart() noexcept
{
    if (!host_ || !host_->request_restart)
        return false;
    host_->request_restart(host_);
    return true;
}

void ClapHost::request_flush() const noexcept
{
    if (params_ && params_->request_flush)
        params_->request_flush(host_);
}

void ClapHost::latency_changed() const noexcept
{
    if (latency_ && latency_->changed)
        latency_->changed(host_);
}

void ClapHost::rescan_values() const noexcept
{
    if (params_ && params_->rescan)
        params_->rescan(host_, CLAP_PARAM_RESCAN_VALUES);
}

bool ClapHost::request_resize(uint32_t width, uint32_t height) const noexcept
{
    return gui_ && gui_->request_resize && gui_->request_resize(host_, width, height);
}

void ClapHost::preset_loaded(const char* load_key) const noexcept
{
    // A preset inside the plug-in has no path, so the location is null and load_key alone names
    // it.
    if (preset_load_ && preset_load_->loaded)
        preset_load_->loaded(host_, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, load_key);
}

void ClapHost::preset_load_failed(uint32_t location_kind, const char* location, const char* load_key,
                                  const char* message) const noexcept
{
    // The 0 fills the system error code; the message carries the reason.
    if (preset_load_ && preset_load_->on_error)
        preset_load_->on_error(host_, location_kind, location, load_key, 0, message);
}

bool ClapHost::has_run_loop() const noexcept
{
    // All or nothing: with timers but no descriptor support, register_timer refuses too.
    return timer_support_ && timer_support_->register_timer && timer_support_->unregister_timer && fd_support_ &&
           fd_support_->register_fd && fd_support_->unregister_fd;
}

bool ClapHost::register_timer(uint32_t period_ms, clap_id& id) const noexcept
{
    // Set first, so a host that returns true without filling in an id counts as refusing.
    id = CLAP_INVALID_ID;
    return has_run_loop() && timer_support_->register_timer(host_, period_ms, &id) && id != CLAP_INVALID_ID;
}

void ClapHost::unregister_timer(clap_id id) const noexcept
{
    if (has_run_loop() && id != CLAP_INVALID_ID)
        timer_support_->unregister_timer(host_, id);
}

bool ClapHost::register_fd_for_reading(int fd) const noexcept
{
    return has_run_loop() && fd >= 0 && fd_support_->register_fd(host_, fd, CLAP_POSIX_FD_READ);
}

void ClapHost::unregister_fd(int fd) const noexcept
{
    if (has_run_loop() && fd >= 0)
        fd_support_->unregister_fd(host_, fd);
}

}  // namespace zive::formats::clap
