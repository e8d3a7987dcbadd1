/*
 * Reads and replaces small settings files in one folder under APPDATA or, failing that, HOME.
 * Reads go through read_text, which checks kind and size before the caller trims or parses; a
 * missing file quietly gives the built-in default, an unreadable one does so with a warning.
 * Writes go through write_settings_file to replace_whole, which fills a temporary file beside the
 * target, flushes it and renames it into place. Functions ending in _in take the folder from the
 * caller; their namesakes look it up anew. The counter behind the temporary names is the one piece
 * of state kept between calls.
 */
#include "persist/settings_files.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "framework/log.h"
#include "unicode_text.h"

namespace zive::persist {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "vorlix::persist";

// u8string gives UTF-8 on all platforms, where string() on Windows would go through the narrow
// code page. The bytes are copied over because char8_t strings do not convert to std::string.
std::string path_text(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// One warning; the message is only built when it is sent, and building it
// may throw.
template <class Make>
void report(Make&& make) noexcept {
  // The function is noexcept, so an exception leaving it would end the host process; building the
  // message allocates and can throw.
  try {
    fw::log_message(fw::LogLevel::warning, log_target, make());
  } catch (...) {
    // No memory for the message: the failure goes unreported.
  }
}

// The last system call's failure in the system's words.
std::string system_reason() {
#ifdef _WIN32
  return std::system_category().message(static_cast<int>(GetLastError()));
#else
  // errno holds the latest failure only, so callers fetch this text before close() or any other
  // call that may overwrite it.
  return std::generic_category().message(errno);
#endif
}

// too_large is kept apart from failed because its message needs no system reason: `why` stays
// empty for it.
enum class ReadResult { read, too_large, failed };

// At most one byte past the limit, so a damaged file is never read whole.
ReadResult read_bounded(const fs::path& path, std::string& text, std::string& why) {
  char chunk[4096];
#ifdef _WIN32
  // The share flags let other processes go on writing, renaming or deleting the file while it is
  // open here.
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    why = system_reason();
    return ReadResult::failed;
  }
  LARGE_INTEGER size{};
  ReadResult result = ReadResult::read;
  // Asked of the open handle, not of the path, so the answer holds for the very file being read
  // even if the name was given to another one since read_text looked.
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) {
    why = "it is not a regular file";
    result = ReadResult::failed;
  } else if (static_cast<std::uintmax_t>(size.QuadPart) > settings_file_limit) {
    result = ReadResult::too_large;
  }
  while (result == ReadResult::read) {
    DWORD got = 0;
    if (!ReadFile(h, chunk, sizeof chunk, &got, nullptr)) {
      why = system_reason();
      result = ReadResult::failed;
    } else if (got == 0) {
      break;
    } else {
      text.append(chunk, got);
      // The size taken at the start can be out of date if the file grows during the read, so the
      // limit is checked again after each chunk. A text of exactly the limit still passes.
      if (text.size() > settings_file_limit) result = ReadResult::too_large;
    }
  }
  CloseHandle(h);
  return result;
#else
  // Not waiting on a FIFO that took the file's place.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    why = system_reason();
    return ReadResult::failed;
  }
  struct stat st {};
  ReadResult result = ReadResult::read;
  // As on Windows, the open descriptor is examined rather than the path, which may name something
  // else by now.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "it is not a regular file";
    result = ReadResult::failed;
  } else if (static_cast<std::uintmax_t>(st.st_size) > settings_file_limit) {
    result = ReadResult::too_large;
  }
  while (result == ReadResult::read) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    // A signal interrupted the call before any byte arrived; that is no failure of the file, so
    // the read is repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      why = system_reason();
      result = ReadResult::failed;
    } else if (got == 0) {
      break;
    } else {
      text.append(chunk, static_cast<std::size_t>(got));
      if (text.size() > settings_file_limit) result = ReadResult::too_large;
    }
  }
  ::close(fd);
  return result;
#endif
}

