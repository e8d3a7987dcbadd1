// What zive-render reads, and how it takes what libsndfile reports about
// it: the input's format, its frames, its failures.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zive::render {

// The input as libsndfile describes it when it opens it.
struct InputFormat {
    int channels = 0;
    int sample_rate = 0;
    sf_count_t frames = -1;  // what the file declares; negative or SF_COUNT_MAX when unknown
    int format = 0;
    bool seekable = false;
};

// Rates beyond any audio interface's; the circuit's start-up settling
// takes time in proportion to the rate.
inline constexpr int max_sample_rate = 768000;

// Why the renderer cannot take this input, or nothing.
std::optional<std::string> input_problem(const InputFormat& format, const std::string& name);

bool length_known(const InputFormat& format);

// Where the frames come from: libsndfile's answers.
class Source {
public:
    virtual ~Source() = default;
    // Up to `frames` frames into `interleaved`; libsndfile's count.
    virtual sf_count_t read(float* interleaved, sf_count_t frames) = 0;
    // Empty while reading goes well; else libsndfile's reason.
    virtual std::string error() const = 0;
};

// A sound file through libsndfile.
class FileSource final : public Source {
public:
    // Null, with libsndfile's reason, when it cannot be read as sound.
    static std::unique_ptr<FileSource> open(const std::string& path, InputFormat& format, std::string& error);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    sf_count_t read(float* interleaved, sf_count_t frames) override;
    std::string error() const override;

private:
    explicit FileSource(SNDFILE* file) : file_(file) {}
    SNDFILE* file_;
};

// Frames held in memory (the built-in demo).
class MemorySource final : public Source {
public:
    MemorySource(std::vector<float> interleaved, int channels);
    sf_count_t read(float* interleaved, sf_count_t frames) override;
    std::string error() const override { return {}; }
    sf_count_t frames() const { return frames_; }

private:
    std::vector<float> samples_;
    int channels_;
    sf_count_t frames_;
    sf_count_t position_ = 0;
};

// What an existing file is, as far as a render that would replace it cares.
struct ExistingFile {
    bool is_sound = false;  // libsndfile reads it
    std::string software;   // its software string, if any
};
ExistingFile inspect_existing(const std::string& path);

// Peak and count of non-finite samples; the peak is of finite samples.
struct SampleTally {
    float peak = 0.0f;
    std::uint64_t non_finite = 0;
    void take(const float* samples, std::size_t count) noexcept;
};

// Reads the input through to its end, holding it to what it declared: a
// file that ends before its declared length, or fails on the way, is a
// failure, not a shorter render.
class InputReader {
public:
    InputReader(Source& source, const InputFormat& format, std::string name);

    // Up to `frames` frames into `interleaved` (frames * channels floats);
    // fewer only at the end or on a failure, and 0 after either.
    sf_count_t read(float* interleaved, sf_count_t frames);

    bool finished() const { return finished_; }
    // Why the input could not be read whole, once it could not.
    const std::optional<std::string>& failure() const { return failure_; }
    sf_count_t frames_read() const { return frames_read_; }
    const SampleTally& tally() const { return tally_; }

private:
    void fail(std::string message);

    Source& source_;
    InputFormat format_;
    std::string name_;
    sf_count_t frames_read_ = 0;
    bool finished_ = false;
    std::optional<std::string> failure_;
    SampleTally tally_;
};

}  // namespace zive::render
