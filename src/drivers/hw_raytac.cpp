#include "drivers/hw_raytac.hpp"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include "common/clock.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
#include "common/socket.hpp"

RcDriver raytac = {"raytac", RC_RAYTAC_DEVICE_PATH, -1, RaytacOpen, RaytacRead, RaytacClose};

const RcKeyEntry RaytacKeyMap[] = {
    {0x0007004F, RC_ACT_STOP, "Stop"},               // Right Arrow
    {0x00070053, RC_ACT_STOP, "Stop"},               // Keypad Num Lock
    {0x00070051, RC_ACT_RADIO, "Radio"},             // Down Arrow
    {0x00070052, RC_ACT_IPOD, "iPod"},               // Up Arrow
    {0x0007002C, RC_ACT_PLAY, "Play"},               // Spacebar
    {0x00070011, RC_ACT_NEXT, "Next"},               // n
    {0x00070013, RC_ACT_PREV, "Previous"},           // p
    {0x00070057, RC_ACT_VOLUME_UP, "Volume Plus"},   // Keypad +
    {0x00070056, RC_ACT_VOLUME_DOWN, "Volume Minus"},  // Keypad -
    {0x00070058, RC_ACT_TOGGLE_SHUFFLE, "Toggle Shuffle"},  // Keypad Enter
    {0x00070059, RC_ACT_TOGGLE_REPEAT, "Toggle Repeat"},    // Keypad 1
    {0x00070050, RC_ACT_PLAYLIST, "Playlist"},       // Left Arrow
    {0x00070049, RC_ACT_RANDOM100, "Random 100"},    // Insert
    {0x00070061, RC_ACT_CUSTOM1, "Custom 1"},        // Keypad 9
    {0x00070062, RC_ACT_CUSTOM2, "Custom 2"},        // Keypad 0
    {0x00070063, RC_ACT_CUSTOM3, "Custom 3"},        // Keypad .
    {0x00070064, RC_ACT_CUSTOM4, "Custom 4"},        // Non-US backslash
    {0, RC_ACT_NONE, nullptr},
};
static_assert(sizeof RaytacKeyMap / sizeof RaytacKeyMap[0] == RAYTAC_KEY_COUNT + 1);

RaytacHoldState RaytacHold = {0, 0, RC_ACT_NONE};

namespace {

// The daemon's reader: the reports of one read, handed out one per read call
// in the order they came, before the device is waited on again.
RaytacReader receiver {};

constexpr ssize_t REPORT_SIZE = sizeof(RaytacReport);

// Reads the rest of the report that the reader's have bytes end inside, only
// the bytes missing from it, waiting before each read and no longer than
// RAYTAC_JOIN_US in all (a signal does not stretch it). Report when the rest
// came; else how the join ended.
RaytacFetchKind JoinRest(RaytacReader& reader, int fd, ssize_t& have)
{
    auto* bytes = reinterpret_cast<unsigned char*>(reader.reports);
    const std::int64_t deadline = ClockMonotonicUs() + RAYTAC_JOIN_US;
    while (have % REPORT_SIZE != 0) {
        const std::int64_t left = deadline - ClockMonotonicUs();
        const HiddevWait wait = HiddevWaitReadable(fd, left > 0 ? static_cast<long>(left) : 0);
        if (wait != HiddevWait::Readable)
            return wait == HiddevWait::Ended ? RaytacFetchKind::Ended : RaytacFetchKind::Dropped;
        const ssize_t n = read(fd, bytes + have, static_cast<std::size_t>(REPORT_SIZE - have % REPORT_SIZE));
        if (n < 0)
            return RaytacFetchKind::Failed;
        if (n == 0)
            return RaytacFetchKind::Dropped;
        have += n;
    }
    return RaytacFetchKind::Report;
}

// Offers the last key (if any) with result r.
RaytacHandOver HandOver(const RaytacHoldState& state, RcAction r)
{
    return {r, state.lastCode != 0, state.lastCode};
}

RaytacHandOver OnIdle(RaytacHoldState& state)
{
    if (state.heldAction == RC_ACT_NONE)
        return {RC_ACT_NONE, false, 0};
    // A held volume key steps again at every idle wait, until its release.
    if (RcActionIsVolume(state.heldAction))
        return HandOver(state, state.heldAction);
    if (!RcActionHasLongPress(state.heldAction))
        return HandOver(state, RC_ACT_NONE);
    if (state.idleCycles <= 2) {
        ++state.idleCycles;
        return HandOver(state, RC_ACT_NONE);
    }
    // The fourth idle wait: a long press, given once; the release then gives nothing.
    const RcAction held = RcActionHeldVariant(state.heldAction);
    state.heldAction = RC_ACT_NONE;
    return HandOver(state, held);
}

}  // namespace

const RcKeyEntry* RaytacKeyFind(std::uint32_t usage)
{
    for (const RcKeyEntry* e = RaytacKeyMap; e->label != nullptr; ++e)
        if (e->code == usage)
            return e;
    return nullptr;
}