// The file's bytes; nothing when it is missing (silently) or damaged (with
// one line in the log).
std::optional<std::string> read_text(const SettingsFolder& folder, const char* name) {
  // Without a folder there is nothing to read, which counts as a missing file and is not logged.
  if (!folder) return std::nullopt;
  const fs::path path = *folder / name;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // Tested before `ec`, which may be set as well for a missing file. The other way round, a first
  // start without any settings files would log warnings.
  if (status.type() == fs::file_type::not_found) return std::nullopt;
  std::string text;
  std::string why;
  ReadResult result = ReadResult::failed;
  if (ec)
    why = ec.message();
  else if (!fs::is_regular_file(status))
    why = "it is not a regular file";
  else
    result = read_bounded(path, text, why);
  if (result == ReadResult::read) return text;
  report([&] {
    if (result == ReadResult::too_large)
      return "The settings file " + path_text(path) + " is larger than " +
             std::to_string(settings_file_limit >> 10) + " KiB, so it is damaged; the defaults are used";
    return "The settings file " + path_text(path) + " cannot be read (" + why + "); the defaults are used";
  });
  return std::nullopt;
}

// Only the settings folder itself: a HOME or APPDATA that does not exist is
// not ours to make.
bool make_folder(const fs::path& folder, std::string& why) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return true;
  if (fs::create_directory(folder, ec)) return true;
  // A second error code keeps the reason create_directory gave in `ec`, which the message below
  // needs.
  std::error_code again;
  if (fs::is_directory(folder, again)) return true;  // made by someone else meanwhile
  why = "the folder cannot be made (" + ec.message() + ")";
  return false;
}

// A file nobody may write is meant to stay as it is, whoever runs us.
bool is_read_only(const fs::path& path, fs::perms permissions) {
#ifdef _WIN32
  (void)permissions;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
#else
  constexpr fs::perms any_write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  // The mode bits come first because access() grants root writing even to a file with mode 0444.
  if ((permissions & any_write) == fs::perms::none) return true;
  // A rename needs write permission on the folder, not on the file, so without this test a
  // protected file would be replaced. Other errno values do not mean read-only and are left for
  // the writing steps to meet.
  return ::access(path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS);
#endif
}

// Writes all bytes into a new file and forces them to the disk, so a rename
// after it never publishes an empty or partial file. `mode` is the
// replaced file's permissions (POSIX), if there was one.
bool write_file_durably(const fs::path& path, std::string_view bytes, std::optional<fs::perms> mode,
                        std::string& why) {
#ifdef _WIN32
  (void)mode;
  // CREATE_NEW fails when the name is already taken, so an existing file is never overwritten, and
  // share mode 0 keeps others out until the handle is closed.
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    why = system_reason();
    return false;
  }
  DWORD written = 0;
  bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size();
  // Must come before the handle is closed and the file renamed: the new name could otherwise reach
  // the disk ahead of the bytes.
  ok = ok && FlushFileBuffers(h);
  if (!ok) why = system_reason();
  CloseHandle(h);
  return ok;
#else
  // O_EXCL and O_NOFOLLOW make the open fail if a file or link already has this name, rather than
  // write through it. 0644, less the umask, is what a settings file gets when it is first made.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    why = system_reason();
    return false;
  }
  // fchmod is not subject to the umask, so the new file ends up with exactly the permissions of
  // the one it replaces.
  bool ok = !mode || ::fchmod(fd, static_cast<mode_t>(*mode)) == 0;
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    // write() may take fewer bytes than offered; the loop goes on from `done` until all are out.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  // Fetched before close(), which could change errno. A failing close() counts as well, but does
  // not displace an earlier reason.
  if (!ok) why = system_reason();
  if (::close(fd) != 0 && ok) {
    why = system_reason();
    ok = false;
  }
  return ok;
#endif
}

// Both calls put the new file over an existing one in a single step. On POSIX, rename() works
// within one file system only, which holds here because the temporary file lies in the
// destination's own folder.
bool replace_file(const fs::path& from, const fs::path& to, std::string& why) {
#ifdef _WIN32
  const bool ok = MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
  const bool ok = ::rename(from.c_str(), to.c_str()) == 0;
#endif
  if (!ok) why = system_reason();
  return ok;
}

// The rename itself reaches the disk; a failure here costs durability only.
void sync_folder([[maybe_unused]] const fs::path& folder) {
#ifndef _WIN32
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
#endif
}

