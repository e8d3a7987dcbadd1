/*
 * Shapes single lines of text with Pango and draws them through Cairo. create_text turns text,
 * style and colour runs into a key, takes the shaped layout from a cache or makes it, and wraps it
 * in a PangoText that works out where it sits in the caller's box; draw_text later shows it at
 * that place. The Pango context and the cache are per thread, so neither is locked. Pango counts
 * in bytes and in 1/1024 units, the canvas in characters and floats, and the conversions happen
 * here.
 */
#include "cairo_text.h"

#include <pango/pangocairo.h>

#include <cstdio>
#include <list>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace zive::editor::cairo {

namespace {

// Layouts are measured unhinted at identity and drawn under any transform,
// so a scaled frame shows the same text as an unscaled one, only larger.
PangoContext* text_context() {
    // Built on a thread's first call and released when that thread ends.
    thread_local struct Holder {
        PangoContext* context = nullptr;
        Holder() {
            context = pango_font_map_create_context(pango_cairo_font_map_get_default());
            cairo_font_options_t* options = cairo_font_options_create();
            cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
            cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
            cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
            pango_cairo_context_set_font_options(context, options);
            cairo_font_options_destroy(options);
            // Fractional advances are kept; rounding them to whole units would make the measured
            // width wrong once the text is drawn scaled.
            pango_context_set_round_glyph_positions(context, FALSE);
            pango_context_set_language(context, pango_language_from_string("en-us"));
        }
        ~Holder() { g_object_unref(context); }
    } holder;
    return holder.context;
}

// Skips UTF-8 continuation bytes (10xxxxxx) so that only lead bytes count. In "aéb", character 2
// starts at byte 3, since é takes two bytes. An index past the last character gives the text's
// size, which serves as an end offset.
int byte_index_of(std::string_view text, int character) {
    int chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0u) == 0x80u) continue;
        if (chars == character) return static_cast<int>(i);
        ++chars;
    }
    return static_cast<int>(text.size());
}

// The inverse of byte_index_of: counts the lead bytes before `byte_index`, so byte 3 of "aéb"
// gives 2.
int character_index_of(std::string_view text, int byte_index) {
    int chars = 0;
    for (int i = 0; i < byte_index && i < static_cast<int>(text.size()); ++i) {
        if ((static_cast<unsigned char>(text[static_cast<std::size_t>(i)]) & 0xC0u) != 0x80u) ++chars;
    }
    return chars;
}

// Maps 0..1 to Pango's 16-bit colour range, rounding to nearest: 0.5 becomes 32768. Values outside
// the range are clamped first, as the cast could not hold them.
guint16 channel(float v) { return static_cast<guint16>(std::clamp(v, 0.0f, 1.0f) * 65535.0f + 0.5f); }

// One caller's placement of a layout that others may share: box, alignment and offsets live here,
// and the layout itself is not changed.
class PangoText final : public TextLayout {
public:
    // Holds its own reference to `layout`.
    PangoText(PangoLayout* layout, std::string text, float spacing, float box_width, float box_height,
              TextAlign align)
        : layout_(static_cast<PangoLayout*>(g_object_ref(layout))), text_(std::move(text)) {
        PangoRectangle ink;
        PangoRectangle logical;
        pango_layout_get_extents(layout_, &ink, &logical);
        const float scale = 1.0f / static_cast<float>(PANGO_SCALE);
        // Pango spaces letters only between them; the canvas's spacing
        // trails every character, the last one too.
        width_ = static_cast<float>(logical.width) * scale + (text_.empty() ? 0.0f : spacing);
        const float height = static_cast<float>(logical.height) * scale;
        // Leading text stays at 0. In a box 100 wide, text 60 wide starts at 40 when trailing and
        // at 20 when centred; text wider than the box gets a negative start and sticks out.
        float x = 0.0f;
        if (align == TextAlign::trailing) x = box_width - width_;
        if (align == TextAlign::centre) x = (box_width - width_) * 0.5f;
        // Where the layout's origin goes, relative to the box. The logical rectangle may not start
        // at the origin, so its own x and y are taken off.
        offset_ = {x - static_cast<float>(logical.x) * scale,
                   (box_height - height) * 0.5f - static_cast<float>(logical.y) * scale};
        // The area that answers hits: the full logical height and the width with its trailing
        // spacing.
        line_ = {x, (box_height - height) * 0.5f, x + width_, (box_height + height) * 0.5f};
        ink_ = {offset_.x + static_cast<float>(ink.x) * scale, offset_.y + static_cast<float>(ink.y) * scale,
                offset_.x + static_cast<float>(ink.x + ink.width) * scale,
                offset_.y + static_cast<float>(ink.y + ink.height) * scale};
    }
    ~PangoText() override { g_object_unref(layout_); }
    PangoText(const PangoText&) = delete;
    PangoText& operator=(const PangoText&) = delete;

