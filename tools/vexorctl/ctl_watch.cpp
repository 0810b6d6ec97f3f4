#include "vexorctl/ctl_watch.hpp"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/clock.hpp"
#include "common/paths.hpp"
#include "drivers/hw_raytac.hpp"
#include "lib/quit.hpp"
#include "vexorctl/ctl_names.hpp"
#include "vexorctl/ctl_out.hpp"

namespace {

constexpr std::size_t KEY_TEXT_MAX = 24;                  // a label, or "0x" and eight hex digits
constexpr std::size_t ACTION_TEXT_MAX = CTL_NAME_MAX + 16;  // "custom4-held (25)"
constexpr std::size_t WATCH_LINE_MAX = 192;

// The receiver's udev rule, shipped among the daemon's examples: it names
// the hiddev number that the daemon's path stands for.
constexpr char UDEV_RULE[] = "99-vexorcd-receiver.rules";

// A key for people: its label on the remote, else its usage code.
void KeyText(std::uint32_t usage, char (&out)[KEY_TEXT_MAX])
{
    const RcKeyEntry* entry = RaytacKeyFind(usage);
    if (entry != nullptr)
        std::snprintf(out, sizeof out, "%s", entry->label);
    else
        std::snprintf(out, sizeof out, "0x%08" PRIX32, usage);
}

// An action as `vexorctl list` names it, with its code: "next-held (20)".
void ActionText(RcAction action, char (&out)[ACTION_TEXT_MAX])
{
    char slug[CTL_NAME_MAX] = "?";
    CtlActionName(action, slug);
    std::snprintf(out, sizeof out, "%s (%" PRId32 ")", slug, action);
}

// The action of a key on the remote; 0 for a key that is not on it.
RcAction KeyAction(std::uint32_t usage)
{
    const RcKeyEntry* entry = RaytacKeyFind(usage);
    return entry != nullptr ? entry->action : RC_ACT_NONE;
}

// What one step of the daemon's hold decisions came to, in words, from the
// hold state before and after it and what it handed over. False for an idle
// wait that decided nothing: it gets no line.
bool Decision(const RaytacHoldState& before, const RaytacEvent& event, const RaytacHandOver& handed,
              const RaytacHoldState& after, char (&out)[WATCH_LINE_MAX])
{
    char key[KEY_TEXT_MAX];
    char action[ACTION_TEXT_MAX];
    ActionText(handed.action, action);
    if (event.idle) {
        // While a key stays down, an idle wait decides only a volume step or the long press.
        if (handed.action == RC_ACT_NONE)
            return false;
        KeyText(before.lastCode, key);
        if (RcActionIsVolume(handed.action))
            std::snprintf(out, sizeof out, "%s held: %s, a volume step", key, action);
        else
            std::snprintf(out, sizeof out, "%s held: %s, a long press after %" PRId32 " waits", key, action,
                          before.idleCycles + 1);
        return true;
    }

    KeyText(event.key.hid, key);
    if (event.key.value == RAYTAC_PRESSED) {
        if (RcActionHasLongPress(after.heldAction)) {
            char held[ACTION_TEXT_MAX];
            ActionText(after.heldAction, action);
            ActionText(RcActionHeldVariant(after.heldAction), held);
            std::snprintf(out, sizeof out, "%s pressed: nothing yet: %s if released soon, %s if held", key,
                          action, held);
        } else if (handed.action == RC_ACT_UNMAPPED) {
            std::snprintf(out, sizeof out, "%s pressed: %s, not on the remote: vexorcd does nothing", key,
                          action);
        } else {
            std::snprintf(out, sizeof out, "%s pressed: %s%s", key, action,
                          RcActionIsVolume(handed.action) ? ", a volume step, repeated while held" : "");
        }
        return true;
    }

    // Any value other than a press is a release.
    char released[32] = "released";
    if (event.key.value != 0)
        std::snprintf(released, sizeof released, "released (value %" PRId32 ")", event.key.value);
    const char* what = "nothing";
    if (handed.action != RC_ACT_NONE)
        what = ", a short press";
    else if (RcActionIsVolume(before.heldAction))
        what = "nothing, the volume steps end";
    else if (before.heldAction == RC_ACT_NONE && before.lastCode == event.key.hid &&
             RcActionHasLongPress(KeyAction(event.key.hid)))
        what = "nothing, the long press was given";
    std::snprintf(out, sizeof out, "%s %s: %s%s", key, released, handed.action != RC_ACT_NONE ? action : "",
                  what);
    return true;
}

// The first count events of reports, usage and value in hex, for --raw.
void PrintEvents(const RaytacReport* reports, int count)
{
    constexpr int perReport = RAYTAC_KEY_EVENT + 1;
    for (int i = 0; i < count; ++i) {
        const hiddev_event& e = reports[i / perReport].events[i % perReport];
        std::printf("          usage 0x%08" PRIX32 " value 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(e.hid),
                    static_cast<std::uint32_t>(e.value));
    }
}

// One line: the time since the watch began, then the text. False when
// standard output fails (a quit signal that cut the write short excepted).
bool PrintLine(std::int64_t sinceUs, const char* text)
{
    std::printf("%4" PRId64 ".%03" PRId64 "  %s\n", sinceUs / 1000000, sinceUs / 1000 % 1000, text);
    if (std::fflush(stdout) == 0)
        return true;
    if (!QuitRequested())
        return false;
    std::clearerr(stdout);
    return true;
}

// Reads the receiver until a quit signal or until it goes away; the exit status.
int Watch(int fd, const char* path, bool raw)
{
    RaytacReader reader {};
    RaytacHoldState state {0, 0, RC_ACT_NONE};
    const std::int64_t start = ClockMonotonicUs();
    while (!QuitRequested()) {
        const RaytacFetch fetch = RaytacFetchNext(reader, fd, RAYTAC_WAIT_US);
        const int error = errno;
        RaytacEvent event {};
        switch (fetch.kind) {
        case RaytacFetchKind::Report:
            event.key = fetch.report->events[RAYTAC_KEY_EVENT];
            if (raw)
                PrintEvents(fetch.report, RAYTAC_KEY_EVENT + 1);
            break;
        case RaytacFetchKind::Idle:
            event.idle = true;
            break;
        case RaytacFetchKind::Dropped:
            // What was read stays in the reader: its whole events show what came.
            if (raw && fetch.bytes > 0)
                PrintEvents(reader.reports, std::min(fetch.bytes, static_cast<int>(sizeof reader.reports)) /
                                                static_cast<int>(sizeof(hiddev_event)));
            event.lost = true;
            break;
        case RaytacFetchKind::Ended:
            if (QuitRequested())
                return CTL_EXIT_DONE;
            std::fprintf(stderr, "%s: watch: cannot wait for %s: %s\n", CTL_PROGRAM, path, std::strerror(error));
            return CTL_EXIT_FAILED;
        case RaytacFetchKind::Failed:
            if (error == EINTR)
                continue;
            std::fprintf(stderr, "%s: watch: cannot read %s: %s; the receiver has gone away\n", CTL_PROGRAM, path,
                         std::strerror(error));
            return CTL_EXIT_FAILED;
        }
        if (fetch.kind == RaytacFetchKind::Dropped && fetch.bytes == 0) {
            std::fprintf(stderr, "%s: watch: %s has ended (end of file); the receiver has gone away\n",
                         CTL_PROGRAM, path);
            return CTL_EXIT_FAILED;
        }

        const RaytacHoldState before = state;
        const RaytacHandOver handed = RaytacStep(state, event);
        char text[WATCH_LINE_MAX];
        if (event.lost) {
            char key[KEY_TEXT_MAX];
            KeyText(before.lastCode, key);
            // It may have held the release of the key down: the daemon ends that
            // hold, which matters for a key that repeats or waits for a long press.
            const bool held = RcActionIsVolume(before.heldAction) || RcActionHasLongPress(before.heldAction);
            std::snprintf(text, sizeof text, "dropped: %d bytes is not a whole report%s%s%s", fetch.bytes,
                          held ? "; the hold of " : "", held ? key : "", held ? " ends, giving nothing" : "");
        } else if (!Decision(before, event, handed, state, text)) {
            continue;
        } else if (fetch.joinUs > 0) {
            // On a board with two CPUs the report came in two pieces, joined.
            const std::size_t used = std::strlen(text);
            std::snprintf(text + used, sizeof text - used, " (read in pieces, joined in %ld us)", fetch.joinUs);
        }
        if (!PrintLine(ClockMonotonicUs() - start, text))
            return CTL_EXIT_FAILED;
    }
    return CTL_EXIT_DONE;
}

}  // namespace

