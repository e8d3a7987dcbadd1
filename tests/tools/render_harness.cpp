/*
 * Starts a program as a child process with chosen arguments, environment, folder and standard
 * streams, collects what it prints and how it ends, and reads or writes the sound files around
 * such a run. Running's constructor forks the child and starts threads that drain its output and
 * feed its input. wait() reaps the child, joins those threads and only then copies the collected
 * text into an Outcome; run() and render() wrap this into one call. Sounds are read through
 * libsndfile from a path or from bytes in memory, and both ways end in read_from(), which closes
 * the handle.
 */
#include "render_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace render_test {

std::vector<std::string> Folder::names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(path())) out.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting lets a test compare the result with a
    // fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

// Runs on a reader thread and owns fd, which it closes at the end. `into` belongs to this thread
// until it is joined, so nobody else may look at it before that.
void read_all(int fd, std::string& into) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // a terminal's master ends in EIO once the child is gone
        into.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
}

// The message comes from errno, so the condition has to be the call that set it, with nothing in
// between that could overwrite it.
void must(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

// Strings, argv and envp are all built before the fork. Allocating in the child of a process with
// threads can deadlock on a heap lock that another thread held at that moment.
Running::Running(const Folder& folder, const Launch& launch) {
    std::vector<std::string> args = {launch.program};
    args.insert(args.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv;
    // These pointers refer into the strings of args, so args must not grow or change from here
    // until execve. The same goes for envp and env_strings.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        // An inherited variable is dropped when launch.env names it too, so the child never sees
        // both. The "=" belongs to the comparison: PATHX=1 in launch.env does not push out an
        // inherited PATH.
        const bool replaced = std::any_of(launch.env.begin(), launch.env.end(),
                                          [&](const std::string& n) { return n.rfind(key + "=", 0) == 0; });
        if (!replaced) env_strings.push_back(entry);
    }
    env_strings.insert(env_strings.end(), launch.env.begin(), launch.env.end());
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string cwd = (launch.cwd.empty() ? folder.path() : launch.cwd).string();

    // A reader that stops early shows as a failed write, not as this
    // process's end.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2] = {-1, -1};
    // Close-on-exec keeps the spare pipe ends out of the program; holding a write end of its own
    // stdin, it would never see the end of its input. dup2 clears the flag on descriptors 0, 1 and
    // 2.
    must(pipe2(out, O_CLOEXEC) == 0, "pipe");
    if (launch.input) {
        must(pipe2(in, O_CLOEXEC) == 0, "pipe");
    } else {
        in[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);  // read only: nothing is written there
        in[1] = -1;
        must(in[0] >= 0, "stdin");
    }
    if (launch.stderr_terminal) {
        // This side keeps the master and the child gets the slave as stderr. O_NOCTTY stops either
        // from becoming this process's controlling terminal, and the slave can be opened only
        // after grantpt and unlockpt.
        err[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        must(err[0] >= 0 && grantpt(err[0]) == 0 && unlockpt(err[0]) == 0, "pseudo-terminal");
        err[1] = open(ptsname(err[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
        must(err[1] >= 0, "terminal");
    } else {
        must(pipe2(err, O_CLOEXEC) == 0, "pipe");
    }
    if (launch.stdout_closed) {
        // With the read end gone before the fork, the child's writes to stdout find no reader. The
        // -1 tells the code below to start no reader thread.
        close(out[0]);
        out[0] = -1;
    }

    pid_ = fork();
    must(pid_ >= 0, "fork");
    // An ignored signal stays ignored across execve, so the child puts SIGPIPE back to its default
    // before it becomes the program.
    if (pid_ == 0) {
        // Only calls that are safe between fork and exec.
        signal(SIGPIPE, SIG_DFL);
        // A failed set-up or execve ends in 127, the status shells use for a command that was not
        // found. _exit skips the exit handlers and stdio buffers copied from the parent, which
        // would otherwise run or be flushed twice.
        if (dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0 || chdir(cwd.c_str()) != 0) _exit(127);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The parent has to drop its copies of the child's ends. While it held a write end itself,
    // read_all would never reach the end of the stream and wait() would hang in the join.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (out[0] >= 0) out_reader_ = std::thread(read_all, out[0], std::ref(out_));
    // Both streams are drained at once. Read one after the other, a child that filled the second
    // pipe would block while this side still waited on the first.
    err_reader_ = std::thread(read_all, err[0], std::ref(err_));
    if (launch.input) {
        // The thread works on its own copies of the descriptor and the bytes, so launch need not
        // outlive the constructor. A child that exits without reading makes write fail, which ends
        // the loop; the close then gives a child still reading its end of input.
        feeder_ = std::thread([fd = in[1], bytes = *launch.input] {
            for (size_t done = 0; done < bytes.size();) {
                const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) break;
                done += static_cast<size_t>(put);
            }
            close(fd);
        });
    }
}

// Destroying a joinable std::thread terminates the process, so an uncollected run has to be waited
// for here. Killing the child first keeps that wait from lasting as long as a hanging program.
Running::~Running() {
    if (!waited_) {
        kill(pid_, SIGKILL);
        wait();
    }
}

// Call it once, as the child can be reaped only once. The joins make out_ and err_ readable
// without a lock; they return when the last holder of a write end has closed it, so a grandchild
// that keeps stdout open delays them.
Outcome Running::wait() {
    Outcome o;
    int raw = 0;
    while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    if (feeder_.joinable()) feeder_.join();
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
    // An exit with 3 gives 3, and an end by SIGKILL, signal 9, gives 128 + 9 = 137.
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
    o.out = out_;
    o.err = err_;
    return o;
}

Outcome run(const Folder& folder, const Launch& launch) { return Running(folder, launch).wait(); }

Outcome render(const Folder& folder, const std::vector<std::string>& args) {
    Launch launch;
    launch.args = args;
    return run(folder, launch);
}

// A file that cannot be opened yields an empty string, not an exception.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat st{};
        // lstat describes a link itself and not its target, so a dangling link is recorded too.
        if (lstat(entry.path().c_str(), &st) != 0) continue;
        const std::string name = entry.path().lexically_relative(folder).string();
        // The mask keeps the permission, set-id and sticky bits. The number is printed in decimal:
        // mode 0644 appears as 420.
        const std::string mode = std::to_string(st.st_mode & 07777);
        // std::hash need only agree with itself within one run of the program, so compare
        // snapshots taken by the same process and do not store them.
        if (S_ISREG(st.st_mode))
            entries[name] = "file " + mode + ", " + std::to_string(st.st_nlink) + " links, " +
                            std::to_string(st.st_size) + " bytes hashing to " +
                            std::to_string(std::hash<std::string>{}(slurp(entry.path())));
        else if (S_ISLNK(st.st_mode))
            entries[name] = "link to " + fs::read_symlink(entry.path()).string();
        else if (S_ISDIR(st.st_mode))
            entries[name] = "folder " + mode;
        else if (S_ISFIFO(st.st_mode))
            entries[name] = "fifo " + mode;
        else if (S_ISCHR(st.st_mode))
            entries[name] = "character device " + std::to_string(major(st.st_rdev)) + "," +
                            std::to_string(minor(st.st_rdev));
        else
            entries[name] = "other";
    }
    return entries;
}

namespace {

// Takes over f and closes it. With a null f the result has no samples and carries info as the
// failed open left it.
Sound read_from(SNDFILE* f, const SF_INFO& info) {
    Sound s;
    s.info = info;
    if (!f) return s;
    if (const char* software = sf_get_string(f, SF_STR_SOFTWARE)) s.software = software;
    // The header's frame count sizes the buffer only if it is positive and below 268435456.
    // Otherwise the vector grows with the blocks really read, so a wrong count cannot ask for a
    // huge allocation.
    if (info.frames > 0 && info.frames < (1 << 28)) {
        s.samples.resize(static_cast<size_t>(info.frames * info.channels));
        const sf_count_t got = sf_readf_float(f, s.samples.data(), info.frames);
        // got counts frames and the vector counts floats: 100 stereo frames are 200 samples. A
        // short read trims the unread tail.
        s.samples.resize(static_cast<size_t>(std::max<sf_count_t>(got, 0) * info.channels));
    } else {
        std::vector<float> block(4096 * static_cast<size_t>(std::max(info.channels, 1)));
        sf_count_t got;
        while ((got = sf_readf_float(f, block.data(), 4096)) > 0)
            s.samples.insert(s.samples.end(), block.begin(), block.begin() + got * info.channels);
    }
    sf_close(f);
    return s;
}

// The state behind libsndfile's callbacks, handed to them as the user pointer. It refers to the
// bytes without copying them, so both must outlive the open handle.
struct MemoryFile {
    const std::string& bytes;
    sf_count_t position = 0;
};

sf_count_t memory_length(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size()); }
sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
    auto* m = static_cast<MemoryFile*>(user);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->position : memory_length(user);
    // The position stays within the data: in 100 bytes, seeking 50 on from 90 lands on 100 and not
    // on 140.
    m->position = std::clamp<sf_count_t>(base + offset, 0, memory_length(user));
    return m->position;
}
sf_count_t memory_read(void* ptr, sf_count_t count, void* user) {
    auto* m = static_cast<MemoryFile*>(user);
    // At position 95 of 100, a request for 10 bytes copies 5; at the end it copies none, which
    // reports the end of the file.
    const sf_count_t n = std::clamp<sf_count_t>(memory_length(user) - m->position, 0, count);
    std::memcpy(ptr, m->bytes.data() + m->position, static_cast<size_t>(n));
    m->position += n;
    return n;
}
sf_count_t memory_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t memory_tell(void* user) { return static_cast<MemoryFile*>(user)->position; }

}  // namespace

Sound read_sound(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    return read_from(f, info);
}

Sound read_sound_bytes(const std::string& bytes) {
    MemoryFile file{bytes};
    SF_VIRTUAL_IO io{memory_length, memory_seek, memory_read, memory_write, memory_tell};
    SF_INFO info{};
    SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &file);
    return read_from(f, info);
}