    float width() const override { return width_; }
    Rect ink_bounds() const override { return ink_; }
    // Takes a point relative to the box. `trailing` is not used, so both halves of a glyph give
    // the same character.
    int character_at(Point p) const override {
        if (!line_.contains(p)) return -1;
        int index = 0;
        int trailing = 0;
        const bool inside =
            pango_layout_xy_to_index(layout_, static_cast<int>((p.x - offset_.x) * PANGO_SCALE),
                                     static_cast<int>((p.y - offset_.y) * PANGO_SCALE), &index, &trailing);
        if (!inside) return -1;
        return character_index_of(text_, index);
    }

    PangoLayout* layout() const { return layout_; }
    Point offset() const { return offset_; }

private:
    PangoLayout* layout_;
    std::string text_;
    float width_ = 0.0f;
    Point offset_{};
    Rect line_{};
    Rect ink_{};
};

}  // namespace

// The names are listed once per thread, so fonts installed later are not noticed there. The match
// is exact, case included.
bool has_font_family(std::string_view family) {
    thread_local const std::set<std::string, std::less<>> families = [] {
        std::set<std::string, std::less<>> names;
        PangoFontFamily** list = nullptr;
        int count = 0;
        pango_font_map_list_families(pango_cairo_font_map_get_default(), &list, &count);
        for (int i = 0; i < count; ++i) names.emplace(pango_font_family_get_name(list[i]));
        // Frees the array alone; the families belong to the font map.
        g_free(list);
        return names;
    }();
    return families.find(family) != families.end();
}

namespace {

// Returns a new reference that the caller must release.
PangoLayout* make_layout(const std::string& text, const TextStyle& style, std::span<const TextColourRun> runs) {
    PangoLayout* layout = pango_layout_new(text_context());
    if (layout == nullptr) return nullptr;
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    // Line breaks in the text do not start a new paragraph, and no width is set to wrap at, so the
    // layout stays one line.
    pango_layout_set_single_paragraph_mode(layout, TRUE);

    PangoFontDescription* font = pango_font_description_new();
    // A string_view need not end in a null, which Pango's C string requires.
    const std::string family(style.family);
    pango_font_description_set_family(font, family.c_str());
    // An absolute size is in device units, not points, so the font map's resolution does not alter
    // it: 12 is passed as 12288.
    pango_font_description_set_absolute_size(font, static_cast<double>(style.size) * PANGO_SCALE);
    pango_font_description_set_weight(font, static_cast<PangoWeight>(style.weight));
    pango_font_description_set_style(font, PANGO_STYLE_NORMAL);
    pango_font_description_set_stretch(font, PANGO_STRETCH_NORMAL);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);

    PangoAttrList* attributes = pango_attr_list_new();
    if (style.letter_spacing > 0.0f) {
        // With no start or end set, the attribute covers the whole text. The list takes ownership
        // of what is inserted.
        pango_attr_list_insert(attributes,
                               pango_attr_letter_spacing_new(static_cast<int>(style.letter_spacing * PANGO_SCALE)));
    }
    for (const TextColourRun& run : runs) {
        // Runs count characters, attributes count bytes: in "aéb", first 1 and count 1 cover bytes
        // 1 to 3, end excluded.
        const auto first = static_cast<guint>(byte_index_of(text, run.first));
        const auto end = static_cast<guint>(byte_index_of(text, run.first + run.count));
        PangoAttribute* colour = pango_attr_foreground_new(channel(run.colour.r), channel(run.colour.g),
                                                           channel(run.colour.b));
        colour->start_index = first;
        colour->end_index = end;
        pango_attr_list_insert(attributes, colour);
        // A Pango foreground colour carries no alpha, so it needs a second attribute over the same
        // range.
        PangoAttribute* alpha = pango_attr_foreground_alpha_new(channel(run.colour.a));
        alpha->start_index = first;
        alpha->end_index = end;
        pango_attr_list_insert(attributes, alpha);
    }
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
    return layout;
}

