/*
 * Formats a log entry into one fixed stack buffer and sends the same bytes to standard error and
 * to a size-limited file. log_message calls the sink held in an atomic pointer; log_to_folder
 * settles the file paths under the mutex and then installs product_log_sink, which formats the
 * line, writes it to standard error and appends it to the file. A line that cannot be written is
 * lost, with no error passed to the caller.
 */
#include "framework/log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace zive::fw {
namespace {

namespace fs = std::filesystem;

std::atomic<LogSink> installed_sink{nullptr};

const char* level_text(LogLevel level) noexcept {
    switch (level) {
        case LogLevel::error: return "error";
        case LogLevel::warning: return "warning";
        case LogLevel::info: return "info";
        case LogLevel::debug: return "debug";
    }
    return "info";
}

unsigned long this_thread_id() noexcept {
#ifdef _WIN32
    return static_cast<unsigned long>(GetCurrentThreadId());
#else
    return static_cast<unsigned long>(::syscall(SYS_gettid));
#endif
}

// One formatted line on the stack: formatting it allocates nothing.
struct Line {
    static constexpr std::size_t target_limit = 64;
    // The spare 96 bytes hold the time, level and thread prefix (at most 63 with a 20-digit thread
    // id), the ": ", two " [cut]" marks and the line end, so a full target and message still fit.
    char text[log_message_limit + target_limit + 96];
    std::size_t size = 0;

