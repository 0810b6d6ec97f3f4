// The radio receiver: every key through the hold decisions, step by step and
// without a clock; the read of reports from a socket, with and without a
// media-center interface taking the keys; the device's open and close.
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "drivers/hw_raytac.hpp"
#include "harness.hpp"
#include "lib/media_peer.hpp"

namespace {

// The keys of the remote: usage, action and what holding it gives (its held variant, REPEATS for
// a volume key, or nothing). The keys whose hold does nothing are mapped through the real
// device in the kernel tier; Play stands for them here.
constexpr RcAction REPEATS = -1;
const struct Key {
    std::uint32_t usage;
    RcAction action, held;
} KEYS[] = {
    {0x0007002C, RC_ACT_PLAY, RC_ACT_NONE},          {0x00070011, RC_ACT_NEXT, RC_ACT_NEXT_HELD},
    {0x00070013, RC_ACT_PREV, RC_ACT_PREV_HELD},     {0x00070057, RC_ACT_VOLUME_UP, REPEATS},
    {0x00070056, RC_ACT_VOLUME_DOWN, REPEATS},       {0x00070061, RC_ACT_CUSTOM1, RC_ACT_CUSTOM1_HELD},
    {0x00070062, RC_ACT_CUSTOM2, RC_ACT_CUSTOM2_HELD}, {0x00070063, RC_ACT_CUSTOM3, RC_ACT_CUSTOM3_HELD},
    {0x00070064, RC_ACT_CUSTOM4, RC_ACT_CUSTOM4_HELD},
    {0x00070004, RC_ACT_UNMAPPED, RC_ACT_NONE},  // the letter a, not on the remote: the dispatcher ignores 1
};

// One script of events for every key, and what each kind of key hands over at each: a key whose
// hold does nothing, a volume key, a key with a held variant. Events: P a press, i an idle wait,
// R a release, 2 an event of value 2 (a release too), X a dropped read (it may have held the
// release). Hand-overs: - nothing, o the key's code offered alone, A its action, H its held
// variant (both with the code offered).
//                              short press  long press     value 2  dropped
const std::string EVENTS     = "P i i i R i  P i i i i i R  P 2      P X i";
const std::string PLAIN      = "A o o o - -  A o o o o o -  A -      A - -";
const std::string VOLUME     = "A A A A - -  A A A A A A -  A -      A - -";
const std::string LONG_PRESS = "o o o o A -  o o o o H - -  o A      o - -";

TEST(RaytacStep, EveryKeyAtItsPressWhileHeldAndAtItsRelease)
{
    for (const Key& key : KEYS) {
        RaytacHoldState state {};
        std::string gives;
        for (const char e : EVENTS) {
            if (e == ' ') {
                gives += e;
                continue;
            }
            const std::int32_t value = e == 'P' ? 1 : e == '2' ? 2 : 0;
            const RaytacHandOver h = RaytacStep(state, {e == 'i', {key.usage, value}, e == 'X'});
            EXPECT_TRUE(!h.offer || h.code == key.usage) << std::hex << h.code;
            gives += h.action == RC_ACT_NONE  ? (h.offer ? 'o' : '-')
                     : !h.offer               ? '?'
                     : h.action == key.action ? 'A'
                     : h.action == key.held   ? 'H'
                                              : '?';
        }
        EXPECT_EQ(gives, key.held == REPEATS ? VOLUME : key.held > 0 ? LONG_PRESS : PLAIN) << std::hex << key.usage;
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
    const hiddev_event play {0x0007002C, 1}, vol {0x00070057, 1};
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
    // Reports that come in one read are handled one per read, in order. A
    // report split between reads, as a reader on a second CPU can take it, is
    // joined.
    for (const auto& [pieces, reads] : {std::pair<std::vector<std::string>, std::string> {
             {Reports({{0x00070057, 0}, {0x0007004F, 1}})}, "0 2 "},  // Volume Plus released with Stop: no runaway
             {{playReport.substr(0, 24), playReport.substr(24)}, "6 "},
             {{playReport.substr(0, 64), playReport.substr(64)}, "6 "},
             {{playReport.substr(0, 8), playReport.substr(8)}, "6 "}})
        EXPECT_EQ(Send(device[1], pieces, static_cast<std::size_t>(std::ranges::count(reads, ' '))), reads);
    // Reads that are not whole reports are dropped, a piece once its rest has
    // not come in time; they may have held a release, so the hold ends.
    std::string tenEvents = Reports({{0x00070057, 0}}) + Reports({{0x0007004F, 1}}).substr(64);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(Send(device[1], {Reports({vol})}), "9 ");
    for (const std::string& bad : {tenEvents, playReport.substr(0, 24), playReport.substr(0, 7)})
        EXPECT_EQ(Send(device[1], {bad}), "-1 ");
    EXPECT_EQ(Send(device[1], {}), "0 ");  // an idle wait: Volume Plus no longer steps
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
