// Which sound format zive-render writes, and how it marks what it wrote.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zive::render {

// The libsndfile format (container and sample format) for OUTPUT: the
// container its extension names, or the input's when the extension names
// none libsndfile writes; the input's sample format when that container
// takes it, else the nearest one it does. Nothing when no format fits.
std::optional<int> output_format(int input_format, std::string_view output_name, int channels, int sample_rate);

// Whether a picture's name ends in .png, or has no extension at all (a
// device, a FIFO): what the PNG it gets would say it is.
bool names_a_png(std::string_view name);

// A short name of the format's container ("WAV", "FLAC", ...).
std::string container_name(int format);

// The software string zive-render writes into every file it makes, e.g.
// "VORLIX Zive 0.1.38 zive-render".
std::string software_tag();
// Whether a file's software string says zive-render wrote it (any
// version; libsndfile may append its own name).
bool written_by_renderer(std::string_view software);

}  // namespace zive::render