int CtlWatch(int argc, char** argv)
{
    const char* path = RC_RAYTAC_DEVICE_PATH;
    bool raw = false;
    bool named = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--raw") == 0) {
            raw = true;
        } else if (argv[i][0] == '-') {
            return CtlUsageError("watch: unknown option '%s'", argv[i]);
        } else if (named) {
            return CtlUsageError("watch takes one device, not '%s' too", argv[i]);
        } else {
            path = argv[i];
            named = true;
        }
    }
    // SIGINT and SIGTERM end the watch, within one wait.
    if (!QuitInstall()) {
        CtlFail("cannot set up the quit signals", "watch", errno);
        return CTL_EXIT_FAILED;
    }
    HiddevStopWaiting = QuitRequested;

    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // A FIFO opens only once it has a writer: a quit signal may end that wait.
        if (error == EINTR && QuitRequested())
            return CTL_EXIT_DONE;
        std::fprintf(stderr, "%s: watch: cannot open %s: %s\n", CTL_PROGRAM, path, std::strerror(error));
        if (error == ENOENT)
            std::fprintf(stderr,
                         "%s: watch: the receiver may be unplugged, or on another hiddev number than %s\n"
                         "(see the sample udev rule %s)\n",
                         CTL_PROGRAM, path, UDEV_RULE);
        return CTL_EXIT_FAILED;
    }
    // The wait watches the descriptor in a select set.
    if (fd >= FD_SETSIZE) {
        std::fprintf(stderr, "%s: watch: %s: descriptor %d is beyond what select can wait for\n", CTL_PROGRAM,
                     path, fd);
        close(fd);
        return CTL_EXIT_FAILED;
    }
    HiddevDescribe(fd);
    const int status = Watch(fd, path, raw);
    close(fd);
    return status;
}
