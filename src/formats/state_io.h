// The state document through a host's byte streams, the same for both
// formats: each adapter only says how its stream reads and writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/plugin.h"
#include "framework/state.h"
#include "host_params.h"

namespace zive::formats {

// A host handing over more than this is not sending one of our documents.
inline constexpr size_t max_state_bytes = 16u << 20;

// One read from a host stream: the bytes it gave (negative: it failed) and
// whether the stream said it has no more.
struct StreamRead {
    int64_t bytes = 0;
    bool last = false;
};

// [main-thread] `read(chunk, capacity)` returns a StreamRead; reading ends
// at the first empty or last read. Nothing for a failed stream, a read
// larger than asked or a document over the limit.
template <class Read>
std::optional<std::string> read_stream(Read&& read)
{
    std::string document;
    char chunk[4096];
    for (;;) {
        const StreamRead got = read(chunk, sizeof(chunk));
        if (got.bytes < 0 || got.bytes > static_cast<int64_t>(sizeof(chunk)))
            return std::nullopt;
        if (document.size() + static_cast<size_t>(got.bytes) > max_state_bytes)
            return std::nullopt;
        document.append(chunk, static_cast<size_t>(got.bytes));
        if (got.last || got.bytes == 0)
            return document;
    }
}

// [main-thread] `write(data, size)` returns the bytes the host took; none,
// or a failure (negative), ends the write unfinished.
template <class Write>
bool write_stream(std::string_view document, Write&& write)
{
    size_t done = 0;
    while (done < document.size()) {
        const int64_t n = write(document.data() + done, document.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

struct LoadedState {
    bool read = false;    // the stream gave a whole document
    bool loaded = false;
    bool values_changed = false;  // the host's controls must read them again
};

// [main-thread] A stream that fails or a document that does not load
// changes nothing.
template <class Read>
LoadedState load_state_stream(fw::Plugin& plugin, const HostParams& params, Read&& read)
{
    const std::optional<std::string> document = read_stream(read);
    if (!document)
        return {};
    const std::vector<double> before = params.normalized_values();
    if (!fw::load_state(plugin, *document))
        return {true, false, false};
    return {true, true, params.normalized_values() != before};
}

// [main-thread]
template <class Write>
bool save_state_stream(fw::Plugin& plugin, Write&& write)
{
    return write_stream(fw::save_state(plugin), write);
}

}  // namespace zive::formats
