/* The seam between the plug-in shell and the native editor window.
 *
 * Plain C so that both halves compile it as they are: fixed widths, no
 * exceptions, no library types. The native editor owns one EditorSnapshot
 * (zero-filled at creation, kept between ticks) and asks the shell to fill
 * it; every user action goes back as one action call. Fields the shell
 * leaves alone keep their previous values. */
#ifndef VORLIX_NATIVE_EDITOR_H
#define VORLIX_NATIVE_EDITOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NATIVE_EDITOR_SCOPE_COLUMNS 256
#define NATIVE_EDITOR_LUMORA_BANDS 96
#define NATIVE_EDITOR_VERSION_BYTES 24
#define NATIVE_EDITOR_ABOUT_TEXT_BYTES 128
#define NATIVE_EDITOR_PRESET_COUNT 5
#define NATIVE_EDITOR_PRESET_NAME_BYTES 64

/* The window message a scale change is posted as: wParam = height << 16 |
 * width (16 bits each), lParam = lroundf(host scale * 10000). 0x8000 is
 * WM_APP, spelled out so that this header needs no system header. */
#define WM_EDITOR_RESIZE (0x8000 + 1)

/* One spectrogram band; band 0 is the lowest. */
typedef struct LumoraBand {
    float balance_db; /* right over left, positive is right-heavy */
    float level_db;   /* -90..+6 */
    float rise_db;    /* rise above the band's smoothed level, >= 0 */
} LumoraBand;

/* Bits of EditorSnapshot.flags. */
enum EditorFlag {
    EDITOR_FLAG_SYNC_BAR = 1 << 0,
    EDITOR_FLAG_FROZEN = 1 << 1,
    EDITOR_FLAG_SCOPE_COLLAPSED = 1 << 2,
    EDITOR_FLAG_LUMORA_MODE = 1 << 3, /* only while LUMORA_ENABLED */
    EDITOR_FLAG_LUMORA_BLUR = 1 << 4,
    EDITOR_FLAG_WAVEFORM_HOLD = 1 << 5,
    EDITOR_FLAG_LUMORA_HOLD = 1 << 6,
    EDITOR_FLAG_LUMORA_ENABLED = 1 << 7,
    EDITOR_FLAG_WAVEFORM_WHEN_COLLAPSED = 1 << 8,
    EDITOR_FLAG_ZERO_LATENCY = 1 << 9
};

/* preset_index when the last applied preset is none of the five. */
#define EDITOR_NO_PRESET 255u

typedef struct EditorSnapshot {
    float distortion;      /* 0..1 */
    float filter;          /* 0..1 */
    float volume;          /* 0..1 */
    float dry_wet;         /* 0..1 */
    float input_gain_db;   /* -12..+24 */
    float bypass;          /* 1.0 on, 0.0 off */
    float output_level_db; /* output peak meter */
    float ui_scale;        /* 0.85..1.3 */
    float scope_zoom;      /* 0.2..8 */
    float time_zoom;       /* 0.25..4 */
    float bar_mult;        /* 0.25..4 */
    uint32_t flags;        /* EditorFlag bits */
    uint32_t lumora_focus_idx; /* <= 3 */
    uint32_t lumora_fade_idx;  /* <= 2 */
    uint32_t lumora_color_idx; /* <= 2 */
    uint32_t preset_index;     /* 0..4 or EDITOR_NO_PRESET */
    uint32_t default_preset_index;
    uint32_t waveform_active;   /* 0/1 */
    uint32_t lumora_valid;      /* 0/1 */
    uint32_t waveform_has_data; /* 0/1 */
    uint32_t lumora_has_data;   /* 0/1 */
    float in_min[NATIVE_EDITOR_SCOPE_COLUMNS];
    float in_max[NATIVE_EDITOR_SCOPE_COLUMNS];
    float out_min[NATIVE_EDITOR_SCOPE_COLUMNS];
    float out_max[NATIVE_EDITOR_SCOPE_COLUMNS];
    LumoraBand bands[NATIVE_EDITOR_LUMORA_BANDS];
    char version[NATIVE_EDITOR_VERSION_BYTES]; /* NUL-padded */
    /* The about panel's configuration, NUL-padded UTF-8: the maker's web
     * address its link line shows, the addresses its three links open (the
     * product's page, the first and the second credited person's page) and
     * the second credited person's name. */
    char about_web_address[NATIVE_EDITOR_ABOUT_TEXT_BYTES];
    char about_product_url[NATIVE_EDITOR_ABOUT_TEXT_BYTES];
    char about_first_credit_url[NATIVE_EDITOR_ABOUT_TEXT_BYTES];
    char about_second_credit_url[NATIVE_EDITOR_ABOUT_TEXT_BYTES];
    char about_second_credit_name[NATIVE_EDITOR_ABOUT_TEXT_BYTES];
    /* The presets' names, NUL-padded UTF-8, in the order preset_index,
     * default_preset_index and the preset actions count them. */
    char preset_names[NATIVE_EDITOR_PRESET_COUNT][NATIVE_EDITOR_PRESET_NAME_BYTES];
} EditorSnapshot;

