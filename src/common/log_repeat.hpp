// Repetition of log messages at loop speed: which copies of a message are
// sent and which are left out and counted. Pure decisions on a small fixed
// table, driven by the caller's clock.
#pragma once

#include <cstdint>

// How many times the same message may be sent within one window.
inline constexpr std::uint32_t LOG_REPEAT_BURST = 10;
inline constexpr std::int64_t LOG_REPEAT_WINDOW_US = 1000000;
// Messages whose repetition is watched at once.
inline constexpr int LOG_REPEAT_SLOTS = 8;

// One message being watched for repetition.
struct LogRepeatEntry {
    std::uint64_t hash = 0;     // of the whole line after the tag
    std::uint32_t length = 0;   // of that line, zero for an unused entry
    const char* file = nullptr; // the message's file and line, to name it in a report
    std::int32_t line = 0;
    bool colon = false;         // "file:line" rather than "file (line)"
    std::int64_t windowUs = 0;  // when its current window began
    std::uint32_t sent = 0;     // copies sent in that window
    std::uint32_t held = 0;     // copies left out and not reported yet
};

struct LogRepeatTable {
    LogRepeatEntry entries[LOG_REPEAT_SLOTS];
};

// What to do with one message: a report of copies left out to send first
// (held > 0, naming the message by file and line), then the message itself
// if send is true.
struct LogRepeatVerdict {
    bool send = false;
    LogRepeatEntry report;
};

// Decides on a message (its line after the tag: hash and length) logged at
// nowUs. The first copy in a window is always sent; copies after the burst
// within the window are held. A full table gives up the entry whose window
// is oldest, reporting what it held.
LogRepeatVerdict LogRepeatStep(LogRepeatTable& table, std::uint64_t hash, std::uint32_t length,
                               const char* file, std::int32_t line, bool colon, std::int64_t nowUs);

// The next entry whose window has ended with copies held, which is then
// cleared (its copy returned for the report); held is 0 when there is none.
LogRepeatEntry LogRepeatExpired(LogRepeatTable& table, std::int64_t nowUs);

// Whether any entry holds copies not reported yet.
bool LogRepeatHolding(const LogRepeatTable& table);
