/*
 * Turns UTF-8 text and a style into a measured single-line DirectWrite layout that can answer
 * which character lies under a point. TextSystem::create_text converts the text to UTF-16, takes a
 * cached format, sets up the layout and hands it to DWriteText, which measures it once in its
 * constructor. Callers count in code points and DirectWrite in UTF-16 units, so colour runs are
 * translated on the way in and hit tests on the way out. Layout settings must come before
 * DWriteText is constructed, since its stored metrics are not taken again.
 */
#include "d2d_text.h"

#include <dwrite_1.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace zive::editor::direct2d {

std::wstring to_utf16(std::string_view utf8) {
    if (utf8.empty()) return {};
    // With no output buffer the call only measures. The explicit length means no terminator is
    // counted, so n is exactly the string's size.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

namespace {

bool is_low_surrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// UTF-16 position of code point `character`.
UINT32 utf16_index(const std::wstring& text, int character) {
    int chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The second half of a surrogate pair is no character of its own. In "a", U+1F600, "b",
        // character 1 is at index 1 and character 2 at index 3. A position past the end gives the
        // text's size.
        if (is_low_surrogate(text[i])) continue;
        if (chars == character) return static_cast<UINT32>(i);
        ++chars;
    }
    return static_cast<UINT32>(text.size());
}

}  // namespace

std::unique_ptr<TextSystem> TextSystem::create() {
    std::unique_ptr<TextSystem> t(new TextSystem());
    if (FAILED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                                   reinterpret_cast<IUnknown**>(t->factory_.GetAddressOf())))) {
        return nullptr;
    }
    if (FAILED(t->factory_->GetSystemFontCollection(t->fonts_.GetAddressOf(), FALSE))) return nullptr;
    return t;
}

bool TextSystem::has_family(std::string_view family) {
    // Looked up once per process, then remembered; editors open and close
    // far more often than fonts are installed.
    static std::mutex lock;
    static std::map<std::string, bool, std::less<>> known;
    {
        std::lock_guard<std::mutex> guard(lock);
        auto found = known.find(family);
        if (found != known.end()) return found->second;
    }
    const std::wstring name = to_utf16(family);
    UINT32 index = 0;
    BOOL exists = FALSE;
    const bool present = SUCCEEDED(fonts_->FindFamilyName(name.c_str(), &index, &exists)) && exists;
    std::lock_guard<std::mutex> guard(lock);
    // The lock is not held during the lookup, so two threads may both get here for one family;
    // emplace then keeps the first entry.
    known.emplace(std::string(family), present);
    return present;
}

// The returned pointer is borrowed: formats_ holds the reference. Failures are not cached, so the
// next call tries again.
IDWriteTextFormat* TextSystem::format(const std::wstring& family, float size, int weight) {
    auto key = std::make_tuple(family, size, weight);
    auto found = formats_.find(key);
    if (found != formats_.end()) return found->second.Get();
    ComPtr<IDWriteTextFormat> f;
    const auto w = static_cast<DWRITE_FONT_WEIGHT>(std::clamp(weight, 1, 999));
    if (FAILED(factory_->CreateTextFormat(family.c_str(), fonts_.Get(), w, DWRITE_FONT_STYLE_NORMAL,
                                          DWRITE_FONT_STRETCH_NORMAL, size, L"en-us", f.GetAddressOf()))) {
        return nullptr;
    }
    return formats_.emplace(std::move(key), std::move(f)).first->second.Get();
}

