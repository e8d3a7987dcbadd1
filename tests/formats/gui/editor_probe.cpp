// The stand-in native editor linked into the module variant: records the
// entry-point calls for the harness and plays the window's part on demand.
// Like the real window it fills its snapshot once while being created and
// ends the gestures still open when it is destroyed.
#include "editor_probe.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "native_editor.h"

// Keeps one process-wide record of which editors exist and what they were told, and lets a test
// act as the newest of them. Creation copies the callbacks, pulls one snapshot and lists the
// editor; later actions and ticks each pull another and copy its values into the record. A mutex
// guards the record but is released before any callback into the shell. Destruction unlists the
// editor, ends its open gestures and only then frees it.
struct NativeEditor {
    void* parent = nullptr;
    void* user_data = nullptr;
    EditorCallbacks callbacks{};
    EditorSnapshot snapshot{};  // zero-filled, kept between calls
    std::array<bool, EDITOR_PARAM_COUNT> open_gestures{};
};

namespace {

struct Probe {
    std::mutex mutex;  // notify_scale may come from any thread
    std::vector<NativeEditor*> live;  // in creation order
    ProbeState state{};
    uint32_t snapshot_calls = 0;
};

Probe& probe() {
    // Built on first use, which C++ makes thread-safe, so it does not depend on the order in which
    // globals are initialised.
    static Probe instance;
    return instance;
}

// Counts the calls, then forwards to the shell.
void counted_snapshot(NativeEditor& editor, int32_t want_analysis) {
    {
        std::lock_guard lock(probe().mutex);
        ++probe().snapshot_calls;
    }
    // Called after the lock is released: the mutex is not recursive, so a shell that came back
    // into one of these entry points from the callback would deadlock.
    editor.callbacks.snapshot(editor.user_data, &editor.snapshot, want_analysis);
}

// What the harness reads of the newest editor's snapshot.
void record_snapshot(const EditorSnapshot& snap) {
    std::lock_guard lock(probe().mutex);
    float* values = probe().state.snapshot_values;
    values[0] = snap.distortion;
    values[1] = snap.filter;
    values[2] = snap.volume;
    values[3] = snap.dry_wet;
    values[4] = snap.input_gain_db;
    values[5] = snap.bypass;
    probe().state.preset_index = snap.preset_index;
}

NativeEditor* newest_editor() {
    std::lock_guard lock(probe().mutex);
    // The lock covers the list, not the editor's lifetime, so callers rely on the editor not being
    // destroyed while they use the pointer.
    return probe().live.empty() ? nullptr : probe().live.back();
}

}  // namespace

extern "C" NativeEditor* native_editor_create(void* parent, uint32_t width, uint32_t height,
                                              float host_scale, void* user_data,
                                              const EditorCallbacks* callbacks) {
    // Refused before anything is recorded, so the created count covers successful calls only.
    if (parent == nullptr || callbacks == nullptr || callbacks->snapshot == nullptr ||
        callbacks->action == nullptr)
        return nullptr;
    auto* editor = new NativeEditor{parent, user_data, *callbacks, {}, {}};
    uint32_t before = 0;
    {
        std::lock_guard lock(probe().mutex);
        before = probe().snapshot_calls;
    }
    counted_snapshot(*editor, 0);
    std::lock_guard lock(probe().mutex);
    Probe& p = probe();
    p.live.push_back(editor);
    ProbeState& s = p.state;
    ++s.created;
    s.live = static_cast<int32_t>(p.live.size());
    s.parent = reinterpret_cast<uintptr_t>(parent);
    s.width = width;
    s.height = height;
    s.host_scale = host_scale;
    // The counter runs on for the whole process, so the calls made here are a difference: with 7
    // before and 8 after, 1 is recorded.
    s.snapshots_at_create = p.snapshot_calls - before;
    std::memcpy(s.version, editor->snapshot.version,
                std::min(sizeof(s.version), sizeof(editor->snapshot.version)));
    // The copy stops at the shorter of the two arrays and may end without a terminator, so one is
    // forced.
    s.version[sizeof(s.version) - 1] = '\0';
    return editor;
}

extern "C" void native_editor_notify_scale(NativeEditor* editor, uint32_t width, uint32_t height,
                                           float host_scale) {
    std::lock_guard lock(probe().mutex);
    Probe& p = probe();
    ++p.state.notices;
    p.state.notice_width = width;
    p.state.notice_height = height;
    p.state.notice_scale = host_scale;
    // The pointer is only compared, not dereferenced.
    p.state.notice_to_newest = !p.live.empty() && p.live.back() == editor;
}

extern "C" void native_editor_destroy(NativeEditor* editor) {
    if (editor == nullptr) return;
    {
        std::lock_guard lock(probe().mutex);
        // Taken off the list first, so a probe action or tick no longer picks this editor while
        // its gestures are being ended.
        std::erase(probe().live, editor);
    }
    // The real window's teardown ends what the user left held.
    for (uint32_t i = 0; i < EDITOR_PARAM_COUNT; ++i)
        if (editor->open_gestures[i])
            editor->callbacks.action(editor->user_data, EDITOR_ACTION_END_GESTURE, i, 0.0f);
    std::lock_guard lock(probe().mutex);
    ++probe().state.destroyed;
    probe().state.live = static_cast<int32_t>(probe().live.size());
    delete editor;
}

extern "C" void zive_probe_reset(void) {
    std::lock_guard lock(probe().mutex);
    const auto live = static_cast<int32_t>(probe().live.size());
    // A reset clears the history but not the editors still open, so their count is carried over.
    probe().state = ProbeState{};
    probe().state.live = live;
}

extern "C" void zive_probe_state(ProbeState* out) {
    if (out == nullptr) return;
    std::lock_guard lock(probe().mutex);
    *out = probe().state;
}

extern "C" int32_t zive_probe_action(uint32_t kind, uint32_t index, float value) {
    NativeEditor* editor = newest_editor();
    if (editor == nullptr) return 0;
    // The bound protects the array only; an action with a larger index is still forwarded to the
    // shell.
    if (index < EDITOR_PARAM_COUNT) {
        if (kind == EDITOR_ACTION_BEGIN_GESTURE) editor->open_gestures[index] = true;
        if (kind == EDITOR_ACTION_END_GESTURE) editor->open_gestures[index] = false;
    }
    editor->callbacks.action(editor->user_data, kind, index, value);
    // The snapshot follows the action, so the recorded values show how the shell answered it.
    counted_snapshot(*editor, 0);
    record_snapshot(editor->snapshot);
    return 1;
}

extern "C" int32_t zive_probe_tick(void) {
    NativeEditor* editor = newest_editor();
    if (editor == nullptr) return 0;
    // A tick asks for analysis data, unlike the snapshots taken on creation and after an action.
    counted_snapshot(*editor, 1);
    record_snapshot(editor->snapshot);
    return 1;
}
