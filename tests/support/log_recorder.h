// Records what reaches the framework's log while it lives, instead of
// writing it anywhere; the previous sink comes back afterwards.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/log.h"

namespace zive::test {

struct LogEntry {
    fw::LogLevel level;
    std::string target;
    std::string message;
};

class LogRecorder {
public:
    LogRecorder() : previous_(fw::set_log_sink(record)) { take(); }
    ~LogRecorder() { fw::set_log_sink(previous_); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    std::vector<LogEntry> take() {
        std::lock_guard lock(mutex());
        std::vector<LogEntry> out;
        out.swap(entries());
        return out;
    }

    // How many recorded messages contain `text`, keeping them recorded.
    std::size_t count(std::string_view text) {
        std::lock_guard lock(mutex());
        std::size_t n = 0;
        for (const LogEntry& e : entries())
            if (e.message.find(text) != std::string::npos) ++n;
        return n;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<LogEntry>& entries() {
        static std::vector<LogEntry> e;
        return e;
    }
    static void record(fw::LogLevel level, std::string_view target, std::string_view message) noexcept {
        try {
            std::lock_guard lock(mutex());
            entries().push_back({level, std::string(target), std::string(message)});
        } catch (...) {
        }
    }

    fw::LogSink previous_;
};

}  // namespace zive::test
