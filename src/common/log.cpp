#include "common/log.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/clock.hpp"
#include "common/log_repeat.hpp"
#include "common/paths.hpp"
#include "common/socket.hpp"

namespace {

// Every line goes to the logger as "<PRI>Mmm dd hh:mm:ss tag: " and the text,
// the bytes the C library's syslog() sends, at LOG_ERR of the user facility.
constexpr int LOG_PRIORITY = LOG_USER | LOG_ERR;
// Room for the header, a tag, the message's prefix and LOG_TEXT_MAX of text.
constexpr std::size_t LOG_LINE_MAX = LOG_TEXT_MAX + 512;
// How often a pending report is tried while nothing else is logged.
constexpr std::int64_t LOG_TICK_US = 100000;

struct LogConnection {
    int fd = -1;
    int type = SOCK_DGRAM;  // a logger listening on a stream socket is met on the first EPROTOTYPE
};

LogConnection conn;
const char* ident = nullptr;  // the program's name unless LogIdentity set one
bool toStderr = false;
bool quiet = false;
std::uint32_t lost = 0;  // lines the logger could not take, not reported yet
LogRepeatTable repeats;
std::int64_t lastTickUs = 0;

void Disconnect()
{
    if (conn.fd >= 0)
        close(conn.fd);
    conn.fd = -1;
}

// Connects to the logger as the C library does: a datagram socket, or a
// stream socket when the logger's is one. False when there is no logger.
bool Connect()
{
    sockaddr_un addr;
    SocketFillAddress(addr, SYSLOG_SOCKET_PATH);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Non-blocking: a stream logger whose queue of connections is full
        // refuses the connect at once instead of holding us in it.
        conn.fd = socket(AF_UNIX, conn.type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (conn.fd < 0)
            return false;
        if (connect(conn.fd, reinterpret_cast<const sockaddr*>(&addr), SOCKET_ADDRESS_LENGTH) == 0)
            return true;
        const int error = errno;
        Disconnect();
        if (error != EPROTOTYPE)
            return false;
        conn.type = conn.type == SOCK_DGRAM ? SOCK_STREAM : SOCK_DGRAM;
    }
    return false;
}

// Hands one zero-terminated record to the logger without ever waiting; on a
// stream the zero goes with it and ends it. A logger that went away
// (restarted, say) is connected to again once; a full queue is not.
bool Send(const char* record, std::size_t size)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (conn.fd < 0 && !Connect())
            return false;
        const std::size_t length = conn.type == SOCK_STREAM ? size + 1 : size;
        const ssize_t sent = send(conn.fd, record, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(length))
            return true;
        if (sent >= 0) {
            // Part of a record on a stream: what follows would be read as its
            // rest. A new connection starts clean.
            Disconnect();
            return false;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)
            return false;
        if (errno == EBADF || errno == ENOTSOCK)
            conn.fd = -1;  // no longer ours (closed or reused by someone else): not closed
        else
            Disconnect();
    }
    return false;
}

// Writes "tag: text" and a newline to standard error, as syslog() does for a
// program that asked for it; whether the logger takes the line does not matter.
void CopyToStderr(const char* text)
{
    char line[LOG_LINE_MAX];
    const int n = std::snprintf(line, sizeof line, "%s: %s\n", ident != nullptr ? ident : program_invocation_short_name, text);
    if (n <= 0)
        return;
    const std::size_t size = std::min(static_cast<std::size_t>(n), sizeof line - 1);
    line[size - 1] = '\n';
    (void)!write(STDERR_FILENO, line, size);
}

