// DirectWrite behind the canvas's text interface.
#pragma once

#include <d2d1.h>
#include <dwrite.h>
#include <wrl/client.h>

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "canvas.h"

namespace zive::editor::direct2d {

using Microsoft::WRL::ComPtr;

// The shared DirectWrite factory, the system font collection and the text
// formats made so far.
class TextSystem {
public:
    // Null when DirectWrite cannot be had.
    static std::unique_ptr<TextSystem> create();

    bool has_family(std::string_view family);
    std::unique_ptr<TextLayout> create_text(std::string_view utf8, const TextStyle& style, float box_width,
                                            float box_height, std::span<const TextColourRun> runs);

private:
    TextSystem() = default;
    IDWriteTextFormat* format(const std::wstring& family, float size, int weight);

    ComPtr<IDWriteFactory> factory_;
    ComPtr<IDWriteFontCollection> fonts_;
    std::map<std::tuple<std::wstring, float, int>, ComPtr<IDWriteTextFormat>> formats_;
};

// One line of text as DirectWrite laid it out.
class DWriteText final : public TextLayout {
public:
    struct Run {
        DWRITE_TEXT_RANGE range;
        Colour colour;
    };

    DWriteText(ComPtr<IDWriteTextLayout> layout, std::wstring text, std::vector<Run> runs);

    float width() const override { return width_; }
    Rect ink_bounds() const override { return ink_; }
    int character_at(Point p) const override;

    IDWriteTextLayout* layout() const { return layout_.Get(); }
    std::span<const Run> runs() const { return runs_; }

private:
    ComPtr<IDWriteTextLayout> layout_;
    std::wstring text_;
    std::vector<Run> runs_;
    float width_ = 0.0f;
    Rect ink_{};
    Rect line_{};
    // Left edge of each cluster and the character (code point) it starts
    // with, then the line's right edge. Caret positions from the cluster
    // metrics give the same answer as a hit test for one left-to-right line.
    std::vector<float> cluster_x_;
    std::vector<int> cluster_character_;
};

// Code points to UTF-16, invalid sequences as U+FFFD.
std::wstring to_utf16(std::string_view utf8);

}  // namespace zive::editor::direct2d
