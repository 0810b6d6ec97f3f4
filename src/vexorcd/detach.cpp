#include "vexorcd/detach.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int FIRST_FREE_FD = 3;  // above standard input, output and error
constexpr char READY_BYTE = 'R';

// Puts descriptors 0 to 2 on /dev/null, as a daemon's are; false when
// /dev/null is missing or is not the null device.
bool StandardOnNull()
{
    const int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
    for (int target = 0; ok && target < FIRST_FREE_FD; ++target)
        ok = fd == target ? fcntl(fd, F_SETFD, 0) == 0 : dup2(fd, target) == target;
    if (fd >= FIRST_FREE_FD)
        close(fd);
    return ok;
}

// The parent's wait: one byte means ready, end of file means the child ended
// without getting there.
bool HeardReady(int fd)
{
    char byte = 0;
    ssize_t got;
    do {
        got = read(fd, &byte, 1);
    } while (got < 0 && errno == EINTR);
    return got == 1 && byte == READY_BYTE;
}

}  // namespace

void RcDetachFillStandard()
{
    for (int fd = 0; fd < FIRST_FREE_FD; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        const int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd)  // a lower one is still closed: leave it
            close(opened);
    }
}

int RcDetachAboveStandard(int fd)
{
    if (fd < 0 || fd >= FIRST_FREE_FD)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, FIRST_FREE_FD);
    const int error = errno;
    close(fd);
    errno = error;
    return moved;
}

RcDetachRole RcDetach(int* ready, const sigset_t* parentMask)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return RcDetachRole::Failed;
    const int readEnd = RcDetachAboveStandard(ends[0]);
    const int writeEnd = RcDetachAboveStandard(ends[1]);
    const pid_t child = readEnd < 0 || writeEnd < 0 ? -1 : fork();
    if (child == 0) {
        close(readEnd);
        if (setsid() < 0 || chdir("/") != 0 || !StandardOnNull())
            _exit(1);
        *ready = writeEnd;
        return RcDetachRole::Daemon;
    }
    if (writeEnd >= 0)
        close(writeEnd);
    if (child < 0) {
        if (readEnd >= 0)
            close(readEnd);
        return RcDetachRole::Failed;
    }
    sigprocmask(SIG_SETMASK, parentMask, nullptr);
    const bool heard = HeardReady(readEnd);
    close(readEnd);
    if (heard)
        return RcDetachRole::Ready;
    // Its end of the pipe closed as it exited: reap it, so that nothing of it
    // is left when the caller clears up.
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return RcDetachRole::Failed;
}

void RcDetachReady(int ready)
{
    ssize_t sent;
    do {
        sent = write(ready, &READY_BYTE, 1);
    } while (sent < 0 && errno == EINTR);
    close(ready);
}
