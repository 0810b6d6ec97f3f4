/*
 * Turns the words after "audio" into one audio-daemon command. The first word picks a catalogue
 * command by its code or by its constant's name. That command's argument form fixes how many more
 * words must follow, and each form is parsed and sent through its own AudioCtrl call. Each send
 * ends in CtlAudioOutcome, which turns the daemon's result into an exit status, while wrong words
 * go through CtlUsageError. Band parsing and band sending are exported so that the eq commands
 * reuse them, and "list" prints the catalogue with each form's argument text.
 */
#include "vexorctl/ctl_audio.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audioctl/playlist.hpp"
#include "lib/typed_name.hpp"
#include "vexorctl/ctl_names.hpp"
#include "vexorctl/ctl_out.hpp"

namespace {

// A band value: a finite number, with nothing before or after it.
bool ParseBand(const char* text, float& out)
{
    // strtof skips leading blanks, so " 1" would pass without this check. An empty string would
    // also pass as 0, since end would sit on its terminator.
    if (*text == '\0' || std::isspace(static_cast<unsigned char>(*text)))
        return false;
    char* end = nullptr;
    const float v = std::strtof(text, &end);
    // "1.5dB" stops at 'd' and is refused. "inf", "nan" and a value too large for a float parse,
    // but they are not finite and are refused too.
    if (*end != '\0' || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

}  // namespace

bool CtlParseBands(int count, char* const* words, float (&bands)[AUDIO_EQ_BANDS], const char** bad)
{
    *bad = nullptr;
    // A wrong count leaves bad null. Callers use that to tell "wrong number of values" apart from
    // "a word that is not a number".
    if (count != AUDIO_EQ_BANDS)
        return false;
    for (int i = 0; i < AUDIO_EQ_BANDS; ++i) {
        if (!ParseBand(words[i], bands[i])) {
            *bad = words[i];
            return false;
        }
    }
    return true;
}

namespace {

// How each argument form is typed on the command line.
struct FormText {
    AudioArgForm form;
    const char* name;
    const char* args;
    int words;
};

// The words column is the exact number of arguments CtlAudio requires after the command. The args
// column is the text shown in usage errors and in the listing.
constexpr FormText FORM_TEXTS[] = {
    {AudioArgForm::None, "none", "", 0},
    {AudioArgForm::Decimal, "decimal", "N", 1},
    {AudioArgForm::Record, "record", "FILE", 1},
    {AudioArgForm::RecordInt, "record+integer", "FILE N", 2},
    {AudioArgForm::Bands, "bands", "V1 ... V10", AUDIO_EQ_BANDS},
};

const FormText& TextOf(AudioArgForm form)
{
    for (const FormText& t : FORM_TEXTS)
        if (t.form == form)
            return t;
    // A form missing from the table reads as taking no words.
    return FORM_TEXTS[0];
}

// A catalogue command by code, or by its constant's name with or without
// "AUDIO_CMD_" (AUDIO_CMD_PLAY, play, Custom_Held, audio-cmd-8).
const AudioCmdInfo* ParseAudioCommand(const char* text)
{
    std::int32_t code;
    // A word that parses as decimal is looked up by code only. When no command has that code, the
    // result is null and names are not tried.
    if (CtlParseDecimal(text, code))
        return AudioCmdFind(code);
    // The second match skips as many characters as CTL_AUDIO_PREFIX has, so each catalogue name is
    // taken to start with it. This lets "play", "PLAY" and "Audio_Cmd_Play" all reach
    // AUDIO_CMD_PLAY.
    for (int i = 0; const AudioCmdInfo* info = AudioCmdAt(i); ++i)
        if (TypedNameMatches(text, info->name) ||
            TypedNameMatches(text, info->name + std::strlen(CTL_AUDIO_PREFIX)))
            return info;
    return nullptr;
}

// Reads a playlist record file of exactly 7872 bytes; anything else is
// explained on stderr and refused.
bool ReadRecordFile(const char* path, AudioPlaylistRecord& record)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "%s: %s: cannot open the playlist record (%s)\n", CTL_PROGRAM, path,
                     std::strerror(errno));
        return false;
    }
    // One byte more than a record: a longer file shows itself.
    unsigned char bytes[AUDIO_PLAYLIST_SIZE + 1];
    std::size_t total = 0;
    int error = 0;
    // The loop stops once one byte more than a record is in, at end of file, or on an error other
    // than EINTR. A longer file therefore always shows as over size, however long it is.
    while (total < sizeof bytes) {
        const ssize_t got = read(fd, bytes + total, sizeof bytes - total);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            error = errno;
        if (got <= 0)
            break;
        total += static_cast<std::size_t>(got);
    }
    close(fd);
    if (error != 0) {
        std::fprintf(stderr, "%s: %s: cannot read the playlist record (%s)\n", CTL_PROGRAM, path,
                     std::strerror(error));
        return false;
    }
    // Only a file of exactly sizeof record bytes gets past these two checks and is copied.
    if (total > sizeof record) {
        std::fprintf(stderr, "%s: %s: a playlist record is %zu bytes; this file is longer\n", CTL_PROGRAM, path,
                     sizeof record);
        return false;
    }
    if (total < sizeof record) {
        std::fprintf(stderr, "%s: %s: a playlist record is %zu bytes; this file has %zu\n", CTL_PROGRAM, path,
                     sizeof record, total);
        return false;
    }
    std::memcpy(&record, bytes, sizeof record);
    return true;
}

