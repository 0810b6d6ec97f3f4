// vexorctl as its users meet it: the real binary, one command line per row,
// against its peers on threads of this test: the daemon's own control-socket
// driver standing for vexorcd (every code sent shows, also those vexorcd
// ignores) and the tools' stand-in audio daemon. A row gives what each took,
// the exit status, a line standard output holds and standard error whole;
// and the watch of the receiver, fed by remote-sim through a FIFO.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <numeric>
#include <thread>

#include "audioctl/playlist.hpp"
#include "drivers/hw_vexoctrl.hpp"
#include "harness.hpp"
#include "lib/audio_peer.hpp"

namespace {

using Words = std::vector<std::string>;
constexpr int DONE = 0, FAILED = 1, USAGE = 2;  // vexorctl's exit statuses
const std::string HINT = "\nTry 'vexorctl --help' or 'vexorctl --list'.\n";

struct Ran {
    int status;
    std::string out, err;
};

// Runs vexorctl, its standard output (a full device when full) and error apart.
Ran Vexorctl(const Words& words, bool full = false)
{
    std::istringstream emulator(VEXO_EMULATOR);
    Words argv {std::istream_iterator<std::string>(emulator), {}};
    argv.push_back(vt::Bin("vexorctl"));
    argv.insert(argv.end(), words.begin(), words.end());
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(open(full ? "/dev/full" : "/tmp/out", O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        dup2(open("/tmp/err", O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        _exit(execvp(args[0], args.data()));
    }
    int status = -1;  // vexorctl bounds its own waits on both peers
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, full ? "" : vt::ReadFile("/tmp/out"), vt::ReadFile("/tmp/err")};
}

// One command line and what must come of it.
struct Row {
    Words words;
    std::vector<RcAction> vexorcd;  // the codes vexorcd took, in order
    Words audiod;                   // the commands the audio daemon took
    int status;
    std::string out, err;  // a line standard output holds ("": it prints nothing); standard error
};

// vexorctl's peers while they run, and what each took.
class Peers {
    std::mutex mu_;
    std::vector<RcAction> actions_;
    Words commands_;
    std::atomic<bool> stop_ {false};
    AudioPeer audiod_;
    std::thread vexorcd_;

public:
    Peers()
    {
        std::string error;
        EXPECT_TRUE(CtrlSockOpen() == 0 && audiod_.Listen(&error)) << error;
        audiod_.SetObserver([this](const AudioPeerRecord& seen) {
            const std::lock_guard<std::mutex> lock(mu_);
            commands_.push_back(AudioPeerDescribe(seen.record));
        });
        EXPECT_TRUE(audiod_.Start());
        vexorcd_ = std::thread([this] {
            for (RcAction a; !stop_; a == 0 ? usleep(1000) : 0)
                if ((a = CtrlSockRead()) != 0) {
                    const std::lock_guard<std::mutex> lock(mu_);
                    actions_.push_back(a);
                }
        });
    }
    ~Peers()
    {
        stop_ = true;
        vexorcd_.join();
        CtrlSockClose();
    }
    void Check(const Row& row)
    {
        const Ran ran = Vexorctl(row.words);
        // The control socket hangs up before it notes the code: wait for the codes expected.
        vt::WaitUntil([&] { return std::lock_guard<std::mutex>(mu_), actions_.size() >= row.vexorcd.size(); }, 2000);
        const std::lock_guard<std::mutex> lock(mu_);
        const std::string line = std::accumulate(row.words.begin(), row.words.end(), std::string("vexorctl"),
                                                 [](const std::string& a, const std::string& w) { return a + " " + w; });
        EXPECT_EQ(std::exchange(actions_, {}), row.vexorcd) << line;
        EXPECT_EQ(std::exchange(commands_, {}), row.audiod) << line;
        EXPECT_EQ(ran.status, row.status) << line;
        EXPECT_TRUE(row.out.empty() ? ran.out.empty() : ran.out.find(row.out) != std::string::npos) << line << ": " << ran.out;
        EXPECT_EQ(ran.err, row.err) << line;
    }
};

TEST(Vexorctl, ActionsAndAudioCommandsByNameAndCodeAndEveryRefusal)
{
    // Playlist record files of the right size and one byte less; each byte 'r', so that the
    // integer the record carries reads the same in either byte order.
    vt::WriteFile("/tmp/record", std::string(AUDIO_PLAYLIST_SIZE, 'r'));
    vt::WriteFile("/tmp/short", std::string(AUDIO_PLAYLIST_SIZE - 1, 'r'));
    const std::string ignored = ": not an action (1 to 25); vexorcd takes it and ignores it\n";
    const Row rows[] = {
        {{"play", "Volume_Up", "CUSTOM3-HELD", "Volume Plus", "vol-"},
         {RC_ACT_PLAY, RC_ACT_VOLUME_UP, RC_ACT_CUSTOM3_HELD, RC_ACT_VOLUME_UP, RC_ACT_VOLUME_DOWN}, {}, DONE, "", ""},
        {{"send", "0x1a", "0XFFFFFFFF", "7"}, {26, -1, RC_ACT_NEXT}, {}, DONE, "",
         "vexorctl: 0x1a" + ignored + "vexorctl: 0XFFFFFFFF" + ignored},
        {{"-v", "2147483647"}, {INT32_MAX}, {}, DONE, "2147483647: taken by vexorcd\n", "vexorctl: 2147483647" + ignored},
        // Every word is checked before the first is sent.
        {{"play", "bogus"}, {}, {}, USAGE, "", "vexorctl: unknown action 'bogus'" + HINT},
        {{"play", "2147483648"}, {}, {}, USAGE, "", "vexorctl: not a 32-bit action code '2147483648'" + HINT},
        {{"play", "0x100000000"}, {}, {}, USAGE, "", "vexorctl: not a 32-bit action code '0x100000000'" + HINT},
        {{"--bogus", "play"}, {}, {}, USAGE, "", "vexorctl: unknown option '--bogus'" + HINT},
        {{"send"}, {}, {}, USAGE, "", "vexorctl: no action given" + HINT},
        {{"-l"}, {}, {}, DONE, " 22  custom1-held\n", ""},
        {{"list", "play"}, {}, {}, USAGE, "", "vexorctl: list takes no arguments" + HINT},
        // Audio commands by code or name, in each argument form, and what is refused.
        {{"audio", "4"}, {}, {"AUDIO_CMD_PLAY (4)"}, DONE, "", ""},
        {{"-v", "audio", "AUDIO_CMD_TOGGLE_SHUFFLE"}, {}, {"AUDIO_CMD_TOGGLE_SHUFFLE (26)"}, DONE,
         "AUDIO_CMD_TOGGLE_SHUFFLE (26): taken by the audio daemon\n", ""},
        {{"audio", "21", "0"}, {}, {"AUDIO_CMD_21 (21) \"0\""}, DONE, "", ""},
        {{"audio", "audio-cmd-23", "/tmp/record", "9"}, {}, {"AUDIO_CMD_23 (23) record of 7872 bytes, int at 6832 = 9"},
         DONE, "", ""},
        {{"audio", "list"}, {}, {}, DONE, " 21  AUDIO_CMD_21              decimal         N (0 or more)\n", ""},
        {{"audio", "21", "-1"}, {}, {}, FAILED, "",
         "vexorctl: playlist.cpp:55 Bad parameter\n"
         "vexorctl: AUDIO_CMD_21 (21): the audio client refuses the argument -1; nothing was sent\n"},
        {{"audio", "8", "2147483648"}, {}, {}, USAGE, "",
         "vexorctl: AUDIO_CMD_8: not a 32-bit decimal number '2147483648'" + HINT},
        {{"audio", "8"}, {}, {}, USAGE, "", "vexorctl: AUDIO_CMD_8 takes N" + HINT},
        {{"audio", "play", "1"}, {}, {}, USAGE, "", "vexorctl: AUDIO_CMD_PLAY takes no argument" + HINT},
        {{"audio", "99"}, {}, {}, USAGE, "", "vexorctl: not an audio command code '99'" + HINT},
        {{"audio", "bogus"}, {}, {}, USAGE, "", "vexorctl: unknown audio command 'bogus'" + HINT},
        {{"audio", "20", "/tmp/short"}, {}, {}, USAGE, "",
         "vexorctl: /tmp/short: a playlist record is 7872 bytes; this file has 7871\n"},
        {{"eq", "set", "1", "2"}, {}, {}, USAGE, "", "vexorctl: eq set takes exactly 10 band values, not 2" + HINT},
        {{"eq", "set", "0", "0", "0", "0", "0", "0", "0", "0", "0", "inf"}, {}, {}, USAGE, "",
         "vexorctl: eq set: not a finite number 'inf'" + HINT},
        {{"eq", "bogus"}, {}, {}, USAGE, "", "vexorctl: unknown eq command 'bogus'" + HINT},
    };
    {
        Peers peers;
        for (const Row& row : rows)
            peers.Check(row);
    }
    // No words: the usage on standard error. A list that cannot be written is not done.
    const Ran bare = Vexorctl({});
    EXPECT_TRUE(bare.status == USAGE && bare.out.empty() && bare.err.starts_with("Usage: vexorctl")) << bare.err;
    ASSERT_EQ(mknod("/dev/full", S_IFCHR | 0666, makedev(1, 7)), 0);
    const Ran full = Vexorctl({"list"}, true);
    EXPECT_TRUE(full.status == FAILED && full.err == "vexorctl: cannot write to standard output\n") << full.err;
    // Neither peer there: the first action fails and the rest are not sent.
    for (const auto& [words, err] : {std::pair<Words, std::string> {{"play", "stop"},
             "vexorctl: play: vexorcd is not running (cannot connect to /tmp/vexoctrl: No such file or directory)\n"},
             {{"audio", "play"}, "vexorctl: ctrl.cpp:27 Failed to connect to /tmp/vexoaudiod.sock. [No such file or "
                                 "directory]\nvexorctl: AUDIO_CMD_PLAY (4): the audio daemon did not take the command\n"}}) {
        const Ran ran = Vexorctl(words);
        EXPECT_TRUE(ran.status == FAILED && ran.err == err) << ran.err;
    }
}

TEST(Vexorctl, TheDefaultEqualizerProfileShownAppliedOrWhyNot)
{
    const std::string on = "audio_enable_equalizer=yes\naudio_default_equalizer=Rock\n";
    const std::string rock = "Rock: 0 1.5 -2 12 0 0 0 0 -1 -1 \n", system = AUDIO_EQ_SYSTEM_FILE;
    const std::string failed = "vexorctl: ctrl.cpp:603 Failed to open the system EQ profile [" + system + "].\n";
    const std::string cannot = "vexorctl: cannot search the equalizer profiles: ";
    const struct {
        std::string conf;
        const char *system, *user;  // null: the file is missing
        Row eq;
    } rows[] = {
        {on, rock.c_str(), "", {{"eq", "show"}, {}, {}, DONE, "0 1.5 -2 12 0 0 0 0 -1 -1\n", ""}},
        {on, "Pop:1\n", rock.c_str(),
         {{"eq", "apply"}, {}, {"AUDIO_CMD_SET_EQ (35) \"0.0 1.5 -2.0 12.0 0.0 0.0 0.0 0.0 -1.0 -1.0\""}, DONE, "", ""}},
        {on, "Rock: 1 2 3\n", "",
         {{"eq", "apply"}, {}, {}, FAILED, "",
          "vexorctl: the default equalizer profile \"1 2 3\" is not ten numbers separated by white space; nothing was sent\n"}},
        {"audio_enable_equalizer=Yes\n", rock.c_str(), "",
         {{"eq", "show"}, {}, {}, FAILED, "", "vexorctl: the equalizer is off: audio_enable_equalizer is \"Yes\", not \"yes\"\n"}},
        {on, "Pop\nRock:1\n", "",  // a line the parser rejects
         {{"eq", "show"}, {}, {}, FAILED, "",
          "vexorctl: ctrl.cpp:546 The EQ profile [Pop\n] is illegal.\n" + failed + cannot + "a profile file holds a line without ':'\n"}},
        {on, nullptr, rock.c_str(),
         {{"eq", "show"}, {}, {}, FAILED, "", failed + cannot + system + ": No such file or directory\n"}},
    };
    Peers peers;
    for (const auto& r : rows) {
        vt::Place(VEXO_AUDIO_CONF_PATH, r.conf.c_str());
        vt::Place(AUDIO_EQ_SYSTEM_FILE, r.system);
        vt::Place(AUDIO_EQ_USER_FILE, r.user);
        peers.Check(r.eq);
    }
}

// The watch's lines until one is last (or none comes for 5 s): the decision
// lines without their time, a run of equal ones once (a held volume key's
// steps depend on how long it was held), and the --raw event lines apart.
struct Watched {
    std::vector<std::string> lines, raw;
};
Watched Take(vt::Program& watch, const std::string& last)
{
    Watched got;
    for (std::string line; (got.lines.empty() || got.lines.back() != last) && watch.Line(line);) {
        line.erase(0, line.find_first_not_of(' '));
        if (line.starts_with("usage "))
            got.raw.push_back(line);
        else if (const std::string text = line.substr(line.find("  ") + 2); got.lines.empty() || got.lines.back() != text)
            got.lines.push_back(text);
    }
    return got;
}

TEST(Vexorctl, WatchShowsWhatTheDaemonMakesOfEachReportAndEndsAsAsked)
{
    std::string out;
    EXPECT_EQ(vt::Run({"vexorctl", "watch", "/dev/usb/hiddev9"}, &out), 1);
    EXPECT_NE(out.find("cannot open /dev/usb/hiddev9: No such file or directory"), std::string::npos) << out;
    EXPECT_NE(out.find("may be unplugged, or on another hiddev number"), std::string::npos) << out;

    vt::Program remote({"remote-sim", "--stay"});  // the receiver: a FIFO at its path
    ASSERT_TRUE(remote.Expect(std::string("ready ") + RC_RAYTAC_DEVICE_PATH));
    vt::Program watch({"vexorctl", "watch", "--raw"});
    ASSERT_TRUE(watch.Expect("hiddev device information is unavailable"));  // a FIFO is not a hiddev node
    const std::string waitNext = "Next pressed: nothing yet: next (7) if released soon, next-held (20) if held";
    const std::string volume = "Volume Plus pressed: volume-up (9), a volume step, repeated while held";
    const std::string step = "Volume Plus held: volume-up (9), a volume step";
    const struct {
        const char* script;
        std::vector<std::string> lines;
        std::size_t rawEvents;  // nine a report; a dropped read's whole events
    } rows[] = {
        {"tap Next", {waitNext, "Next released: next (7), a short press"}, 18},
        {"hold Next 2000",
         {waitNext, "Next held: next-held (20), a long press after 4 waits", "Next released: nothing, the long press was given"},
         18},
        {"hold vol+ 1000", {volume, step, "Volume Plus released: nothing, the volume steps end"}, 18},
        {"press vol+ sleep 500 raw-size 80 Stop",  // two keys down: ten events; no steps after it
         {volume, step, "dropped: 80 bytes is not a whole report; the hold of Volume Plus ends, giving nothing"}, 19},
        {"tap 0x00070004",
         {"0x00070004 pressed: unmapped (1), not on the remote: vexorcd does nothing", "0x00070004 released: nothing"}, 18},
    };
    Watched got;
    for (const auto& row : rows) {
        std::vector<std::string> script {"remote-sim"};
        for (std::istringstream words(row.script); std::getline(words, script.emplace_back(), ' ');) {
        }
        script.pop_back();
        ASSERT_EQ(vt::Run(script), 0) << row.script;
        got = Take(watch, row.lines.back());
        EXPECT_EQ(got.lines, row.lines) << row.script;
        EXPECT_EQ(got.raw.size(), row.rawEvents) << row.script;
    }
    EXPECT_EQ(got.raw.at(8), "usage 0x00070004 value 0x00000001");  // the key is the ninth event
    kill(watch.pid, SIGTERM);
    EXPECT_EQ(watch.Wait(), 0);

    // The receiver goes away under a watch: said, and the status is 1.
    vt::Program second({"vexorctl", "watch"});
    ASSERT_TRUE(second.Expect("hiddev device information is unavailable"));
    kill(remote.pid, SIGTERM);
    EXPECT_TRUE(second.Expect("vexorctl: watch: /dev/usb/hiddev5 has ended (end of file); the receiver has gone away"));
    EXPECT_EQ(second.Wait(), 1);
}

}  // namespace
