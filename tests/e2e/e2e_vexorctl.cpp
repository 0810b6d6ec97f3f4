// vexorctl as its users meet it: the real binary, one command line per row,
// against the real daemon and the tools' stand-in audio daemon, which prints
// each command it takes (the daemon's, for the actions sent). A row gives the
// exit status, standard error whole, a line standard output holds and what
// the audio daemon took; and the watch of the receiver, fed by remote-sim
// through a FIFO.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <optional>

#include "audioctl/playlist.hpp"
#include "harness.hpp"

namespace {

using Words = std::vector<std::string>;
constexpr int DONE = 0, FAILED = 1, USAGE = 2;  // vexorctl's exit statuses

// The message of a usage error, with the hint that follows it.
std::string Usage(const std::string& text)
{
    return "vexorctl: " + text + "\nTry 'vexorctl --help' or 'vexorctl --list'.\n";
}

// One command line and what must come of it.
struct Row {
    Words words;
    int status;
    std::string err;       // standard error, whole
    std::string out = "";  // a line standard output holds ("": it prints nothing)
    Words audiod = {};     // the commands the audio daemon took, in order
};

// Runs the row's vexorctl, its standard output (a full device when full) and error apart, and checks
// what it printed and its status.
void CheckRun(const Row& row, bool full = false)
{
    Words argv = row.words;
    argv.insert(argv.begin(), "vexorctl");
    const std::string line = testing::PrintToString(argv);
    const vt::Files err {{2, "/tmp/err"}}, fullAndErr {{1, "/dev/full"}, {2, "/tmp/err"}};
    std::string out;
    EXPECT_EQ(vt::Run(argv, &out, full ? fullAndErr : err), row.status) << line;
    EXPECT_TRUE(row.out.empty() ? out.empty() : out.find(row.out) != std::string::npos) << line << ": " << out;
    EXPECT_EQ(vt::ReadFile("/tmp/err"), row.err) << line;
}

// vexorctl's peers while they run: the stand-in audio daemon and, when asked for, vexorcd.
struct Peers {
    explicit Peers(bool withDaemon)
    {
        EXPECT_TRUE(audiod.Expect(vt::AUDIOD_READY));
        if (withDaemon)
            daemon.emplace();
    }
    ~Peers()  // each stops as it would, leaving no socket behind
    {
        std::string line;
        EXPECT_FALSE(audiod.Line(line, 500)) << "the audio daemon also took " << line;
        EXPECT_TRUE(!daemon || daemon->Stop() == 0);
        kill(audiod.pid, SIGTERM);
        EXPECT_EQ(audiod.Wait(), 0);
    }
    // Runs the row's vexorctl against them and checks what the audio daemon took, which an action
    // reaches a moment after vexorctl has returned.
    void Check(const Row& row)
    {
        CheckRun(row);
        Words took;
        for (std::string line; took.size() < row.audiod.size() && audiod.Line(line);)
            took.push_back(line);
        EXPECT_EQ(took, row.audiod) << testing::PrintToString(row.words);
    }
    vt::Program audiod {{"standin-audiod"}};
    std::optional<vt::Daemon> daemon;
};

TEST(Vexorctl, ActionsAndAudioCommandsByNameAndCodeAndEveryRefusal)
{
    // Playlist record files of the right size and one byte less; each byte 'r', so that the
    // integer the record carries reads the same in either byte order.
    vt::WriteFile("/tmp/record", std::string(AUDIO_PLAYLIST_SIZE, 'r'));
    vt::WriteFile("/tmp/short", std::string(AUDIO_PLAYLIST_SIZE - 1, 'r'));
    const std::string ignored = ": not an action (1 to 25); vexorcd takes it and ignores it\n";
    const Row rows[] = {
        // Through vexorcd, each action sends its command: by label, action name and code, with
        // case, blanks, '-' and '_' folded and the remote's short words.
        {{"play", "Volume_Up", "CUSTOM3-HELD", "Volume Plus", "vol-", "7", "prev", "c3", "25"}, DONE, "", "",
         {"AUDIO_CMD_PLAY (4)", "AUDIO_CMD_VOLUME_UP (12)", "AUDIO_CMD_CUSTOM_HELD (36) \"3\"",
          "AUDIO_CMD_VOLUME_UP (12)", "AUDIO_CMD_VOLUME_DOWN (13)", "AUDIO_CMD_NEXT (6)", "AUDIO_CMD_PREV (7)",
          "AUDIO_CMD_CUSTOM (32) \"3\"", "AUDIO_CMD_CUSTOM_HELD (36) \"4\""}},
        {{"-v", "send", "0x1a", "0XFFFFFFFF", "2147483647", "unmapped"}, DONE,
         "vexorctl: 0x1a" + ignored + "vexorctl: 0XFFFFFFFF" + ignored + "vexorctl: 2147483647" + ignored,
         "unmapped: taken by vexorcd\n"},
        // Every word is checked before the first is sent.
        {{"play", "bogus"}, USAGE, Usage("unknown action 'bogus'")},
        {{"play", "2147483648"}, USAGE, Usage("not a 32-bit action code '2147483648'")},
        {{"play", "0x100000000"}, USAGE, Usage("not a 32-bit action code '0x100000000'")},
        {{"--bogus", "play"}, USAGE, Usage("unknown option '--bogus'")},
        {{"send"}, USAGE, Usage("no action given")},
        {{"-l"}, DONE, "", " 22  custom1-held\n"},
        {{"list", "play"}, USAGE, Usage("list takes no arguments")},
        // Audio commands by code or name, in each argument form, and what is refused.
        {{"audio", "4"}, DONE, "", "", {"AUDIO_CMD_PLAY (4)"}},
        {{"-v", "audio", "AUDIO_CMD_TOGGLE_SHUFFLE"}, DONE, "",
         "AUDIO_CMD_TOGGLE_SHUFFLE (26): taken by the audio daemon\n", {"AUDIO_CMD_TOGGLE_SHUFFLE (26)"}},
        {{"audio", "21", "0"}, DONE, "", "", {"AUDIO_CMD_21 (21) \"0\""}},
        {{"audio", "audio-cmd-23", "/tmp/record", "9"}, DONE, "", "",
         {"AUDIO_CMD_23 (23) record of 7872 bytes, int at 6832 = 9"}},
        {{"audio", "list"}, DONE, "", " 21  AUDIO_CMD_21              decimal         N (0 or more)\n"},
        {{"audio", "21", "-1"}, FAILED,
         "vexorctl: playlist.cpp:55 Bad parameter\n"
         "vexorctl: AUDIO_CMD_21 (21): the audio client refuses the argument -1; nothing was sent\n"},
        {{"audio", "8", "2147483648"}, USAGE, Usage("AUDIO_CMD_8: not a 32-bit decimal number '2147483648'")},
        {{"audio", "8"}, USAGE, Usage("AUDIO_CMD_8 takes N")},
        {{"audio", "play", "1"}, USAGE, Usage("AUDIO_CMD_PLAY takes no argument")},
        {{"audio", "99"}, USAGE, Usage("not an audio command code '99'")},
        {{"audio", "bogus"}, USAGE, Usage("unknown audio command 'bogus'")},
        {{"audio", "20", "/tmp/short"}, USAGE,
         "vexorctl: /tmp/short: a playlist record is 7872 bytes; this file has 7871\n"},
        {{"eq", "set", "1", "2"}, USAGE, Usage("eq set takes exactly 10 band values, not 2")},
        {{"eq", "set", "0", "0", "0", "0", "0", "0", "0", "0", "0", "inf"}, USAGE,
         Usage("eq set: not a finite number 'inf'")},
        {{"eq", "bogus"}, USAGE, Usage("unknown eq command 'bogus'")},
    };
    {
        Peers peers(true);
        for (const Row& row : rows)
            peers.Check(row);
    }
    // No words: the usage on standard error.
    std::string out;
    EXPECT_EQ(vt::Run({"vexorctl"}, &out, {{2, "/tmp/err"}}), USAGE);
    EXPECT_TRUE(out.empty() && vt::ReadFile("/tmp/err").starts_with("Usage: vexorctl")) << out;
    // Neither peer there: the first action fails and the rest are not sent. A list that cannot be written
    // is not done.
    CheckRun({{"play", "stop"}, FAILED,
              "vexorctl: play: vexorcd is not running (cannot connect to /tmp/vexoctrl: No such file or directory)\n"});
    CheckRun({{"audio", "play"}, FAILED,
              "vexorctl: ctrl.cpp:27 Failed to connect to /tmp/vexoaudiod.sock. [No such file or directory]\n"
              "vexorctl: AUDIO_CMD_PLAY (4): the audio daemon did not take the command\n"});
    ASSERT_EQ(mknod("/dev/full", S_IFCHR | 0666, makedev(1, 7)), 0);
    CheckRun({{"list"}, FAILED, "vexorctl: cannot write to standard output\n"}, true);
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
        {on, rock.c_str(), "", {{"eq", "show"}, DONE, "", "0 1.5 -2 12 0 0 0 0 -1 -1\n"}},
        {on, "Pop:1\n", rock.c_str(),
         {{"eq", "apply"}, DONE, "", "",
          {"AUDIO_CMD_SET_EQ (35) \"0.0 1.5 -2.0 12.0 0.0 0.0 0.0 0.0 -1.0 -1.0\""}}},
        {on, "Rock: 1 2 3\n", "",
         {{"eq", "apply"}, FAILED,
          "vexorctl: the default equalizer profile \"1 2 3\" is not ten numbers separated by white space; nothing was sent\n"}},
        {"audio_enable_equalizer=Yes\n", rock.c_str(), "",
         {{"eq", "show"}, FAILED, "vexorctl: the equalizer is off: audio_enable_equalizer is \"Yes\", not \"yes\"\n"}},
        {on, "Pop\nRock:1\n", "",  // a line the parser rejects
         {{"eq", "show"}, FAILED,
          "vexorctl: ctrl.cpp:546 The EQ profile [Pop\n] is illegal.\n" + failed + cannot + "a profile file holds a line without ':'\n"}},
        {on, nullptr, rock.c_str(), {{"eq", "show"}, FAILED, failed + cannot + system + ": No such file or directory\n"}},
    };
    Peers peers(false);
    for (const auto& r : rows) {
        vt::Place(VEXO_AUDIO_CONF_PATH, r.conf.c_str());
        vt::Place(AUDIO_EQ_SYSTEM_FILE, r.system);
        vt::Place(AUDIO_EQ_USER_FILE, r.user);
        peers.Check(r.eq);
    }
}

