// A host's read stream played from a fuzzer's input: reads that give less
// than asked, nothing, an error, more than asked, a negative count, or a
// document that never ends. The stream keeps what it handed over and
// whether it broke the stream contract, which is what the plug-in must make
// of it: a broken stream loads nothing; any other gives what one whole read
// of the handed bytes gives.
//
// Input: byte 0 options, byte 1 the number of scripted reads (low four
// bits), then one byte per read (kind in the top three bits, an amount in
// the low five), then the document. After the script every read is whole;
// at the document's end the stream gives empty reads (or, with option bit
// 0, a failed one).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace zive::fuzz {

inline void check(bool ok)
{
    if (!ok)
        std::abort();
}

enum class ReadKind : uint8_t {
    whole,        // as much as asked, up to the document's end
    short_read,   // at most amount + 1 bytes
    empty,        // nothing: the end, for the plug-in
    error,        // the stream fails
    over_report,  // copies what was asked, says amount + 1 more
    negative,     // says -(amount + 1) without failing
    repeat,       // a whole read, and the document goes on amount + 1 times
                  // more (31: forever)
    huge,         // says the largest count the format can say
};

struct Script {
    bool error_at_end = false;     // the end is a failed read rather than an empty one
    bool controller_too = false;   // VST3: the state goes to the controller as well
    std::string_view steps;
    std::string_view document;
};

inline Script parse_script(const uint8_t* data, size_t size)
{
    Script s;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.empty())
        return s;
    const auto options = static_cast<uint8_t>(input[0]);
    s.error_at_end = options & 1;
    s.controller_too = options & 2;
    if (input.size() < 2)
        return s;
    const size_t count = std::min<size_t>(static_cast<uint8_t>(input[1]) & 15, input.size() - 2);
    s.steps = input.substr(2, count);
    s.document = input.substr(2 + count);
    return s;
}

// One answer to a read: the count the stream says, and whether it failed
// (CLAP says so with -1, VST3 with its result).
struct Reply {
    int64_t bytes = 0;
    bool failed = false;
};

class ScriptedStream {
public:
    // error_ends: a failed read is the stream's last (VST3), not a broken
    // stream (CLAP). most: the largest count the format can say. limit:
    // more than this handed over is a document the plug-in must refuse.
    ScriptedStream(const Script& script, bool error_ends, int64_t most, size_t limit)
        : script_(script), error_ends_(error_ends), most_(most), limit_(limit)
    {
    }

    Reply read(void* buffer, uint64_t capacity)
    {
        // A plug-in that reads on after the end or a broken answer does not
        // keep the contract.
        check(!ended_ && !broken_);
        ++reads_;
        const auto kind = step_ < script_.steps.size()
                              ? static_cast<ReadKind>(static_cast<uint8_t>(script_.steps[step_]) >> 5)
                              : ReadKind::whole;
        const auto amount = step_ < script_.steps.size() ? static_cast<uint8_t>(script_.steps[step_]) & 31u : 0u;
        ++step_;
        auto* out = static_cast<char*>(buffer);
        switch (kind) {
        case ReadKind::repeat:
            if (amount == 31)
                endless_ = true;
            else
                length_ += (amount + 1u) * script_.document.size();
            [[fallthrough]];
        case ReadKind::whole:
            return give(out, capacity);
        case ReadKind::short_read:
            return give(out, std::min<uint64_t>(capacity, amount + 1u));
        case ReadKind::empty:
            ended_ = true;
            return {};
        case ReadKind::error: {
            if (!error_ends_) {
                broken_ = true;
                return {-1, true};
            }
            Reply r = give(out, std::min<uint64_t>(capacity, amount));
            r.failed = true;
            ended_ = true;
            return r;
        }
        case ReadKind::over_report: {
            const Reply r = give(out, capacity);
            broken_ = true;
            const uint64_t said = std::min<uint64_t>(capacity + 1u + amount, static_cast<uint64_t>(most_));
            return {static_cast<int64_t>(said), false};
        }
        case ReadKind::negative:
            broken_ = true;
            return {-static_cast<int64_t>(amount) - 1, false};
        case ReadKind::huge:
            broken_ = true;
            return {most_, false};
        }
        return {};
    }

    const std::string& handed() const { return handed_; }
    bool broken() const { return broken_; }
    // The plug-in's reading is over: it saw the end or a broken answer.
    bool finished() const { return ended_ || broken_; }
    size_t reads() const { return reads_; }

private:
    Reply give(char* out, uint64_t capacity)
    {
        if (!endless_ && position_ >= length_) {
            ended_ = true;
            return {0, script_.error_at_end && error_ends_};
        }
        if (pattern_.empty()) {
            // The document over and over, in pieces of at least a few
            // kilobytes however short it is.
            const std::string_view doc = script_.document.empty() ? std::string_view(" ") : script_.document;
            while (pattern_.size() < 8192)
                pattern_ += doc;
            period_ = doc.size();
        }
        size_t n = 0;
        while (n < capacity && (endless_ || position_ < length_)) {
            const size_t at = position_ % period_;
            size_t take = std::min<size_t>(static_cast<size_t>(capacity) - n, pattern_.size() - at);
            if (!endless_)
                take = std::min(take, length_ - position_);
            std::memcpy(out + n, pattern_.data() + at, take);
            n += take;
            position_ += take;
        }
        handed_.append(out, n);
        if (handed_.size() > limit_)
            broken_ = true;
        return {static_cast<int64_t>(n), false};
    }

    const Script& script_;
    bool error_ends_;
    int64_t most_;
    size_t limit_;
    size_t step_ = 0;
    size_t position_ = 0;
    size_t length_ = script_.document.size();  // where the document ends, unless endless
    size_t reads_ = 0;
    bool endless_ = false;
    bool ended_ = false;
    bool broken_ = false;
    std::string pattern_;
    size_t period_ = 1;
    std::string handed_;
};

}  // namespace zive::fuzz
