/*
 * Finds out what stands at an output name and puts finished bytes there without exposing a
 * half-written file. inspect_destination classifies the name and gathers what a replacement needs:
 * final path, folder, permissions and owner. For a file to be replaced whole, a StagedFile is
 * created in the target's folder, filled, and moved over the target by publish. For a device or
 * FIFO, it is staged elsewhere and copy_into sends its bytes to the descriptor from open_stream.
 * Failures come back as the system's error text.
 */
#include "output_target.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <system_error>

namespace zive::render {

namespace fs = std::filesystem;

namespace {

std::string reason_of(int error) { return std::strerror(error); }

// A dangling link's final target: where a new file at `name` would appear.
fs::path follow_links(const fs::path& name) {
    fs::path path = name;
    // The cap ends a loop of links; at the cap the path reached so far is returned.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st{};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        std::error_code ec;
        const fs::path target = fs::read_symlink(path, ec);
        if (ec) break;
        // A relative link counts from the folder holding it: music/out.wav pointing to takes/a.wav
        // gives music/takes/a.wav.
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

// A bare name such as "out.wav" has an empty parent, which open would reject, hence ".".
fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// Short, so a target name of any legal length leaves room for it.
fs::path hidden_candidate(const fs::path& folder) {
    static std::mt19937 random{std::random_device{}()};
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = ".zive-";
    for (int i = 0; i < 6; ++i) name += letters[random() % (sizeof letters - 1)];
    return folder / name;
}

std::string descriptor_name(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

std::optional<FileIdentity> identity_of(const std::string& name) {
    struct stat st{};
    if (stat(name.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

std::variant<Destination, std::string> inspect_destination(const std::string& name) {
    Destination d;
    d.name = name;
    struct stat st{};
    if (stat(name.c_str(), &st) != 0) {
        // ENOENT also covers a missing parent folder, so "absent" does not promise that a file can
        // be created there.
        if (errno != ENOENT) return reason_of(errno);
        d.kind = Destination::Kind::absent;
        d.path = follow_links(name);
        d.folder = folder_of(d.path);
        return d;
    }
    d.identity = FileIdentity{st.st_dev, st.st_ino};
    // Drops the file type and keeps the set-ID and sticky bits: 0100644 becomes 0644.
    d.permissions = st.st_mode & 07777;
    d.owner = st.st_uid;
    d.group = st.st_gid;
    d.size = st.st_size;
    if (S_ISDIR(st.st_mode)) {
        d.kind = Destination::Kind::folder;
    } else if (S_ISREG(st.st_mode)) {
        d.kind = Destination::Kind::regular;
        std::error_code ec;
        d.path = fs::canonical(name, ec);
        if (ec) return ec.message();
        d.folder = folder_of(d.path);
        // As `cp` finds it: no write permission for this user, or none at
        // all (which root would otherwise pass over).
        d.read_only = (st.st_mode & 0222) == 0 || (access(name.c_str(), W_OK) != 0 && errno == EACCES);
    } else if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        d.kind = Destination::Kind::stream;
    } else if (S_ISBLK(st.st_mode)) {
        d.kind = Destination::Kind::block_device;
    } else {
        d.kind = Destination::Kind::socket;
    }
    return d;
}

// Existing files compare by device and inode, so two hard links to one file match. If only one
// exists they differ. Two absent ones compare by path, with the part that exists resolved and the
// rest normalised.
bool same_place(const Destination& a, const Destination& b) {
    if (a.identity && b.identity) return *a.identity == *b.identity;
    if (a.identity || b.identity) return false;
    std::error_code ec;
    const fs::path pa = fs::weakly_canonical(fs::absolute(a.path, ec), ec);
    const fs::path pb = fs::weakly_canonical(fs::absolute(b.path, ec), ec);
    return pa.lexically_normal() == pb.lexically_normal();
}

StagedFile::StagedFile(int fd, fs::path folder, fs::path hidden_name)
    : fd_(fd), folder_(std::move(folder)), hidden_name_(std::move(hidden_name)) {}

std::unique_ptr<StagedFile> StagedFile::create(const fs::path& folder, std::string& error) {
    // A file without a name, linked in at the end; reopened by name through
    // /proc, which must be there for the link too.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        if (access(descriptor_name(fd).c_str(), F_OK) == 0)
            return std::unique_ptr<StagedFile>(new StagedFile(fd, folder, {}));
        // Without /proc the nameless file could be neither reopened nor linked, so it is dropped
        // for a named one.
        close(fd);
    }
    std::string name = (folder / ".zive-XXXXXX").string();
    const int named = mkostemp(name.data(), O_CLOEXEC);
    if (named < 0) {
        error = reason_of(errno);
        return nullptr;
    }
    return std::unique_ptr<StagedFile>(new StagedFile(named, folder, name));
}

StagedFile::~StagedFile() {
    if (fd_ >= 0) close(fd_);
    // After publishing, the hidden name has been renamed away and is no longer this object's to
    // remove. A nameless file vanishes with its last descriptor.
    if (!hidden_name_.empty() && !published_) unlink(hidden_name_.c_str());
}

std::string StagedFile::open_name() const {
    return hidden_name_.empty() ? descriptor_name(fd_) : hidden_name_.string();
}

// Belongs before publish: changing the owner can clear set-ID bits, which publish's fchmod then
// sets again.
void StagedFile::take_owner(uid_t owner, gid_t group) {
    if (fchown(fd_, owner, group) != 0) {
        // Only root may give a file away; the renderer's user keeps it.
    }
}

bool StagedFile::publish(const fs::path& target, mode_t permissions, std::string& reason) {
    // Synced before the rename, so a crash cannot leave the target's name on data that never
    // reached the disk.
    if (fchmod(fd_, permissions) != 0 || fsync(fd_) != 0) {
        reason = reason_of(errno);
        return false;
    }
    fs::path name = hidden_name_;
    if (name.empty()) {
        for (int attempt = 0; attempt < 100 && name.empty(); ++attempt) {
            const fs::path candidate = hidden_candidate(folder_);
            // linkat never replaces an existing name, so the file first gets a hidden one, and a
            // taken candidate only means another try. AT_SYMLINK_FOLLOW links the open file, not
            // the /proc entry that points to it.
            if (linkat(AT_FDCWD, descriptor_name(fd_).c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0)
                name = candidate;
            else if (errno != EEXIST) {
                reason = reason_of(errno);
                return false;
            }
        }
        if (name.empty()) {
            reason = reason_of(EEXIST);
            return false;
        }
    }
    // rename replaces the target in one step, but only within one file system, so the staging
    // folder must share the target's.
    if (rename(name.c_str(), target.c_str()) != 0) {
        reason = reason_of(errno);
        unlink(name.c_str());
        return false;
    }
    published_ = true;
    return true;
}

bool StagedFile::copy_into(int out, const std::atomic<int>& stop, std::string& reason) {
    if (lseek(fd_, 0, SEEK_SET) != 0) {
        reason = reason_of(errno);
        return false;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            reason = reason_of(errno);
            return false;
        }
        if (got == 0) return true;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(out, buffer + done, static_cast<size_t>(got - done));
            // An interrupted write is retried only while no stop is requested; otherwise EINTR
            // becomes the reason for failing.
            if (put < 0 && errno == EINTR && stop.load() == 0) continue;
            if (put < 0) {
                reason = reason_of(errno);
                return false;
            }
            // A device may take less than offered: after 4096 of 65536 bytes, the next write
            // starts at 4096 with 61440 left.
            done += put;
        }
    }
}

fs::path staging_folder_for_streams() {
    const char* tmpdir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    if (tmpdir && *tmpdir) return tmpdir;
    return "/tmp";
}

int open_stream(const std::string& name, std::string& reason) {
    // Without O_CREAT, a device that has since vanished gives an error, not a regular file in its
    // place. O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) reason = reason_of(errno);
    return fd;
}

}  // namespace zive::render
