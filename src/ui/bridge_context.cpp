/*
 * Answers the editor's two C callbacks: one fills a snapshot of what the editor shows, the other
 * carries out an action. Both receive an EditorBridgeContext as user data and forward to it.
 * Parameter edits go out through the host's GUI context as normalized values, while view settings
 * are changed in the shared editor record under its lock. Defaults and the zero-latency choice are
 * also handed to the settings files. A snapshot reads the same record back, limited for use, and
 * adds either waveform or spectrogram data when analysis is wanted.
 */
#include "ui/bridge_context.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "product/descriptor.h"
#include "persist/settings_files.h"
#include "ui/preset_choice.h"

// The editor's C constants and the counts used by the analysis and product code are declared
// separately. Snapshot arrays are filled across that border, so a difference has to stop the
// build.
static_assert(NATIVE_EDITOR_SCOPE_COLUMNS == zive::scope_column_count);
static_assert(NATIVE_EDITOR_LUMORA_BANDS == zive::lumora_band_count);
static_assert(static_cast<uint32_t>(EDITOR_PARAM_COUNT) == static_cast<uint32_t>(zive::product::param_count));
// The editor's parameter indices are the product table's editor_index column.
namespace {
// Evaluated by the assertion below, so an enumerator or table row that is renumbered on one side
// alone fails at compile time.
constexpr bool editor_indices_match() {
    constexpr std::pair<EditorParam, uint32_t> pairs[] = {
        {EDITOR_PARAM_DISTORTION, zive::product::distortion_index}, {EDITOR_PARAM_FILTER, zive::product::filter_index},
        {EDITOR_PARAM_VOLUME, zive::product::volume_index},         {EDITOR_PARAM_DRY_WET, zive::product::mix_index},
        {EDITOR_PARAM_INPUT_GAIN, zive::product::input_gain_index}, {EDITOR_PARAM_BYPASS, zive::product::bypass_index}};
    for (const auto& [editor, product] : pairs)
        if (static_cast<uint32_t>(editor) != zive::product::param_table[product].editor_index) return false;
    return true;
}
}  // namespace
static_assert(editor_indices_match());
// Strictly smaller, because put_text needs one byte for the NUL and would otherwise cut the text
// without a word. The same holds for the address and credit texts below.
static_assert(zive::descriptor::version.size() < NATIVE_EDITOR_VERSION_BYTES);
static_assert(zive::descriptor::maker_web_address.size() < NATIVE_EDITOR_ABOUT_TEXT_BYTES &&
              zive::descriptor::about_product_url.size() < NATIVE_EDITOR_ABOUT_TEXT_BYTES &&
              zive::descriptor::about_first_credit_url.size() < NATIVE_EDITOR_ABOUT_TEXT_BYTES &&
              zive::descriptor::about_second_credit_url.size() < NATIVE_EDITOR_ABOUT_TEXT_BYTES &&
              zive::descriptor::second_credit_name.size() < NATIVE_EDITOR_ABOUT_TEXT_BYTES);
// snapshot writes one name for each row of preset_table into preset_names, so the two lengths must
// be equal.
static_assert(zive::product::preset_table.size() == NATIVE_EDITOR_PRESET_COUNT);
static_assert([] {
    for (const zive::product::PresetRow& row : zive::product::preset_table)
        if (row.name.size() >= NATIVE_EDITOR_PRESET_NAME_BYTES) return false;
    return true;
}(), "every preset name fits the snapshot with its NUL");

