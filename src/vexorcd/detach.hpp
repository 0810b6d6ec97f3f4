// Detaching into the background so that the start returns only once the
// daemon is ready, and keeping the standard descriptors out of the way.
#pragma once

#include <csignal>

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed, so that
// nothing opened later lands there. Best effort: one that cannot be filled
// stays closed (RcDetachAboveStandard keeps ours off it all the same).
void RcDetachFillStandard();

// Moves fd to a close-on-exec descriptor of 3 or above, where putting the
// standard descriptors on /dev/null cannot replace it. Returns fd itself
// when it is above 2 already or negative, the new descriptor, or -1 with
// errno set (fd is closed then).
int RcDetachAboveStandard(int fd);

// Who returns from RcDetach.
enum class RcDetachRole {
    Daemon,  // the detached child: it must call RcDetachReady once ready
    Ready,   // the starting process: the daemon said it is ready
    Failed,  // the starting process: no daemon (fork failed, or it ended first)
};

// Forks the daemon off. The child starts a new session, goes to / and puts
// descriptors 0 to 2 on /dev/null, exiting 1 if any of that fails; it
// returns Daemon with *ready the descriptor to tell the parent on. The parent
// takes back the signal mask parentMask (so that a start that hangs can be
// interrupted), waits for the child's word and returns Ready or Failed; a
// failed child has been reaped by then.
RcDetachRole RcDetach(int* ready, const sigset_t* parentMask);

// Tells the waiting parent that the daemon is ready and closes ready.
void RcDetachReady(int ready);
