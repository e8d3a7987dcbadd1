// Where zive-render's files go: what stands at a name now, and a file
// written without a name that takes the target's place only when complete.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace zive::render {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The file a name leads to, links followed; nothing when there is none.
std::optional<FileIdentity> identity_of(const std::string& name);

struct Destination {
    enum class Kind {
        absent,        // nothing there yet: a new file
        regular,       // a file, replaced whole
        stream,        // a character device or FIFO: written into, never replaced
        folder,
        block_device,
        socket,
    };
    Kind kind = Kind::absent;
    std::string name;            // as given
    std::filesystem::path path;  // with every link followed (absent, regular)
    std::filesystem::path folder;
    std::optional<FileIdentity> identity;
    mode_t permissions = 0;  // of the file there now
    uid_t owner = 0;
    gid_t group = 0;
    off_t size = 0;
    bool read_only = false;  // no write permission, as `cp` would find
};

// What stands at `name` now, or the system's reason it cannot be told.
std::variant<Destination, std::string> inspect_destination(const std::string& name);

// Whether two destinations are the same file, existing or still to be made.
bool same_place(const Destination& a, const Destination& b);

// A file being written. It has no name until published (where the file
// system cannot make such a file, a short hidden name that is removed with
// the object), so an interrupted render leaves nothing behind.
class StagedFile {
public:
    // In `folder`, private to this user until published. Null, with the
    // system's reason, when the folder takes no new file.
    static std::unique_ptr<StagedFile> create(const std::filesystem::path& folder, std::string& error);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    int descriptor() const { return fd_; }
    // A name it opens by, for libraries that take names.
    std::string open_name() const;
    // Tries to give the file this owner (allowed to root only); the
    // replaced file's owner keeps it.
    void take_owner(uid_t owner, gid_t group);
    // The complete file, with these permissions, takes `target`'s place in
    // one step, on disk first.
    bool publish(const std::filesystem::path& target, mode_t permissions, std::string& reason);
    // The complete file's bytes written into `out`, a device or FIFO, from
    // the start and without seeking. Stops when `stop` turns non-zero
    // while a write waits.
    bool copy_into(int out, const std::atomic<int>& stop, std::string& reason);

private:
    StagedFile(int fd, std::filesystem::path folder, std::filesystem::path hidden_name);

    int fd_;
    std::filesystem::path folder_;
    std::filesystem::path hidden_name_;  // empty: the file has no name
    bool published_ = false;
};

// The folder for files staged on the way to a device: $TMPDIR, or /tmp.
std::filesystem::path staging_folder_for_streams();

// [main-thread] Opens a device or FIFO for writing, without creating or
// truncating it; a FIFO waits for its reader. -1 with the reason (errno
// EINTR when a signal came while it waited).
int open_stream(const std::string& name, std::string& reason);

}  // namespace zive::render
