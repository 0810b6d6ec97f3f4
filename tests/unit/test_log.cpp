// The log module against the C library's syslog() on a logger socket of the
// test's own, and its decisions on messages repeated at loop speed.
#include <sys/socket.h>
#include <syslog.h>

#include "common/log.hpp"
#include "common/log_repeat.hpp"
#include "harness.hpp"

namespace {

// A logger at the system logger's path, of the given socket type, that reads only when asked.
class Logger {
    int listen_ = -1, glibc_ = -1, ours_ = -1;

public:
    explicit Logger(int socketType) : type(socketType)
    {
        listen_ = UnixBind(SYSLOG_SOCKET_PATH, type, 4, nullptr);
        EXPECT_GE(listen_, 0);
    }
    ~Logger()
    {
        for (const int fd : {listen_, glibc_, ours_})
            close(fd);
        unlink(SYSLOG_SOCKET_PATH);
    }
    // The next record (on a stream: of the connection from our module, or from the C library's),
    // or "" when none comes within 1 s.
    std::string Next(bool fromOurs = true)
    {
        int fd = listen_;
        if (type == SOCK_STREAM) {
            int& conn = fromOurs ? ours_ : glibc_;
            if (conn < 0)
                vt::WaitUntil([&] { return (conn = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK)) >= 0; }, 1000);
            fd = conn;
        }
        char buf[2048];
        ssize_t n = -1;
        vt::WaitUntil([&] { return (n = recv(fd, buf, type == SOCK_STREAM ? 1 : sizeof buf, MSG_DONTWAIT)) > 0; }, 1000);
        std::string record(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
        while (type == SOCK_STREAM && n > 0 && record.back() != '\0' && vt::WaitUntil([&] { return (n = recv(fd, buf, 1, MSG_DONTWAIT)) > 0; }, 1000))
            record += buf[0];
        return record;
    }
    int type;
};

TEST(Log, TheLoggerGetsTheBytesOfTheCLibrarysSyslogAndNeverWaitsForIt)
{
    // The C library on a datagram socket, then on a stream (it ends each record with a zero byte),
    // each connected afresh: for our module the first logger has gone away, as after a restart.
    for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
        Logger logger(type);
        closelog();
        for (int second = 0; second < 2; ++second) {  // the two time stamps may fall on both sides of a second
            syslog(LOG_ERR, "%s (%d) %s [%s]", "log.cpp", 7, "Same bytes", type == SOCK_DGRAM ? "dgram" : "stream");
            LogError("log.cpp", 7, "Same bytes [%s]", type == SOCK_DGRAM ? "dgram" : "stream");
            const std::string glibc = logger.Next(false), ours = logger.Next();
            if (glibc == ours || second == 1) {
                EXPECT_EQ(ours, glibc);
                break;
            }
        }
    }
    // A logger that stops reading: what it cannot take is dropped at once (a wait would end the
    // test by its alarm), errno is the caller's still, and the count is reported once it reads again.
    {
        Logger stopped(SOCK_DGRAM);
        alarm(20);
        const int sent = 40;
        for (int i = 0; i < sent; ++i) {
            errno = ENOTTY;
            LogError("log.cpp", 8, "Line %d", i);
            EXPECT_EQ(errno, ENOTTY);
        }
        alarm(0);
        int queued = 0;
        while (stopped.Next().find(": log.cpp (8) Line ") != std::string::npos)
            ++queued;
        EXPECT_GT(queued, 0);
        LogTick();
        const std::string report = stopped.Next();
        EXPECT_EQ(report.substr(report.find(": ") + 2), "log.cpp (61) " + std::to_string(sent - queued) +
                                                           " log lines were lost: the system logger did not take them.");
    }
    // Tagged as vexorctl tags them, and written to standard error too.
    Logger logger(SOCK_DGRAM);
    closelog();
    openlog("vexorctl", LOG_PERROR, LOG_USER);
    LogIdentity("vexorctl", true);
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    const int savedStderr = dup(2);
    dup2(err[1], 2);
    syslog(LOG_ERR, "%s:%d %s", "ctrl.cpp", 27, "Tagged");
    LogClientError("ctrl.cpp", 27, "Tagged");
    dup2(savedStderr, 2);
    char out[200] = {};
    EXPECT_GT(read(err[0], out, sizeof out - 1), 0);
    EXPECT_EQ(std::string(out), "vexorctl: ctrl.cpp:27 Tagged\nvexorctl: ctrl.cpp:27 Tagged\n");
    EXPECT_EQ(logger.Next(), logger.Next());
    for (const int fd : {err[0], err[1], savedStderr})
        close(fd);
    closelog();
    LogIdentity(nullptr, false);
}

TEST(Log, RepeatsAtLoopSpeedAreCutToABurstAndCountedOnesAtAPersonsPaceAreNot)
{
    LogRepeatTable table;
    std::string got;
    // A message as its hash (the length 10 for all), the time in ms, and what comes of it: "s" sent,
    // "-" held, "rN" N held copies reported first.
    const auto step = [&](std::uint64_t message, std::int64_t ms) {
        const LogRepeatVerdict v = LogRepeatStep(table, message, 10, "m.cpp", static_cast<int>(message), false, ms * 1000);
        got += (v.report.held != 0 ? "r" + std::to_string(v.report.held) + "@" + std::to_string(v.report.line) : "") +
               (v.send ? "s" : "-");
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
