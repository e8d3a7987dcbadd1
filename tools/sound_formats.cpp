/*
 * Chooses a container and a sample format for the output, and builds and recognises the software
 * string that marks a file as the renderer's own. The output name's extension is looked up in a
 * table to get the container; then candidate sample formats are tried in order of preference until
 * libsndfile says it can write one. The extension lookup also serves the check on picture names.
 * No function here opens a file or keeps state.
 */
#include "sound_formats.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "product/descriptor.h"

namespace zive::render {

namespace {

// One row per extension. The major and subtype values are libsndfile's format bits, which are
// combined with | to form a whole format.
struct Container {
    std::string_view extension;
    int major;
    int alternative_major;  // the input's, kept when it is this one (0: none)
    int subtype;            // the one sample format this extension means (0: any)
};

// The extensions people give sound files that libsndfile writes.
constexpr std::array containers = {
    Container{"wav", SF_FORMAT_WAV, SF_FORMAT_WAVEX, 0},
    Container{"wave", SF_FORMAT_WAV, SF_FORMAT_WAVEX, 0},
    Container{"aif", SF_FORMAT_AIFF, 0, 0},
    Container{"aiff", SF_FORMAT_AIFF, 0, 0},
    Container{"aifc", SF_FORMAT_AIFF, 0, 0},
    Container{"au", SF_FORMAT_AU, 0, 0},
    Container{"snd", SF_FORMAT_AU, 0, 0},
    Container{"caf", SF_FORMAT_CAF, 0, 0},
    Container{"flac", SF_FORMAT_FLAC, 0, 0},
    Container{"ogg", SF_FORMAT_OGG, 0, 0},
    Container{"oga", SF_FORMAT_OGG, 0, 0},
    Container{"opus", SF_FORMAT_OGG, 0, SF_FORMAT_OPUS},
    Container{"mp3", SF_FORMAT_MPEG, 0, SF_FORMAT_MPEG_LAYER_III},
    Container{"w64", SF_FORMAT_W64, 0, 0},
    Container{"rf64", SF_FORMAT_RF64, 0, 0},
};

// The name's extension in lower case; nothing when it has none.
std::optional<std::string> extension_of(std::string_view name) {
    // The folder part is cut off first, so the dot in "takes.v2/out" is not taken for an
    // extension.
    const auto slash = name.find_last_of('/');
    const std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const auto dot = file.find_last_of('.');
    // A leading dot only hides a file, so ".wav" has no extension. A trailing dot gives an empty
    // one, which is not the same as none.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string extension(file.substr(dot + 1));
    // The cast to unsigned char is needed because tolower is undefined for negative char values,
    // which UTF-8 names can hold.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// Null both for a name without an extension and for one the table lacks; the caller then keeps the
// input's container.
const Container* container_for(std::string_view name) {
    const auto extension = extension_of(name);
    if (!extension) return nullptr;
    for (const Container& c : containers)
        if (c.extension == *extension) return &c;
    return nullptr;
}

// Sample formats any container that takes samples may hold; the codecs
// (Vorbis, Opus, MPEG layers, ...) belong to their own containers.
bool plain_samples(int subtype) {
    switch (subtype) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: return true;
        default: return false;
    }
}

// Asks libsndfile about the exact combination with channels and rate, as a container may take a
// sample format only for some of them.
bool writable(int format, int channels, int sample_rate) {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = sample_rate;
    return sf_format_check(&info) == SF_TRUE;
}

}  // namespace

// A 16-bit FLAC going to "x.wav" keeps 16 bits. An Ogg Vorbis input going to "x.flac" starts at
// float, since Vorbis is no plain sample format; FLAC refuses float, so 24 bits is chosen.
std::optional<int> output_format(int input_format, std::string_view output_name, int channels, int sample_rate) {
    const Container* container = container_for(output_name);
    const int input_major = input_format & SF_FORMAT_TYPEMASK;
    // The alternative major lets a WAVEX input stay WAVEX under ".wav" instead of turning into
    // plain WAV.
    const bool keeps_major =
        !container || container->major == input_major || container->alternative_major == input_major;
    const int major = keeps_major ? input_major : container->major;
    const int required = container ? container->subtype : 0;
    // An explicit byte order is carried over only within the same container; another one gets its
    // default order.
    const int endian = keeps_major ? input_format & SF_FORMAT_ENDMASK : 0;
    // The input's sample format first; then the closest one that keeps
    // everything the pedal gives: float, 24 bits, 16 bits, or the lossy
    // codec of a container that has only that.
    const int input_subtype = input_format & SF_FORMAT_SUBMASK;
    // A codec subtype survives only where the container stays the same. An extension that fixes
    // the codec, like "opus", overrides the input's format.
    const int first = required != 0                            ? required
                      : keeps_major || plain_samples(input_subtype) ? input_subtype
                                                                 : SF_FORMAT_FLOAT;
    const int preferences[] = {first,
                               SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_VORBIS,
                               SF_FORMAT_MPEG_LAYER_III};
    for (const int subtype : preferences) {
        // With a fixed codec the fallbacks are skipped, so "x.mp3" is MPEG layer III or nothing.
        if (required != 0 && subtype != required) continue;
        if (writable(major | subtype | endian, channels, sample_rate)) return major | subtype | endian;
        // If the input's byte order is what stands in the way, the sample format is still kept
        // with the container's default order.
        if (endian != 0 && writable(major | subtype, channels, sample_rate)) return major | subtype;
    }
    return std::nullopt;
}

// The empty extension of "picture." is not "png", so that name is refused.
bool names_a_png(std::string_view name) {
    const auto extension = extension_of(name);
    return !extension || *extension == "png";
}

std::string container_name(int format) {
    SF_FORMAT_INFO info{};
    info.format = format & SF_FORMAT_TYPEMASK;
    // SFC_GET_FORMAT_INFO looks the name up by the major bits alone, which is why the subtype is
    // masked off above.
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr) return "unknown";
    // "WAV (Microsoft)" -> "WAV"
    std::string name(info.name);
    if (const auto space = name.find(" ("); space != std::string::npos) name.resize(space);
    return name;
}

std::string software_tag() {
    return std::string(descriptor::name) + " " + std::string(descriptor::version) + " zive-render";
}

// Checks the product name at the start and " zive-render" anywhere after it, leaving the version
// between them and whatever follows free. It has to match what software_tag() builds, or earlier
// renders could no longer be replaced without --force.
bool written_by_renderer(std::string_view software) {
    const std::string maker = std::string(descriptor::name) + " ";
    return software.starts_with(maker) && software.find(" zive-render") != std::string_view::npos;
}

}  // namespace zive::render
