// The radio receiver: every key through the hold decisions, step by step and
// without a clock; the read of reports from a socket, with and without a
// media-center interface taking the keys; the device's open and close.
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

#include "drivers/hw_raytac.hpp"
#include "harness.hpp"
#include "lib/media_peer.hpp"

namespace {

// Every key: its usage, its action and what holding it gives (its held
// variant; -1 for a volume key, which repeats; 0 for nothing).
const struct Key {
    std::uint32_t code;
    RcAction action, held;
} KEYS[] = {
    {0x0007004F, 2, 0},  {0x00070053, 2, 0},  {0x00070051, 4, 0},  {0x00070052, 5, 0},  {0x0007002C, 6, 0},
    {0x00070011, 7, 20}, {0x00070013, 8, 21}, {0x00070057, 9, -1}, {0x00070056, 10, -1}, {0x00070058, 13, 0},
    {0x00070059, 14, 0}, {0x00070050, 15, 0}, {0x00070049, 3, 0},  {0x00070061, 16, 22}, {0x00070062, 17, 23},
    {0x00070063, 18, 24}, {0x00070064, 19, 25},
    {0x00070004, 1, 0},  // the letter a, not on the remote: the dispatcher ignores 1
};

// Scripts for one key ('p' press, '.' an idle wait, 'r' release, 'x' an event
// of value 2, a release too) and what a plain, a volume and a long-press key
// hand over at each step: 'a' its action, 'h' its held variant, 'n' nothing;
// upper case when its code is offered to the media center as well.
const char* const SCRIPTS[][4] = {
    {"p...r.", "ANNNnn", "AAAAnn", "NNNNAn"},      // released after three idle waits
    {"p.....r", "ANNNNNn", "AAAAAAn", "NNNNHnn"},  // held past the fourth
    {"p.x.", "ANnn", "AAnn", "NNAn"},
};

TEST(RaytacStep, EveryKeyAtItsPressWhileHeldAndAtItsRelease)
{
    for (const Key& key : KEYS)
        for (const auto& s : SCRIPTS) {
            RaytacHoldState state {};
            std::string got;
            for (const char* e = s[0]; *e != '\0'; ++e) {
                const RaytacHandOver h =
                    RaytacStep(state, {*e == '.', {key.code, *e == 'p' ? 1 : *e == 'x' ? 2 : 0}});
                const char c =
                    h.action == 0 ? 'n' : h.action == key.action ? 'a' : h.action == key.held ? 'h' : '?';
                got += !h.offer ? c : h.code == key.code ? static_cast<char>(std::toupper(c)) : '!';
            }
            EXPECT_EQ(got, s[key.held > 0 ? 3 : key.held < 0 ? 2 : 1]) << std::hex << key.code << " " << s[0];
        }
}

// The bytes of reports of the keys {usage, value}, each key in the ninth event.
std::string Reports(const std::vector<hiddev_event>& keys)
{
    std::string bytes;
    for (const hiddev_event& key : keys) {
        RaytacReport report {};
        report.events[RAYTAC_KEY_EVENT] = key;
        bytes.append(reinterpret_cast<const char*>(&report), sizeof report);
    }
    return bytes;
}

// Writes each piece in one write into what the driver reads in place of its
// device (a packet socket takes a piece per read, as hiddev hands over what
// is queued), then reads reads times: the results.
std::string Send(int device, const std::vector<std::string>& pieces, std::size_t reads = 1)
{
    std::string results;
    for (const std::string& piece : pieces)
        EXPECT_EQ(write(device, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    while (reads-- > 0)
        results += std::to_string(RaytacRead()) + " ";
    return results;
}

TEST(RaytacRead, ReportsOneByOneAListeningMediaCenterSplitAndBadReads)
{
    int device[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, device), 0);
    raytac.descriptor = device[0];
    vt::Logged();
    const hiddev_event play {0x0007002C, 1}, playUp {0x0007002C, 0}, next {0x00070011, 1}, vol {0x00070057, 1};
    const std::string playReport = Reports({play});
    EXPECT_EQ(Send(device[1], {playReport}), "6 ");  // nobody listens
    UnixFailure failed;
    const int ui = MediaPeerOpen(&failed);  // the tools' stand-in media center
    EXPECT_EQ(Send(device[1], {playReport}), "0 ");
    std::uint32_t code = 0;
    EXPECT_EQ(MediaPeerTake(ui, &code), 4);  // the code alone, in this machine's order
    EXPECT_EQ(code, 0x0007002Cu);
    close(ui);
    EXPECT_EQ(Send(device[1], {Reports({vol})}), "9 ");  // its socket file left behind
    unlink(MEDIA_CENTER_SOCKET_PATH);
    // Reports that come in one read are handled one per read, in order; seven
    // fit in a read. A report split between reads, as a reader on a second CPU
    // can take it, is joined; whole reports read with a piece wait their turn.
    const std::string two = Reports({{0x00070057, 0}, {0x0007004F, 1}});
    for (const auto& [pieces, reads] : {std::pair<std::vector<std::string>, std::string> {
             {two}, "0 2 "},  // Volume Plus released with Stop: no runaway
             {{Reports({play, playUp, next})}, "6 0 0 "},
             {{Reports({play, playUp, play, playUp, play, playUp, next}), Reports({{0x00070011, 0}})},
              "6 0 6 0 6 0 0 7 "},
             {{playReport.substr(0, 24), playReport.substr(24)}, "6 "},
             {{playReport.substr(0, 64), playReport.substr(64)}, "6 "},
             {{playReport.substr(0, 8), playReport.substr(8)}, "6 "},
             {{two.substr(0, 88), two.substr(88)}, "0 2 "}})
        EXPECT_EQ(Send(device[1], pieces, static_cast<std::size_t>(std::ranges::count(reads, ' '))), reads);
    // Reads that are not whole reports are dropped, a piece once its rest has
    // not come in time; they may have held a release, so the hold ends.
    std::string tenEvents = Reports({{0x00070057, 0}}) + Reports({{0x0007004F, 1}}).substr(64);
    const auto before = std::chrono::steady_clock::now();
    for (const std::string& bad : {tenEvents, (playReport + playReport + playReport).substr(0, 150), playReport.substr(0, 24),
                                   playReport.substr(0, 7)}) {
        EXPECT_EQ(Send(device[1], {Reports({vol})}), "9 ");
        EXPECT_EQ(Send(device[1], {bad}), "-1 ");
        EXPECT_EQ(RaytacHold.heldAction, 0) << bad.size();
    }
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::microseconds(2 * RAYTAC_JOIN_US));
    // Two keys at once (ten events) with the next report queued inside the
    // wait: the join takes that report's first eight events, the two reports
    // it makes carry a release each, and its key, read alone, waits in vain.
    // Only that report is lost, and the reads that follow are whole again.
    EXPECT_EQ(Send(device[1], {Reports({vol})}), "9 ");
    EXPECT_EQ(Send(device[1], {tenEvents, playReport.substr(0, 64), playReport.substr(64)}, 3), "0 0 -1 ");
    EXPECT_EQ(Send(device[1], {playReport}), "6 ");
    const RaytacHoldState held = RaytacHold;
    raytac.descriptor = open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // its reads fail, silently
    EXPECT_EQ(RaytacRead(), -1);
    EXPECT_EQ(std::memcmp(&RaytacHold, &held, sizeof held), 0);
    EXPECT_EQ(vt::Logged(), (std::vector<std::string> {
                                "hw_raytac.cpp (311) The hid response is too short. ret:80 (10)",
                                "hw_raytac.cpp (311) The hid response is too short. ret:150 (18)",
                                "hw_raytac.cpp (311) The hid response is too short. ret:24 (3)",
                                "hw_raytac.cpp (304) Got short read from device!",
                                "hw_raytac.cpp (311) The hid response is too short. ret:8 (1)"}));
    RaytacClose();
    close(device[0]);
    close(device[1]);
}

TEST(RaytacDevice, OpeningTheDeviceForgetsAKeyLeftDownAndTheReportsNotYetHandedOut)
{
    ASSERT_EQ(mkfifo(RC_RAYTAC_DEVICE_PATH, 0600), 0);
    const int writer = open(RC_RAYTAC_DEVICE_PATH, O_RDWR | O_CLOEXEC);  // so that the open does not wait
    ASSERT_EQ(RaytacOpen(), 0);
    EXPECT_TRUE(RaytacOpen() == 0 && Send(writer, {Reports({{0x00070057, 1}, {0x0007004F, 1}})}) == "9 ");
    RaytacClose();  // unplugged with Volume Plus down and Stop read but not handed out
    ASSERT_EQ(RaytacOpen(), 0);
    EXPECT_EQ(RaytacRead(), 0);  // an idle wait: neither a volume step nor the Stop
    RaytacClose();
    close(writer);
    unlink(RC_RAYTAC_DEVICE_PATH);
    EXPECT_EQ(RaytacOpen(), -1);  // no device, and no message
    EXPECT_TRUE(vt::Logged().empty());
}

}  // namespace