// Shaping a line costs more than drawing it; the editor draws the same
// few lines every frame, so the shaped layouts are kept (the most recent
// ones, a bounded number) and shared by every TextLayout made from them.
class LayoutCache {
public:
    ~LayoutCache() {
        for (auto& entry : order_) g_object_unref(entry.second);
    }
    // Moves a hit to the front, keeping the list ordered by last use. splice leaves iterators
    // valid, so index_ needs no update. The pointer returned is borrowed.
    PangoLayout* find(const std::string& key) {
        const auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return it->second->second;
    }
    // Expects a key that find has just missed. The cache takes its own reference, and the 257th
    // entry pushes out the one unused for longest; a PangoText still using that layout keeps it
    // alive.
    void add(const std::string& key, PangoLayout* layout) {
        order_.emplace_front(key, static_cast<PangoLayout*>(g_object_ref(layout)));
        index_[key] = order_.begin();
        if (order_.size() > capacity) {
            g_object_unref(order_.back().second);
            // Must come before pop_back, as the key being erased is read from that last entry.
            index_.erase(order_.back().first);
            order_.pop_back();
        }
    }

private:
    static constexpr std::size_t capacity = 256;
    std::list<std::pair<std::string, PangoLayout*>> order_;
    std::unordered_map<std::string, std::list<std::pair<std::string, PangoLayout*>>::iterator> index_;
};

// Box size and alignment are left out because they affect placement, not shaping. %a writes size
// and spacing exactly, so sizes that differ slightly do not share a layout.
std::string cache_key(std::string_view text, const TextStyle& style, std::span<const TextColourRun> runs) {
    std::string key;
    key.reserve(text.size() + style.family.size() + 64);
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%a|%d|%a|", static_cast<double>(style.size), style.weight,
                  static_cast<double>(style.letter_spacing));
    key.append(numbers).append(style.family).push_back('|');
    for (const TextColourRun& run : runs) {
        std::snprintf(numbers, sizeof numbers, "%d,%d,%a,%a,%a,%a;", run.first, run.count, static_cast<double>(run.colour.r),
                      static_cast<double>(run.colour.g), static_cast<double>(run.colour.b),
                      static_cast<double>(run.colour.a));
        key.append(numbers);
    }
    key.push_back('|');
    key.append(text);
    return key;
}

}  // namespace

std::unique_ptr<TextLayout> create_text(std::string_view utf8, const TextStyle& style, float box_width,
                                        float box_height, std::span<const TextColourRun> runs) {
    thread_local LayoutCache cache;
    std::string text(utf8);
    const std::string key = cache_key(utf8, style, runs);
    PangoLayout* layout = cache.find(key);
    if (layout == nullptr) {
        layout = make_layout(text, style, runs);
        if (layout == nullptr) return nullptr;
        cache.add(key, layout);
        g_object_unref(layout); // the cache holds it now
    }
    // `layout` is borrowed from the cache until PangoText takes its own reference here.
    return std::make_unique<PangoText>(layout, std::move(text), style.letter_spacing, box_width, box_height,
                                       style.align);
}

// Does nothing for a TextLayout that is not a PangoText.
void draw_text(cairo_t* cr, const TextLayout& layout, Point origin, Colour colour) {
    const auto* text = dynamic_cast<const PangoText*>(&layout);
    if (text == nullptr) return;
    // Colours the text outside the colour runs, whose attributes override it. Being applied at
    // drawing time, it is not part of the cache key, and recolouring needs no new shaping.
    cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, colour.a);
    cairo_move_to(cr, origin.x + text->offset().x, origin.y + text->offset().y);
    pango_cairo_show_layout(cr, text->layout());
}

}  // namespace zive::editor::cairo
