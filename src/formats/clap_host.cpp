#include "clap_host.h"

namespace zive::formats::clap {

void ClapHost::query_extensions() noexcept
{
    params_ = extension<clap_host_params_t>(CLAP_EXT_PARAMS);
    latency_ = extension<clap_host_latency_t>(CLAP_EXT_LATENCY);
    thread_check_ = extension<clap_host_thread_check_t>(CLAP_EXT_THREAD_CHECK);
    gui_ = extension<clap_host_gui_t>(CLAP_EXT_GUI);
    state_ = extension<clap_host_state_t>(CLAP_EXT_STATE);
}

bool ClapHost::on_audio_thread() const noexcept
{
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

}  // namespace zive::formats::clap