std::vector<float> sine(int channels, int rate, double seconds) {
    // Fractions of a frame are cut off: 0.0001 seconds at 48000 Hz is 4.8, so 4 frames.
    const auto frames = static_cast<sf_count_t>(seconds * rate);
    std::vector<float> data(static_cast<size_t>(frames * channels));
    for (sf_count_t n = 0; n < frames; ++n)
        for (int c = 0; c < channels; ++c)
            data[static_cast<size_t>(n * channels + c)] =
                0.4f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * (196.0 + 50.0 * c) * n / rate));
    return data;
}

void write_samples(const fs::path& path, int format, int channels, int rate, const std::vector<float>& interleaved) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) throw std::runtime_error("cannot write " + path.string() + ": " + sf_strerror(nullptr));
    // libsndfile counts frames here, so channels must not be zero and a partial last frame is
    // dropped: 7 floats in stereo make 3 frames.
    sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size()) / channels);
    sf_close(f);
}

void write_sound(const fs::path& path, int format, int channels, int rate, double seconds) {
    write_samples(path, format, channels, rate, sine(channels, rate, seconds));
}

float peak(const std::vector<float>& v) {
    float p = 0.0f;
    for (float x : v) p = std::max(p, std::abs(x));
    return p;
}

float max_difference(const std::vector<float>& a, const std::vector<float>& b) {
    // Different lengths give infinity, which fails whatever finite tolerance a test sets. Two
    // empty vectors differ by 0.
    if (a.size() != b.size()) return INFINITY;
    float d = 0.0f;
    for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

// Call it once per folder, since copying the script or making the link fails if the target is
// already there. Pass `env` on as Launch::env, where its PATH replaces the inherited one.
fs::path stand_in_render_script(const Folder& folder, std::vector<std::string>& env) {
    const fs::path repo = folder / "repo";
    fs::create_directories(repo / "scripts");
    fs::create_directories(repo / "build" / "release" / "tools");
    fs::create_directories(folder / "bin");
    fs::copy_file(fs::path(ZIVE_SOURCE_DIR) / "scripts" / "render.sh", repo / "scripts" / "render.sh");
    for (const fs::path& stub : {repo / "scripts" / "setup.sh", folder / "bin" / "cmake"}) {
        std::ofstream(stub) << "#!/bin/sh\nexit 0\n";
        fs::permissions(stub, fs::perms::owner_all);
    }
    fs::create_symlink(ZIVE_RENDER_PATH, repo / "build" / "release" / "tools" / "zive-render");
    const char* path = std::getenv("PATH");
    // The folder's bin comes first so that its cmake is found before an installed one. The rest of
    // PATH stays, as the script still needs the ordinary tools.
    env.push_back("PATH=" + (folder / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
    return repo / "scripts" / "render.sh";
}

}  // namespace render_test
