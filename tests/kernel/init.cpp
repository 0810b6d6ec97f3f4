// The first process of the PowerPC machine that tests/kernel/run.sh boots.
// It plugs remote-sim's USB HID gadget into the dummy controller as the
// radio receiver (read back through hiddev), starts the stand-in peers and
// vexorcd with the test support the other suites use, drives the remote with
// remote-sim, runs its checks in order, prints "kernel: N passed, N failed"
// and powers off. With vexomode=demo on the kernel command line it also
// shows what each peer got.
#include <sys/mount.h>
#include <sys/reboot.h>
#include <termios.h>

#include <optional>
#include <regex>
#include <string_view>

#include "audioctl/ctrl.hpp"
#include "harness.hpp"
#include "lib/proc_fds.hpp"
#include "vexorcd/dispatch.hpp"

namespace {

bool demo = false;

// The receiver plugged in (remote-sim makes the gadget the first time, then
// binds it); the daemon's path leads to the node that appears.
bool Plug()
{
    unlink(RC_RAYTAC_DEVICE_PATH);
    std::string said;
    const int plugged = vt::Run({"remote-sim", "--plug-gadget", "dummy_udc.0"}, &said);
    EXPECT_EQ(plugged, 0) << said;
    return plugged == 0 && vt::WaitUntil([] { return access("/dev/usb/hiddev0", F_OK) == 0; }) &&
           symlink("hiddev0", RC_RAYTAC_DEVICE_PATH) == 0;
}

// CPU ticks (user and system) the process uses in a second.
long TicksOverASecond(pid_t pid)
{
    long ticks[2][2] = {};
    for (auto& t : ticks) {
        const std::string stat = vt::ReadFile("/proc/" + std::to_string(pid) + "/stat");
        std::sscanf(stat.c_str() + stat.rfind(')'), ") %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld",
                    &t[0], &t[1]);
        if (&t == ticks)
            usleep(1000000);
    }
    return ticks[1][0] + ticks[1][1] - ticks[0][0] - ticks[0][1];
}

// What the session shares, in the order the checks run.
std::optional<vt::Program> audiod, watch;  // the watch, while it reads beside the daemon
std::optional<vt::Daemon> daemon;

// Starts the stand-in audio daemon with these options in place of the one running.
void Audiod(std::vector<std::string> argv)
{
    argv.insert(argv.begin(), "standin-audiod");
    audiod.emplace(argv);
    EXPECT_TRUE(audiod->Expect(vt::AUDIOD_READY));
}

// The lines a peer prints until it has been quiet for 800 ms (a demo shows
// them); of the audio daemon's, the command names, each followed by a blank.
std::string Quiet(vt::Program& peer, const char* label, bool commands = false)
{
    std::string text;
    for (std::string line; text.size() < 65536 && peer.Line(line, 800);) {
        if (demo)
            std::printf("      %-18s %s\n", label, line.c_str());
        text += commands ? line.substr(10, line.find(' ') - 10) + " " : line + "\n";
    }
    return text;
}

// The actions in vexorctl watch's lines ("Next released: next (7), a short
// press"), sent through the daemon's own dispatch: the audio daemon's commands.
std::string WatchedCommands()
{
    const std::string lines = Quiet(*watch, "vexorctl watch");
    const std::regex decision(R"(^[^:\n]*: \S+ \((\d+)\))", std::regex::ECMAScript | std::regex::multiline);
    std::string commands;
    for (std::sregex_iterator m(lines.begin(), lines.end(), decision), end; m != end; ++m)
        if (const AudioCmdInfo* command = AudioCmdFind(RcDispatchCommandOf(std::stoi(m->str(1))).code))
            commands += std::string(command->name).substr(10) + " ";
    return commands;
}

// Runs a remote-sim script: the commands the audio daemon took.
std::string Remote(const std::string& script)
{
    if (demo)
        std::printf("      %-18s %s\n", "input", script.c_str());
    std::istringstream words("--gadget /dev/hidg0 " + script);
    std::vector<std::string> argv {"remote-sim"};
    argv.insert(argv.end(), std::istream_iterator<std::string>(words), {});
    vt::Program sim(argv, {}, {{1, "/tmp/remote.log"}});  // a line a report: more than a pipe holds
    EXPECT_EQ(sim.Wait(120000), 0);
    return Quiet(*audiod, "audio daemon got", true);
}

// A remote-sim script, then what the audio daemon and the log must have
// received, as regular expressions; a watch beside the daemon must have made
// the same decisions.
void Row(const std::string& script, const char* commands, const char* log = "")
{
    const std::string got = Remote(script);
    std::string logs;
    for (const std::string& line : vt::Logged())
        logs += line + "\n";
    EXPECT_TRUE(std::regex_match(got, std::regex(commands))) << got;
    EXPECT_TRUE(std::regex_match(logs, std::regex(log))) << logs;
    EXPECT_EQ(watch ? WatchedCommands() : got, got);
}

TEST(Kernel, TheGadgetIsTheReceiverOnTwoCpusAndTheDaemonStarts)
{
    EXPECT_EQ(vt::ReadFile("/sys/devices/system/cpu/online"), "0-1\n");
    ASSERT_TRUE(Plug()) << "the gadget bound to dummy_udc.0, /dev/usb/hiddev0 appeared";
    vt::Logged();  // the system logger listens
    ASSERT_EQ(vt::Run({"vexorcd"}), 0);
    ASSERT_GT(daemon.emplace(std::atoi(vt::ReadFile(RC_PID_FILE).c_str())).pid, 0);
    Audiod({});
}

TEST(Kernel, VolumePlusHeldStepsEvery200MsAndNotAfterTheRelease) { Row("hold vol+ 1000", "(VOLUME_UP ){4,7}"); }

TEST(Kernel, ASecondKeyBeforeTheFirstIsReleasedGivesTenEventsDroppedAndEndsTheHold)
{
    Row("press vol+ sleep 500 press Stop sleep 1000 release Stop", "(VOLUME_UP ){2,4}",
        "hw_raytac.cpp \\(311\\) The hid response is too short\\. ret:80 \\(10\\)\n");
}

TEST(Kernel, ReportsQueuedBehindASlowAudioDaemonAreEachCountedWithNoRunaway)
{
    Audiod({"--delay", "300"});
    Row("tap vol+ tap vol+ tap Play tap Stop", "VOLUME_UP VOLUME_UP PLAY STOP ");
    Audiod({});
}

// Taps as fast as a remote sends them, 0 to 30 ms apart, of keys whose action
// comes at the press (no repeat, no long press). On two CPUs the daemon then
// reads some reports in two pieces, which it must join: every tap's action
// reaches the audio daemon once, in order, and nothing is logged.
TEST(Kernel, TwoThousandReportsUpTo30MsApartGiveEveryActionOnceInOrder)
{
    const char* const KEYS[][2] = {{"Play", "PLAY"},          {"Stop", "STOP"},         {"0x00070053", "STOP"},
                                   {"Radio", "RADIO"},        {"iPod", "IPOD"},         {"shuffle", "TOGGLE_SHUFFLE"},
                                   {"repeat", "TOGGLE_REPEAT"}, {"Playlist", "PLAYLIST"}, {"random", "RANDOM100"}};
    std::string script = "--gap-ms 30", want;
    for (std::size_t i = 0; i < 1000; ++i) {  // two reports a tap
        script += std::string(" tap ") + KEYS[i % std::size(KEYS)][0];
        want += std::string(KEYS[i % std::size(KEYS)][1]) + " ";
    }
    EXPECT_EQ(Remote(script), want);
    EXPECT_EQ(vt::Logged(), std::vector<std::string> {});
}

TEST(Kernel, VexorctlWatchBesideTheDaemonIdentifiesTheReceiverAndDecidesAlike)
{
    watch.emplace(std::vector<std::string> {"vexorctl", "watch"});
    std::string version, info;
    EXPECT_TRUE(watch->Line(version) && watch->Line(info));
    EXPECT_EQ(version, "hiddev driver version is 1.0.4");
    EXPECT_TRUE(std::regex_match(info, std::regex("vendor 0x1d6b product 0x0104 version 0x[0-9a-f]{4} has 1 "
                                                  "application and is on bus: \\d+ devnum: \\d+ ifnum: 0")))
        << info;
    Row("tap Play tap Next hold Next 1200 tap vol+ tap c3 tap Stop tap 0x00070004",
        "PLAY NEXT NEXT_HELD VOLUME_UP CUSTOM STOP ");
}

// Unplugged while open: the node goes, select calls it readable and every read
// fails. The loop may then turn at its 100 us pace, as it does with the
// receiver closed (a failing read a turn costs up to about twice as much under
// emulation), but must not spin without its pause, which takes a whole CPU
// (250 ticks a second), and logs nothing.
TEST(Kernel, UnpluggedNoLogFloodNoHarderSpinThanTheClosedLoopAndTheWatchSaysSo)
{
    const long open = TicksOverASecond(daemon->pid);
    std::string said;
    EXPECT_EQ(vt::Run({"remote-sim", "--unplug-gadget"}, &said), 0) << said;
    usleep(200000);
    const long unplugged = TicksOverASecond(daemon->pid);
    EXPECT_EQ(vt::Logged(), std::vector<std::string> {});
    kill(daemon->pid, SIGUSR2);
    usleep(200000);
    const long closed = TicksOverASecond(daemon->pid);
    EXPECT_LE(unplugged, closed * 3 + 20) << "CPU ticks/s open " << open << ", closed " << closed;
    EXPECT_TRUE(watch->Expect(std::string("vexorctl: watch: cannot read ") + RC_RAYTAC_DEVICE_PATH +
                              ": Input/output error; the receiver has gone away"));
    EXPECT_EQ(watch->Wait(5000), 1);
    watch.reset();
}

TEST(Kernel, ReplugThenSigusr1KeysWorkAgain)
{
    ASSERT_TRUE(Plug());
    kill(daemon->pid, SIGUSR1);
    ASSERT_TRUE(ProcWaitHoldsOpen(daemon->pid, "/dev/usb/hiddev0", true, 5000)) << "the receiver was not reopened";
    Row("tap Play", "PLAY ");
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* mode = std::getenv("vexomode");
    demo = mode != nullptr && std::string_view(mode) == "demo";
    mount("proc", "/proc", "proc", 0, nullptr);
    mount("sysfs", "/sys", "sysfs", 0, nullptr);
    mount("devtmpfs", "/dev", "devtmpfs", 0, nullptr);
    mount("configfs", "/sys/kernel/config", "configfs", 0, nullptr);
    for (const char* dir : {"/tmp", "/var", "/var/run"})
        mkdir(dir, 0755);
    const std::string uptime = vt::ReadFile("/proc/uptime");
    std::printf("machine up after %s s\n", uptime.substr(0, uptime.find(' ')).c_str());
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(color, "no");  // the console is a terminal, the log a file
    if (demo)
        GTEST_FLAG_SET(filter, "-Kernel.TwoThousand*");  // too long to watch
    const int failed = RUN_ALL_TESTS();
    const testing::UnitTest& all = *testing::UnitTest::GetInstance();
    std::printf("kernel: %d passed, %d failed\n", all.successful_test_count(), std::max(failed, all.failed_test_count()));
    tcdrain(STDOUT_FILENO);  // the serial line still sends the last lines when reboot would cut them off
    sync();
    reboot(RB_AUTOBOOT);
}
