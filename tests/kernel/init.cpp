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
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audioctl/ctrl.hpp"
#include "common/paths.hpp"
#include "drivers/hiddev.hpp"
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
    std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", name.c_str(), detail.empty() ? "" : ": ",
                detail.c_str());
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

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

bool WaitFor(const char* path, int ms)
{
    for (; access(path, F_OK) != 0; ms -= 10) {
        if (ms <= 0)
            return false;
        SleepMs(10);
    }
    return true;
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

int Finish(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Stop(pid_t& pid)
{
    if (pid > 0 && kill(pid, SIGTERM) == 0)
        Finish(pid);
    pid = -1;
}

// What a peer printed since the last look: the lines that start with the
// prefix, each ended by a newline; of the audio daemon's, the command names
// without the prefix, each ended by a blank.
struct Peer {
    const char* log;
    const char* prefix;
    const char* label;  // how the demo shows the lines
    std::size_t seen = 0;

    std::string Take()
    {
        std::string text;
        std::istringstream in(ReadFile(log));
        std::size_t n = 0;
        for (std::string line; std::getline(in, line); ++n) {
            if (n < seen || !line.starts_with(prefix))
                continue;
            if (demo)
                std::printf("      %-18s %s\n", label, line.c_str());
            text += log == AUDIO_LOG ? line.substr(10, line.find(' ') - 10) + " " : line + "\n";
        }
        seen = n;
        return text;
    }
};
Peer audio {AUDIO_LOG, "AUDIO_CMD_", "audio daemon got"};
Peer media {"/tmp/media.log", "key ", "media center got"};
Peer logged {"/tmp/syslog.log", "", "syslog"};  // every line: any line no check expects fails it

// Waits until no peer has printed anything for 800 ms (at most 6 s).
void Settle()
{
    std::size_t last = 0;
    for (int quiet = 0, waited = 0; quiet < 800 && waited < 6000; waited += 100) {
        const std::size_t now = ReadFile(audio.log).size() + ReadFile(media.log).size() +
                                ReadFile(logged.log).size();
        quiet = now == last ? quiet + 100 : 0;
        last = now;
        SleepMs(100);
    }
}

// Binds the gadget; the daemon's path leads to the node that appears.
bool Plug()
{
    unlink(RC_RAYTAC_DEVICE_PATH);
    return WriteFile(GADGET + "/UDC", "dummy_udc.0") && WaitFor("/dev/usb/hiddev0", 5000) &&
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

// The receiver's identification as the daemon prints it when it opens the
// device (its own output goes to the null device once it has detached).
std::string Describe()
{
    const int fd = open(RC_RAYTAC_DEVICE_PATH, O_RDONLY | O_CLOEXEC);
    const int file = open("/tmp/describe", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int console = dup(1);
    dup2(file, 1);
    HiddevDescribe(fd);
    std::fflush(stdout);
    dup2(console, 1);
    for (const int d : {fd, file, console})
        close(d);
    return ReadFile("/tmp/describe");
}

// CPU ticks (user and system) the process uses in a second.
long TicksOverASecond(pid_t pid)
{
    long ticks[2][2] = {};
    for (auto& t : ticks) {
        const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        std::sscanf(stat.c_str() + stat.rfind(')'),
                    ") %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &t[0], &t[1]);
        if (&t == ticks)
            SleepMs(1000);
    }
    return ticks[1][0] + ticks[1][1] - ticks[0][0] - ticks[0][1];
}

// One check: the peers as given, a remote-sim script, then
// what the audio daemon, the log and the media center must have received
// (regular expressions over Peer::Take).
struct Row {
    const char* name;
    const char* audiod;  // options of the stand-in audio daemon
    bool mediaCenter;
    const char* script;
    const char* audio;
    const char* log;
    const char* media;
};

pid_t audiod = -1;
pid_t mediaCenter = -1;
std::string audiodOptions = "none";

// Starts or stops the stand-in peers as a check wants them.
void Peers(const char* audiodWants, bool mediaCenterWanted)
{
    if (audiodOptions != audiodWants) {
        Stop(audiod);
        audiod = Spawn(std::string("/bin/standin-audiod ") + audiodWants, audio.log);
        audiodOptions = audiodWants;
        WaitFor(AUDIO_SOCKET_PATH, 5000);
    }
    if (!mediaCenterWanted) {
        Stop(mediaCenter);
    } else if (mediaCenter < 0) {
        mediaCenter = Spawn("/bin/standin-mediacenter", media.log);
        WaitFor(MEDIA_CENTER_SOCKET_PATH, 5000);
    }
}

void RunRow(const Row& row)
{
    Peers(row.audiod, row.mediaCenter);
    if (demo)
        std::printf("\n== %s\n      %-18s %s\n", row.name, "input", row.script);
    const std::string script = row.script;
    Finish(Spawn("/bin/remote-sim --gadget /dev/hidg0 " + script, "/tmp/remote.log"));
    Settle();
    const std::string got = audio.Take();
    const std::string log = logged.Take();
    const std::string offered = media.Take();
    const bool ok = std::regex_match(got, std::regex(row.audio)) &&
                    std::regex_match(log, std::regex(row.log)) &&
                    std::regex_match(offered, std::regex(row.media));
    Check(row.name, ok, ok ? "" : "audio [" + got + "] log [" + log + "] media [" + offered + "]");
}

const Row ROWS[] = {
    {"Volume Plus held 1 s: a step every 200 ms, none after the release", "", false,
     "hold vol+ 1000", "(VOLUME_UP ){4,7}", "", ""},
    {"a second key before the first is released: ten events (80 bytes), dropped, the hold ended",
     "", false, "press vol+ sleep 500 press Stop sleep 1000 release Stop", "(VOLUME_UP ){2,4}",
     "hw_raytac.cpp \\(311\\) The hid response is too short\\. ret:80 \\(10\\)\n", ""},
    {"reports queued behind an audio daemon answering after 300 ms: each counted, no runaway",
     "--delay 300", false, "tap vol+ tap vol+ tap Play tap Stop", "VOLUME_UP VOLUME_UP PLAY STOP ",
     "", ""},
    {"the media center takes the key", "", true, "tap Play", "", "", "key 0x0007002C\n"},
};

// vexorctl watch on the real node beside the daemon: it shows the receiver's
// identification as the daemon does, and the actions its lines give, sent
// through the daemon's own dispatch, are the commands the audio daemon got.
Peer watched {"/tmp/watch.log", "", "vexorctl watch"};

std::string WatchedCommands()
{
    std::string commands;
    std::istringstream lines(watched.Take());
    for (std::string line; std::getline(lines, line);) {
        int action = 0;  // "Next released: next (7), a short press"
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos || std::sscanf(line.c_str() + colon + 2, "%*s (%d)", &action) != 1)
            continue;
        if (const AudioCmdInfo* command = AudioCmdFind(RcDispatchCommandOf(action).code))
            commands += std::string(command->name).substr(10) + " ";
    }
    return commands;
}

pid_t StartWatch(const std::string& id)
{
    const pid_t watch = Spawn("/bin/vexorctl watch", watched.log);
    for (int ms = 0; ms < 5000 && ReadFile(watched.log) != id; ms += 10)
        SleepMs(10);
    Check("vexorctl watch beside the daemon: the receiver's identification", watched.Take() == id);
    return watch;
}

// Taps as fast as a remote sends them, 0 to 30 ms apart, of keys whose action
// comes at the press (no repeat, no long press). On two CPUs the daemon then
// reads some reports in two pieces, which it must join: every tap's action
// reaches the audio daemon once, and nothing is logged.
void Stress()
{
    const struct {
        const char* key;
        const char* command;
    } KEYS[] = {{"Play", "PLAY"},          {"Stop", "STOP"},         {"0x00070053", "STOP"},
                {"Radio", "RADIO"},        {"iPod", "IPOD"},         {"shuffle", "TOGGLE_SHUFFLE"},
                {"repeat", "TOGGLE_REPEAT"}, {"Playlist", "PLAYLIST"}, {"random", "RANDOM100"}};
    constexpr std::size_t TAPS = 1000;  // two reports each
    std::string script;
    std::map<std::string, int> want;
    for (std::size_t i = 0; i < TAPS; ++i) {
        const auto& k = KEYS[i % std::size(KEYS)];
        script += std::string(" tap ") + k.key;
        ++want[k.command];
    }
    Peers("", false);
    const auto start = std::chrono::steady_clock::now();
    const int sim =
        Finish(Spawn("/bin/remote-sim --gadget /dev/hidg0 --gap-ms 30" + script, "/tmp/remote.log"));
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    Settle();
    std::map<std::string, int> got;
    std::istringstream commands(audio.Take());
    for (std::string c; commands >> c;)
        ++got[c];
    const std::string log = logged.Take();
    int lost = 0;  // taps whose action did not come
    for (const auto& [command, n] : want)
        lost += std::max(0, n - got[command]);
    Check("2000 reports 0-30 ms apart on two CPUs: every action once, nothing logged",
          sim == 0 && got == want && log.empty(),
          std::to_string(seconds) + " s; " + std::to_string(lost) + " taps lost, " +
              std::to_string(std::ranges::count(log, '\n')) + " lines logged" +
              (log.empty() ? "" : ", first: " + log.substr(0, log.find('\n'))));
}

void RunAll()
{
    const std::string cpus = ReadFile("/sys/devices/system/cpu/online");
    Check("two CPUs online", cpus == "0-1\n", cpus);
    Check("gadget bound to dummy_udc.0, /dev/usb/hiddev0 appeared", MakeGadget());
    const std::string id = Describe();
    Check("the receiver's identification (HIDIOCGVERSION, HIDIOCGDEVINFO)",
          std::regex_match(id, std::regex("hiddev driver version is 1\\.0\\.4\n"
                                          "vendor 0x1d6b product 0x0104 version 0x[0-9a-f]{4} "
                                          "has 1 application and is on bus: \\d+ devnum: \\d+ "
                                          "ifnum: 0\n")),
          id);

    pid_t sink = Spawn("/bin/syslog-sink", logged.log);
    WaitFor(SYSLOG_SOCKET_PATH, 5000);
    for (int ms = 0; ms < 5000 && logged.Take().empty(); ms += 10)  // its own line, that it listens
        SleepMs(10);
    Finish(Spawn("/bin/vexorcd", "/tmp/vexorcd.out"));
    WaitFor(RC_CTRL_SOCKET_PATH, 5000);
    const pid_t daemon = std::atoi(ReadFile(RC_PID_FILE).c_str());
    Check("vexorcd started", daemon > 0);
    for (const Row& row : ROWS)
        RunRow(row);
    if (!demo)
        Stress();

    const pid_t watch = StartWatch(id);
    const char* const keys = "PLAY NEXT NEXT_HELD VOLUME_UP CUSTOM STOP ";
    RunRow({"Play, Next short and held 1.2 s (the long press), Volume Plus, Custom 3, Stop, an unmapped key;"
            " vexorctl watch reading beside the daemon", "", false,
            "tap Play tap Next hold Next 1200 tap vol+ tap c3 tap Stop tap 0x00070004", keys, "", ""});
    const std::string seen = WatchedCommands();
    Check("vexorctl watch: the same decisions as the daemon's", seen == keys, seen);

    // Unplugged while open: the node goes, select calls it readable and every
    // read fails. The loop may then turn at its 100 us pace, as it does with
    // the receiver closed, but no harder, and without a log message.
    const long open = TicksOverASecond(daemon);
    WriteFile(GADGET + "/UDC", "\n");
    SleepMs(200);
    const long unplugged = TicksOverASecond(daemon);
    const auto messages = std::ranges::count(logged.Take(), '\n');
    kill(daemon, SIGUSR2);
    SleepMs(200);
    const long closed = TicksOverASecond(daemon);
    Check("unplugged: no log flood, no harder spin than the closed loop",
          messages == 0 && unplugged * 2 <= closed * 3 + 10,
          "CPU ticks/s open " + std::to_string(open) + ", unplugged " + std::to_string(unplugged) +
              ", closed " + std::to_string(closed) + "; " + std::to_string(messages) + " log lines");
    int status = -1;
    bool ended = false;
    for (int ms = 0; ms < 3000 && !(ended = waitpid(watch, &status, WNOHANG) == watch); ms += 10)
        SleepMs(10);
    if (!ended && kill(watch, SIGKILL) == 0)
        Finish(watch);
    const std::string gone = watched.Take();
    Check("unplugged: vexorctl watch says the receiver has gone away, status 1",
          WIFEXITED(status) && WEXITSTATUS(status) == 1 && gone.find("the receiver has gone away") != std::string::npos,
          gone);

    Check("replugged", Plug());
    kill(daemon, SIGUSR1);
    SleepMs(300);
    RunRow({"after the replug and SIGUSR1, keys work again", "", false, "tap Play", "PLAY ", "", ""});

    kill(daemon, SIGTERM);
    const bool clean = Finish(daemon) == 0 && access(RC_PID_FILE, F_OK) != 0;
    const std::string last = logged.Take();
    Check("SIGTERM: clean exit, pid file gone, nothing logged", clean && last.empty(), last);
    Stop(audiod);
    Stop(sink);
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
    sync();
    reboot(RB_AUTOBOOT);
}