RaytacHandOver RaytacStep(RaytacHoldState& state, const RaytacEvent& event)
{
    // A dropped read may have held the release of the key that is down: end
    // the hold rather than let a volume key repeat with nobody touching it.
    if (event.lost) {
        state = RaytacHoldState{0, 0, RC_ACT_NONE};
        return {RC_ACT_NONE, false, 0};
    }
    if (event.idle)
        return OnIdle(state);

    RcAction action = RC_ACT_NONE;
    if (event.key.value != RAYTAC_PRESSED) {
        // Released before the long press was reached: the short action, with
        // the code offered once more.
        if (RcActionHasLongPress(state.heldAction)) {
            const RcAction shortAction = state.heldAction;
            state.heldAction = RC_ACT_NONE;
            return HandOver(state, shortAction);
        }
        state.lastCode = 0;
    } else {
        state.lastCode = event.key.hid;
        const RcKeyEntry* entry = RaytacKeyFind(event.key.hid);
        action = entry != nullptr ? entry->action : RC_ACT_UNMAPPED;
    }
    state.idleCycles = 0;
    state.heldAction = action;
    // A long-press key decides at its release or on the idle waits.
    return HandOver(state, RcActionHasLongPress(action) ? RC_ACT_NONE : action);
}

std::int32_t RaytacOpen()
{
    if (raytac.descriptor >= 0)
        return 0;
    const int fd = open(raytac.devicePath, O_RDONLY);
    if (fd < 0)
        return -1;
    raytac.descriptor = fd;
    receiver.count = receiver.next = 0;
    // A key that was down when the receiver went away never sends its
    // release to us: forget it, or a held volume key would step on its own
    // at every idle wait.
    RaytacHold = RaytacHoldState{0, 0, RC_ACT_NONE};
    HiddevDescribe(fd);
    return 0;
}

RaytacFetch RaytacFetchNext(RaytacReader& reader, int fd, long waitUs)
{
    // Read together with an earlier report: handed out as if read alone.
    if (reader.next < reader.count)
        return {RaytacFetchKind::Report, &reader.reports[reader.next++], 0, 0};
    reader.count = reader.next = 0;
    // select cannot watch a descriptor beyond its set; the daemon holds a handful.
    if (fd < 0 || fd >= FD_SETSIZE)
        return {RaytacFetchKind::Failed, nullptr, 0, 0};
    const HiddevWait wait = HiddevWaitReadable(fd, waitUs);
    if (wait != HiddevWait::Readable)
        return {wait == HiddevWait::Ended ? RaytacFetchKind::Ended : RaytacFetchKind::Idle, nullptr, 0, 0};
    ssize_t count = read(fd, reader.reports, sizeof reader.reports);
    if (count < 0)
        return {RaytacFetchKind::Failed, nullptr, 0, 0};
    // hiddev hands over whole events. Whole events that end inside a report
    // are its first ones, taken before the kernel queued the rest: join them.
    long joinUs = 0;
    if (count > 0 && count % REPORT_SIZE != 0 && count % static_cast<ssize_t>(sizeof(hiddev_event)) == 0) {
        const std::int64_t start = ClockMonotonicUs();
        const RaytacFetchKind joined = JoinRest(reader, fd, count);
        joinUs = static_cast<long>(ClockMonotonicUs() - start);
        if (joined != RaytacFetchKind::Report)
            return {joined, nullptr, static_cast<int>(count), joinUs};
    }
    if (count == 0 || count % REPORT_SIZE != 0)
        return {RaytacFetchKind::Dropped, nullptr, static_cast<int>(count), 0};
    reader.count = static_cast<int>(count / REPORT_SIZE);
    reader.next = 1;
    return {RaytacFetchKind::Report, &reader.reports[0], 0, joinUs};
}

std::int32_t RaytacRead()
{
    const int fd = raytac.descriptor;
    if (fd < 0)
        return 0;

    const RaytacFetch fetch = RaytacFetchNext(receiver, fd, RAYTAC_WAIT_US);
    RaytacEvent event {};
    switch (fetch.kind) {
    case RaytacFetchKind::Report:
        event.key = fetch.report->events[RAYTAC_KEY_EVENT];
        break;
    case RaytacFetchKind::Idle:
        event.idle = true;
        break;
    case RaytacFetchKind::Ended:  // cut short for the daemon to stop: nothing to act on
        return RC_ACT_NONE;
    case RaytacFetchKind::Failed:
        return -1;
    case RaytacFetchKind::Dropped:
        if (fetch.bytes < static_cast<int>(sizeof(hiddev_event)))
            LogError(__FILE_NAME__, 304, "Got short read from device!");
        else
            LogError(__FILE_NAME__, 311, "The hid response is too short. ret:%d (%d)", fetch.bytes,
                     fetch.bytes / static_cast<int>(sizeof(hiddev_event)));
        event.lost = true;
        RaytacStep(RaytacHold, event);
        return -1;
    }

    const RaytacHandOver result = RaytacStep(RaytacHold, event);
    if (result.offer && MediaCenterSendKey(result.code) == 0)
        return RC_ACT_NONE;
    return result.action;
}

std::int32_t RaytacClose()
{
    if (raytac.descriptor >= 0) {
        close(raytac.descriptor);
        raytac.descriptor = -1;
    }
    receiver.count = receiver.next = 0;
    return 0;
}