/* Action kinds. An index outside the stated range makes the call do
 * nothing; kinds from EDITOR_ACTION_COUNT up are ignored. A NaN value counts
 * as non-zero for the switches. */
enum EditorAction {
    EDITOR_ACTION_BEGIN_GESTURE = 0,       /* index: parameter 0..5 */
    EDITOR_ACTION_SET_PARAMETER = 1,       /* index: parameter, value: plain value */
    EDITOR_ACTION_END_GESTURE = 2,         /* index: parameter 0..5 */
    EDITOR_ACTION_APPLY_PRESET = 3,        /* index: preset 0..4 */
    EDITOR_ACTION_SET_DEFAULT_PRESET = 4,  /* index: preset 0..4 */
    EDITOR_ACTION_SCOPE_ZOOM = 5,          /* value */
    EDITOR_ACTION_TIME_ZOOM = 6,           /* value */
    EDITOR_ACTION_SYNC_BAR = 7,            /* value: switch */
    EDITOR_ACTION_BAR_MULT = 8,            /* value; also turns sync_bar on */
    EDITOR_ACTION_FROZEN = 9,              /* value: switch */
    EDITOR_ACTION_SCOPE_COLLAPSED = 10,    /* value: switch */
    EDITOR_ACTION_UI_SCALE = 11,           /* value */
    EDITOR_ACTION_LUMORA_MODE = 12,        /* value: switch, only while enabled */
    EDITOR_ACTION_LUMORA_FOCUS = 13,       /* index */
    EDITOR_ACTION_LUMORA_FADE = 14,        /* index */
    EDITOR_ACTION_LUMORA_BLUR = 15,        /* value: switch */
    EDITOR_ACTION_LUMORA_COLOR = 16,       /* index */
    EDITOR_ACTION_WAVEFORM_HOLD = 17,      /* value: switch */
    EDITOR_ACTION_LUMORA_HOLD = 18,        /* value: switch */
    EDITOR_ACTION_LUMORA_ENABLED = 19,     /* value: switch; off also clears lumora_mode */
    EDITOR_ACTION_WAVEFORM_WHEN_COLLAPSED = 20, /* value: switch */
    EDITOR_ACTION_SAVE_VIEW_DEFAULTS = 21,
    EDITOR_ACTION_REQUEST_RESIZE = 22,
    EDITOR_ACTION_ZERO_LATENCY = 23,       /* value: switch */
    EDITOR_ACTION_COUNT = 24
};

/* Parameter indices of the gesture and set actions. */
enum EditorParam {
    EDITOR_PARAM_DISTORTION = 0,
    EDITOR_PARAM_FILTER = 1,
    EDITOR_PARAM_VOLUME = 2,
    EDITOR_PARAM_DRY_WET = 3,
    EDITOR_PARAM_INPUT_GAIN = 4,
    EDITOR_PARAM_BYPASS = 5,
    EDITOR_PARAM_COUNT = 6
};

/* [main-thread: the window's thread] Refreshes *snapshot. want_analysis is
 * 1 on a timer tick while the window is visible, 0 otherwise (the call at
 * creation and every call right after an action). */
typedef void (*EditorSnapshotCallback)(void* user_data, EditorSnapshot* snapshot,
                                       int32_t want_analysis);
/* [main-thread: the window's thread] One user action, kind an EditorAction. */
typedef void (*EditorActionCallback)(void* user_data, uint32_t kind, uint32_t index,
                                     float value);

/* Copied by the native editor at creation. */
typedef struct EditorCallbacks {
    EditorSnapshotCallback snapshot;
    EditorActionCallback action;
} EditorCallbacks;

typedef struct NativeEditor NativeEditor;

/* [main-thread] Creates the editor window as a child of parent (an HWND) at
 * (width, height) * host_scale; width and height are design size times the
 * UI scale. Calls the snapshot callback once, before the window exists.
 * Null on any failure, with nothing left behind. */
NativeEditor* native_editor_create(void* parent, uint32_t width, uint32_t height,
                                   float host_scale, void* user_data,
                                   const EditorCallbacks* callbacks);

/* [thread-safe] Posts WM_EDITOR_RESIZE to the editor's window, if it has
 * one. width and height fit in 16 bits. */
void native_editor_notify_scale(NativeEditor* editor, uint32_t width, uint32_t height,
                                float host_scale);

/* [main-thread] Destroys the window and the object; ends open gestures
 * through the action callback. No callback runs after it returns. Null is
 * ignored. */
void native_editor_destroy(NativeEditor* editor);

#ifdef __cplusplus
}
#endif

#endif
