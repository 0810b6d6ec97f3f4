#include "drivers/hw_vexoctrl.hpp"

#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/clock.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
#include "common/socket.hpp"

RcDriver vexoctrl = {"vexoctrl", RC_CTRL_SOCKET_PATH, -1, CtrlSockOpen, CtrlSockRead, CtrlSockClose};

std::int32_t CtrlSockClients[CTRL_SOCK_SLOTS] = {-1, -1, -1, -1};

namespace {

// Pending connections the listening socket queues while every slot is held.
constexpr std::int32_t CTRL_SOCK_BACKLOG = 4;

// The action message: one native-order 32-bit code per connection.
static_assert(sizeof(RcAction) == 4);

// Marks in ready the held clients that have data or have hung up, without
// waiting; returns select's count, negative on failure.
int SelectReadyClients(fd_set& ready)
{
    FD_ZERO(&ready);
    int maxFd = -1;
    for (const std::int32_t fd : CtrlSockClients) {
        if (fd == SOCKET_SLOT_FREE)
            continue;
        FD_SET(fd, &ready);
        if (fd > maxFd)
            maxFd = fd;
    }
    const fd_set wanted = ready;
    for (;;) {
        timeval noWait {0, 0};
        const int n = select(maxFd + 1, &ready, nullptr, nullptr, &noWait);
        if (n >= 0 || errno != EINTR)
            return n;
        ready = wanted;
    }
}

// The path is checked about once a second: a /tmp cleaner may remove the
// socket file, another program may take the path, or the first creation may
// have failed. Each check is one lstat while the socket is in place.
constexpr std::int64_t CTRL_SOCK_CHECK_US = 1000000;
// A creation that keeps failing is tried every second but logged only after
// 1, 2, 4, 8 ... failed tries, and at least once an hour.
constexpr std::uint32_t CTRL_SOCK_LOG_EVERY = 3600;

struct CtrlSockKeeper {
    bool wanted = false;  // opened and not closed since: the socket is to be there
    dev_t device = 0;     // the socket file made by our bind
    ino_t inode = 0;
    std::int64_t lastCheckUs = 0;
    std::uint32_t failures = 0;  // creations failed in a row
};
CtrlSockKeeper keeper;

// Creates the listening socket at the driver's path and notes which file it
// made there; the descriptor, or -1 (logged, unless this failure is one not
// to be logged again).
std::int32_t Listen()
{
    const std::uint32_t n = keeper.failures;
    LogQuiet(n > 1 && (n & (n - 1)) != 0 && n % CTRL_SOCK_LOG_EVERY != 0);
    const std::int32_t fd = SocketListenUnix(vexoctrl.devicePath, CTRL_SOCK_BACKLOG);
    struct stat st {};
    if (fd >= 0 && lstat(vexoctrl.devicePath, &st) == 0) {
        keeper.device = st.st_dev;
        keeper.inode = st.st_ino;
    }
    if (fd < 0)
        LogError(__FILE_NAME__, 55, "failed to create %s (%s).", vexoctrl.devicePath,
                 std::strerror(errno));
    LogQuiet(false);
    keeper.failures = fd < 0 ? n + 1 : 0;
    return fd;
}

// Whether the path still names the socket we listen on.
bool PathIsOurs()
{
    struct stat st {};
    return lstat(vexoctrl.devicePath, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == keeper.device &&
           st.st_ino == keeper.inode;
}

// About once a second: creates the socket again when its path no longer
// names it. Clients accepted and not read yet keep their slots; the old
// socket is kept until a new one listens.
void KeepListening()
{
    if (!keeper.wanted)
        return;
    const std::int64_t now = ClockMonotonicUs();
    if (now - keeper.lastCheckUs < CTRL_SOCK_CHECK_US)
        return;
    keeper.lastCheckUs = now;
    if (vexoctrl.descriptor >= 0 && PathIsOurs())
        return;
    const std::int32_t fd = Listen();
    if (fd < 0)
        return;
    if (vexoctrl.descriptor >= 0)
        close(vexoctrl.descriptor);
    vexoctrl.descriptor = fd;
}

}  // namespace

std::int32_t CtrlSockOpen()
{
    if (vexoctrl.descriptor >= 0)
        return 0;
    keeper.wanted = true;
    keeper.lastCheckUs = ClockMonotonicUs();
    const std::int32_t fd = Listen();
    if (fd < 0)
        return -1;
    vexoctrl.descriptor = fd;
    for (std::int32_t& slot : CtrlSockClients)
        slot = SOCKET_SLOT_FREE;
    return 0;
}

std::int32_t CtrlSockRead()
{
    KeepListening();
    if (vexoctrl.descriptor < 0)
        return 0;
    SocketAcceptClient(vexoctrl.descriptor, CtrlSockClients, CTRL_SOCK_SLOTS);

    fd_set ready;
    if (SelectReadyClients(ready) <= 0)
        return 0;
    for (std::int32_t& slot : CtrlSockClients) {
        if (slot == SOCKET_SLOT_FREE || !FD_ISSET(slot, &ready))
            continue;
        // The bytes received fill the value from its first byte; a short or
        // failed read leaves the rest (or all) zero. The connection is read
        // once and then closed, whatever came.
        unsigned char bytes[sizeof(RcAction)] = {};
        [[maybe_unused]] const ssize_t got = read(slot, bytes, sizeof bytes);
        close(slot);
        slot = SOCKET_SLOT_FREE;
        RcAction value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    return 0;
}

std::int32_t CtrlSockClose()
{
    keeper.wanted = false;
    if (vexoctrl.descriptor >= 0) {
        close(vexoctrl.descriptor);
        vexoctrl.descriptor = -1;
        // Connections accepted but not read would otherwise stay open, and
        // be forgotten by the next open.
        for (std::int32_t& slot : CtrlSockClients) {
            if (slot != SOCKET_SLOT_FREE)
                close(slot);
            slot = SOCKET_SLOT_FREE;
        }
    }
    unlink(vexoctrl.devicePath);
    return 0;
}
