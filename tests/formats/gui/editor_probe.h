/* What the module variant's stand-in native editor tells a host harness.
 * Plain C: the harness and the module are separate binaries, each with its
 * own runtime, so only fixed-width data crosses. */
#ifndef ZIVE_EDITOR_PROBE_H
#define ZIVE_EDITOR_PROBE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define ZIVE_PROBE_EXPORT __declspec(dllexport)
#else
#define ZIVE_PROBE_EXPORT __attribute__((visibility("default")))
#endif

#define ZIVE_PROBE_VERSION_BYTES 24

typedef struct ProbeState {
    int32_t live;                  /* stand-in editors alive now */
    uint32_t created;              /* successful creations since the last reset */
    uint32_t destroyed;
    uint32_t notices;              /* notify_scale calls since the last reset */
    /* The most recent creation. */
    uint64_t parent;               /* the parent window handle it was given */
    uint32_t width;
    uint32_t height;
    float host_scale;
    uint32_t snapshots_at_create;  /* snapshot calls made inside the creation */
    char version[ZIVE_PROBE_VERSION_BYTES]; /* the snapshot's version text then */
    /* The most recent notify_scale call. */
    uint32_t notice_width;
    uint32_t notice_height;
    float notice_scale;
    int32_t notice_to_newest;      /* 1 when it went to the newest editor, still alive */
    /* The newest live editor's snapshot after its last action or tick. */
    float snapshot_values[6];      /* distortion, filter, volume, dry/wet, input gain dB, bypass */
    uint32_t preset_index;         /* the preset it shows as chosen */
} ProbeState;

typedef void (*ProbeResetFn)(void);
typedef void (*ProbeStateFn)(ProbeState* out);
/* Plays the newest live editor's window: one user action, then a snapshot.
 * 0 when no editor is alive. */
typedef int32_t (*ProbeActionFn)(uint32_t kind, uint32_t index, float value);
/* Plays a timer tick of the newest live editor's window: one snapshot. 0
 * when no editor is alive. */
typedef int32_t (*ProbeTickFn)(void);

ZIVE_PROBE_EXPORT void zive_probe_reset(void);
ZIVE_PROBE_EXPORT void zive_probe_state(ProbeState* out);
ZIVE_PROBE_EXPORT int32_t zive_probe_action(uint32_t kind, uint32_t index, float value);
ZIVE_PROBE_EXPORT int32_t zive_probe_tick(void);

#ifdef __cplusplus
}
#endif

#endif