// A whole new file in the target's place, or the old one as it was.
bool replace_whole(const fs::path& target, std::string_view bytes, std::string& why) {
  std::error_code ec;
  fs::path destination = target;
  // A link stays a link: the file it names is the one replaced.
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    // Renaming onto the link's own path would replace the link. The resolved path also puts the
    // temporary file next to the real one, possibly in another folder than the settings folder.
    destination = fs::canonical(target, ec);
    if (ec) {
      why = "it is a link to nothing usable (" + ec.message() + ")";
      return false;
    }
  }
  const fs::file_status status = fs::status(destination, ec);
  // A destination that does not exist yet is fine: this is the first write, and `mode` stays
  // empty.
  const bool exists = fs::exists(status);
  if (exists && !fs::is_regular_file(status)) {
    why = "it is not a regular file";
    return false;
  }
  if (exists && is_read_only(destination, status.permissions())) {
    why = "it is read-only";
    return false;
  }
  const std::optional<fs::perms> mode =
      exists ? std::optional<fs::perms>(status.permissions() & fs::perms::mask) : std::nullopt;
  const fs::path temporary = temporary_path_for(destination);
  // The order matters: the rename runs only after the bytes are written and flushed, so a failure
  // in either step leaves the old file untouched.
  if (!write_file_durably(temporary, bytes, mode, why) || !replace_file(temporary, destination, why)) {
    // Clears up the temporary file. Its outcome goes to `ec` and is ignored, so `why` still tells
    // what failed first.
    fs::remove(temporary, ec);
    return false;
  }
  sync_folder(destination.parent_path());
  return true;
}

bool write_settings_file(const SettingsFolder& folder, const char* name, std::string_view bytes) {
  if (!folder) {
    report([&] {
      return std::string("No settings folder (neither APPDATA nor HOME is set): ") + name + " is not written";
    });
    return false;
  }
  const fs::path target = *folder / name;
  std::string why;
  bool ok = false;
  try {
    // replace_whole runs only when the folder exists, and whichever of the two fails leaves its
    // reason in `why`.
    ok = make_folder(*folder, why) && replace_whole(target, bytes, why);
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (!ok) report([&] { return "Could not write the settings file " + path_text(target) + ": " + why; });
  return ok;
}

#ifdef _WIN32
// The wide lookup keeps folder names that the narrow code page cannot express. An empty variable
// counts as unset; otherwise the settings folder would become a path relative to the current
// directory.
std::optional<fs::path> env_dir(const wchar_t* name) {
  const wchar_t* v = _wgetenv(name);
  if (!v || !*v) return std::nullopt;
  return fs::path(v);
}
#else
std::optional<fs::path> env_dir(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return fs::path(v);
}
#endif

unsigned long process_id() {
#ifdef _WIN32
  return static_cast<unsigned long>(GetCurrentProcessId());
#else
  return static_cast<unsigned long>(::getpid());
#endif
}

// Counts up within the process to tell temporary names apart; its address is part of those names
// too.
std::atomic<std::uint64_t> temporary_counter{0};

}  // namespace

// APPDATA is tried first on POSIX systems as well, then HOME. The folder is only named here;
// make_folder creates it on the first write.
SettingsFolder settings_folder() {
#ifdef _WIN32
  auto base = env_dir(L"APPDATA");
  if (!base) base = env_dir(L"HOME");
#else
  auto base = env_dir("APPDATA");
  if (!base) base = env_dir("HOME");
#endif
  if (!base) return std::nullopt;
  return *base / settings_folder_name;
}

// Gives an index into preset_table, with 0 as the fallback. A missing or blank file gives 0
// silently, since nothing was chosen; text that cannot be trimmed or names no preset gives 0 with
// a warning.
std::size_t read_default_preset_in(const SettingsFolder& folder) {
  const auto text = read_text(folder, default_preset_file);
  if (!text) return 0;
  const auto name = detail::trim_unicode_space(*text);
  if (name && name->empty()) return 0;
  if (name)
    if (const auto index = preset_index_of(*name)) return *index;
  report([&] {
    return "The settings file " + path_text(*folder / default_preset_file) +
           " names no preset; \"" + std::string(product::preset_table[0].name) + "\" is used";
  });
  return 0;
}

std::size_t read_default_preset() { return read_default_preset_in(settings_folder()); }

