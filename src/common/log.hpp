// Error logging to the system logger at LOG_ERR; the daemon never calls openlog.
//
// Every message starts with the source file name of the module that logs it
// and a fixed line number that identifies the message (not __LINE__):
//   LogError(__FILE_NAME__, 304, "Got short read from device!")
//     -> "hw_raytac.cpp (304) Got short read from device!"
//   LogClientError(__FILE_NAME__, 27, "Failed to connect to %s. [%s]", ...)
//     -> "ctrl.cpp:27 Failed to connect to <the audio socket>. [...]"
//
// The module writes to the logger's socket itself, with the bytes syslog(3)
// would send, but never waits: a line the logger cannot take at once is
// dropped and counted, and the count is logged once the logger takes lines
// again. The same message repeated at loop speed is sent about ten times a
// second; how many copies were left out is logged when it comes again after
// that second, or by LogTick once it has stopped.
#pragma once

// Longest message text after the prefix; longer texts are cut, never overrun.
inline constexpr int LOG_TEXT_MAX = 1280;

// Logs "<file> (<line>) <text>": the shape of the daemon, socket and driver modules.
void LogError(const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Logs "<file>:<line> <text>": the shape of the audio client modules.
void LogClientError(const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Tags the lines with ident instead of the program's name and, when toStderr,
// writes each one to standard error as well ("ident: text"); ident must live
// as long as the program. For companion programs, in place of openlog.
void LogIdentity(const char* ident, bool toStderr);

// While quiet, lines are neither sent nor counted: for a retry whose failure
// has been logged already.
void LogQuiet(bool quiet);

// Called on every loop turn: logs the repeats left out of a message that has
// stopped coming, and the lines the logger could not take, once it takes
// lines again. Reads the clock only while such a report is pending.
void LogTick();