std::unique_ptr<TextLayout> TextSystem::create_text(std::string_view utf8, const TextStyle& style, float box_width,
                                                    float box_height, std::span<const TextColourRun> runs) {
    // Written as a negation so that NaN is refused too; as part of a map key it would break the
    // ordering.
    if (!(style.size > 0.0f)) return nullptr;
    IDWriteTextFormat* f = format(to_utf16(style.family), style.size, style.weight);
    if (f == nullptr) return nullptr;
    std::wstring text = to_utf16(utf8);
    ComPtr<IDWriteTextLayout> layout;
    if (FAILED(factory_->CreateTextLayout(text.c_str(), static_cast<UINT32>(text.size()), f,
                                          std::max(box_width, 0.0f), std::max(box_height, 0.0f),
                                          layout.GetAddressOf()))) {
        return nullptr;
    }
    layout->SetWordWrapping(DWRITE_WORD_WRAPPING_NO_WRAP);
    layout->SetParagraphAlignment(DWRITE_PARAGRAPH_ALIGNMENT_CENTER);
    layout->SetTextAlignment(style.align == TextAlign::trailing ? DWRITE_TEXT_ALIGNMENT_TRAILING
                             : style.align == TextAlign::centre ? DWRITE_TEXT_ALIGNMENT_CENTER
                                                                : DWRITE_TEXT_ALIGNMENT_LEADING);
    const DWRITE_TEXT_RANGE all{0, static_cast<UINT32>(text.size())};
    if (style.letter_spacing > 0.0f) {
        ComPtr<IDWriteTextLayout1> spaced;
        // The spacing is added after each character, the last one included, so it counts towards
        // the measured width.
        if (SUCCEEDED(layout.As(&spaced))) spaced->SetCharacterSpacing(0.0f, style.letter_spacing, 0.0f, all);
    }
    std::vector<DWriteText::Run> coloured;
    for (const TextColourRun& r : runs) {
        const UINT32 first = utf16_index(text, r.first);
        const UINT32 end = utf16_index(text, r.first + r.count);
        // Runs that are empty or lie wholly past the end are dropped; one that overshoots is cut
        // at the text's end.
        if (end > first) coloured.push_back({{first, end - first}, r.colour});
    }
    return std::make_unique<DWriteText>(std::move(layout), std::move(text), std::move(coloured));
}

DWriteText::DWriteText(ComPtr<IDWriteTextLayout> layout, std::wstring text, std::vector<Run> runs)
    : layout_(std::move(layout)), text_(std::move(text)), runs_(std::move(runs)) {
    DWRITE_TEXT_METRICS m{};
    layout_->GetMetrics(&m);
    width_ = m.widthIncludingTrailingWhitespace;
    line_ = {m.left, m.top, m.left + m.widthIncludingTrailingWhitespace, m.top + m.height};
    DWRITE_OVERHANG_METRICS o{};
    if (SUCCEEDED(layout_->GetOverhangMetrics(&o))) {
        // Overhangs are measured outwards from the layout box, negative when the ink stays inside.
        // In a box 100 wide, left -10 and right -30 give ink from 10 to 70.
        ink_ = {-o.left, -o.top, layout_->GetMaxWidth() + o.right, layout_->GetMaxHeight() + o.bottom};
    } else {
        ink_ = line_;
    }

    UINT32 count = 0;
    // This call is expected to fail for want of a buffer; it is made for the count it leaves
    // behind.
    layout_->GetClusterMetrics(nullptr, 0, &count);
    std::vector<DWRITE_CLUSTER_METRICS> clusters(count);
    if (count > 0 && FAILED(layout_->GetClusterMetrics(clusters.data(), count, &count))) clusters.clear();
    float x = m.left;
    std::size_t position = 0;
    int character = 0;
    for (const DWRITE_CLUSTER_METRICS& c : clusters) {
        cluster_x_.push_back(x);
        cluster_character_.push_back(character);
        x += c.width;
        // A cluster's length is in UTF-16 units and may span several code points, so the next
        // cluster's character number can rise by more than one.
        for (UINT16 k = 0; k < c.length && position < text_.size(); ++k, ++position) {
            if (!is_low_surrogate(text_[position])) ++character;
        }
    }
    // The closing edge gives cluster_x_ one entry more than cluster_character_, which lets
    // character_at read i + 1 for the last cluster.
    cluster_x_.push_back(x);
}

int DWriteText::character_at(Point p) const {
    if (!line_.contains(p) || cluster_character_.empty()) return -1;
    for (std::size_t i = 0; i < cluster_character_.size(); ++i) {
        // Intervals are half-open: with edges 4, 12 and 22, x = 12 belongs to the second cluster.
        // A cluster of several code points reports its first.
        if (p.x >= cluster_x_[i] && p.x < cluster_x_[i + 1]) return cluster_character_[i];
    }
    return -1;
}

}  // namespace zive::editor::direct2d
