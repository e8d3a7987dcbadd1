/*
 * Opens sound files through libsndfile, or serves frames from memory, and reads them with strict
 * checks on the result. Opening fills an InputFormat, which input_problem() can refuse; an
 * InputReader then pulls frames from the Source and compares what arrives with what that format
 * declared. The reader ends in one of two states, finished or finished with a failure, and gives
 * no more frames after either. It tallies the samples as they pass, so the peak and the non-finite
 * count are ready once reading is over.
 */
#include "sound_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zive::render {

// Zero channels is refused here too, and later code relies on 1 or 2.
std::optional<std::string> input_problem(const InputFormat& format, const std::string& name) {
    if (format.channels != 1 && format.channels != 2)
        return "input " + name + " has " + std::to_string(format.channels) +
               " channels; only mono and stereo are supported";
    if (format.sample_rate <= 0) return "input " + name + " has no usable sample rate";
    if (format.sample_rate > max_sample_rate)
        return "input " + name + " has a rate of " + std::to_string(format.sample_rate) + " Hz; rates up to " +
               std::to_string(max_sample_rate) + " Hz are supported";
    return std::nullopt;
}

// libsndfile may report SF_COUNT_MAX for a stream whose length it cannot tell, so that value must
// not be taken as a real count.
bool length_known(const InputFormat& format) { return format.frames >= 0 && format.frames < SF_COUNT_MAX; }

namespace {

// The MP3 decoder under libsndfile prints its own warnings to stderr while
// it opens a file; the renderer's one line says what went wrong.
class QuietStderr {
public:
    // Points descriptor 2 itself at /dev/null, since a C library's output bypasses any C++ stream.
    // This affects the whole process, so the object should live only around the open call.
    QuietStderr() {
        // Text already buffered belongs to the real stderr and would otherwise be lost in
        // /dev/null.
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        // Redirects only when the original was saved, as there would be no way back without it.
        if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
        if (null >= 0) close(null);
    }
    ~QuietStderr() {
        // Flushed before the switch back, so that the decoder's buffered text goes to /dev/null
        // and not to the terminal.
        std::fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

}  // namespace

// On failure format is left untouched and error is set; on success error is left untouched.
std::unique_ptr<FileSource> FileSource::open(const std::string& path, InputFormat& format, std::string& error) {
    SF_INFO info{};
    SNDFILE* file = nullptr;
    {
        const QuietStderr quiet;
        file = sf_open(path.c_str(), SFM_READ, &info);
    }
    if (!file) {
        // With no handle to ask, sf_strerror(nullptr) gives the reason of the last failed open.
        error = sf_strerror(nullptr);
        return nullptr;
    }
    format.channels = info.channels;
    format.sample_rate = info.samplerate;
    format.frames = info.frames;
    format.format = info.format;
    format.seekable = info.seekable != 0;
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<FileSource>(new FileSource(file));
}

ExistingFile inspect_existing(const std::string& path) {
    ExistingFile existing;
    SF_INFO info{};
    SNDFILE* file = nullptr;
    {
        const QuietStderr quiet;
        file = sf_open(path.c_str(), SFM_READ, &info);
    }
    if (!file) return existing;
    existing.is_sound = true;
    // The string belongs to the handle, so it is copied before sf_close.
    if (const char* software = sf_get_string(file, SF_STR_SOFTWARE)) existing.software = software;
    sf_close(file);
    return existing;
}

FileSource::~FileSource() { sf_close(file_); }

sf_count_t FileSource::read(float* interleaved, sf_count_t frames) {
    return sf_readf_float(file_, interleaved, frames);
}

std::string FileSource::error() const {
    // sf_strerror gives a text even when nothing is wrong, whereas the Source contract wants an
    // empty string then.
    if (sf_error(file_) == SF_ERR_NO_ERROR) return {};
    return sf_strerror(file_);
}

// At least one channel, so the division cannot be by zero. Left-over samples are ignored: 5 floats
// in stereo are 2 frames. The members are initialised in their declared order, which frames_
// depends on.
MemorySource::MemorySource(std::vector<float> interleaved, int channels)
    : samples_(std::move(interleaved)),
      channels_(std::max(channels, 1)),
      frames_(static_cast<sf_count_t>(samples_.size()) / channels_) {}

sf_count_t MemorySource::read(float* interleaved, sf_count_t frames) {
    // Gives what is left when less than asked for, and 0 at the end or for a negative request.
    const sf_count_t count = std::clamp<sf_count_t>(frames_ - position_, 0, std::max<sf_count_t>(frames, 0));
    std::copy_n(samples_.begin() + position_ * channels_, count * channels_, interleaved);
    position_ += count;
    return count;
}

void SampleTally::take(const float* samples, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        const float x = samples[i];
        // One infinity would otherwise fix the peak at infinity for good, so non-finite samples
        // are only counted.
        if (std::isfinite(x))
            peak = std::max(peak, std::fabs(x));
        else
            ++non_finite;
    }
}

InputReader::InputReader(Source& source, const InputFormat& format, std::string name)
    : source_(source), format_(format), name_(std::move(name)) {}

// Sets finished_ as well, so that later reads return 0 and the first failure stays.
void InputReader::fail(std::string message) {
    failure_ = std::move(message);
    finished_ = true;
}

sf_count_t InputReader::read(float* interleaved, sf_count_t frames) {
    if (finished_ || frames <= 0) return 0;
    const sf_count_t got = source_.read(interleaved, frames);
    // Asked before the count is looked at, because a failed read also returns few frames and would
    // pass for the end of the input.
    if (const std::string error = source_.error(); !error.empty()) {
        fail("reading " + name_ + " failed after " + std::to_string(frames_read_) + " frames: " + error);
        return 0;
    }
    // The count sizes the tally below; one above frames would make it read past the caller's
    // buffer.
    if (got < 0 || got > frames) {
        fail("reading " + name_ + " failed after " + std::to_string(frames_read_) + " frames: asked for " +
             std::to_string(frames) + ", given " + std::to_string(got));
        return 0;
    }
    frames_read_ += got;
    tally_.take(interleaved, static_cast<std::size_t>(got) * static_cast<std::size_t>(format_.channels));
    // A short read marks the end. An input of 1024 frames read in 512s gives two full reads, and
    // only the third, returning 0, finishes it and runs the checks below.
    if (got < frames) {
        finished_ = true;
        // Only a shortfall is a failure; frames beyond the declared length are accepted. The
        // frames of this last short read are not handed on, though they are counted in
        // frames_read_ and the tally.
        if (length_known(format_) && frames_read_ < format_.frames) {
            fail("input " + name_ + " ends after " + std::to_string(frames_read_) + " of " +
                 std::to_string(format_.frames) + " frames: the file is cut short");
            return 0;
        }
        // A whole Ogg file ends in a page that gives its length; libsndfile
        // finds none in one that was cut off.
        if (!length_known(format_) && format_.seekable && (format_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG) {
            fail("input " + name_ + " ends after " + std::to_string(frames_read_) +
                 " frames without its last page: the file is cut short");
            return 0;
        }
    }
    return got;
}

}  // namespace zive::render
