// zive-render never destroys a file it was not asked to write: not a
// user's sound file named alone, not its input under another name, not a
// device, FIFO or link, not after a signal; and what it is asked to write
// it writes, whatever the name's length or where stdout goes.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "render_harness.h"

namespace {

using namespace render_test;

constexpr int input_rate = 48000;
constexpr double input_seconds = 0.2;
// 0.2 s at 48000 Hz is 9600 frames. A complete render of in.wav is recognised by this length, so
// the input and the checks must share these constants.
constexpr sf_count_t input_frames = static_cast<sf_count_t>(input_seconds * input_rate);

// Permission bits do not hold root back, so the cases that depend on a refusal or on making a
// device ask this first.
bool is_root() { return geteuid() == 0; }

// The folder's in.wav: a short stereo sine no renderer wrote.
void write_input(const fs::path& path) {
    write_sound(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, input_rate, input_seconds);
}

// A file zive-render itself wrote, from in.wav.
void render_ours(const Folder& folder, const fs::path& path) {
    // The fatal check returns from this helper alone. A case that calls it goes on and then fails
    // at its own checks.
    const Outcome o = render(folder, {(folder / "in.wav").string(), path.string()});
    ASSERT_EQ(o.status, 0) << o.err;
}

// Reads a FIFO from before the render starts until its writer closes it,
// or until told to stop: a render that never writes into it (or replaced
// it) leaves nothing to wait for.
class FifoReader {
public:
    explicit FifoReader(const fs::path& fifo) {
        // Opened without blocking, because a plain open for reading would wait here for a writer
        // that starts later. With the read end already open, the renderer's own open does not have
        // to wait either.
        fd_ = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // Not fatal, since googletest's fatal assertions cannot be used in a constructor.
        EXPECT_GE(fd_, 0) << std::strerror(errno);
        // This pipe is how finish() wakes the thread, which may otherwise sit in poll without a
        // time limit.
        EXPECT_EQ(pipe2(stop_, O_CLOEXEC), 0);
        // Started last, when the descriptors it polls exist.
        thread_ = std::thread([this] {
            char buffer[1 << 16];
            for (;;) {
                // Until a writer has come and gone, the FIFO shows no end.
                pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
                // An interrupted poll leaves no usable results in fds, so the wait starts again.
                if (poll(fds, 2, -1) < 0 && errno == EINTR) continue;
                // The FIFO is looked at before the stop pipe, so bytes already waiting are read
                // out even when stop has been asked for. A hang-up without data also comes here
                // and shows as a read of 0.
                if (fds[0].revents & (POLLIN | POLLHUP)) {
                    const ssize_t got = read(fd_, buffer, sizeof buffer);
                    if (got > 0) {
                        bytes_.append(buffer, static_cast<size_t>(got));
                        continue;
                    }
                    // A read of 0 means the writer has closed and everything was taken. EAGAIN
                    // means nothing is there at the moment, so the loop goes on to the stop check.
                    // Other errors end the thread.
                    if (got == 0 || errno != EAGAIN) return;
                }
                if (fds[1].revents) return;
            }
        });
    }
    // What came through.
    std::string finish() {
        // After the first join the thread is no longer joinable, so a second call, such as the
        // destructor's, just returns the bytes again.
        if (thread_.joinable()) {
            const char stop = 1;
            // The value of the byte does not matter, as the thread looks only at whether the pipe
            // is readable. If it has already ended, the byte stays unread.
            EXPECT_EQ(write(stop_[1], &stop, 1), 1);
            // The join must come before bytes_ is read. It is what makes the thread's appends
            // visible here without a lock.
            thread_.join();
        }
        return bytes_;
    }
    // Joins first, because destroying a running std::thread ends the program and the thread must
    // not poll descriptors that are already closed.
    ~FifoReader() {
        finish();
        close(fd_);
        close(stop_[0]);
        close(stop_[1]);
    }

private:
    int fd_ = -1;
    int stop_[2] = {-1, -1};
    // Belongs to the thread until finish() has joined it.
    std::string bytes_;
    std::thread thread_;
};

// Compares with the length of in.wav, so it suits renders of that input and not the demo. 9600
// frames in two channels are 19200 interleaved samples. The label tells failures apart.
void expect_complete_render(const Sound& s, const char* what) {
    EXPECT_EQ(s.info.channels, 2) << what;
    EXPECT_EQ(s.info.frames, input_frames) << what;
    EXPECT_EQ(s.samples.size(), static_cast<size_t>(2 * input_frames)) << what;
    EXPECT_GT(peak(s.samples), 0.01f) << what;
}

// What a case hands back to the loop. The check functions hold references to the folder, so a
// Prepared must not outlive the Folder it was made for.
struct Prepared {
    Launch launch;
    int runs = 1;  // the same command this many times
    // Does nothing unless a case sets it, so the loop can call it without asking.
    std::function<void(const Outcome&)> check = [](const Outcome&) {};
};

// A case prepares its files in a fresh folder that already holds in.wav. All the parts in says
// must turn up in stderr.
struct Case {
    const char* name;
    std::function<Prepared(const Folder&)> prepare;
    int status;
    std::vector<std::string> says;  // in stderr
};

TEST(RenderFiles, NeverDestroysAFileItWasNotAskedToWrite) {
    // The wording comes from the C library, so the unwritable folder case does not depend on one
    // fixed text for the error.
    const std::string denied = std::strerror(EACCES);
    // The refused requests, with status 2, come first and the accepted ones, with status 0,
    // follow.
    const Case cases[] = {
        {"one file named, a sound file zive-render did not write",
         [](const Folder& f) {
             write_sound(f / "song.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 0.3);
             // The nested braces fill the Prepared, then its Launch, then the argument list, so
             // args has to stay the first member of Launch.
             return Prepared{{{(f / "song.wav").string()}}};
         },
         2, {"song.wav exists and is a sound file", "give INPUT and OUTPUT", "--force"}},
        {"the same through scripts/render.sh",
         [](const Folder& f) {
             fs::create_directory(f / "work");
             write_sound(f / "work" / "song.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 0.3);
             Prepared p;
             p.launch.program = stand_in_render_script(f, p.launch.env).string();
             // The script is started from a folder that is not its own, so the relative song.wav
             // has to be found from the caller's side.
             p.launch.cwd = f / "work";
             p.launch.args = {"song.wav"};
             return p;
         },
         2, {"song.wav exists and is a sound file", "give INPUT and OUTPUT"}},
        {"two files named, OUTPUT a sound file zive-render did not write",
         [](const Folder& f) {
             write_sound(f / "take.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 44100, 0.3);
             return Prepared{{{(f / "in.wav").string(), (f / "take.wav").string()}}};
         },
         2, {"take.wav exists and is a sound file", "--force"}},
        {"OUTPUT is INPUT",
         [](const Folder& f) { return Prepared{{{(f / "in.wav").string(), (f / "in.wav").string()}}}; }, 2,
         {"is INPUT"}},
        {"OUTPUT is INPUT spelt with ./",
         [](const Folder&) { return Prepared{{{"in.wav", "./in.wav"}}}; }, 2, {"is INPUT"}},
        {"OUTPUT a hard link to INPUT",
         [](const Folder& f) {
             // A hard link has its own path and nothing to resolve, so comparing names cannot
             // reveal it. The two names share the same device and inode.
             fs::create_hard_link(f / "in.wav", f / "hard.wav");
             return Prepared{{{(f / "in.wav").string(), (f / "hard.wav").string()}}};
         },
         2, {"is INPUT"}},
        {"OUTPUT a symbolic link to INPUT",
         [](const Folder& f) {
             // The target is relative to the folder holding the link, so it leads to the in.wav
             // beside it.
             fs::create_symlink("in.wav", f / "soft.wav");
             return Prepared{{{(f / "in.wav").string(), (f / "soft.wav").string()}}};
         },
         2, {"is INPUT"}},
        {"--editor-png naming INPUT",
         [](const Folder& f) {
             return Prepared{{{(f / "in.wav").string(), (f / "out.wav").string(), "--editor-png",
                               (f / "in.wav").string()}}};
         },
         2, {"--editor-png"}},
        {"--editor-png a .png link to INPUT",
         [](const Folder& f) {
             // Unlike the case before, this name ends in .png, so the extension gives no reason to
             // refuse and the error must be about INPUT.
             fs::create_symlink("in.wav", f / "pic.png");
             return Prepared{{{(f / "in.wav").string(), (f / "out.wav").string(), "--editor-png",
                               (f / "pic.png").string()}}};
         },
         2, {"is INPUT"}},
        {"--editor-png a hard link to OUTPUT",
         [](const Folder& f) {
             // OUTPUT is made by zive-render itself and so may be replaced. That leaves the shared
             // file as the reason to refuse.
             render_ours(f, f / "ours.wav");
             fs::create_hard_link(f / "ours.wav", f / "pic.png");
             return Prepared{{{(f / "in.wav").string(), (f / "ours.wav").string(), "--editor-png",
                               (f / "pic.png").string()}}};
         },
         2, {"is OUTPUT itself"}},
        {"--editor-png naming a JPEG",
         [](const Folder& f) {
             return Prepared{{{(f / "in.wav").string(), (f / "out.wav").string(), "--editor-png",
                               (f / "pic.jpg").string()}}};
         },
         2, {"PNG", ".png"}},
        {"an existing read-only OUTPUT",
         [](const Folder& f) {
             // Written by zive-render first, so the refusal is about the mode and not about a
             // foreign sound file. Run as root, a plain open for writing would succeed, and the
             // case expects the refusal there too.
             render_ours(f, f / "ours.wav");
             fs::permissions(f / "ours.wav", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
             return Prepared{{{(f / "in.wav").string(), (f / "ours.wav").string()}}};
         },
         2, {"is read-only"}},
        {"an existing folder as OUTPUT",
         [](const Folder& f) {
             fs::create_directory(f / "out.wav");
             return Prepared{{{(f / "in.wav").string(), (f / "out.wav").string()}}};
         },
         2, {"is a folder"}},
        {"an unwritable folder for --editor-png",
         [](const Folder& f) {
             // Root writes into any folder of its own; the kernel's folder
             // of device attributes takes no new file from anyone.
             fs::path locked = "/sys";
             if (!is_root()) {
                 locked = f / "locked";
                 fs::create_directory(locked);
                 // Without write permission no file can be created inside, while the folder can
                 // still be listed and entered.
                 fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
             }
             return Prepared{{{(f / "in.wav").string(), (f / "out.wav").string(), "--editor-png",
                               (locked / "pic.png").string()}}};
         },
         2, {"--editor-png", denied}},

        {"one file named, a file zive-render wrote",
         [](const Folder& f) {
             render_ours(f, f / "ours.wav");
             // Named alone, ours.wav is OUTPUT, so the demo goes over the short render made a line
             // earlier.
             Prepared p{{{(f / "ours.wav").string()}}};
             p.check = [&f](const Outcome&) {
                 const Sound s = read_sound(f / "ours.wav");
                 // The demo has more than 144000 frames and the old file 9600, so the length shows
                 // that the file was really replaced.
                 EXPECT_GT(s.info.frames, 3 * 48000) << "the demo, not the short input";
                 EXPECT_NE(s.software.find("zive-render"), std::string::npos) << s.software;
             };
             return p;
         },
         0, {}},
        {"--force replaces a sound file zive-render did not write",
         [](const Folder& f) {
             write_sound(f / "take.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 44100, 0.3);
             Prepared p{{{(f / "in.wav").string(), (f / "take.wav").string(), "--force"}}};
             // The old file was mono and 0.3 s long, so leaving it in place could not pass for a
             // complete render of in.wav.
             p.check = [&f](const Outcome&) { expect_complete_render(read_sound(f / "take.wav"), "take.wav"); };
             return p;
         },
         0, {}},
        {"--force replaces a read-only OUTPUT, which stays read-only",
         [](const Folder& f) {
             render_ours(f, f / "ours.wav");
             fs::permissions(f / "ours.wav", fs::perms::owner_read);
             Prepared p{{{(f / "in.wav").string(), (f / "ours.wav").string(), "--force"}}};
             p.check = [&f](const Outcome&) {
                 expect_complete_render(read_sound(f / "ours.wav"), "ours.wav");
                 // Compares the whole mode, so the new file must not gain write permission or
                 // access for group and others.
                 EXPECT_EQ(fs::status(f / "ours.wav").permissions(), fs::perms::owner_read);
             };
             return p;
         },
         0, {}},
        {"scripts/render.sh twice, no arguments, from a folder of the caller's",
         [](const Folder& f) {
             fs::create_directory(f / "work");
             Prepared p;
             p.launch.program = stand_in_render_script(f, p.launch.env).string();
             p.launch.cwd = f / "work";
             // The second run finds the zive-demo.wav of the first and has to replace it without
             // being forced.
             p.runs = 2;
             p.check = [&f](const Outcome&) {
                 const Sound s = read_sound(f / "work" / "zive-demo.wav");
                 EXPECT_GT(s.info.frames, 3 * 48000);
                 // The output belongs in the caller's folder and not in the one the script lives
                 // in.
                 EXPECT_FALSE(fs::exists(f / "repo" / "zive-demo.wav"));
             };
             return p;
         },
         0, {}},
        {"scripts/render.sh from another folder, names relative to it",
         [](const Folder& f) {
             fs::create_directory(f / "work");
             fs::copy_file(f / "in.wav", f / "work" / "in.wav");
             Prepared p;
             p.launch.program = stand_in_render_script(f, p.launch.env).string();
             p.launch.cwd = f / "work";
             p.launch.args = {"in.wav", "out.wav"};
             p.check = [&f](const Outcome&) {
                 expect_complete_render(read_sound(f / "work" / "out.wav"), "work/out.wav");
                 EXPECT_FALSE(fs::exists(f / "repo" / "out.wav"));
             };
             return p;
         },
         0, {}},
        {"OUTPUT a FIFO",
         [](const Folder& f) {
             EXPECT_EQ(mkfifo((f / "fifo").c_str(), 0644), 0) << std::strerror(errno);
             // Reading begins before the render is launched. The reader is shared because
             // std::function needs a copyable callable and an object holding a thread cannot be
             // copied. The check keeps it alive until the case is over.
             auto reader = std::make_shared<FifoReader>(f / "fifo");
             const std::string before = snapshot(f.path())["fifo"];
             Prepared p{{{(f / "in.wav").string(), (f / "fifo").string()}}};
             p.check = [&f, reader, before](const Outcome&) {
                 // A pipe cannot be rewound to fill in sizes later, so the bytes must form a
                 // complete sound file in the order they were sent.
                 expect_complete_render(read_sound_bytes(reader->finish()), "what came through the FIFO");
                 // The entry must still be the same FIFO and not a regular file put in its place.
                 EXPECT_EQ(snapshot(f.path())["fifo"], before);
             };
             return p;
         },
         0, {}},
        {"OUTPUT a character device",
         [](const Folder& f) {
             // Root makes a null device of its own; anyone else links to
             // the system's, which only root could replace.
             const fs::path node = f / "null";
             if (is_root())
                 EXPECT_EQ(mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
             else
                 fs::create_symlink("/dev/null", node);
             const std::string before = snapshot(f.path())["null"];
             Prepared p{{{(f / "in.wav").string(), node.string()}}};
             p.check = [&f, before](const Outcome&) {
                 EXPECT_EQ(snapshot(f.path())["null"], before);
                 struct stat st{};
                 // stat follows links, so the same check serves root's own node and the link to
                 // /dev/null.
                 ASSERT_EQ(stat((f / "null").c_str(), &st), 0);
                 EXPECT_TRUE(S_ISCHR(st.st_mode));
                 EXPECT_EQ(st.st_rdev, makedev(1, 3));
             };
             return p;
         },
         0, {}},
        {"OUTPUT /dev/stdout with stdout a pipe",
         [](const Folder& f) {
             // A link of the folder's own, to where /dev/stdout leads.
             fs::create_symlink("/proc/self/fd/1", f / "stdout");
             // /proc/self means whichever process opens it, so inside the renderer the link leads
             // to the renderer's own stdout.
             Prepared p{{{(f / "in.wav").string(), (f / "stdout").string()}}};
             p.check = [&f](const Outcome& o) {
                 // All of stdout must read as one sound file, so the summary line has to go to
                 // stderr instead.
                 expect_complete_render(read_sound_bytes(o.out), "what came through stdout");
                 EXPECT_NE(o.err.find("peak in"), std::string::npos) << "the summary beside it: " << o.err;
                 EXPECT_EQ(snapshot(f.path())["stdout"], "link to /proc/self/fd/1");
             };
             return p;
         },
         0, {}},
        {"an OUTPUT name of 234 bytes",
         [](const Folder& f) {
             // 230 letters and ".wav" make 234 bytes. With the usual limit of 255 for a name, 21
             // are left, so a temporary name that adds more than that to OUTPUT's could not be
             // created.
             const std::string name = std::string(230, 'n') + ".wav";
             Prepared p{{{(f / "in.wav").string(), (f / name).string()}}};
             p.check = [&f, name](const Outcome&) { expect_complete_render(read_sound(f / name), "234 bytes"); };
             return p;
         },
         0, {}},
        {"stdout a closed pipe",
         [](const Folder& f) {
             Prepared p{{{(f / "in.wav").string(), (f / "out.wav").string()}}};
             // Writing to a pipe without a reader raises SIGPIPE or fails with EPIPE. Losing the
             // summary must neither change the status nor harm the file.
             p.launch.stdout_closed = true;
             p.check = [&f](const Outcome&) { expect_complete_render(read_sound(f / "out.wav"), "out.wav"); };
             return p;
         },
         0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        write_input(folder / "in.wav");
        const Prepared prepared = c.prepare(folder);
        // Taken after prepare, so the files a case sets up count as the state to be preserved.
        const auto before = snapshot(folder.path());
        Outcome o;
        // Each run must give the expected status. The checks after the loop see the outcome of the
        // last one.
        for (int k = 0; k < prepared.runs; ++k) {
            o = run(folder, prepared.launch);
            EXPECT_EQ(o.status, c.status) << "run " << k + 1 << ": " << o.err;
        }
        for (const std::string& part : c.says) EXPECT_NE(o.err.find(part), std::string::npos) << part << " in " << o.err;
        if (c.status != 0) {
            // One line, nothing written, nothing left behind, nothing changed.
            EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
            EXPECT_EQ(o.err.rfind("zive-render: ", 0), 0u) << o.err;
            EXPECT_EQ(o.out, "");
            // The snapshot covers the folder as a whole, so a new, missing or altered entry fails
            // as well as a damaged OUTPUT.
            EXPECT_EQ(snapshot(folder.path()), before);
        }
        // Must come while folder is still there, since the checks read the files in it.
        prepared.check(o);
        // Whatever was made, no hidden partial file stays beside it.
        for (const auto& [name, what] : snapshot(folder.path()))
            EXPECT_EQ(fs::path(name).filename().string().rfind(".", 0), std::string::npos) << name;
    }
}

// A signal during the render ends it with nothing written and nothing
// left, whatever was there before.
TEST(RenderFiles, SignalsLeaveNothingBehind) {
    Folder folder;
    // At the audio clock these ten seconds leave time to find the worker and send the signal
    // before the render ends.
    write_sound(folder / "long.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, input_rate, 10.0);
    write_input(folder / "in.wav");
    // Puts an earlier render at OUTPUT, one that zive-render may replace, so the test can see that
    // an interrupted run leaves it alone.
    render_ours(folder, folder / "out.wav");
    // Taken once for all the signals: each round must leave the folder as it was for the next.
    const auto before = snapshot(folder.path());
    for (const int signal_number : {SIGHUP, SIGQUIT, SIGPIPE, SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal_number));
        // At the audio clock a render takes as long as its input: the signal
        // comes once the worker thread is there, well before the end.
        Launch launch;
        launch.args = {(folder / "long.wav").string(), (folder / "out.wav").string(), "--realtime"};
        Running running(folder, launch);
        // Linux keeps one folder here for each thread of the process, with the thread's name in
        // its comm file.
        const fs::path tasks = "/proc/" + std::to_string(running.pid()) + "/task";
        bool worker = false;
        // Looks up to 3000 times with 10 ms between, about 30 s, and stops as soon as the worker
        // is seen.
        for (int poll = 0; poll < 3000 && !worker; ++poll) {
            // With an error code, a folder that cannot be opened gives an empty loop instead of an
            // exception, and the next round tries again.
            std::error_code ec;
            for (const auto& task : fs::directory_iterator(tasks, ec))
                worker = worker || slurp(task.path() / "comm").rfind("VORLIX DSP", 0) == 0;
            if (!worker) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Without the worker the signal would arrive during start-up and test something else.
        ASSERT_TRUE(worker) << "the render never started its worker";
        kill(running.pid(), signal_number);
        const Outcome o = running.wait();
        // 128 plus the signal number is how shells report such an end: 130 for SIGINT, 143 for
        // SIGTERM.
        EXPECT_EQ(o.status, 128 + signal_number) << o.err;
        EXPECT_NE(o.err.find("interrupted"), std::string::npos) << o.err;
        // Covers both sides: the earlier out.wav is unchanged and no partial file has been added.
        EXPECT_EQ(snapshot(folder.path()), before);
    }
}

}  // namespace
