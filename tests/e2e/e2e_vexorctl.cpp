// vexorctl through the real binary, as a user or a script runs it.
#include "harness.hpp"

namespace {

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
