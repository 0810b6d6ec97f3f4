// vexorctl as its users meet it: the real binary, a command line per row,
// against its two peers on threads of this test: the daemon's own
// control-socket driver in place of vexorcd (so that every code sent shows,
// also those the daemon would ignore) and the tools' stand-in audio daemon.
// Each row gives what each peer took, the exit status and standard error.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <optional>
#include <thread>

#include "audioctl/playlist.hpp"
#include "drivers/hw_vexoctrl.hpp"
#include "harness.hpp"
#include "lib/audio_peer.hpp"

namespace {

constexpr int DONE = 0, FAILED = 1, USAGE = 2;  // vexorctl's exit statuses
const std::string HINT = "\nTry 'vexorctl --help' or 'vexorctl --list'.\n";

struct Ran {
    int status;
    std::string out, err;
};

// Runs vexorctl with words, its standard output and error kept apart (its
// output to a full device when full says so).
Ran Vexorctl(const std::vector<std::string>& words, bool full = false)
{
    std::istringstream emulator(VEXO_EMULATOR);
    std::vector<std::string> argv {std::istream_iterator<std::string>(emulator), {}};
    argv.push_back(vt::Bin("vexorctl"));
    argv.insert(argv.end(), words.begin(), words.end());
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(open(full ? "/dev/full" : "/tmp/ctl.out", O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        dup2(open("/tmp/ctl.err", O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = -1;
    if (!vt::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20000)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, full ? "" : vt::ReadFile("/tmp/ctl.out"),
            vt::ReadFile("/tmp/ctl.err")};
}

// vexorctl's peers while they run, and what each took.
class Peers {
    std::mutex mu_;
    std::vector<RcAction> actions_;
    std::vector<std::string> commands_;
    std::atomic<bool> stop_ {false};
    AudioPeer audiod_;
    std::thread vexorcd_;

public:
    Peers()
    {
        EXPECT_EQ(CtrlSockOpen(), 0);
        vexorcd_ = std::thread([this] {
            while (!stop_)
                if (const RcAction a = CtrlSockRead(); a != 0) {
                    const std::lock_guard<std::mutex> lock(mu_);
                    actions_.push_back(a);
                } else {
                    usleep(1000);
                }
        });
        std::string error;
        EXPECT_TRUE(audiod_.Listen(&error)) << error;
        audiod_.SetObserver([this](const AudioPeerRecord& seen) {
            const std::lock_guard<std::mutex> lock(mu_);
            commands_.push_back(AudioPeerDescribe(seen.record));
        });
        EXPECT_TRUE(audiod_.Start());
    }
    ~Peers()
    {
        stop_ = true;
        vexorcd_.join();
        CtrlSockClose();
    }
    // What vexorcd and the audio daemon took since the last call; the
    // control socket reads a connection before it notes the code, so wait for
    // the codes expected.
    std::pair<std::vector<RcAction>, std::vector<std::string>> Take(std::size_t actions)
    {
        vt::WaitUntil([&] {
            const std::lock_guard<std::mutex> lock(mu_);
            return actions_.size() >= actions;
        }, 2000);
        const std::lock_guard<std::mutex> lock(mu_);
        return {std::exchange(actions_, {}), std::exchange(commands_, {})};
    }
};

// One command line: what vexorcd and the audio daemon took, the exit status,
// a line standard output must hold ("" for none), standard error whole.
struct Row {
    std::vector<std::string> words;
    std::vector<RcAction> vexorcd;
    std::vector<std::string> audiod;
    int status;
    std::string out, err;
};

void Check(Peers& peers, const Row& row)
{
    std::string line;
    for (const std::string& w : row.words)
        line += " " + w;
    const Ran ran = Vexorctl(row.words);
    const auto [actions, commands] = peers.Take(row.vexorcd.size());
    EXPECT_EQ(actions, row.vexorcd) << "vexorctl" << line;
    EXPECT_EQ(commands, row.audiod) << "vexorctl" << line;
    EXPECT_EQ(ran.status, row.status) << "vexorctl" << line;
    EXPECT_TRUE(row.out.empty() ? ran.out.empty() : ran.out.find(row.out) != std::string::npos)
        << "vexorctl" << line << " printed: " << ran.out;
    EXPECT_EQ(ran.err, row.err) << "vexorctl" << line;
}

// A file of bytes bytes, each 'r', so that the record's integer reads the same in either byte order.
std::string Record(std::size_t bytes)
{
    const std::string path = "/tmp/record-" + std::to_string(bytes);
    vt::WriteFile(path, std::string(bytes, 'r'));
    return path;
}

TEST(Vexorctl, ActionsAndAudioCommandsByNameAndCodeAndEveryRefusal)
{
    const std::string rec = Record(AUDIO_PLAYLIST_SIZE), asRecord = "record of 7872 bytes, int at 6832 = ";
    const std::string refused = "vexorctl: playlist.cpp:55 Bad parameter\nvexorctl: AUDIO_CMD_21 (21): the audio "
                                "client refuses the argument -1; nothing was sent\n";
    const std::string ignored = ": not an action (1 to 25); vexorcd takes it and ignores it\n";
    const std::vector<std::string> nineBands = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
    const auto plus = [](std::vector<std::string> words, const std::vector<std::string>& more) {
        words.insert(words.end(), more.begin(), more.end());
        return words;
    };
    const Row rows[] = {
        // Actions by name, label and short word, in order, each taken before the next.
        {{"play", "Volume_Up", "CUSTOM3-HELD", "Volume Plus", "vol-", "c1"},
         {RC_ACT_PLAY, RC_ACT_VOLUME_UP, RC_ACT_CUSTOM3_HELD, RC_ACT_VOLUME_UP, RC_ACT_VOLUME_DOWN, RC_ACT_CUSTOM1},
         {}, DONE, "", ""},
        // Codes: hexadecimal bit patterns and decimal; one vexorcd ignores is sent, with a note.
        {{"send", "0x1a", "0XFFFFFFFF", "2147483647", "10"}, {26, -1, INT32_MAX, RC_ACT_VOLUME_DOWN}, {}, DONE, "",
         "vexorctl: 0x1a" + ignored + "vexorctl: 0XFFFFFFFF" + ignored + "vexorctl: 2147483647" + ignored},
        {{"-v", "0x06"}, {RC_ACT_PLAY}, {}, DONE, "0x06: taken by vexorcd\n", ""},
        // Every word is checked before the first is sent.
        {{"send"}, {}, {}, USAGE, "", "vexorctl: no action given" + HINT},
        {{"play", "bogus"}, {}, {}, USAGE, "", "vexorctl: unknown action 'bogus'" + HINT},
        {{"play", "2147483648"}, {}, {}, USAGE, "", "vexorctl: not a 32-bit action code '2147483648'" + HINT},
        {{"play", "0x100000000"}, {}, {}, USAGE, "", "vexorctl: not a 32-bit action code '0x100000000'" + HINT},
        {{"play", "0x"}, {}, {}, USAGE, "", "vexorctl: not a 32-bit action code '0x'" + HINT},
        {{"--bogus", "play"}, {}, {}, USAGE, "", "vexorctl: unknown option '--bogus'" + HINT},
        {{"-l"}, {}, {}, DONE, " 22  custom1-held\n", ""},
        {{"list", "play"}, {}, {}, USAGE, "", "vexorctl: list takes no arguments" + HINT},
        // Audio commands by code, constant name or folded name, each argument form.
        {{"audio", "4"}, {}, {"AUDIO_CMD_PLAY (4)"}, DONE, "", ""},
        {{"-v", "audio", "AUDIO_CMD_TOGGLE_SHUFFLE"}, {}, {"AUDIO_CMD_TOGGLE_SHUFFLE (26)"}, DONE,
         "AUDIO_CMD_TOGGLE_SHUFFLE (26): taken by the audio daemon\n", ""},
        {{"audio", "Volume Plus"}, {}, {"AUDIO_CMD_VOLUME_UP (12)"}, DONE, "", ""},
        {{"audio", "21", "0"}, {}, {"AUDIO_CMD_21 (21) \"0\""}, DONE, "", ""},
        {{"audio", "custom", "-2147483648"}, {}, {"AUDIO_CMD_CUSTOM (32) \"-2147483648\""}, DONE, "", ""},
        {{"audio", "20", rec}, {}, {"AUDIO_CMD_20 (20) " + asRecord + "1920103026"}, DONE, "", ""},
        {{"audio", "audio-cmd-23", rec, "9"}, {}, {"AUDIO_CMD_23 (23) " + asRecord + "9"}, DONE, "", ""},
        {plus({"audio", "set_eq"}, {"0", "1.5", "-2", "12", "0", "0", "0", "0", "-1", "-1"}), {},
         {"AUDIO_CMD_SET_EQ (35) \"0.0 1.5 -2.0 12.0 0.0 0.0 0.0 0.0 -1.0 -1.0\""}, DONE, "", ""},
        {{"audio", "list"}, {}, {}, DONE, " 21  AUDIO_CMD_21              decimal         N (0 or more)\n", ""},
        // What the audio client refuses, and what vexorctl does not send.
        {{"audio", "21", "-1"}, {}, {}, FAILED, "", refused},
        {{"audio", "8", "2147483648"}, {}, {}, USAGE, "", "vexorctl: AUDIO_CMD_8: not a 32-bit decimal number '2147483648'" + HINT},
        {{"audio", "23", rec, "x"}, {}, {}, USAGE, "", "vexorctl: AUDIO_CMD_23: not a 32-bit decimal number 'x'" + HINT},
        {{"audio", "8"}, {}, {}, USAGE, "", "vexorctl: AUDIO_CMD_8 takes N" + HINT},
        {{"audio", "play", "1"}, {}, {}, USAGE, "", "vexorctl: AUDIO_CMD_PLAY takes no argument" + HINT},
        {{"audio", "99"}, {}, {}, USAGE, "", "vexorctl: not an audio command code '99'" + HINT},
        {{"audio", "bogus"}, {}, {}, USAGE, "", "vexorctl: unknown audio command 'bogus'" + HINT},
        {{"audio"}, {}, {}, USAGE, "", "vexorctl: audio: no command given" + HINT},
        {{"audio", "list", "all"}, {}, {}, USAGE, "", "vexorctl: audio list takes no arguments" + HINT},
        {{"audio", "20", Record(100)}, {}, {}, USAGE, "",
         "vexorctl: /tmp/record-100: a playlist record is 7872 bytes; this file has 100\n"},
        {{"audio", "20", Record(AUDIO_PLAYLIST_SIZE + 1)}, {}, {}, USAGE, "",
         "vexorctl: /tmp/record-7873: a playlist record is 7872 bytes; this file is longer\n"},
        {{"audio", "20", "/tmp/none"}, {}, {}, USAGE, "",
         "vexorctl: /tmp/none: cannot open the playlist record (No such file or directory)\n"},
        {{"audio", "20", "/tmp"}, {}, {}, USAGE, "", "vexorctl: /tmp: cannot read the playlist record (Is a directory)\n"},
        {plus({"eq", "set"}, nineBands), {}, {}, USAGE, "", "vexorctl: eq set takes exactly 10 band values, not 9" + HINT},
        {plus(plus({"eq", "set"}, nineBands), {"inf"}), {}, {}, USAGE, "", "vexorctl: eq set: not a finite number 'inf'" + HINT},
        {{"eq", "show", "now"}, {}, {}, USAGE, "", "vexorctl: eq show takes no arguments" + HINT},
        {{"eq"}, {}, {}, USAGE, "", "vexorctl: eq: show, set or apply?" + HINT},
        {{"eq", "bogus"}, {}, {}, USAGE, "", "vexorctl: unknown eq command 'bogus'" + HINT},
    };
    {
        Peers peers;
        for (const Row& row : rows)
            Check(peers, row);
    }
    // No words: the usage, on standard error. A list that cannot be written is not done.
    const Ran bare = Vexorctl({});
    EXPECT_TRUE(bare.status == USAGE && bare.out.empty() && bare.err.starts_with("Usage: vexorctl")) << bare.err;
    ASSERT_EQ(mknod("/dev/full", S_IFCHR | 0666, makedev(1, 7)), 0);
    const Ran full = Vexorctl({"list"}, true);
    EXPECT_TRUE(full.status == FAILED && full.err == "vexorctl: cannot write to standard output\n") << full.err;
    // Neither peer there: the first action fails and the rest are not sent.
    const std::pair<std::vector<std::string>, std::string> alone[] = {
        {{"play", "stop"}, "vexorctl: play: vexorcd is not running (cannot connect to /tmp/vexoctrl: No such file "
                           "or directory)\n"},
        {{"audio", "play"}, "vexorctl: ctrl.cpp:27 Failed to connect to /tmp/vexoaudiod.sock. [No such file or "
                            "directory]\nvexorctl: AUDIO_CMD_PLAY (4): the audio daemon did not take the command\n"}};
    for (const auto& [words, err] : alone) {
        const Ran ran = Vexorctl(words);
        EXPECT_EQ(ran.status, FAILED) << words[0];
        EXPECT_EQ(ran.err, err);
    }
}

TEST(Vexorctl, TheDefaultEqualizerProfileShownAppliedOrWhyNot)
{
    const std::string conf = VEXO_AUDIO_CONF_PATH, system = AUDIO_EQ_SYSTEM_FILE, user = AUDIO_EQ_USER_FILE;
    const std::string on = "audio_enable_equalizer=yes\naudio_default_equalizer=Rock\n";
    const std::string rock = "Pop:1 2\nRock: 0 1.5 -2 12 0 0 0 0 -1 -1 \n";
    const std::string cannot = "vexorctl: cannot search the equalizer profiles: ";
    const std::string systemFailed = "vexorctl: ctrl.cpp:603 Failed to open the system EQ profile [" + system + "].\n";
    const struct {
        std::string conf;
        const char *system, *user;  // null: the file is missing
        std::string command;        // after "eq"
        std::vector<std::string> audiod;
        int status;
        std::string out, err;
    } rows[] = {
        {on, rock.c_str(), "", "show", {}, DONE, "0 1.5 -2 12 0 0 0 0 -1 -1\n", ""},
        {on, "", rock.c_str(), "apply", {"AUDIO_CMD_SET_EQ (35) \"0.0 1.5 -2.0 12.0 0.0 0.0 0.0 0.0 -1.0 -1.0\""}, DONE,
         "", ""},
        {on, "Rock: 1 2 3\n", "", "apply", {}, FAILED, "",
         "vexorctl: the default equalizer profile \"1 2 3\" is not ten numbers separated by white space; nothing "
         "was sent\n"},
        {"audio_enable_equalizer=Yes\n", rock.c_str(), "", "show", {}, FAILED, "",
         "vexorctl: the equalizer is off: audio_enable_equalizer is \"Yes\", not \"yes\"\n"},
        {"", rock.c_str(), "", "apply", {}, FAILED, "",
         "vexorctl: the equalizer is off: audio_enable_equalizer is not set in " + conf + "\n"},
        {"audio_enable_equalizer=yes\n", rock.c_str(), "", "show", {}, FAILED, "",
         "vexorctl: no default equalizer profile: audio_default_equalizer is not set in " + conf + "\n"},
        {on, "Pop:1\n", "Jazz:2\n", "show", {}, FAILED, "",
         "vexorctl: the equalizer profile \"Rock\" is in neither " + system + " nor " + user + "\n"},
        {on, "Pop\nRock:1\n", "", "show", {}, FAILED, "",
         "vexorctl: ctrl.cpp:546 The EQ profile [Pop\n] is illegal.\n" + systemFailed + cannot +
             "a profile file holds a line without ':'\n"},
        {on, nullptr, rock.c_str(), "show", {}, FAILED, "", systemFailed + cannot + system + ": No such file or directory\n"},
        {on, "Pop:1\n", nullptr, "apply", {}, FAILED, "",
         cannot + user + ": No such file or directory, and the profile is not in " + system +
             " or that file holds a line without ':'\n"},
    };
    Peers peers;
    for (const auto& r : rows) {
        vt::Place(conf, r.conf.c_str());
        vt::Place(system, r.system);
        vt::Place(user, r.user);
        Check(peers, {{"eq", r.command}, {}, r.audiod, r.status, r.out, r.err});
    }
}

}  // namespace