    void append(std::string_view part) noexcept {
        const std::size_t room = sizeof text - 1 - size;  // one byte kept for the line end
        const std::size_t n = std::min(part.size(), room);
        std::memcpy(text + size, part.data(), n);
        size += n;
    }
    // Line ends and other control bytes inside a message would break the
    // file's one-line-per-entry form.
    void append_flat(std::string_view part, std::size_t limit) noexcept {
        // Noted before the view is shortened, because its size no longer tells afterwards. A
        // 1500-byte message leaves 1024 bytes followed by " [cut]".
        const bool cut = part.size() > limit;
        if (cut) part = part.substr(0, limit);
        // Only the bytes added by this call are flattened. The unsigned comparison leaves bytes
        // from 0x80 up alone, so UTF-8 text survives.
        const std::size_t start = size;
        append(part);
        for (std::size_t i = start; i < size; ++i)
            if (static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7f) text[i] = ' ';
        if (cut) append(" [cut]");
    }
};

void format_line(Line& line, LogLevel level, std::string_view target, std::string_view message) noexcept {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{floor<milliseconds>(now - day)};
    const int n = std::snprintf(line.text, sizeof line.text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ %s [thread %lu] ",
                                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                                static_cast<int>(time.subseconds().count()), level_text(level), this_thread_id());
    // snprintf returns the length it wanted, not what it stored, so the size is capped; a negative
    // result leaves an empty prefix and the message is still logged.
    line.size = n > 0 ? std::min(static_cast<std::size_t>(n), sizeof line.text - 1) : 0;
    line.append_flat(target, Line::target_limit);
    line.append(": ");
    line.append_flat(message, log_message_limit);
    // Uses the byte append keeps back. The text has no terminating zero from here on, so writers
    // must go by size.
    line.text[line.size++] = '\n';
}

void write_to_stderr(const Line& line) noexcept {
#ifdef _WIN32
    const HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    // A pipe may be full with nobody reading it; a console or a file is not.
    const DWORD type = GetFileType(out);
    if (type != FILE_TYPE_CHAR && type != FILE_TYPE_DISK) return;
    DWORD written = 0;
    WriteFile(out, line.text, static_cast<DWORD>(line.size), &written, nullptr);
#else
    // A pipe that reports room takes a line this short whole, without waiting.
    pollfd ready{STDERR_FILENO, POLLOUT, 0};
    // A timeout of zero makes poll return immediately. A pipe whose reader has gone reports
    // POLLERR, and writing to it would raise SIGPIPE in the host.
    if (::poll(&ready, 1, 0) != 1 || (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
    std::size_t done = 0;
    // write may take only part of the line or be interrupted by a signal; the loop resumes at the
    // first byte not yet taken.
    while (done < line.size) {
        const ssize_t n = ::write(STDERR_FILENO, line.text + done, line.size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
#endif
}

// The log file's place, set when the product's sink is installed.
struct LogFile {
    std::mutex mutex;
    bool enabled = false;
    fs::path folder;
    fs::path current;
    fs::path old;
};

// Never destroyed: a line logged while the module's statics go away must
// still find it.
LogFile* log_file() noexcept {
    // The nothrow form yields null when memory runs out, so callers must check the pointer.
    // Initialisation of the local static is thread-safe.
    static LogFile* const file = new (std::nothrow) LogFile;
    return file;
}

#ifdef _WIN32
void append_to_file(const LogFile& file, const Line& line) noexcept {
    CreateDirectoryW(file.folder.c_str(), nullptr);  // the folder only, never its parents
    // The first pass may rename a full file; the second opens a fresh one and writes without
    // testing the limit again, so a line causes at most one rename.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const HANDLE h = CreateFileW(file.current.c_str(), FILE_APPEND_DATA,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return;
        LARGE_INTEGER size{};
        if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) {
            CloseHandle(h);
            return;
        }
        const auto grown = static_cast<std::uintmax_t>(size.QuadPart) + line.size;
        // With 1048500 bytes in the file, a 100-byte line would make 1048600, past the limit of
        // 1048576, so the file is renamed first. An empty file is never renamed.
        if (attempt == 0 && size.QuadPart > 0 && grown > log_file_limit) {
            CloseHandle(h);
            if (!MoveFileExW(file.current.c_str(), file.old.c_str(), MOVEFILE_REPLACE_EXISTING)) return;
            continue;
        }
        DWORD written = 0;
        WriteFile(h, line.text, static_cast<DWORD>(line.size), &written, nullptr);
        CloseHandle(h);
        return;
    }
}
#else
void append_to_file(const LogFile& file, const Line& line) noexcept {
    ::mkdir(file.folder.c_str(), 0755);  // the folder only, never its parents
    // Same two passes as the Windows branch: rename at most once, then write.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Never through a link, and never waiting on a FIFO put in its place.
        const int fd = ::open(file.current.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                              0644);
        if (fd < 0) return;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return;
        }
        const auto grown = static_cast<std::uintmax_t>(st.st_size) + line.size;
        if (attempt == 0 && st.st_size > 0 && grown > log_file_limit) {
            ::close(fd);
            // rename replaces an existing old file in one step. If it fails the line is dropped,
            // so the current file does not grow past its limit.
            if (::rename(file.current.c_str(), file.old.c_str()) != 0) return;
            continue;
        }
        // O_APPEND keeps lines from other processes sharing the file whole.
        const ssize_t n = ::write(fd, line.text, line.size);
        (void)n;
        ::close(fd);
        return;
    }
}
#endif

void write_to_file(const Line& line) noexcept {
    LogFile* file = log_file();
    if (file == nullptr) return;
    // A stalled disk costs the file this line, not the host its thread.
    bool locked = false;
    // Up to 100 tries with a sleep of at least 1 ms after each failure, so a blocked caller gives
    // up after roughly a tenth of a second.
    for (int wait = 0; wait < 100 && !locked; ++wait) {
        locked = file->mutex.try_lock();
        if (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!locked) return;
    // try_lock already took the mutex; adopt_lock makes the guard release it without locking a
    // second time.
    const std::lock_guard lock(file->mutex, std::adopt_lock);
    if (file->enabled) append_to_file(*file, line);
}

void product_log_sink(LogLevel level, std::string_view target, std::string_view message) noexcept {
    Line line;
    format_line(line, level, target, message);
    write_to_stderr(line);
    write_to_file(line);
}

}  // namespace

LogSink set_log_sink(LogSink sink) noexcept { return installed_sink.exchange(sink); }

bool log_sink_installed() noexcept { return installed_sink.load() != nullptr; }

void stderr_log_sink(LogLevel level, std::string_view target, std::string_view message) noexcept {
    Line line;
    format_line(line, level, target, message);
    write_to_stderr(line);
}

void log_message(LogLevel level, std::string_view target, std::string_view message) noexcept {
    // Loaded once, so the null test and the call see the same pointer even if another thread swaps
    // the sink in between.
    if (const LogSink sink = installed_sink.load()) sink(level, target, message);
}

LogSink log_to_folder(const std::optional<fs::path>& folder) noexcept {
    if (LogFile* file = log_file()) {
        std::lock_guard lock(file->mutex);
        // Switched off first and on again only after all three paths are assigned: if an
        // assignment throws, the half-changed paths are never used.
        file->enabled = false;
        try {
            if (folder) {
                file->folder = *folder;
                file->current = *folder / log_file_name;
                file->old = *folder / old_log_file_name;
                file->enabled = true;
            }
        } catch (...) {
            // No memory for the paths: stderr only.
        }
    }
    // Installed even without a folder, since the sink also serves standard error. It comes after
    // the paths are settled, so the first line through it finds them ready.
    return set_log_sink(product_log_sink);
}

}  // namespace zive::fw
