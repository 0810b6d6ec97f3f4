// The first process of the PowerPC machine that tests/kernel/run.sh boots.
// It makes a USB HID gadget on the dummy controller the radio receiver (read
// back through hiddev), starts the stand-in peers and vexorcd, drives the
// remote with remote-sim, prints one line per check and "kernel: N passed,
// N failed", and powers off. With vexomode=demo on the kernel command line
// it also shows what each peer received.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "audioctl/ctrl.hpp"
#include "common/paths.hpp"
#include "lib/gadget_report.hpp"
#include "vexorcd/dispatch.hpp"

namespace {

const std::string GADGET = "/sys/kernel/config/usb_gadget/remote";
const char* const AUDIO_LOG = "/tmp/audio.log";

bool demo = false;
int passed = 0;
int failed = 0;

void Check(const std::string& name, bool ok, std::string detail = "")
{
    ++(ok ? passed : failed);
    std::ranges::replace(detail, '\n', ' ');
    detail.erase(detail.find_last_not_of(' ') + 1);
    std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
}

void SleepMs(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

// One write, as configfs and sysfs attributes want it.
bool WriteFile(const std::string& path, std::string_view data)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    close(fd);
    return ok;
}

std::string ReadFile(const std::string& path)
{
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// Polls every 10 ms until the condition holds, for at most 5 s.
template <typename Done>
bool Until(Done done)
{
    for (int ms = 0; !done(); ms += 10) {
        if (ms >= 5000)
            return false;
        SleepMs(10);
    }
    return true;
}

bool WaitFor(const char* path)
{
    return Until([path] { return access(path, F_OK) == 0; });
}

// Starts a program, its output appended to a file.
pid_t Spawn(const std::string& command, const char* output)
{
    std::istringstream in(command);
    std::vector<std::string> words {std::istream_iterator<std::string>(in), {}};
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(output, O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// The program's exit status, or -1 when a signal ended it.
int Finish(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Stop(pid_t pid)
{
    if (pid > 0 && kill(pid, SIGTERM) == 0)
        Finish(pid);
}

// What a peer printed since the last look: the lines that start with the
// prefix, each ended by a newline; of the audio daemon's, the command names
// without the prefix, each ended by a blank.
struct Peer {
    const char* log;
    const char* prefix;
    const char* label;  // how the demo shows the lines
    std::size_t seen = 0;  // bytes of the log taken before

    std::string Take()
    {
        const std::string all = ReadFile(log);
        std::istringstream in(all.substr(seen));
        seen = all.size();
        std::string text;
        for (std::string line; std::getline(in, line);) {
            if (!line.starts_with(prefix))
                continue;
            if (demo)
                std::printf("      %-18s %s\n", label, line.c_str());
            text += log == AUDIO_LOG ? line.substr(10, line.find(' ') - 10) + " " : line + "\n";
        }
        return text;
    }
};
Peer audio {AUDIO_LOG, "AUDIO_CMD_", "audio daemon got"};
Peer media {"/tmp/media.log", "key ", "media center got"};
Peer logged {"/tmp/syslog.log", "", "syslog"};  // every line: any line no check expects fails it
Peer watched {"/tmp/watch.log", "", "vexorctl watch"};

// Waits until no peer has printed anything for 800 ms (at most 6 s).
void Settle()
{
    const auto size = [] {
        return ReadFile(audio.log).size() + ReadFile(media.log).size() + ReadFile(logged.log).size();
    };
    for (int quiet = 0, waited = 0; quiet < 800 && waited < 6000; waited += 100) {
        const std::size_t before = size();
        SleepMs(100);
        quiet = size() == before ? quiet + 100 : 0;
    }
}

// Binds the gadget; the daemon's path leads to the node that appears.
bool Plug()
{
    unlink(RC_RAYTAC_DEVICE_PATH);
    return WriteFile(GADGET + "/UDC", "dummy_udc.0") && WaitFor("/dev/usb/hiddev0") &&
           symlink("hiddev0", RC_RAYTAC_DEVICE_PATH) == 0;
}

bool MakeGadget()
{
    const std::string hid = GADGET + "/functions/hid.usb0";
    for (const std::string& dir : {GADGET, hid, GADGET + "/configs/c.1"})
        mkdir(dir.c_str(), 0755);
    return WriteFile(GADGET + "/idVendor", "0x1d6b") && WriteFile(GADGET + "/idProduct", "0x0104") &&
           WriteFile(hid + "/report_length", std::to_string(GADGET_REPORT_SIZE)) &&
           WriteFile(hid + "/report_desc", {reinterpret_cast<const char*>(GADGET_REPORT_DESCRIPTOR),
                                            sizeof GADGET_REPORT_DESCRIPTOR}) &&
           symlink(hid.c_str(), (GADGET + "/configs/c.1/hid.usb0").c_str()) == 0 && Plug();
}

// CPU ticks (user and system) the process uses in a second.
long TicksOverASecond(pid_t pid)
{
    long ticks[2][2] = {};
    for (auto& t : ticks) {
        const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        std::sscanf(stat.c_str() + stat.rfind(')'), ") %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld",
                    &t[0], &t[1]);
        if (&t == ticks)
            SleepMs(1000);
    }
    return ticks[1][0] + ticks[1][1] - ticks[0][0] - ticks[0][1];
}

// The actions in vexorctl watch's lines ("Next released: next (7), a short
// press"), sent through the daemon's own dispatch: the audio daemon's commands.
std::string WatchedCommands()
{
    const std::string lines = watched.Take();
    const std::regex decision(R"(^[^:\n]*: \S+ \((\d+)\))", std::regex::ECMAScript | std::regex::multiline);
    std::string commands;
    for (std::sregex_iterator m(lines.begin(), lines.end(), decision), end; m != end; ++m)
        if (const AudioCmdInfo* command = AudioCmdFind(RcDispatchCommandOf(std::stoi(m->str(1))).code))
            commands += std::string(command->name).substr(10) + " ";
    return commands;
}

pid_t audiod = -1;
pid_t watch = -1;  // vexorctl watch, while it reads beside the daemon

// Starts the stand-in audio daemon with these options in place of the one running.
void Audiod(const std::string& options)
{
    Stop(audiod);
    audiod = Spawn("/bin/standin-audiod " + options, audio.log);
    WaitFor(AUDIO_SOCKET_PATH);
}

// One check: a remote-sim script, then what the audio daemon, the log and the
// media center must have received (regular expressions over Peer::Take). The
// media center runs when it is to take keys.
void RunRow(const char* name, const char* script, const char* commands, const char* log = "", const char* keys = "")
{
    const pid_t mediaCenter = *keys != '\0' ? Spawn("/bin/standin-mediacenter", media.log) : -1;
    if (mediaCenter > 0)
        WaitFor(MEDIA_CENTER_SOCKET_PATH);
    if (demo)
        std::printf("\n== %s\n      %-18s %s\n", name, "input", script);
    Finish(Spawn(std::string("/bin/remote-sim --gadget /dev/hidg0 ") + script, "/tmp/remote.log"));
    Settle();
    const std::string got = audio.Take();
    const std::string logs = logged.Take();
    const std::string offered = media.Take();
    Stop(mediaCenter);
    // A watch beside the daemon must have made the same decisions.
    const std::string seen = watch > 0 ? WatchedCommands() : got;
    const bool ok = std::regex_match(got, std::regex(commands)) && std::regex_match(logs, std::regex(log)) &&
                    std::regex_match(offered, std::regex(keys)) && seen == got;
    Check(name, ok, ok ? "" : "audio [" + got + "] log [" + logs + "] media [" + offered + "] watch [" + seen + "]");
}

// Taps as fast as a remote sends them, 0 to 30 ms apart, of keys whose action
// comes at the press (no repeat, no long press). On two CPUs the daemon then
// reads some reports in two pieces, which it must join: every tap's action
// reaches the audio daemon once, in order, and nothing is logged.
void Stress()
{
    const char* const KEYS[][2] = {{"Play", "PLAY"},          {"Stop", "STOP"},         {"0x00070053", "STOP"},
                                   {"Radio", "RADIO"},        {"iPod", "IPOD"},         {"shuffle", "TOGGLE_SHUFFLE"},
                                   {"repeat", "TOGGLE_REPEAT"}, {"Playlist", "PLAYLIST"}, {"random", "RANDOM100"}};
    std::string script;
    std::string want;
    for (std::size_t i = 0; i < 1000; ++i) {  // two reports a tap
        script += std::string(" tap ") + KEYS[i % std::size(KEYS)][0];
        want += std::string(KEYS[i % std::size(KEYS)][1]) + " ";
    }
    const int sim = Finish(Spawn("/bin/remote-sim --gadget /dev/hidg0 --gap-ms 30" + script, "/tmp/remote.log"));
    Settle();
    const std::string got = audio.Take();
    const std::string log = logged.Take();
    Check("2000 reports 0-30 ms apart on two CPUs: every action once, in order, nothing logged",
          sim == 0 && got == want && log.empty(),
          std::to_string(std::ranges::count(got, ' ')) + " actions; log [" + log.substr(0, log.find('\n')) + "]");
}

void RunAll()
{
    const std::string cpus = ReadFile("/sys/devices/system/cpu/online");
    Check("two CPUs online", cpus == "0-1\n", cpus);
    Check("gadget bound to dummy_udc.0, /dev/usb/hiddev0 appeared", MakeGadget());
    Spawn("/bin/syslog-sink", logged.log);
    Until([] { return !logged.Take().empty(); });  // its own line, that it listens
    Finish(Spawn("/bin/vexorcd", "/tmp/vexorcd.out"));
    WaitFor(RC_CTRL_SOCKET_PATH);
    const pid_t daemon = std::atoi(ReadFile(RC_PID_FILE).c_str());
    Check("vexorcd started", daemon > 0);
    Audiod("");
    RunRow("Volume Plus held 1 s: a step every 200 ms, none after the release", "hold vol+ 1000", "(VOLUME_UP ){4,7}");
    RunRow("a second key before the first is released: ten events (80 bytes), dropped, the hold ended",
           "press vol+ sleep 500 press Stop sleep 1000 release Stop", "(VOLUME_UP ){2,4}",
           "hw_raytac.cpp \\(311\\) The hid response is too short\\. ret:80 \\(10\\)\n");
    Audiod("--delay 300");
    RunRow("reports queued behind an audio daemon answering after 300 ms: each counted, no runaway",
           "tap vol+ tap vol+ tap Play tap Stop", "VOLUME_UP VOLUME_UP PLAY STOP ");
    Audiod("");
    RunRow("the media center takes the key", "tap Play", "", "", "key 0x0007002C\n");
    if (!demo)
        Stress();

    // vexorctl watch on the real node beside the daemon, from its
    // identification to the unplug.
    watch = Spawn("/bin/vexorctl watch", watched.log);
    Until([] { return std::ranges::count(ReadFile(watched.log), '\n') >= 2; });
    const std::string id = watched.Take();
    Check("the receiver's identification (HIDIOCGVERSION, HIDIOCGDEVINFO) in vexorctl watch beside the daemon",
          std::regex_match(id, std::regex("hiddev driver version is 1\\.0\\.4\n"
                                          "vendor 0x1d6b product 0x0104 version 0x[0-9a-f]{4} has 1 application "
                                          "and is on bus: \\d+ devnum: \\d+ ifnum: 0\n")),
          id);
    RunRow("Play, Next short and held 1.2 s (the long press), Volume Plus, Custom 3, Stop, an unmapped key;"
           " vexorctl watch the same",
           "tap Play tap Next hold Next 1200 tap vol+ tap c3 tap Stop tap 0x00070004",
           "PLAY NEXT NEXT_HELD VOLUME_UP CUSTOM STOP ");

    // Unplugged while open: the node goes, select calls it readable and every
    // read fails. The loop may then turn at its 100 us pace, as it does with
    // the receiver closed (a failing read a turn costs up to about twice as
    // much under emulation), but must not spin without its pause, which takes
    // a whole CPU (250 ticks a second), and logs nothing.
    const long open = TicksOverASecond(daemon);
    WriteFile(GADGET + "/UDC", "\n");
    SleepMs(200);
    const long unplugged = TicksOverASecond(daemon);
    const std::string flood = logged.Take();
    kill(daemon, SIGUSR2);
    SleepMs(200);
    const long closed = TicksOverASecond(daemon);
    int status = -1;
    if (!Until([&status] { return waitpid(watch, &status, WNOHANG) == watch; }))
        kill(watch, SIGKILL);
    watch = -1;
    const std::string gone = watched.Take();
    Check("unplugged: no log flood, no harder spin than the closed loop; vexorctl watch says so, status 1",
          flood.empty() && unplugged <= closed * 3 + 20 && WIFEXITED(status) && WEXITSTATUS(status) == 1 &&
              gone.find("the receiver has gone away") != std::string::npos,
          "CPU ticks/s open " + std::to_string(open) + ", unplugged " + std::to_string(unplugged) + ", closed " +
              std::to_string(closed) + "; log [" + flood + "]; watch: " + gone);

    Plug();
    kill(daemon, SIGUSR1);
    SleepMs(300);
    RunRow("replugged, then SIGUSR1: keys work again", "tap Play", "PLAY ");

    kill(daemon, SIGTERM);
    const bool clean = Finish(daemon) == 0 && access(RC_PID_FILE, F_OK) != 0;
    const std::string last = logged.Take();
    Check("SIGTERM: clean exit, pid file gone, nothing logged", clean && last.empty(), last);
    std::printf("kernel: %d passed, %d failed\n", passed, failed);
}

}  // namespace

int main()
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
    const std::string uptime = ReadFile("/proc/uptime");
    std::printf("machine up after %s s\n", uptime.substr(0, uptime.find(' ')).c_str());
    RunAll();
    tcdrain(STDOUT_FILENO);  // the serial line still sends the last lines when reboot would cut them off
    sync();
    reboot(RB_AUTOBOOT);
}
