#include "persist/settings_files.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "unicode_text.h"

namespace zive::persist {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_text(const SettingsFolder& folder, const char* name) {
  if (!folder) return std::nullopt;
  const fs::path path = *folder / name;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(text).str();
  } catch (const std::exception&) {
    // The stream library reports read errors by throwing.
    return std::nullopt;
  }
}

bool make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  return fs::is_directory(folder, ec);
}

// Whole-file replacement, not atomic: a torn file only costs the defaults.
bool write_text(const SettingsFolder& folder, const char* name, std::string_view text) {
  if (!folder) return false;
  make_folder(*folder);
  std::ofstream out(*folder / name, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  return !out.fail();
}

#ifdef _WIN32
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

// Writes all bytes and forces them to the disk, so a rename after it never
// publishes an empty file.
bool write_file_durably(const fs::path& path, std::string_view bytes) {
#ifdef _WIN32
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size();
  ok = FlushFileBuffers(h) && ok;
  ok = CloseHandle(h) && ok;
  return ok;
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  return ok;
#endif
}

bool replace_file(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  return MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
  return ::rename(from.c_str(), to.c_str()) == 0;
#endif
}

unsigned long process_id() {
#ifdef _WIN32
  return static_cast<unsigned long>(GetCurrentProcessId());
#else
  return static_cast<unsigned long>(::getpid());
#endif
}

std::atomic<std::uint64_t> temporary_counter{0};

}  // namespace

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

std::size_t read_default_preset_in(const SettingsFolder& folder) {
  const auto text = read_text(folder, default_preset_file);
  if (!text) return 0;
  const auto name = detail::trim_unicode_space(*text);
  if (!name) return 0;
  return preset_index_of(*name).value_or(0);
}

std::size_t read_default_preset() { return read_default_preset_in(settings_folder()); }

UiPersistData load_ui_defaults_in(const SettingsFolder& folder) {
  const std::string_view default_name = product::preset_table[read_default_preset_in(folder)].name;
  UiPersistData record;
  if (const auto text = read_text(folder, ui_defaults_file)) {
    if (auto parsed = read_ui_persist(*text, default_name)) record = std::move(*parsed);
  }
  // The stored name is never used: a new instance starts on the default preset.
  record.selected_preset = std::string(default_name);
  return record;
}

UiPersistData load_ui_defaults() { return load_ui_defaults_in(settings_folder()); }

bool read_zero_latency_in(const SettingsFolder& folder) {
  const auto text = read_text(folder, zero_latency_file);
  if (!text) return false;
  const auto trimmed = detail::trim_unicode_space(*text);
  return trimmed && *trimmed == "1";
}

bool read_zero_latency() { return read_zero_latency_in(settings_folder()); }

bool write_default_preset_in(const SettingsFolder& folder, std::size_t preset_index) {
  if (preset_index >= product::preset_table.size()) return false;
  return write_text(folder, default_preset_file, product::preset_table[preset_index].name);
}

bool write_default_preset(std::size_t preset_index) {
  if (preset_index >= product::preset_table.size()) return false;
  return write_default_preset_in(settings_folder(), preset_index);
}

bool write_ui_defaults_in(const SettingsFolder& folder, const UiPersistData& record) {
  if (!folder) return false;
  const auto text = write_ui_persist_indented(record);
  if (!text) return false;
  return write_text(folder, ui_defaults_file, *text);
}

bool write_ui_defaults(const UiPersistData& record) {
  return write_ui_defaults_in(settings_folder(), record);
}

fs::path temporary_path_for(const fs::path& target) {
  const std::uint64_t n = temporary_counter.fetch_add(1, std::memory_order_relaxed);
  std::ostringstream ext;
  ext << process_id() << ".0x" << std::hex
      << reinterpret_cast<std::uintptr_t>(&temporary_counter) << std::dec << '.' << n
      << ".tmp";
  fs::path p = target;
  p.replace_extension(ext.str());
  return p;
}

bool write_zero_latency_in(const SettingsFolder& folder, bool on) {
  if (!folder || !make_folder(*folder)) return false;
  const fs::path target = *folder / zero_latency_file;
  const fs::path temporary = temporary_path_for(target);
  const bool ok = write_file_durably(temporary, on ? "1\n" : "0\n") &&
                  replace_file(temporary, target);
  if (!ok) {
    std::error_code ec;
    fs::remove(temporary, ec);
  }
  return ok;
}

bool write_zero_latency(bool on) { return write_zero_latency_in(settings_folder(), on); }

}  // namespace zive::persist
