/*
 * Implements the native editor's entry points in memory and records what they are given in one
 * shared log, through which a test can also force a failure or hook into destruction. Creation
 * copies the callbacks and the context pointer into a heap object. user_action and timer_tick
 * later call back through that object, so the context has to stay valid as long as the object is
 * used.
 */
#include "native_editor_double.h"

namespace zive::test {
namespace {
int live_count = 0;
}

NativeEditorLog& native_log() {
    static NativeEditorLog log;
    return log;
}

// The live count is kept apart from the log, so a reset neither frees editors nor zeroes the
// count.
void reset_native_log() { native_log() = NativeEditorLog{}; }

int live_native_editors() { return live_count; }

void user_action(NativeEditor& editor, uint32_t kind, uint32_t index, float value) {
    editor.callbacks.action(editor.user_data, kind, index, value);
    editor.callbacks.snapshot(editor.user_data, &editor.snapshot, 0);
}

void timer_tick(NativeEditor& editor) {
    editor.callbacks.snapshot(editor.user_data, &editor.snapshot, 1);
}

}  // namespace zive::test

using zive::test::native_log;

extern "C" NativeEditor* native_editor_create(void* parent, uint32_t width, uint32_t height,
                                              float host_scale, void* user_data,
                                              const EditorCallbacks* callbacks) {
    auto& log = native_log();
    // Noted before the failure check, so a refused create adds an entry here but none to created.
    log.live_at_create.push_back(zive::test::live_count);
    if (log.fail_next_create || callbacks == nullptr || callbacks->snapshot == nullptr ||
        callbacks->action == nullptr) {
        log.fail_next_create = false;
        return nullptr;
    }
    auto* editor = new NativeEditor{parent, width, height, host_scale, user_data, *callbacks, {}};
    // The real editor fills its snapshot once before the window exists.
    editor->callbacks.snapshot(user_data, &editor->snapshot, 0);
    log.created.push_back(editor);
    ++zive::test::live_count;
    return editor;
}

extern "C" void native_editor_notify_scale(NativeEditor* editor, uint32_t width, uint32_t height,
                                           float host_scale) {
    native_log().scale_notices.push_back({editor, width, height, host_scale});
}

extern "C" void native_editor_destroy(NativeEditor* editor) {
    if (editor == nullptr) return;
    auto& log = native_log();
    // The hook runs while the object is intact and still counted as live, so it can use the
    // callbacks.
    if (log.on_destroy) log.on_destroy(*editor);
    log.destroyed.push_back(editor);
    --zive::test::live_count;
    delete editor;
}
