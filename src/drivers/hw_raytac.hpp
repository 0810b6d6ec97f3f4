// Raytac radio receiver driver: the keys of a USB radio remote, reported as
// HID keyboard usages through its hiddev device (RC_RAYTAC_DEVICE_PATH).
//
// Every key is first offered to a listening media-center interface; a key
// whose datagram is delivered is left to it. Next, Previous and Custom 1 to 4
// tell a short press (action at the release) from a long one (held variant on
// the fourth idle wait in a row); the volume keys repeat on every idle wait.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/rc_types.hpp"
#include "drivers/hiddev.hpp"

// The driver record, first in the registry; SIGUSR1/SIGUSR2 open and close it.
extern RcDriver raytac;

// The receiver's keys, searched from the top; ends at the entry without a label.
extern const RcKeyEntry RaytacKeyMap[];

// Number of keys in RaytacKeyMap, its end entry not counted.
inline constexpr int RAYTAC_KEY_COUNT = 17;

// One key report of the receiver as hiddev delivers it: nine events in the
// machine's byte order, the key in the ninth.
struct RaytacReport {
    hiddev_event events[9];
};
inline constexpr int RAYTAC_KEY_EVENT = 8;
static_assert(sizeof(RaytacReport) == 72);
static_assert(offsetof(RaytacReport, events) + RAYTAC_KEY_EVENT * sizeof(hiddev_event) == 64);

// The event value of a key going down; any other value is a release.
inline constexpr std::int32_t RAYTAC_PRESSED = 1;

// How long one read waits for a report; it paces the volume repeat and the long press.
// A signal that cuts the wait short does not end it: it resumes for the time left.
inline constexpr int RAYTAC_WAIT_US = 200000;

// How long a read that ends inside a report waits for the rest of it. On a
// board with two CPUs a reader can take a report's first events before the
// kernel has queued the rest, which it does in the same interrupt: within
// microseconds on the board, within 6.3 ms measured under emulation. Twice
// that and more, yet a tenth of the wait that paces the volume repeat and the
// long press, which a join therefore moves by no more than that.
inline constexpr long RAYTAC_JOIN_US = 20000;

// Reports asked for in one read. The kernel hands over every queued event
// that fits, so asking for whole reports keeps each read in step with them.
inline constexpr int RAYTAC_READ_REPORTS = 7;

// What the driver remembers between reads, all 0 at start.
struct RaytacHoldState {
    std::uint32_t lastCode;   // usage of the key last pressed; 0 when none
    std::int32_t idleCycles;  // idle waits in a row while a long-press key is down
    RcAction heldAction;      // action of the key currently down; 0 when none
};

// The receiver's hold state, process-wide; cleared when the device is opened.
extern RaytacHoldState RaytacHold;

// One outcome of a wait on the receiver: an idle wait, the key of a report,
// or a read that was dropped whole (lost).
struct RaytacEvent {
    bool idle;
    hiddev_event key;   // the ninth event of the report when neither idle nor lost
    bool lost = false;  // the read may have held a release: no key is down any more
};

// What a step hands over: when offer is set, code goes to the media-center
// interface first and a delivered datagram turns the read's result into 0.
struct RaytacHandOver {
    RcAction action;
    bool offer;
    std::uint32_t code;
};

// A reader of the receiver: the reports of its last read not yet handed out.
// The daemon keeps one; a tool that reads the receiver keeps its own.
struct RaytacReader {
    RaytacReport reports[RAYTAC_READ_REPORTS];
    int count;  // reports the last read brought
    int next;   // the next of them to hand out
};

// How a fetch from the receiver ended.
enum class RaytacFetchKind : std::uint8_t {
    Report,   // a report: the next one of the last read, or the first of a new read
    Idle,     // the whole wait passed without a report
    Ended,    // the wait was cut short (HiddevStopWaiting after a signal, or it failed)
    Failed,   // the read failed (errno says why), or the descriptor cannot be waited on
    Dropped,  // a read that is not a whole number of reports, even joined: nothing to hand out
};

// What a fetch gives.
struct RaytacFetch {
    RaytacFetchKind kind;
    const RaytacReport* report;  // Report: the report, valid until the reader's next fetch
    int bytes;                   // Dropped: how many bytes were read, every piece
    long joinUs;                 // a new read that ended inside a report: how long its rest took
};

// Hands out the next report of the reader's last read if one is left; else
// waits up to waitUs for the descriptor (always before a read: a read that
// does not wait first can sleep through reports) and reads up to
// RAYTAC_READ_REPORTS reports. A read of whole events that ends inside a
// report waits up to RAYTAC_JOIN_US more for the rest of that report, reads
// only the bytes missing from it and goes on as if it had come whole; a rest
// that does not come drops the read. Neither logs nor touches the hold state.
RaytacFetch RaytacFetchNext(RaytacReader& reader, int fd, long waitUs);

// The first key-map entry with this usage, or nullptr.
const RcKeyEntry* RaytacKeyFind(std::uint32_t usage);

// The key-hold decision for one wait: updates the state and says what to hand over.
RaytacHandOver RaytacStep(RaytacHoldState& state, const RaytacEvent& event);

// Opens the receiver (clearing the hold state and any reports left from
// before); 0 when open (already or now), -1 silently.
std::int32_t RaytacOpen();

// Takes the next of the reports that came together in one read, if any;
// else waits up to 200 ms for a report and reads up to seven at once. An
// action (> 0), 0, or -1 on a bad read (a read that is not a whole number of
// reports is dropped, and ends any key hold).
std::int32_t RaytacRead();

// Closes the receiver if it is open, dropping the reports not yet taken; 0.
std::int32_t RaytacClose();
