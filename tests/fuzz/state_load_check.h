// What both state fuzzers hold a load from a scripted stream to, whatever
// the format: a stream that breaks the contract changes nothing, not even
// the values the host reads or what it is told; any other gives exactly
// what whole reads of the same bytes give on a twin; a state that loads
// saves a document that loads back to itself.
//
// A format's Instance gives: `bool load(ScriptedStream&)`, `std::string
// save()`, `std::vector<double> values()` (as the host reads them),
// `void move_first_value()`, `HostNotices notices()` and
// `reset_notices()`, `after_load(const Script&)` (what the format's host
// does next with the same script), and the stream's terms
// `error_ends` and `most` (ScriptedStream).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "settings_home.h"
#include "state_io.h"
#include "stream_script.h"

namespace zive::fuzz {

// What the host heard: that the values changed (a rescan, a restart), and
// anything else it was asked to do again.
struct HostNotices {
    int values = 0;
    int others = 0;
    friend bool operator==(const HostNotices&, const HostNotices&) = default;
};

template <class Instance>
ScriptedStream scripted_stream(const Script& script, size_t limit = formats::max_state_bytes)
{
    return ScriptedStream(script, Instance::error_ends, Instance::most, limit);
}

// The document in whole reads, as most hosts give it.
template <class Instance>
bool load_whole(Instance& p, const std::string& document)
{
    const std::string input = std::string("\0\0", 2) + document;
    const Script script = parse_script(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    ScriptedStream stream = scripted_stream<Instance>(script, SIZE_MAX);
    return p.load(stream);
}

// A saved state that is not the defaults, so that a load which changes
// something shows.
template <class Instance>
const std::string& baseline()
{
    static const std::string document = [] {
        Instance p;
        p.move_first_value();
        return p.save();
    }();
    return document;
}

// Before the first input: a settings folder of the fuzzer's own, and the
// baseline made.
template <class Instance>
int start_state_fuzzer()
{
    use_own_settings_home();
    (void)baseline<Instance>();
    return 0;
}

// One input; returns 0 as libFuzzer wants, any fault aborts.
template <class Instance>
int check_state_load(const uint8_t* data, size_t size)
{
    const Script script = parse_script(data, size);

    Instance p;
    check(load_whole(p, baseline<Instance>()));
    const std::string before = p.save();
    const std::vector<double> values_before = p.values();
    p.reset_notices();

    ScriptedStream stream = scripted_stream<Instance>(script);
    const bool loaded = p.load(stream);
    check(stream.finished());
    p.after_load(script);
    const std::string after = p.save();

    if (stream.broken()) {
        check(!loaded);
        check(after == before);
        check(p.values() == values_before);
        check(p.notices() == HostNotices{});
        return 0;
    }

    // The same bytes in whole reads, on a twin.
    Instance twin;
    check(load_whole(twin, baseline<Instance>()));
    twin.reset_notices();
    check(load_whole(twin, stream.handed()) == loaded);
    check(twin.save() == after);
    check(twin.notices() == p.notices());
    if (!loaded) {
        check(after == before);
        check(p.values() == values_before);
        check(p.notices().values == 0);
        return 0;
    }
    // The host's controls read the values again exactly when they changed.
    check(p.notices().values == (p.values() != values_before ? 1 : 0));
    // What a loaded state saves loads back to itself.
    check(load_whole(twin, after));
    check(twin.save() == after);
    return 0;
}

}  // namespace zive::fuzz
