// The product's identity as hosts see it, and the maker's configuration
// values. Both format adapters, the renderer and the about panel read them
// from here so that no copy can drift.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// version, version_major, version_minor, version_patch: the project's.
#include "product/version.h"

namespace zive::descriptor {

// The maker's configuration.
inline constexpr std::string_view reverse_domain_prefix = "com.quenfield-marrowby";
inline constexpr std::string_view maker_web_address = "quenfield-marrowby.example";
inline constexpr std::string_view product_url = "https://quenfield-marrowby.example/vorlix-zive";
inline constexpr std::string_view email = "";
// The about panel's links: product page, the first and the second credited
// person's pages, and the second person's name in the credits line.
inline constexpr std::string_view about_product_url = product_url;
inline constexpr std::string_view about_first_credit_url = "https://quenfield-marrowby.example/people/quenfield";
inline constexpr std::string_view about_second_credit_url = "https://quenfield-marrowby.example/people/tallis";
inline constexpr std::string_view second_credit_name = "Oren Tallis";

inline constexpr std::string_view name = "VORLIX Zive";
inline constexpr std::string_view vendor = "Quenfield & Marrowby";

// CLAP. The id is the prefix followed by the product suffix; both are kept
// as one literal too because the CLAP descriptor wants a C string.
inline constexpr std::string_view clap_id_suffix = ".vorlix-plus-async128";
inline constexpr const char clap_id[] = "com.quenfield-marrowby.vorlix-plus-async128";
inline constexpr const char clap_description[] = "ProCo RAT distortion emulation + Lumora Spatial Spectrogram";
inline constexpr const char* clap_manual_url = "https://quenfield-marrowby.example/vorlix-zive";
inline constexpr const char* clap_support_url = nullptr;
inline constexpr std::array<const char*, 3> clap_features = {"audio-effect", "distortion", "stereo"};

static_assert(std::string_view(clap_id).size() == reverse_domain_prefix.size() + clap_id_suffix.size() &&
                  std::string_view(clap_id).starts_with(reverse_domain_prefix) &&
                  std::string_view(clap_id).ends_with(clap_id_suffix),
              "the CLAP id is the maker's prefix followed by the product suffix");
static_assert(std::string_view(clap_manual_url) == product_url);
// The provider that lists the presets to a CLAP host's browser, named after
// the plug-in whose presets it lists.
inline constexpr const char clap_preset_provider_id[] = "com.quenfield-marrowby.vorlix-plus-async128.presets";
inline constexpr const char clap_preset_provider_name[] = "VORLIX Zive presets";
static_assert(std::string_view(clap_preset_provider_id).starts_with(clap_id));

// VST3. The class id is the 16 ASCII bytes "VorlixLumoraFx03" as Windows
// reads them: hosts there take a class id as a COM GUID (the first three
// fields little-endian), elsewhere as plain bytes. Projects saved on Windows
// name the plug-in by that GUID's text, so the other systems carry the bytes
// whose text is the same.
inline constexpr std::array<char, 16> vst3_class_id_windows = {'V', 'o', 'r', 'l', 'i', 'x', 'L', 'u',
                                                               'm', 'o', 'r', 'a', 'F', 'x', '0', '3'};
constexpr std::array<char, 16> vst3_class_id_in_byte_order(const std::array<char, 16>& com) noexcept
{
    return {com[3], com[2], com[1], com[0], com[5], com[4], com[7], com[6],
            com[8], com[9], com[10], com[11], com[12], com[13], com[14], com[15]};
}
#ifdef _WIN32
inline constexpr std::array<char, 16> vst3_class_id = vst3_class_id_windows;
#else
inline constexpr std::array<char, 16> vst3_class_id = vst3_class_id_in_byte_order(vst3_class_id_windows);
#endif
inline constexpr std::array<std::string_view, 2> vst3_subcategories = {"Fx", "Distortion"};
// The subcategories joined with a vertical bar.
inline constexpr const char vst3_category[] = "Fx|Distortion";

static_assert(std::string_view(vst3_category).size() ==
              vst3_subcategories[0].size() + 1 + vst3_subcategories[1].size());

}  // namespace zive::descriptor
