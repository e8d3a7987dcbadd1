#include "dsp/async_dsp.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace zive::dsp {

// Raising is a single non-blocking system call (futex wake, or setting an
// event), and only when the token was down; it never takes a lock.
#if defined(_WIN32)

WakeSignal::WakeSignal() : event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    if (event_ == nullptr)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "CreateEventW");
}

WakeSignal::~WakeSignal() { CloseHandle(static_cast<HANDLE>(event_)); }

void WakeSignal::wait() noexcept {
    // An event left set by an earlier raise only makes one round spurious.
    while (token_.exchange(0, std::memory_order_acquire) == 0)
        WaitForSingleObject(static_cast<HANDLE>(event_), INFINITE);
}

void WakeSignal::wait_for(std::int64_t timeout_ns) noexcept {
    if (token_.exchange(0, std::memory_order_acquire) != 0 || timeout_ns <= 0) return;
    const auto ms = static_cast<DWORD>(std::min<std::int64_t>((timeout_ns + 999'999) / 1'000'000, 60'000));
    WaitForSingleObject(static_cast<HANDLE>(event_), ms);
    token_.exchange(0, std::memory_order_acquire);
}

void WakeSignal::raise() noexcept {
    if (token_.exchange(1, std::memory_order_release) == 0) SetEvent(static_cast<HANDLE>(event_));
}

#else

WakeSignal::WakeSignal() = default;
WakeSignal::~WakeSignal() = default;

#if defined(__linux__)
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

namespace {
std::uint32_t* futex_word(std::atomic<std::uint32_t>& token) noexcept {
    return reinterpret_cast<std::uint32_t*>(&token);
}
}  // namespace

void WakeSignal::wait() noexcept {
    // Sleeps only while the token is still 0, so a raise between the
    // exchange and the wait is not lost.
    while (token_.exchange(0, std::memory_order_acquire) == 0)
        syscall(SYS_futex, futex_word(token_), FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
}

void WakeSignal::wait_for(std::int64_t timeout_ns) noexcept {
    if (token_.exchange(0, std::memory_order_acquire) != 0 || timeout_ns <= 0) return;
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(timeout_ns / 1'000'000'000);
    timeout.tv_nsec = static_cast<long>(timeout_ns % 1'000'000'000);
    syscall(SYS_futex, futex_word(token_), FUTEX_WAIT_PRIVATE, 0, &timeout, nullptr, 0);
    token_.exchange(0, std::memory_order_acquire);
}

void WakeSignal::raise() noexcept {
    // Only the raise that lifts the token needs to wake the sleeper.
    if (token_.exchange(1, std::memory_order_release) == 0)
        syscall(SYS_futex, futex_word(token_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
#else
void WakeSignal::wait() noexcept {
    while (token_.exchange(0, std::memory_order_acquire) == 0)
        token_.wait(0, std::memory_order_relaxed);
}

void WakeSignal::wait_for(std::int64_t) noexcept {
    // No timed wait here: the caller's loop polls.
    token_.exchange(0, std::memory_order_acquire);
    std::this_thread::yield();
}

void WakeSignal::raise() noexcept {
    if (token_.exchange(1, std::memory_order_release) == 0) token_.notify_one();
}
#endif

#endif

namespace {

void name_this_thread() noexcept {
#if defined(_WIN32)
    // Absent before Windows 10 1607 and in older Wine: look it up rather
    // than import it, so the module still loads there.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
        if (FARPROC proc = GetProcAddress(kernel, "SetThreadDescription")) {
            auto set_description =
                reinterpret_cast<SetDescription>(reinterpret_cast<void (*)()>(proc));
            set_description(GetCurrentThread(), L"VORLIX DSP");
        }
    }
#elif defined(__linux__)
    pthread_setname_np(pthread_self(), worker_thread_name);
#endif
}

// Zero-capacity hand-over: the worker reports that its cores are ready and
// waits until creation has taken the message. Used only at start-up.
class StartupChannel {
public:
    // [worker-thread]
    void send() {
        std::unique_lock lock(mutex_);
        state_ = State::sent;
        changed_.notify_all();
        changed_.wait(lock, [&] { return taken_; });
    }
    // [worker-thread] The worker ends without sending.
    void close() {
        std::lock_guard lock(mutex_);
        state_ = State::closed;
        changed_.notify_all();
    }
    // [main-thread] True when the worker sent; false when it ended first.
    bool receive() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return state_ != State::waiting; });
        taken_ = true;
        changed_.notify_all();
        return state_ == State::sent;
    }

private:
    enum class State { waiting, sent, closed };
    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::waiting;
    bool taken_ = false;
};

// Sleeps without giving up the cores.
void idle(WorkerShared& shared) noexcept {
    shared.parked.store(true, std::memory_order_release);
    shared.park();
    shared.parked.store(false, std::memory_order_release);
}

// Sleeps with the cores free for the audio thread, and takes them back on
// waking, once the audio thread has handed them back.
void park_releasing_cores(WorkerShared& shared) noexcept {
    shared.cores_owner.store(WorkerShared::cores_free);
    for (;;) {
        idle(shared);
        std::uint32_t free = WorkerShared::cores_free;
        if (shared.cores_owner.compare_exchange_strong(free, WorkerShared::cores_with_worker)) return;
    }
}

void run_jobs(WorkerShared& shared, JobRunner& runner) noexcept {
    while (!shared.stop.load(std::memory_order_acquire)) {
        if (shared.lend_wanted.load()) {
            park_releasing_cores(shared);
            continue;
        }
        if (shared.hold.load(std::memory_order_acquire)) {
            shared.holding.store(true, std::memory_order_release);
            idle(shared);
            continue;
        }
        shared.holding.store(false, std::memory_order_release);
        if (!runner.run_one(shared)) park_releasing_cores(shared);
    }
}

void worker_main(std::shared_ptr<StartupChannel> channel, std::shared_ptr<WorkerShared> shared,
                 double sample_rate, CoreFactory factory, ParamSnapshot settle_at) noexcept {
    name_this_thread();
    set_flush_to_zero_for_this_thread();
    try {
        std::optional<JobRunner> runner;
        {
            auto created = CorePair::create(sample_rate, factory, settle_at);
            if (created) runner.emplace(std::move(created).value());
        }
        if (!runner) {
            channel->close();
            return;
        }
        shared->runner = &*runner;
        channel->send();
        channel.reset();
        run_jobs(*shared, *runner);
    } catch (...) {
        // Only start-up can throw (allocation); creation then reports it.
        if (channel) channel->close();
    }
}

}  // namespace

bool JobRunner::run_one(WorkerShared& shared) noexcept {
    const std::uint32_t generation = shared.generation.load(std::memory_order_acquire);
    if (generation != seen_generation_) {
        settle_due_ = true;
        expected_position_ = 0;
        seen_generation_ = generation;
    }
    BlockJob job;
    if (!shared.jobs.pop(job)) return false;
    if (job.generation != seen_generation_) {
        if (job.generation != shared.generation.load(std::memory_order_acquire)) {
            shared.jobs_taken.fetch_add(1, std::memory_order_release);
            shared.result_wake.raise();
            return true;  // queued before a reset
        }
        // The generation moved on after the check above.
        settle_due_ = true;
        expected_position_ = 0;
    }
    // A job that does not follow on means one was lost to a full ring:
    // restart the circuit from its settled state, as after a reset.
    const bool restart = settle_due_ || job.position != expected_position_;
    settle_due_ = false;
    expected_position_ = job.position + job.frame_count;
    if (restart) shared.core_resets.fetch_add(1, std::memory_order_relaxed);
    const std::int64_t began = monotonic_now_ns();
    const BlockResult result = process_block(pair_, job, restart);
    shared.job_ns.store(monotonic_now_ns() - began, std::memory_order_relaxed);
    if (result.generation == shared.generation.load(std::memory_order_acquire)) {
        shared.results.push(result);  // a full ring drops it: a gap
    }
    seen_generation_ = job.generation;
    shared.jobs_taken.fetch_add(1, std::memory_order_release);
    // Wakes an audio thread waiting for this result or for room in the ring.
    shared.result_wake.raise();
    return true;
}

void JobRunner::restart_from(const CorePair& settled, std::uint32_t generation) noexcept {
    pair_.copy_state_from(settled);
    expected_position_ = 0;
    seen_generation_ = generation;
    settle_due_ = false;
}

namespace {

// Jobs whose results can be outstanding at once: those of the latency, the
// one being due, and a few more for rings that the other side has not
// emptied yet.
std::size_t ring_slots_for(std::uint64_t block_length) noexcept {
    // Jobs sent short at the ends of host blocks can double the count.
    return static_cast<std::size_t>(2 * (block_length / sub_block_frames) + 8);
}

}  // namespace

WorkerShared::WorkerShared(std::uint64_t block_length)
    : jobs(ring_slots_for(block_length)), results(ring_slots_for(block_length)) {}

AsyncEngine::AsyncEngine(std::shared_ptr<WorkerShared> shared, double sample_rate,
                         std::uint64_t block_length, Clock clock)
    : dry_delay_(block_length),
      lost_jobs_(block_length / sub_block_frames + 2, false),
      shared_(std::move(shared)),
      block_length_(block_length),
      sample_rate_(sample_rate > 0.0 ? sample_rate : 48000.0),
      clock_(clock ? clock : monotonic_now_ns),
      pace_(sample_rate, block_length) {}

Expected<std::unique_ptr<AsyncEngine>> AsyncEngine::create(double sample_rate,
                                                           std::uint64_t block_length,
                                                           CoreFactory factory, Clock clock,
                                                           const ParamSnapshot& settle_at) {
    using Result = Expected<std::unique_ptr<AsyncEngine>>;
    try {
        // A job's result is due no sooner than its last frame came in.
        const std::uint64_t length = std::max<std::uint64_t>(block_length, sub_block_frames);
        auto shared = std::make_shared<WorkerShared>(length);
        auto channel = std::make_shared<StartupChannel>();
        std::unique_ptr<AsyncEngine> engine(new AsyncEngine(shared, sample_rate, length, clock));
        engine->worker_ = std::thread(worker_main, channel, shared, sample_rate, factory, settle_at);
        if (!channel->receive()) {
            engine->worker_.join();
            return Result::failure(worker_startup_failed_message);
        }
        return Result::success(std::move(engine));
    } catch (const std::system_error& error) {
        return Result::failure(error.what());
    } catch (const std::bad_alloc&) {
        return Result::failure("out of memory creating the DSP worker");
    }
}

AsyncEngine::~AsyncEngine() {
    if (holding_cores_ || lend_asked_) return_cores();
    shared_->stop.store(true, std::memory_order_release);
    shared_->unpark();
    if (worker_.joinable()) worker_.join();
}

void AsyncEngine::hold_worker(bool held) noexcept {
    shared_->hold.store(held, std::memory_order_release);
    shared_->unpark();
}

bool AsyncEngine::find_due_result(std::uint64_t due, std::uint32_t generation) noexcept {
    const auto serves = [&](const BlockResult& r) {
        return r.generation == generation && due < r.position + r.frame_count;
    };
    if (!(has_held_ && serves(held_))) {
        int pops = 0;
        for (;;) {
            if (pops == max_result_pops_per_frame) return false;
            if (!shared_->results.pop(held_)) {
                has_held_ = false;
                return false;
            }
            has_held_ = true;
            ++pops;
            if (serves(held_)) break;
        }
    }
    return due >= held_.position;
}

bool AsyncEngine::wait_for_due_result(std::uint64_t due, std::uint32_t generation) noexcept {
    // The due job may be one this very call pushed.
    shared_->unpark();
    const std::int64_t began = clock_();
    bool found = false;
    for (;;) {
        const std::int64_t now = clock_();
        if (now >= block_deadline_ns_) break;
        ++counters_.waits;
        shared_->result_wake.wait_for(std::min(block_deadline_ns_ - now, max_sleep_ns));
        if (find_due_result(due, generation)) {
            found = true;
            break;
        }
    }
    note_wait(clock_() - began, found);
    return found;
}

void AsyncEngine::note_wait(std::int64_t waited_ns, bool found) noexcept {
    counters_.longest_wait_ns = std::max(counters_.longest_wait_ns, waited_ns);
    pace_.exclude(waited_ns);
    if (!found) {
        // A stalled worker: bridge as live, and wait again only once it moves.
        ++counters_.wait_timeouts;
        waiting_ = false;
        stalled_ = true;
        stalled_at_jobs_ = shared_->jobs_taken.load(std::memory_order_acquire);
    }
}

bool AsyncEngine::wait_to_push(const BlockJob& job) noexcept {
    // This block's time to wait is spent.
    if (clock_() >= block_deadline_ns_) return false;
    shared_->unpark();
    const std::int64_t began = clock_();
    bool pushed = false;
    for (;;) {
        const std::int64_t now = clock_();
        if (now >= block_deadline_ns_) break;
        ++counters_.waits;
        // Every job the worker takes ends with a raise of this signal.
        shared_->result_wake.wait_for(std::min(block_deadline_ns_ - now, max_sleep_ns));
        if (shared_->jobs.push(job)) {
            pushed = true;
            break;
        }
    }
    note_wait(clock_() - began, pushed);
    return pushed;
}

bool AsyncEngine::job_lost(std::uint64_t position) const noexcept {
    return lost_jobs_[(position / sub_block_frames) % lost_jobs_.size()];
}

bool AsyncEngine::take_free_cores() noexcept {
    std::uint32_t free = WorkerShared::cores_free;
    return shared_->cores_owner.compare_exchange_strong(free, WorkerShared::cores_with_audio);
}

bool AsyncEngine::borrow_cores(std::int64_t deadline_ns) noexcept {
    if (!lend_asked_) {
        lend_asked_ = true;
        shared_->lend_wanted.store(true);
        shared_->unpark();
    }
    // A request not answered in time stays standing for the next block.
    while (!take_free_cores()) {
        if (clock_() >= deadline_ns) return false;
        std::this_thread::yield();
    }
    holding_cores_ = true;
    return true;
}

void AsyncEngine::return_cores() noexcept {
    if (holding_cores_) shared_->cores_owner.store(WorkerShared::cores_free);
    holding_cores_ = false;
    shared_->lend_wanted.store(false);
    lend_asked_ = false;
    lent_ = false;
    shared_->unpark();
}

bool AsyncEngine::run_due_job_here(std::uint64_t due, std::uint32_t generation) noexcept {
    // As waiting, the work done here comes out of the block's time to wait:
    // a host with no lead on the clock is bridged as before.
    if (clock_() >= block_deadline_ns_ || !take_free_cores()) return false;
    bool found = false;
    while (!found && shared_->runner->run_one(*shared_)) {
        ++counters_.jobs_run_here;
        found = find_due_result(due, generation);
    }
    shared_->cores_owner.store(WorkerShared::cores_free);
    // It may have slept through jobs queued after the due one.
    shared_->unpark();
    return found;
}

void AsyncEngine::run_lent_jobs() noexcept {
    // With the cores here, every job's result is made before its frames
    // are due, exactly as the worker would have made it.
    if (lent_)
        while (shared_->runner->run_one(*shared_)) {
        }
}

void AsyncEngine::send_pending(std::uint32_t frames) noexcept {
    pending_.frame_count = frames;
    for (std::uint32_t i = frames; i < sub_block_frames; ++i) {
        pending_.input_left[i] = 0.0f;
        pending_.input_right[i] = 0.0f;
    }
    run_lent_jobs();
    bool pushed = shared_->jobs.push(pending_);
    // While results are waited for, wait for room too rather than lose a
    // job, which would restart the worker's circuit.
    // The ring fills only in renders, never for a live host: a render may
    // wait for room also after a stalled wait for a result.
    if (!pushed && may_wait_to_push_) pushed = wait_to_push(pending_);
    lost_jobs_[(pending_.position / sub_block_frames) % lost_jobs_.size()] = !pushed;
    if (pushed)
        ++jobs_sent_;
    else
        ++counters_.jobs_lost;
    run_lent_jobs();
    pending_frames_ = 0;
}

void AsyncEngine::process(float* const* channels, std::uint32_t channel_count,
                          std::uint32_t frames, float* dry, ControlSegments segments) noexcept {
    if (frames == 0 || channels == nullptr || channel_count == 0 || channels[0] == nullptr || segments.empty())
        return;
    const bool stereo = channel_count >= 2 && channels[1] != nullptr;
    const float* const in_left = channels[0];
    const float* const in_right = stereo ? channels[1] : channels[0];
    const std::uint32_t generation = shared_->generation.load(std::memory_order_acquire);
    const std::uint64_t jobs_before = jobs_sent_;

    const std::int64_t now = clock_();
    pace_.update(frames, now);
    const Pace pace = pace_.pace();
    if (pace == Pace::ahead) ++counters_.blocks_ahead;
    if (stream_frames_ == 0) stream_start_ns_ = now;
    if (pace == Pace::ahead || offline_) {
        block_deadline_ns_ = now + max_wait_ns;
    } else {
        const double lead_ns = static_cast<double>(stream_frames_) * 1e9 / sample_rate_ -
                               static_cast<double>(now - stream_start_ns_);
        // However little the lead, a late result may take the worker's
        // normal turnaround: what a paced host's worker needs anyway.
        const double turnaround_ns =
            std::max(2.0 * static_cast<double>(shared_->job_ns.load(std::memory_order_relaxed)),
                     turnaround_frames * 1e9 / sample_rate_);
        const double budget_ns = std::clamp(std::max(lead_ns * unknown_pace_wait_share, turnaround_ns), 0.0,
                                            static_cast<double>(max_wait_ns));
        block_deadline_ns_ = now + static_cast<std::int64_t>(budget_ns);
    }
    stream_frames_ += frames;
    largest_block_ = std::max<std::uint64_t>(largest_block_, frames);
    if (offline_ && !lent_) {
        lent_ = borrow_cores(block_deadline_ns_);
        if (!lent_) ++counters_.lend_timeouts;
        pace_.exclude(clock_() - now);
    } else if (!offline_ && (holding_cores_ || lend_asked_)) {
        return_cores();
    }
    if (lent_) {
        ++counters_.lent_blocks;
        // Jobs the worker had not taken yet when it lent its cores.
        run_lent_jobs();
    }
    if (stalled_ && shared_->jobs_taken.load(std::memory_order_acquire) != stalled_at_jobs_)
        stalled_ = false;
    // Only a host seen keeping real time is bridged without waiting.
    may_wait_to_push_ = !lent_ && (pace != Pace::paced || offline_);
    waiting_ = may_wait_to_push_ && !stalled_;

    std::size_t segment = 0;
    for (std::uint32_t j = 0; j < frames; ++j) {
        // Read before the output of this frame overwrites it.
        const StereoSample input{in_left[j], in_right[j]};
        // A job never crosses the start of a segment.
        if (segment + 1 < segments.size() && segments[segment + 1].frame <= j) {
            while (segment + 1 < segments.size() && segments[segment + 1].frame <= j) ++segment;
            if (pending_frames_ != 0) send_pending(pending_frames_);
        }
        if (pending_frames_ == 0) {
            // The job takes the controls in force at its first frame.
            pending_.position = sample_counter_;
            pending_.generation = generation;
            pending_.snapshot = segments[segment].snapshot;
            pending_.apply_params = true;
            pending_.stereo = stereo;
        }
        pending_.input_left[pending_frames_] = input.left;
        pending_.input_right[pending_frames_] = input.right;
        if ((pending_.position + ++pending_frames_) % sub_block_frames == 0) send_pending(pending_frames_);

        StereoSample& slot = dry_delay_[sample_counter_ % block_length_];
        const StereoSample old = slot;
        slot = input;

        StereoSample out;
        float out_dry = 0.0f;
        if (sample_counter_ >= block_length_) {
            const std::uint64_t due = sample_counter_ - block_length_;
            // Where it may wait, a late result whose job the worker has
            // not even taken (it has not woken yet) is made here, as the
            // zero-latency engine would make it, rather than waited for.
            if (find_due_result(due, generation) || (waiting_ && run_due_job_here(due, generation)) ||
                (waiting_ && !job_lost(due) && wait_for_due_result(due, generation))) {
                const ResultFrame& frame = held_.frames[due - held_.position];
                last_offset_ = {frame.left - old.left, frame.right - old.right};
                offset_valid_ = true;
                if (fade_gain_ < 1.0f) {
                    fade_gain_ = std::min(fade_gain_ + fade_in_step, 1.0f);
                    out = {old.left + last_offset_.left * fade_gain_,
                           old.right + last_offset_.right * fade_gain_};
                } else {
                    out = {frame.left, frame.right};
                }
                out_dry = frame.dry;
            } else {
                if (offset_valid_)
                    held_offset_ = {last_offset_.left * fade_gain_, last_offset_.right * fade_gain_};
                offset_valid_ = false;
                fade_gain_ = 0.0f;
                ++counters_.frames_bridged;
                held_offset_ = {held_offset_.left * gap_offset_decay,
                                held_offset_.right * gap_offset_decay};
                out = {old.left + held_offset_.left, old.right + held_offset_.right};
                out_dry = old.left;
            }
        }

        channels[0][j] = out.left;
        if (stereo) channels[1][j] = out.right;
        if (dry != nullptr) dry[j] = out_dry;
        ++sample_counter_;
    }

    // A live host hands over its next block only when it is due: frames
    // that the next two blocks (taken to be as large as the largest yet)
    // will need must be on their way now, so that the worker has a period
    // to spare wherever the latency allows it; the job is sent short.
    if (pending_frames_ != 0 && pending_frames_ + 2 * largest_block_ > block_length_)
        send_pending(pending_frames_);
    if (jobs_sent_ != jobs_before && !lent_) shared_->unpark();
}

void AsyncEngine::reset() noexcept {
    sample_counter_ = 0;
    shared_->generation.fetch_add(1, std::memory_order_acq_rel);
    shared_->unpark();
    has_held_ = false;
    std::fill(dry_delay_.begin(), dry_delay_.end(), StereoSample{});
    fade_gain_ = 1.0f;
    offset_valid_ = false;
    held_offset_ = {};
    last_offset_ = {};
    pending_frames_ = 0;
    // A new stream: its pace is not known yet.
    std::fill(lost_jobs_.begin(), lost_jobs_.end(), false);
    pace_.restart();
    stream_frames_ = 0;
    largest_block_ = 0;
    stalled_ = false;
}

void AsyncEngine::reset_from(const CorePair& settled_template) noexcept {
    reset();
    const std::uint32_t generation = shared_->generation.load(std::memory_order_acquire);
    if (!lent_ && !borrow_cores(clock_() + reset_lend_wait_ns)) return;
    shared_->runner->restart_from(settled_template, generation);
    // Lent for a reset only: the worker takes them back for its next job.
    if (!lent_) return_cores();
}

}  // namespace zive::dsp
