// The log module against the C library's syslog() on a logger socket of the
// test's own, and its decisions on messages repeated at loop speed.
#include <sys/socket.h>
#include <syslog.h>

#include "common/log.hpp"
#include "common/log_repeat.hpp"
#include "harness.hpp"

namespace {

// A logger at the system logger's path that reads only when asked: datagrams, or records ended by
// a zero byte on the stream connection that came first (the C library's) or second (ours).
struct Logger {
    explicit Logger(int socketType) : type(socketType), fd(UnixBind(SYSLOG_SOCKET_PATH, type, 4, nullptr)) {}
    ~Logger()
    {
        for (const int f : {fd, conns[0], conns[1]})
            close(f);
        unlink(SYSLOG_SOCKET_PATH);
    }
    // The next record, or "" when none comes within 1 s.
    std::string Next(int from = 1)
    {
        pollfd ready {fd, POLLIN, 0};
        if (type == SOCK_STREAM && conns[from] < 0 && poll(&ready, 1, 1000) == 1)
            conns[from] = accept(fd, nullptr, nullptr);
        ready.fd = type == SOCK_STREAM ? conns[from] : fd;
        std::string record;
        char buf[2048];
        for (ssize_t n = 1; n > 0 && (record.empty() || (type == SOCK_STREAM && record.back() != '\0'));)
            if ((n = poll(&ready, 1, 1000)) == 1 && (n = recv(ready.fd, buf, type == SOCK_STREAM ? 1 : sizeof buf, 0)) > 0)
                record.append(buf, static_cast<std::size_t>(n));
        return record;
    }
    int type, fd, conns[2] = {-1, -1};
};

TEST(Log, TheLoggerGetsTheBytesOfTheCLibrarysSyslogNeverWaitsForItAndHearsOfWhatWasHeld)
{
    // The C library on a datagram socket, then on a stream (it ends each record with a zero byte),
    // each connected afresh: for our module the first logger has gone away, as after a restart.
    for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
        Logger logger(type);
        closelog();
        for (int second = 0; second < 2; ++second) {  // the two time stamps may fall on both sides of a second
            syslog(LOG_ERR, "%s (%d) %s [%s]", "log.cpp", 7, "Same bytes", type == SOCK_DGRAM ? "dgram" : "stream");
            LogError("log.cpp", 7, "Same bytes [%s]", type == SOCK_DGRAM ? "dgram" : "stream");
            const std::string glibc = logger.Next(0), ours = logger.Next();
            if (glibc == ours || second == 1) {
                EXPECT_EQ(ours, glibc);
                break;
            }
        }
    }
    // A logger that stops reading: what it cannot take is dropped at once (a wait would hold the
    // test up for good), errno is the caller's still, and the count is reported once it reads again.
    Logger stopped(SOCK_DGRAM);
    const int sent = 40;
    for (int i = 0; i < sent; ++i) {
        errno = ENOTTY;
        LogError("log.cpp", 8, "Line %d", i);
        EXPECT_EQ(errno, ENOTTY);
    }
    int queued = 0;
    while (stopped.Next().find(": log.cpp (8) Line ") != std::string::npos)
        ++queued;
    LogTick();
    const std::string report = stopped.Next();
    EXPECT_EQ(report.substr(report.find(": ") + 2), "log.cpp (61) " + std::to_string(sent - queued) +
                                                       " log lines were lost: the system logger did not take them.");
    // A failure met on every turn of the loop: its line goes out ten times, and once the second is over
    // (the wait for an eleventh takes it) the loop's tick reports how many were held back.
    for (int i = 0; i < 15; ++i)
        LogError("hw_raytac.cpp", 304, "Got short read from device!");
    int burst = 0;
    while (stopped.Next().ends_with("hw_raytac.cpp (304) Got short read from device!"))
        ++burst;
    LogTick();
    const std::string held = stopped.Next();
    EXPECT_EQ(burst, 10);
    EXPECT_EQ(held.substr(held.find(": ") + 2), "log.cpp (62) 5 repeats of hw_raytac.cpp (304) were not logged.");
}

TEST(Log, RepeatsAtLoopSpeedAreCutToABurstAndCountedOnesAtAPersonsPaceAreNot)
{
    LogRepeatTable table;
    std::string got;
    // A message as its hash (the length 10 for all), the time in ms, and what comes of it: "s" sent,
    // "-" held, "rN" N held copies reported first.
    const auto step = [&](std::uint64_t message, std::int64_t ms) {
        const LogRepeatVerdict v = LogRepeatStep(table, message, 10, "m.cpp", static_cast<int>(message), false, ms * 1000);
        if (v.report.held != 0)
            got.append("r").append(std::to_string(v.report.held)).append("@").append(std::to_string(v.report.line));
        got += v.send ? "s" : "-";
    };
    for (int i = 0; i < 13; ++i)  // the first at once, ten in the window, the rest held
        step(1, i);
    step(2, 500);  // another message is not held with it
    step(2, 900);  // nor a second at a person's pace
    EXPECT_EQ(LogRepeatExpired(table, 999000).held, 0u);
    step(1, 1000);  // the window is over: reported, then sent
    EXPECT_EQ(got, "ssssssssss---ss" "r3@1s");
    for (int i = 0; i < 12; ++i)
        step(1, 1001 + i);
    EXPECT_TRUE(LogRepeatHolding(table));
    const LogRepeatEntry stopped = LogRepeatExpired(table, 2000000);  // it stops: the tick reports it
    EXPECT_TRUE(stopped.held == 3 && stopped.line == 1 && !LogRepeatHolding(table));
    // A full table: a new message takes the oldest entry that holds nothing, else reports what the oldest held.
    got.clear();
    for (std::uint64_t m = 10; m < 10 + LOG_REPEAT_SLOTS; ++m)
        for (int i = 0; i < 11; ++i)
            step(m, 3000 + static_cast<std::int64_t>(m));
    step(99, 3100);
    EXPECT_EQ(got.substr(got.size() - 7), "-r1@10s");
}

}  // namespace
