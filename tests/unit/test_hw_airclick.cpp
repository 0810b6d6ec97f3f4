// The AirClick remote (not registered, but one table entry from running):
// its press filter and volume throttle step by step without a clock, and its
// reads of reports from a FIFO at its device path.
#include <sys/stat.h>

#include "drivers/hiddev.hpp"
#include "drivers/hw_airclick.hpp"
#include "harness.hpp"

namespace {

constexpr RcAction DROPPED = -1;  // the step drops the report; the read gives 0 and the loop polls on

TEST(AirclickStep, EachPressCountsOnceAndAHeldVolumeButtonRepeatsOncePer200Ms)
{
    // One report after another: the action its button looked up (none for a
    // release or an unknown button), when it came, and what the step gives.
    const struct {
        const char* report;
        RcAction button;
        std::int64_t atUs;
        RcAction gives;
    } rows[] = {
        {"Play", RC_ACT_PLAY, 0, RC_ACT_PLAY},
        {"Play repeated while held, 300 ms on", RC_ACT_PLAY, 300'000, DROPPED},
        {"Next without a release", RC_ACT_NEXT, 350'000, RC_ACT_NEXT},
        {"Volume Plus", RC_ACT_VOLUME_UP, 10'000'000, RC_ACT_VOLUME_UP},
        {"repeated 50 ms on: no repeat lies within 200 ms", RC_ACT_VOLUME_UP, 10'050'000, RC_ACT_VOLUME_UP},
        {"199.999 ms after the last repeat", RC_ACT_VOLUME_UP, 10'249'999, DROPPED},
        {"200 ms after the last repeat", RC_ACT_VOLUME_UP, 10'250'000, RC_ACT_VOLUME_UP},
        {"Volume Minus without a release", RC_ACT_VOLUME_DOWN, 10'260'000, RC_ACT_VOLUME_DOWN},
        {"repeated 10 ms on: the gap runs from Volume Plus's repeat", RC_ACT_VOLUME_DOWN, 10'270'000, DROPPED},
        {"repeated 200 ms after that repeat", RC_ACT_VOLUME_DOWN, 10'450'000, RC_ACT_VOLUME_DOWN},
        {"the release, or an unknown button, ends the press", RC_ACT_NONE, 10'500'000, RC_ACT_NONE},
    };
    AirclickRepeatState state {RC_ACT_NONE, 0};
    for (const auto& row : rows) {
        const AirclickOutcome o = AirclickStep(state, row.button, row.atUs);
        EXPECT_EQ(o.done ? o.action : DROPPED, row.gives) << row.report;
    }
}

// A report of events five at most, each usage with a non-zero low byte: the
// button code in the fifth, Next's code in the others.
std::string Report(std::uint32_t button, std::size_t events = 5, std::uint32_t fifthUsage = 0x00FF0005)
{
    std::string bytes;
    for (std::size_t i = 0; i < events; ++i) {
        const hiddev_event e {i == 4 ? fifthUsage : 0x00FF0001, i == 4 ? static_cast<std::int32_t>(button) : 0xF3};
        bytes.append(reinterpret_cast<const char*>(&e), sizeof e);
    }
    return bytes;
}

TEST(AirclickRead, ReportsFromItsDeviceOneByOneAndBadReads)
{
    vt::Logged();
    EXPECT_EQ(AirclickRead(), 0);  // closed: nothing, at once
    EXPECT_EQ(AirclickOpen(), -1);
    ASSERT_EQ(mkfifo(RC_AIRCLICK_DEVICE_PATH, 0600), 0);
    const int device = open(RC_AIRCLICK_DEVICE_PATH, O_RDWR | O_CLOEXEC);  // so that the open does not wait
    ASSERT_EQ(AirclickOpen(), 0);
    const int fd = airclick.descriptor;
    EXPECT_TRUE(AirclickOpen() == 0 && airclick.descriptor == fd);  // open already: kept, nothing leaks
    const std::string play = Report(0xFA);
    const struct {
        const char* report;
        std::string bytes;
        std::int32_t gives;
    } rows[] = {
        {"nothing within 200 ms", "", 0},
        {"Play", play, RC_ACT_PLAY},
        {"the release", Report(AIRCLICK_RELEASE_CODE), 0},
        {"Previous", Report(0xEB), RC_ACT_PREV},
        {"an unknown button", Report(0x12), 0},
        {"Volume Minus", Report(0xF7), RC_ACT_VOLUME_DOWN},
        {"a report of four events: no button", Report(0xEB, 4), 0},
        {"Previous", Report(0xEB), RC_ACT_PREV},
        {"the fifth usage's low byte 0: no button", Report(0xEB, 5, 0x00FF0100), 0},
        {"four bytes", play.substr(0, 4), -1},
    };
    for (const auto& row : rows) {
        ASSERT_EQ(write(device, row.bytes.data(), row.bytes.size()), static_cast<ssize_t>(row.bytes.size()));
        EXPECT_EQ(AirclickRead(), row.gives) << row.report;
    }
    AirclickClose();
    close(device);
    airclick.descriptor = open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // its reads fail
    EXPECT_EQ(AirclickRead(), -1);
    AirclickClose();
    EXPECT_EQ(vt::Logged(), (std::vector<std::string> {
                                "hw_airclick.cpp (123) failed to open /dev/usb/hiddev1 (No such file or directory).",
                                "hw_airclick.cpp (205) Got short read from device!",
                                "hw_airclick.cpp (203) Error reading event."}));
}

}  // namespace