UiPersistData load_ui_defaults_in(const SettingsFolder& folder, std::size_t default_preset) {
  // An index past the end of the table falls back to entry 0, so callers need not check it first.
  const std::string_view default_name =
      product::preset_table[default_preset < product::preset_table.size() ? default_preset : 0].name;
  // Starts with the built-in defaults, which stay in place when the file is missing or refused; a
  // record is taken over whole or not at all.
  UiPersistData record;
  if (const auto text = read_text(folder, ui_defaults_file)) {
    // Limited here, where the values enter, so no out-of-range value reaches
    // the editor or the host's saved state.
    if (const auto parsed = read_ui_persist(*text, default_name))
      record = limited_for_use(*parsed);
    else
      report([&] {
        return "The settings file " + path_text(*folder / ui_defaults_file) +
               " is not a valid editor record; the defaults are used";
      });
  }
  // The stored name is never used: a new instance starts on the default preset.
  record.selected_preset = std::string(default_name);
  return record;
}

UiPersistData load_ui_defaults_in(const SettingsFolder& folder) {
  return load_ui_defaults_in(folder, read_default_preset_in(folder));
}

UiPersistData load_ui_defaults() { return load_ui_defaults_in(settings_folder()); }

// Only "1" after trimming turns it on. "0", a blank file and a missing one mean off without a
// warning; other text such as "yes" also means off, but is logged.
bool read_zero_latency_in(const SettingsFolder& folder) {
  const auto text = read_text(folder, zero_latency_file);
  if (!text) return false;
  const auto trimmed = detail::trim_unicode_space(*text);
  if (trimmed && *trimmed == "1") return true;
  if (!trimmed || !(trimmed->empty() || *trimmed == "0"))
    report([&] {
      return "The settings file " + path_text(*folder / zero_latency_file) +
             " holds neither 1 nor 0; zero latency starts off";
    });
  return false;
}

bool read_zero_latency() { return read_zero_latency_in(settings_folder()); }

InstanceSettings read_instance_settings_in(const SettingsFolder& folder) {
  InstanceSettings settings;
  // Read once and handed on, so the preset index and the name in ui_defaults agree even if the
  // file changes meanwhile, and a bad preset file is logged once instead of twice.
  settings.default_preset = read_default_preset_in(folder);
  settings.ui_defaults = load_ui_defaults_in(folder, settings.default_preset);
  settings.zero_latency = read_zero_latency_in(folder);
  return settings;
}

// The file holds the preset's name, not its index, so a reordered table still finds the same
// preset. An index outside the table returns false without touching the disk.
bool write_default_preset_in(const SettingsFolder& folder, std::size_t preset_index) {
  if (preset_index >= product::preset_table.size()) return false;
  return write_settings_file(folder, default_preset_file, product::preset_table[preset_index].name);
}

bool write_default_preset(std::size_t preset_index) {
  if (preset_index >= product::preset_table.size()) return false;
  return write_default_preset_in(settings_folder(), preset_index);
}

bool write_ui_defaults_in(const SettingsFolder& folder, const UiPersistData& record) {
  // The text is complete before any file is touched, so a record that cannot be written leaves the
  // old file alone.
  const auto text = write_ui_persist_indented(record);
  if (!text) {
    report([] { return std::string("The editor record cannot be written (its preset name is not UTF-8)"); });
    return false;
  }
  return write_settings_file(folder, ui_defaults_file, *text);
}

bool write_ui_defaults(const UiPersistData& record) {
  return write_ui_defaults_in(settings_folder(), record);
}

fs::path temporary_path_for(const fs::path& target) {
  // Relaxed order is enough: the names need distinct numbers, and no other data depends on the
  // counter.
  const std::uint64_t n = temporary_counter.fetch_add(1, std::memory_order_relaxed);
  std::ostringstream ext;
  // The process id separates running processes, the counter separates calls, and its address
  // separates copies of this library loaded in one process, each with a counter of its own.
  ext << process_id() << ".0x" << std::hex
      << reinterpret_cast<std::uintptr_t>(&temporary_counter) << std::dec << '.' << n
      << ".tmp";
  fs::path p = target;
  // Replaces the old extension: with process 1234, address 0x7f00 and count 0, "ui_defaults.json"
  // becomes "ui_defaults.1234.0x7f00.0.tmp" in the same folder.
  p.replace_extension(ext.str());
  return p;
}

bool write_zero_latency_in(const SettingsFolder& folder, bool on) {
  return write_settings_file(folder, zero_latency_file, on ? "1\n" : "0\n");
}

bool write_zero_latency(bool on) { return write_zero_latency_in(settings_folder(), on); }

}  // namespace zive::persist
