// The daemon's lifecycle as only the real binary shows it: the usage text,
// a start that returns ready or fails, the pid file and the single-instance
// guard, signals, a clean stop. Each test fails on a system log line it does
// not expect.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "harness.hpp"

namespace {

bool Exists(const char* path) { return access(path, F_OK) == 0; }

TEST(Lifecycle, AnyArgumentPrintsTheUsageAndTouchesNothing)
{
    for (const char* arg : {"-h", "start"}) {
        std::string out;
        EXPECT_EQ(vt::Run({"vexorcd", arg}, &out), 0);
        const auto banner = std::min(out.find('\n'), out.size());  // a banner, an empty line, the usage
        EXPECT_EQ(out.substr(banner), "\n\n" + vt::Bin("vexorcd") + ":\tVexora remote controller daemon.\n");
        EXPECT_FALSE(Exists(RC_PID_FILE));
    }
    EXPECT_TRUE(vt::Logged().empty());
}

TEST(Lifecycle, OneInstanceWithItsPidFileWhateverDescriptorsItLacksStopsCleanlyOnTermAndInt)
{
    const mode_t umaskBefore = umask(0);  // whoever starts it, only root may write the pid file
    // Supervisors may start it with standard input, output or error closed. Ready when its start
    // returns, every time (the window was widest under emulation).
    using Row = std::pair<std::vector<int>, int>;
    for (const auto& [closed, sig] : {Row {{}, SIGTERM}, Row {{}, SIGINT}, Row {{0}, SIGTERM}, Row {{1}, SIGINT},
                                      Row {{2}, SIGTERM}, Row {{0, 1, 2}, SIGINT}, Row {{0, 1, 2}, SIGTERM}}) {
        vt::Daemon daemon(closed);
        ASSERT_GT(daemon.pid, 0);
        const std::string pid = std::to_string(daemon.pid);
        EXPECT_EQ(vt::ReadFile(RC_PID_FILE), pid);  // decimal, no newline
        struct stat st {};
        EXPECT_TRUE(stat(RC_PID_FILE, &st) == 0 && (st.st_mode & 07777) == 0644);
        std::string out;
        EXPECT_EQ(vt::Run({"vexorcd"}, &out), 0);
        EXPECT_EQ(out, "vexorcd already exists. pid[" + pid + "]\n");
        EXPECT_EQ(vt::Adopted(daemon.pid), 0) << "two daemons";
        kill(daemon.pid, SIGPIPE);
        EXPECT_EQ(vt::Run({"vexorctl", "0"}), 0) << "SIGPIPE stopped the daemon";
        EXPECT_EQ(daemon.Stop(sig), 0);
        EXPECT_FALSE(Exists(RC_PID_FILE));
        EXPECT_FALSE(Exists(RC_CTRL_SOCKET_PATH));
    }
    umask(umaskBefore);
    EXPECT_TRUE(vt::Logged().empty());
}

// The daemon a launcher is starting, once the pid file names it: only then is it signalled.
pid_t Starting(pid_t launcher)
{
    const std::string children = "/proc/" + std::to_string(launcher) + "/task/" + std::to_string(launcher) + "/children";
    pid_t pid = 0;
    const bool named = vt::WaitUntil([&] {
        pid = std::atoi(vt::ReadFile(RC_PID_FILE).c_str());
        return pid > 0 && vt::ReadFile(children) == std::to_string(pid) + " ";
    }, 10000);
    EXPECT_TRUE(named) << "no daemon of ours in the pid file";
    return named ? pid : 0;
}

TEST(Lifecycle, ASignalAtStartUpNeverKillsItAndOfTwoStartsOneRuns)
{
    // The udev rule and the init script signal whatever the pid file names, as soon as it appears;
    // a receiver FIFO without a writer holds the start-up there, where the drivers open.
    ASSERT_EQ(mkfifo(RC_RAYTAC_DEVICE_PATH, 0600), 0);
    // SIGKILL ends it before it is ready: the start fails, and leaves no pid file. A start held up
    // there can be interrupted like any command (SIGINT to the launcher); the daemon goes on.
    using Row = std::tuple<bool, int, int>;  // the launcher signalled, the signal, how the launcher ends
    for (const auto& [toLauncher, sig, status] :
         {Row {false, SIGUSR1, 0}, {false, SIGTERM, 0}, {false, SIGKILL, 1}, {true, SIGINT, -1}}) {
        vt::Program launcher({"vexorcd"});
        vt::Daemon daemon(Starting(launcher.pid));
        ASSERT_GT(daemon.pid, 0);
        kill(toLauncher ? launcher.pid : daemon.pid, sig);
        int writer = -1;  // lets the start-up go on
        if (sig != SIGKILL)
            vt::WaitUntil([&] { return (writer = open(RC_RAYTAC_DEVICE_PATH, O_WRONLY | O_NONBLOCK)) >= 0; });
        EXPECT_EQ(launcher.Wait(), status) << "signal " << sig;
        EXPECT_TRUE(sig != SIGKILL || launcher.Expect("Failed to become daemon."));
        const auto serves = [] { return vt::Run({"vexorctl", "0"}) == 0; };  // without its launcher, once started
        EXPECT_TRUE((sig != SIGUSR1 && !toLauncher) || vt::WaitUntil(serves)) << "signal " << sig << " killed it";
        EXPECT_EQ(daemon.Stop(), sig == SIGKILL ? -1 : 0);
        EXPECT_FALSE(Exists(RC_PID_FILE));
        close(writer);
    }
    unlink(RC_RAYTAC_DEVICE_PATH);
    for (int round = 0; round < 3; ++round) {
        vt::Program first({"vexorcd"}), second({"vexorcd"});
        EXPECT_EQ(first.Wait() + second.Wait(), 0);
        std::string out, line;
        for (vt::Program* launcher : {&first, &second})
            while (launcher->Line(line, 0))
                out += line + "\n";
        vt::Daemon daemon(vt::Adopted());
        EXPECT_EQ(out, "vexorcd already exists. pid[" + std::to_string(daemon.pid) + "]\n");
        EXPECT_EQ(vt::Adopted(daemon.pid), 0) << "two daemons";
        EXPECT_EQ(daemon.Stop(), 0);
    }
    EXPECT_TRUE(vt::Logged().empty());
}

TEST(Lifecycle, WithoutTheNullDeviceTheStartFailsAndLeavesNothing)
{
    for (const bool regular : {false, true}) {  // missing; a regular file, as a stray redirection leaves it
        ASSERT_EQ(unlink("/dev/null"), 0);
        if (regular)
            vt::WriteFile("/dev/null", "");
        std::string out;
        EXPECT_EQ(vt::Run({"vexorcd"}, &out), 1);
        EXPECT_EQ(out, "Failed to become daemon.\n");
        EXPECT_EQ(vt::Adopted(), 0);
        EXPECT_FALSE(Exists(RC_PID_FILE));
        EXPECT_FALSE(Exists(RC_CTRL_SOCKET_PATH));
        unlink("/dev/null");
        ASSERT_TRUE(mknod("/dev/null", S_IFCHR, makedev(1, 3)) == 0 && chmod("/dev/null", 0666) == 0);
    }
    EXPECT_TRUE(vt::Logged().empty());
}

TEST(Lifecycle, APidFileNoDaemonHoldsIsReplacedAndOneThatCannotBeWrittenIsLogged)
{
    // A live process that is not a daemon (left by a crash, its pid reused). What the file reader
    // makes of an impossible pid or of no pid at all is the store's unit table.
    vt::WriteFile(RC_PID_FILE, std::to_string(getpid()));
    {
        vt::Daemon daemon;
        ASSERT_GT(daemon.pid, 0);
        EXPECT_EQ(vt::ReadFile(RC_PID_FILE), std::to_string(daemon.pid));
        EXPECT_EQ(daemon.Stop(), 0);
    }
    EXPECT_TRUE(vt::Logged().empty());
    // A symlink, never followed; a full file system, where the file stays empty and locked, so
    // that a second start is still refused.
    vt::WriteFile("/tmp/precious", "keep");
    using Fault = std::pair<std::string, std::string>;
    for (const auto& [fault, reason] : {Fault {"symlink", "Too many levels of symbolic links"},
                                        Fault {"full", "No space left on device"}}) {
        if (fault == "symlink") {
            ASSERT_EQ(symlink("/tmp/precious", RC_PID_FILE), 0);
        } else {
            ASSERT_EQ(mount("vexo-full", "/run", "tmpfs", 0, "size=4k"), 0);
            vt::WriteFile("/run/filler", std::string(4096, 'x'));
        }
        vt::Daemon daemon;  // it serves all the same
        EXPECT_GT(daemon.pid, 0);
        std::string second;
        EXPECT_EQ(fault == "full" ? vt::Run({"vexorcd"}, &second) : 0, 0);
        EXPECT_EQ(second, fault == "full" ? "vexorcd already exists. pid[0]\n" : "");
        EXPECT_EQ(daemon.Stop(), 0);
        EXPECT_EQ(vt::ReadFile("/tmp/precious"), "keep");
        const std::string line = "vexorcd.cpp (119) Failed to write vexorcd pid [/var/run/vexorcd.pid]. (";
        EXPECT_EQ(vt::Logged(), std::vector<std::string> {line + reason + ")"});
        fault == "full" ? umount2("/run", MNT_DETACH) : remove(RC_PID_FILE);
    }
}

}  // namespace