int CmdAudioList()
{
    for (int i = 0; const AudioCmdInfo* info = AudioCmdAt(i); ++i) {
        const FormText& text = TextOf(info->form);
        // Forms that take no words print only the form's name, with no argument text or note.
        if (text.words == 0) {
            std::printf("%3" PRId32 "  %-24s  %s\n", info->code, info->name, text.name);
            continue;
        }
        // The least decimal argument the audio client lets through, if any.
        char note[32] = "";
        // INT32_MIN means the client sets no lower bound, and then no note is shown.
        const std::int32_t least = AudioPlaylistIntMin(info->code);
        if (least != INT32_MIN)
            std::snprintf(note, sizeof note, " (%" PRId32 " or more)", least);
        std::printf("%3" PRId32 "  %-24s  %-14s  %s%s\n", info->code, info->name, text.name, text.args, note);
    }
    return CTL_EXIT_DONE;
}

}  // namespace

int CtlAudioOutcome(std::int32_t code, std::int32_t result)
{
    const AudioCmdInfo* info = AudioCmdFind(code);
    const char* name = info != nullptr ? info->name : "?";
    // Any nonzero result counts as refused. Success prints nothing unless verbose output is on.
    if (result != 0) {
        std::fprintf(stderr, "%s: %s (%" PRId32 "): the audio daemon did not take the command\n",
                     CTL_PROGRAM, name, code);
        return CTL_EXIT_FAILED;
    }
    if (CtlVerbose)
        std::printf("%s (%" PRId32 "): taken by the audio daemon\n", name, code);
    return CTL_EXIT_DONE;
}

int CtlSendBands(const char* label, int argc, char** argv)
{
    float bands[AUDIO_EQ_BANDS];
    const char* bad = nullptr;
    if (!CtlParseBands(argc, argv, bands, &bad)) {
        // A null bad means the count was wrong, not a value.
        if (bad == nullptr)
            return CtlUsageError("%s takes exactly %d band values, not %d", label, AUDIO_EQ_BANDS, argc);
        return CtlUsageError("%s: not a finite number '%s'", label, bad);
    }
    return CtlAudioOutcome(AUDIO_CMD_SET_EQ, AudioCtrlSetEqBands(bands));
}

int CtlAudio(int argc, char** argv)
{
    if (argc < 1)
        return CtlUsageError("audio: no command given");
    const char* word = argv[0];
    // These words are checked before the catalogue, so they always mean the listing.
    const bool list = std::strcmp(word, "list") == 0 || std::strcmp(word, "--list") == 0;
    if (list || std::strcmp(word, "-l") == 0) {
        if (argc > 1)
            return CtlUsageError("audio list takes no arguments");
        return CmdAudioList();
    }
    const AudioCmdInfo* cmd = ParseAudioCommand(word);
    // CtlLooksNumeric only picks the wording: a word that starts with a digit after an optional
    // sign but names no code is reported as a bad code.
    if (cmd == nullptr)
        return CtlUsageError("%s '%s'", CtlLooksNumeric(word) ? "not an audio command code" : "unknown audio command",
                          word);
    const FormText& form = TextOf(cmd->form);
    const int count = argc - 1;
    char** args = argv + 1;
    // The count must match exactly. For example, the bands form wants ten words and record+integer
    // wants two.
    if (count != form.words) {
        if (form.words == 0)
            return CtlUsageError("%s takes no argument", cmd->name);
        return CtlUsageError("%s takes %s", cmd->name, form.args);
    }

    std::int32_t n = 0;
    AudioPlaylistRecord record;
    switch (cmd->form) {
    case AudioArgForm::None:
        return CtlAudioOutcome(cmd->code, AudioCtrlSendBare(cmd->code));
    case AudioArgForm::Decimal:
        if (!CtlParseDecimal(args[0], n))
            return CtlUsageError("%s: not a 32-bit decimal number '%s'", cmd->name, args[0]);
        // A refused argument is not an exchange that failed: tell them apart.
        if (AudioPlaylistCheckInt(cmd->code, n) != 0) {
            std::fprintf(stderr, "%s: %s (%" PRId32 "): the audio client refuses the argument %" PRId32
                                 "; nothing was sent\n",
                         CTL_PROGRAM, cmd->name, cmd->code, n);
            return CTL_EXIT_FAILED;
        }
        return CtlAudioOutcome(cmd->code, AudioCtrlSendInt(cmd->code, n));
    case AudioArgForm::Record:
        // ReadRecordFile has already printed why the file was refused.
        if (!ReadRecordFile(args[0], record))
            return CTL_EXIT_USAGE;
        return CtlAudioOutcome(cmd->code, AudioCtrlSendRecord(cmd->code, &record));
    case AudioArgForm::RecordInt:
        // The number is checked before the file is read, so a bad number is reported without
        // opening the file.
        if (!CtlParseDecimal(args[1], n))
            return CtlUsageError("%s: not a 32-bit decimal number '%s'", cmd->name, args[1]);
        if (!ReadRecordFile(args[0], record))
            return CTL_EXIT_USAGE;
        return CtlAudioOutcome(cmd->code, AudioCtrlSendRecordInt(cmd->code, n, &record));
    case AudioArgForm::Bands:
        return CtlSendBands(cmd->name, count, args);
    }
    // Reached only for a form that the switch does not list.
    return CTL_EXIT_USAGE;
}