// The watch's lines until one is last (or none comes for 5 s): the decision lines without their time, a
// run of equal ones once (a held volume key's steps depend on how long it was held); the --raw event lines
// are counted in raw.
std::vector<std::string> Take(vt::Program& watch, const std::string& last, std::size_t& raw)
{
    std::vector<std::string> lines;
    for (std::string line; (lines.empty() || lines.back() != last) && watch.Line(line);) {
        line.erase(0, line.find_first_not_of(' '));
        if (line.starts_with("usage "))
            raw++;
        else if (const std::string text = line.substr(line.find("  ") + 2); lines.empty() || lines.back() != text)
            lines.push_back(text);
    }
    return lines;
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
        Words script;
        std::vector<std::string> lines;
        std::size_t rawEvents;  // nine a report; a dropped read's whole events
    } rows[] = {
        {{"remote-sim", "tap", "Next"}, {waitNext, "Next released: next (7), a short press"}, 18},
        {{"remote-sim", "hold", "Next", "2000"},
         {waitNext, "Next held: next-held (20), a long press after 4 waits", "Next released: nothing, the long press was given"},
         18},
        {{"remote-sim", "hold", "vol+", "1000"}, {volume, step, "Volume Plus released: nothing, the volume steps end"}, 18},
        // Two keys down: ten events; no steps after it.
        {{"remote-sim", "press", "vol+", "sleep", "500", "raw-size", "80", "Stop"},
         {volume, step, "dropped: 80 bytes is not a whole report; the hold of Volume Plus ends, giving nothing"}, 19},
    };
    for (const auto& row : rows) {
        ASSERT_EQ(vt::Run(row.script), 0) << row.lines.back();
        std::size_t raw = 0;
        EXPECT_EQ(Take(watch, row.lines.back(), raw), row.lines);
        EXPECT_EQ(raw, row.rawEvents) << row.lines.back();
    }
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