// Writes the text of one line to the logger, as syslog() would. False when
// the logger did not take it.
bool Emit(const char* text)
{
    char record[LOG_LINE_MAX];
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    int tagged;
    int length;
    if (localtime_r(&now, &local) != nullptr) {
        static constexpr char MONTHS[][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        tagged = std::snprintf(record, sizeof record, "<%d>%s %2d %02d:%02d:%02d ", LOG_PRIORITY,
                               MONTHS[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min,
                               local.tm_sec);
        length = std::snprintf(record + tagged, sizeof record - static_cast<std::size_t>(tagged), "%s: %s",
                               ident != nullptr ? ident : program_invocation_short_name, text);
    } else {
        // Without a time the C library sends the priority and the text alone.
        tagged = std::snprintf(record, sizeof record, "<%d>: ", LOG_PRIORITY);
        length = std::snprintf(record + tagged, sizeof record - static_cast<std::size_t>(tagged), "%s", text);
    }
    if (length < 0)
        return false;
    length += tagged;
    const std::size_t size = std::min(static_cast<std::size_t>(length), sizeof record - 1);
    record[size] = '\0';
    return Send(record, size);
}

// Sends one line (none: only the pending report), counting it as lost if the
// logger does not take it. A count of lost lines goes first, once the logger
// takes lines again.
void Deliver(const char* text)
{
    // The copy on standard error is the user's, never held back by the logger.
    if (text != nullptr && toStderr)
        CopyToStderr(text);
    if (lost != 0) {
        char report[96];
        std::snprintf(report, sizeof report, "%s (%d) %u log lines were lost: the system logger did not take them.",
                      __FILE_NAME__, 61, lost);
        if (!Emit(report)) {
            lost += text != nullptr ? 1 : 0;
            return;
        }
        lost = 0;
    }
    if (text != nullptr && !Emit(text))
        ++lost;
}

// Reports the copies of a message that were left out, naming it by its file and line.
void DeliverHeld(const LogRepeatEntry& e)
{
    char report[160];
    if (e.colon)
        std::snprintf(report, sizeof report, "%s (%d) %u repeats of %s:%d were not logged.", __FILE_NAME__, 62,
                      e.held, e.file, e.line);
    else
        std::snprintf(report, sizeof report, "%s (%d) %u repeats of %s (%d) were not logged.", __FILE_NAME__, 62,
                      e.held, e.file, e.line);
    Deliver(report);
}

// 64-bit FNV-1a: two different lines of the same length that hash alike are
// not to be met in this program's few messages.
std::uint64_t Hash(const char* text, std::size_t length)
{
    std::uint64_t h = 14695981039346656037ULL;
    for (std::size_t i = 0; i < length; ++i)
        h = (h ^ static_cast<unsigned char>(text[i])) * 1099511628211ULL;
    return h;
}

// Formats the text first, so that callers' arguments never reach a format
// parser twice; errno is kept for the caller. colon picks "%s:%d " over "%s (%d) ".
void LogWrite(bool colon, const char* file, int line, const char* fmt, va_list ap)
    __attribute__((format(printf, 4, 0)));

void LogWrite(bool colon, const char* file, int line, const char* fmt, va_list ap)
{
    const int savedErrno = errno;
    if (!quiet) {
        char text[LOG_TEXT_MAX];
        std::vsnprintf(text, sizeof text, fmt, ap);
        char body[LOG_TEXT_MAX + 128];
        const int n = std::snprintf(body, sizeof body, colon ? "%s:%d %s" : "%s (%d) %s", file, line, text);
        const std::size_t length = std::min(static_cast<std::size_t>(n < 0 ? 0 : n), sizeof body - 1);
        const LogRepeatVerdict verdict =
            LogRepeatStep(repeats, Hash(body, length), static_cast<std::uint32_t>(length), file, line, colon,
                          ClockMonotonicUs());
        if (verdict.report.held != 0)
            DeliverHeld(verdict.report);
        if (verdict.send)
            Deliver(body);
    }
    errno = savedErrno;
}

}  // namespace

void LogError(const char* file, int line, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    LogWrite(false, file, line, fmt, ap);
    va_end(ap);
}

void LogClientError(const char* file, int line, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    LogWrite(true, file, line, fmt, ap);
    va_end(ap);
}

void LogIdentity(const char* name, bool alsoStderr)
{
    ident = name;
    toStderr = alsoStderr;
}

void LogQuiet(bool on)
{
    quiet = on;
}

void LogTick()
{
    if (lost == 0 && !LogRepeatHolding(repeats))
        return;
    const int savedErrno = errno;
    const std::int64_t now = ClockMonotonicUs();
    if (now - lastTickUs >= LOG_TICK_US) {
        lastTickUs = now;
        for (LogRepeatEntry e; (e = LogRepeatExpired(repeats, now)).held != 0;)
            DeliverHeld(e);
        if (lost != 0)
            Deliver(nullptr);
    }
    errno = savedErrno;
}
