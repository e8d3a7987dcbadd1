// The CLAP host as the adapter calls it: its handle and the extensions it
// offers, every call checked, so a host that lacks one is simply not asked.
#pragma once

#include <cstdint>

#include "clap/ext/gui.h"
#include "clap/ext/latency.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/ext/thread-check.h"
#include "clap/ext/timer-support.h"
#include "clap/host.h"

#include "formats/clap_extensions.h"
#include "framework/context.h"

namespace zive::formats::clap {

class ClapHost final : public fw::RestartRequester {
public:
    explicit ClapHost(const clap_host_t* host) noexcept : host_(host) {}

    // [main-thread] Once, from the plug-in's init.
    void query_extensions() noexcept;

    // [thread-safe] The host's thread check, where it has one. Only a call
    // that the host itself places on its audio thread counts as misplaced,
    // so hosts with a loose notion of their main thread still work.
    bool on_audio_thread() const noexcept;
    bool main_thread_call_allowed() const noexcept { return !on_audio_thread(); }

    // [thread-safe] False when the host offers no restart.
    bool request_restart() noexcept override;
    // [thread-safe] Asks for a params flush, unless told to stop asking.
    void request_flush() const noexcept;
    // [main-thread] Closing the editor may end an open gesture; a flush
    // requested while the instance goes would reach one the host forgets.
    void stop_flush_requests() noexcept { params_ = nullptr; }
    // [main-thread] Only during activation.
    void latency_changed() const noexcept;
    // [main-thread] The host's controls read the values again.
    void rescan_values() const noexcept;
    // [main-thread] False when the host refuses or cannot be asked.
    bool request_resize(uint32_t width, uint32_t height) const noexcept;
    // [main-thread] The host's preset browser hears which preset of the
    // plug-in's own is loaded now, or why a load failed.
    void preset_loaded(const char* load_key) const noexcept;
    void preset_load_failed(uint32_t location_kind, const char* location, const char* load_key,
                            const char* message) const noexcept;

    // The host's run loop for an editor without a thread of its own: a
    // periodic timer and a descriptor watched for reading. [main-thread]
    bool has_run_loop() const noexcept;
    // [main-thread] False when the host refuses.
    bool register_timer(uint32_t period_ms, clap_id& id) const noexcept;
    void unregister_timer(clap_id id) const noexcept;
    bool register_fd_for_reading(int fd) const noexcept;
    void unregister_fd(int fd) const noexcept;

private:
    template <class T>
    const T* extension(const char* id) const noexcept
    {
        if (!host_ || !host_->get_extension)
            return nullptr;
        return static_cast<const T*>(host_->get_extension(host_, id));
    }

    const clap_host_t* host_;
    const clap_host_params_t* params_ = nullptr;
    const clap_host_latency_t* latency_ = nullptr;
    const clap_host_thread_check_t* thread_check_ = nullptr;
    const clap_host_gui_t* gui_ = nullptr;
    const clap_host_timer_support_t* timer_support_ = nullptr;
    const clap_host_posix_fd_support_t* fd_support_ = nullptr;
    const clap_host_preset_load_t* preset_load_ = nullptr;
    [[maybe_unused]] const clap_host_state_t* state_ = nullptr;  // asked for with the others; unused so far
};

}  // namespace zive::formats::clap
