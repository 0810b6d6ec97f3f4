/*
 * Decides for each logged line whether to send it, allowing a burst of copies per one-second
 * window and counting the rest, in a fixed table of eight entries. LogRepeatStep matches a line by
 * hash and length; on a miss it takes a free or oldest entry and returns that entry's count for a
 * report. LogRepeatExpired hands back entries whose window ended with copies held, and
 * LogRepeatHolding lets the caller skip reading the clock while nothing is held.
 */
#include "common/log_repeat.hpp"

namespace {

// A window begun at 2,000,000 µs is over from 3,000,000 µs on.
bool WindowOver(const LogRepeatEntry& e, std::int64_t nowUs)
{
    return nowUs - e.windowUs >= LOG_REPEAT_WINDOW_US;
}

// Starts a window for a message: this copy is sent.
void Begin(LogRepeatEntry& e, std::uint64_t hash, std::uint32_t length, const char* file,
           std::int32_t line, bool colon, std::int64_t nowUs)
{
    e.hash = hash;
    e.length = length;
    e.file = file;
    e.line = line;
    e.colon = colon;
    e.windowUs = nowUs;
    e.sent = 1;
    e.held = 0;
}

// The entry a new message takes: an unused one, else the one whose window
// began first, preferring those that hold nothing.
LogRepeatEntry& Victim(LogRepeatTable& table)
{
    LogRepeatEntry* best = &table.entries[0];
    for (LogRepeatEntry& e : table.entries) {
        if (e.length == 0)
            return e;
        // True when exactly one of e and best holds nothing: that one wins; otherwise the earlier
        // window does.
        const bool quieter = (e.held == 0) != (best->held == 0);
        if (quieter ? e.held == 0 : e.windowUs < best->windowUs)
            best = &e;
    }
    return *best;
}

}  // namespace

LogRepeatVerdict LogRepeatStep(LogRepeatTable& table, std::uint64_t hash, std::uint32_t length,
                               const char* file, std::int32_t line, bool colon, std::int64_t nowUs)
{
    LogRepeatVerdict verdict;
    for (LogRepeatEntry& e : table.entries) {
        if (e.length != length || e.hash != hash)
            continue;
        if (WindowOver(e, nowUs)) {
            // Copied before Begin overwrites the entry.
            verdict.report = e;  // reports what the last window held, if anything
            Begin(e, hash, length, file, line, colon, nowUs);
            verdict.send = true;
        } else if (e.sent < LOG_REPEAT_BURST) {
            ++e.sent;
            verdict.send = true;
        } else {
            ++e.held;
        }
        return verdict;
    }
    LogRepeatEntry& e = Victim(table);
    // A free entry has held 0, so it yields no report.
    verdict.report = e;
    Begin(e, hash, length, file, line, colon, nowUs);
    verdict.send = true;
    return verdict;
}

LogRepeatEntry LogRepeatExpired(LogRepeatTable& table, std::int64_t nowUs)
{
    for (LogRepeatEntry& e : table.entries) {
        if (e.held != 0 && WindowOver(e, nowUs)) {
            const LogRepeatEntry report = e;
            // The next copy of this message starts a fresh window, since this one is over.
            e.held = 0;
            return report;
        }
    }
    return {};
}

bool LogRepeatHolding(const LogRepeatTable& table)
{
    for (const LogRepeatEntry& e : table.entries)
        if (e.held != 0)
            return true;
    return false;
}