namespace zive::ui {
namespace {

// Taking the array by reference lets the compiler supply its size; a plain pointer would not bind.
// Clearing the whole field first removes the rest of a longer earlier text and leaves the NUL in
// place, as at most n - 1 bytes are copied: with n = 8, a ten-character text keeps seven.
template <std::size_t n>
void put_text(char (&field)[n], std::string_view text) noexcept {
    std::memset(field, 0, n);
    std::memcpy(field, text.data(), std::min(text.size(), n - 1));
}

// Rounds a length to the nearest whole pixel, with halves going up: 640.5 becomes 641. The tests
// come before the conversion because NaN and out-of-range values have no defined integer result.
uint32_t to_unsigned_saturated(double value) noexcept {
    if (!(value > 0.0)) return 0;  // negative and NaN
    if (value >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(std::lround(value));
}

uint32_t flags_of(const persist::UiPersistData& r, bool live) noexcept {
    uint32_t flags = 0;
    const auto put = [&flags](bool on, uint32_t bit) {
        if (on) flags |= bit;
    };
    put(r.sync_bar, EDITOR_FLAG_SYNC_BAR);
    put(r.frozen, EDITOR_FLAG_FROZEN);
    put(r.scope_collapsed, EDITOR_FLAG_SCOPE_COLLAPSED);
    // The spectrogram counts as chosen only while it is enabled. The record keeps lumora_mode even
    // when lumora_enabled is off, so enabling it again brings the earlier choice back.
    put(r.lumora_mode && r.lumora_enabled, EDITOR_FLAG_LUMORA_MODE);
    put(r.lumora_blur, EDITOR_FLAG_LUMORA_BLUR);
    put(r.waveform_hold, EDITOR_FLAG_WAVEFORM_HOLD);
    put(r.lumora_hold, EDITOR_FLAG_LUMORA_HOLD);
    put(r.lumora_enabled, EDITOR_FLAG_LUMORA_ENABLED);
    put(r.waveform_when_collapsed, EDITOR_FLAG_WAVEFORM_WHEN_COLLAPSED);
    // The one flag that does not come from the record: the caller reads it from
    // PedalParams::live_mode. It tells what was requested, which can differ from the mode the
    // engines run in until a switch has happened.
    put(live, EDITOR_FLAG_ZERO_LATENCY);
    return flags;
}

// The few fields a snapshot needs, taken under the record's lock without
// copying the preset name.
struct ViewReading {
    persist::UiPersistData limited;  // selected_preset left empty
    uint32_t preset_index = EDITOR_NO_PRESET;
};

// Uses update_ui_state for reading, since ui_state() would copy the preset name too. The stored
// record is not modified.
ViewReading read_view(shell::PedalParams& params) {
    ViewReading reading;
    params.update_ui_state([&reading](persist::UiPersistData& record) {
        // A name that matches no preset leaves the index at EDITOR_NO_PRESET.
        if (const auto found = persist::preset_index_of(record.selected_preset))
            reading.preset_index = static_cast<uint32_t>(*found);
        // A record field that the snapshot or its flags come to use must be copied here as well.
        // Left out, it would show the value a fresh record has instead of the stored one.
        persist::UiPersistData& r = reading.limited;
        r.scope_zoom = record.scope_zoom;
        r.time_zoom = record.time_zoom;
        r.sync_bar = record.sync_bar;
        r.bar_mult = record.bar_mult;
        r.frozen = record.frozen;
        r.scope_collapsed = record.scope_collapsed;
        r.ui_scale = record.ui_scale;
        r.lumora_mode = record.lumora_mode;
        r.lumora_focus_idx = record.lumora_focus_idx;
        r.lumora_color_idx = record.lumora_color_idx;
        r.lumora_fade_idx = record.lumora_fade_idx;
        r.lumora_blur = record.lumora_blur;
        r.waveform_hold = record.waveform_hold;
        r.lumora_hold = record.lumora_hold;
        r.lumora_enabled = record.lumora_enabled;
        r.waveform_when_collapsed = record.waveform_when_collapsed;
    });
    // The stored name was not copied, so whatever name a fresh record starts with is dropped
    // rather than passed on as the user's choice.
    reading.limited.selected_preset.clear();
    // Limits apply to the local copy, after the lock is released; the stored record keeps its own
    // values.
    reading.limited = persist::limited_for_use(reading.limited);
    return reading;
}

bool is_on(float value) noexcept { return !(value == 0.0f); }  // NaN counts as on

}  // namespace

// Takes the record as stored, not the limited copy read_view makes, and therefore limits the scale
// itself. The scale acts on both sides, while collapsing the scope changes only the height.
fw::ViewSize unscaled_size_of(const persist::UiPersistData& record) noexcept {
    // A NaN scale counts as the default, as everywhere the record is used.
    const float s = std::isnan(record.ui_scale)
                        ? 1.0f
                        : std::clamp(record.ui_scale, persist::UiLimits::ui_scale_min,
                                     persist::UiLimits::ui_scale_max);
    const double h = record.scope_collapsed ? design_height_collapsed : design_height;
    return {to_unsigned_saturated(design_width * static_cast<double>(s)),
            to_unsigned_saturated(h * static_cast<double>(s))};
}

fw::ViewSize unscaled_size(shell::PedalParams& params) {
    fw::ViewSize size;
    params.update_ui_state(
        [&size](persist::UiPersistData& record) { size = unscaled_size_of(record); });
    return size;
}

fw::ViewSize physical_size(fw::ViewSize unscaled, float host_scale) noexcept {
    return {to_unsigned_saturated(unscaled.width * static_cast<double>(host_scale)),
            to_unsigned_saturated(unscaled.height * static_cast<double>(host_scale))};
}

// The default preset index comes from the caller. set_default_preset replaces it later, so
// snapshots show a new choice without reading the settings file again.
EditorBridgeContext::EditorBridgeContext(std::shared_ptr<shell::PedalParams> params,
                                         std::shared_ptr<shell::ModeSwitch> modes,
                                         std::shared_ptr<AnalysisShared> analysis,
                                         fw::GuiContext& gui, std::shared_ptr<EditorShared> shared,
                                         uint32_t default_preset_index)
    : params_(std::move(params)),
      modes_(std::move(modes)),
      analysis_(std::move(analysis)),
      gui_(gui),
      shared_(std::move(shared)),
      analyzer_(std::make_unique<LumoraAnalyzer>()),
      default_preset_index_(default_preset_index) {}

// Controls, view settings and texts are written on each complete call; the analysis fields only
// when analysis is wanted, and then just those of the view selected. The others keep what the
// caller's structure already held, so the caller should not take them for fresh data. Values are
// read one after another and need not belong to the same instant.
void EditorBridgeContext::snapshot(EditorSnapshot& out, int32_t want_analysis) {
    shell::PedalParams& p = *params_;
    out.distortion = p.distortion.get();
    out.filter = p.filter.get();
    out.volume = p.volume.get();
    out.dry_wet = p.mix.get();
    out.input_gain_db = p.input_gain.get();
    // Sent as exactly 0 or 1, split at the same 0.5 that the audio side uses in take_snapshot.
    out.bypass = p.bypass.get() >= 0.5f ? 1.0f : 0.0f;
    // Relaxed order is enough for a meter value that stands alone: no other data is read on the
    // strength of it.
    out.output_level_db = analysis_->level_db.load(std::memory_order_relaxed);
    out.default_preset_index = default_preset_index_;

    const ViewReading view = read_view(p);
    const persist::UiPersistData& r = view.limited;
    out.preset_index = view.preset_index;
    out.ui_scale = r.ui_scale;
    out.scope_zoom = r.scope_zoom;
    out.time_zoom = r.time_zoom;
    out.bar_mult = r.bar_mult;
    out.lumora_focus_idx = static_cast<uint32_t>(r.lumora_focus_idx);
    out.lumora_fade_idx = static_cast<uint32_t>(r.lumora_fade_idx);
    out.lumora_color_idx = static_cast<uint32_t>(r.lumora_color_idx);
    out.flags = flags_of(r, p.live_mode.load());

    put_text(out.version, descriptor::version);
    put_text(out.about_web_address, descriptor::maker_web_address);
    put_text(out.about_product_url, descriptor::about_product_url);
    put_text(out.about_first_credit_url, descriptor::about_first_credit_url);
    put_text(out.about_second_credit_url, descriptor::about_second_credit_url);
    put_text(out.about_second_credit_name, descriptor::second_credit_name);
    for (std::size_t i = 0; i < product::preset_table.size(); ++i)
        put_text(out.preset_names[i], product::preset_table[i].name);

    // Filled by position, and most neighbours are flags, so two swapped entries would still
    // compile. Keep the order in step with AnalysisViewSettings.
    const AnalysisViewSettings settings{r.frozen,         r.scope_collapsed, r.waveform_when_collapsed,
                                        r.lumora_enabled, r.lumora_mode,     r.sync_bar,
                                        r.bar_mult,       r.time_zoom};
    // Everything above is already written at this point, so a caller that wants no analysis still
    // gets complete controls.
    if (!analysis_wanted(settings, want_analysis)) return;

    if (!spectrogram_selected(settings)) {
        scope_snapshot(*analysis_, settings,
                       {out.waveform_active, out.waveform_has_data, out.in_min, out.in_max,
                        out.out_min, out.out_max});
        return;
    }
    // Re-entry (a callback from inside an analysis) finds the analyser taken
    // and skips the analysis rather than sharing it.
    if (analyzer_borrowed_) return;
    analyzer_borrowed_ = true;
    SpectrogramFrame frame;
    // The frame starts with what the snapshot holds now. Whatever lumora_snapshot leaves untouched
    // is thus copied back unchanged below, not replaced by the values of a new frame.
    frame.valid = out.lumora_valid;
    frame.has_data = out.lumora_has_data;
    // The snapshot's array sets the byte count in both directions, so frame.bands must have the
    // same size; the band assertion at the top ties the two counts together.
    std::memcpy(frame.bands.data(), out.bands, sizeof out.bands);
    lumora_snapshot(*analysis_, *analyzer_, frame.fields());
    out.lumora_valid = frame.valid;
    out.lumora_has_data = frame.has_data;
    std::memcpy(out.bands, frame.bands.data(), sizeof out.bands);
    analyzer_borrowed_ = false;
}

// kind decides what the other two arguments mean: index is a parameter, a preset or a list choice,
// and value a plain parameter value, a view setting or a switch. Arguments that a kind does not
// use are ignored, and so is an unknown kind.
void EditorBridgeContext::action(uint32_t kind, uint32_t index, float value) {
    using persist::UiFlag;
    using persist::UiIndex;
    using persist::UiReal;
    // This helper and the two after it change one field inside a single locked update, so a state
    // save running at the same time sees the record either before or after the change.
    const auto real = [this](UiReal which, float v) {
        params_->update_ui_state([&](persist::UiPersistData& r) { persist::set_ui_real(r, which, v); });
    };
    const auto flag = [this](UiFlag which, float v) {
        params_->update_ui_state([&](persist::UiPersistData& r) { persist::set_ui_flag(r, which, v); });
    };
    const auto choice = [this](UiIndex which, uint32_t i) {
        params_->update_ui_state([&](persist::UiPersistData& r) { persist::set_ui_index(r, which, i); });
    };

    switch (kind) {
        case EDITOR_ACTION_BEGIN_GESTURE:
            // Begin and end make the same index test, so an index out of range drops both and
            // cannot leave half a gesture with the host.
            if (index < product::param_count) gui_.begin_gesture(index);
            break;
        case EDITOR_ACTION_SET_PARAMETER: set_parameter(index, value); break;
        case EDITOR_ACTION_END_GESTURE:
            if (index < product::param_count) gui_.end_gesture(index);
            break;
        case EDITOR_ACTION_APPLY_PRESET: apply_preset(index); break;
        case EDITOR_ACTION_SET_DEFAULT_PRESET: set_default_preset(index); break;
        case EDITOR_ACTION_SCOPE_ZOOM: real(UiReal::scope_zoom, value); break;
        case EDITOR_ACTION_TIME_ZOOM: real(UiReal::time_zoom, value); break;
        case EDITOR_ACTION_SYNC_BAR: flag(UiFlag::sync_bar, value); break;
        case EDITOR_ACTION_BAR_MULT: real(UiReal::bar_mult, value); break;
        case EDITOR_ACTION_FROZEN: flag(UiFlag::frozen, value); break;
        case EDITOR_ACTION_SCOPE_COLLAPSED: flag(UiFlag::scope_collapsed, value); break;
        // Changes the record alone. The window follows only with EDITOR_ACTION_REQUEST_RESIZE,
        // which works out the size from the record and so has to come after the scale or collapse
        // action.
        case EDITOR_ACTION_UI_SCALE: real(UiReal::ui_scale, value); break;
        case EDITOR_ACTION_LUMORA_MODE: flag(UiFlag::lumora_mode, value); break;
        case EDITOR_ACTION_LUMORA_FOCUS: choice(UiIndex::lumora_focus, index); break;
        case EDITOR_ACTION_LUMORA_FADE: choice(UiIndex::lumora_fade, index); break;
        case EDITOR_ACTION_LUMORA_BLUR: flag(UiFlag::lumora_blur, value); break;
        case EDITOR_ACTION_LUMORA_COLOR: choice(UiIndex::lumora_color, index); break;
        case EDITOR_ACTION_WAVEFORM_HOLD: flag(UiFlag::waveform_hold, value); break;
        case EDITOR_ACTION_LUMORA_HOLD: flag(UiFlag::lumora_hold, value); break;
        case EDITOR_ACTION_LUMORA_ENABLED: flag(UiFlag::lumora_enabled, value); break;
        case EDITOR_ACTION_WAVEFORM_WHEN_COLLAPSED: flag(UiFlag::waveform_when_collapsed, value); break;
        case EDITOR_ACTION_SAVE_VIEW_DEFAULTS: save_view_defaults(); break;
        case EDITOR_ACTION_REQUEST_RESIZE: request_resize(); break;
        case EDITOR_ACTION_ZERO_LATENCY: set_zero_latency(is_on(value)); break;
        default: break;
    }
}

// Hands the value to the host's GUI context instead of writing the fw::Param here. The index is
// tested first because it selects an element of the parameter list.
void EditorBridgeContext::set_parameter(uint32_t index, float value) {
    if (index >= product::param_count) return;
    const fw::Param& param = *params_->list()[index];
    double normalized = 0.0;
    if (param.kind() == fw::ParamKind::boolean) {
        // Anything but zero switches on: 0.3 becomes 1, and so does NaN, which is why the NaN test
        // below concerns only the other kind.
        normalized = value == 0.0f ? 0.0 : 1.0;
    } else {
        // A NaN would reach the host as an undefined position: drop it.
        // The parameter limits the value to its range.
        if (std::isnan(value)) return;
        normalized = param.to_normalized(value);
    }
    gui_.set_parameter_normalized(index, normalized);
}

void EditorBridgeContext::apply_preset(uint32_t index) {
    choose_preset(*params_, gui_, index, PresetGestures::left_open);
}

void EditorBridgeContext::set_default_preset(uint32_t index) {
    // An index without a row must not reach the settings file, from which load_fields and later
    // instances take their default preset.
    if (index >= product::preset_table.size()) return;
    // Set before the write, so the editor shows the choice even if the file cannot be written. The
    // parameter defaults of this instance stay as they were built.
    default_preset_index_ = index;
    // A failed write says why in the log itself.
    persist::write_default_preset_in(params_->settings_folder(), index);
}

void EditorBridgeContext::save_view_defaults() {
    // The copy is made under the lock and written after it is released, so a slow disk does not
    // hold up other users of the record.
    const persist::UiPersistData copy = params_->ui_state();
    persist::write_ui_defaults_in(params_->settings_folder(), copy);
}

// The record's lock is released before the shared one is taken, and neither is held during the
// host call, so a host that calls back at once cannot block on them here. An unscaled 900 by 600
// at a host scale of 1.5 asks for 1350 by 900.
void EditorBridgeContext::request_resize() {
    const fw::ViewSize unscaled = unscaled_size(*params_);
    float scale = 1.0f;
    {
        std::lock_guard lock(shared_->mutex);
        scale = shared_->host_scale;
    }
    const fw::ViewSize size = physical_size(unscaled, scale);
    gui_.request_resize(size.width, size.height);
}

void EditorBridgeContext::set_zero_latency(bool on) {
    // The switch takes effect whether or not the file could be written.
    persist::write_zero_latency_in(params_->settings_folder(), on);
    // The flag is set before the request because initialize reads it: a restart that came first
    // would bring the old mode back. Choosing the mode already requested asks for nothing. Where
    // the engines switch in process, want_switch returns at once and the next process call acts on
    // the flag; elsewhere process asks again as long as the modes differ and no request is out.
    if (params_->live_mode.exchange(on) != on) modes_->want_switch(gui_);
}

namespace {

extern "C" {
// user_data has to be the EditorBridgeContext registered with the callbacks, still alive; the cast
// cannot check it. With either pointer null nothing is written.
static void bridge_snapshot(void* user_data, EditorSnapshot* snapshot,
                            int32_t want_analysis) noexcept {
    if (user_data == nullptr || snapshot == nullptr) return;
    try {
        static_cast<EditorBridgeContext*>(user_data)->snapshot(*snapshot, want_analysis);
    } catch (...) {
        // Nothing may unwind into the window procedure; the snapshot keeps
        // whatever was written so far.
    }
}

static void bridge_action(void* user_data, uint32_t kind, uint32_t index, float value) noexcept {
    if (user_data == nullptr) return;
    // What an action did before it threw is not undone: set_default_preset, for one, has already
    // changed its index when the file write begins.
    try {
        static_cast<EditorBridgeContext*>(user_data)->action(kind, index, value);
    } catch (...) {
        // An action that fails half-way is dropped, as a failed file write is.
    }
}
}

// Holds no state of an instance, so every editor can share it; user_data tells them apart. As a
// constant of static storage it outlives any editor that keeps the reference returned below.
constexpr EditorCallbacks callbacks_table{bridge_snapshot, bridge_action};

}  // namespace

const EditorCallbacks& bridge_callbacks() noexcept { return callbacks_table; }

}  // namespace zive::ui
