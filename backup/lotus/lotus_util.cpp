// The Lotus code's shared small services.
#include "backup/lotus/lotus_util.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/lotus/notes_sess.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/proc/qjpwd.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/text/qjargv.h"
#include "qvr/lib/rap/locators.h"
#include "rpc/lib/xdr/xdr.h"
#include "xbsa/qxbsa_session.h"

namespace {

// Gathers independent helpers: XBSA codes are turned into messages by a table search, a command is
// split, spawned and polled until it ends, the search path is scanned for notes.ini, and names and
// Unix attributes are converted. BsaText pairs a return code with its text, and the position of a
// row in the table decides its message number. notes_run_command logs its failures itself and
// hands back only a number, while notes_bsa_error and get_lotus_dir return records for the caller
// to report.
struct BsaText {
    int code;
    const char *text;
};

// In message order from 23548 (23549 is code 3's, which has texts of its own).
const BsaText kBsaTexts[] = {
    {2, "Cannot find active object."},
    {4, "Authentication failure."},
    {5, "Bad XBSA call sequence."},
    {6, "Bad XBSA handle."},
    {7, "XBSA buffer too small."},
    {8, "XBSA description too long."},
    {9, "XBSA object space too long."},
    {10, "XBSA token invalid."},
    {11, "XBSA vote invalid."},
    {12, "XBSA keyword invalid."},
    {13, "XBSA object exists."},
    {14, "XBSA need more data."},
    {15, "XBSA need more rules."},
    {16, "XBSA required new token."},
    {17, "XBSA object not found."},
    {18, "XBSA no more data."},
    {19, "XBSA no resource."},
    {20, "XBSA null data block pointer."},
    {21, "XBSA null object name."},
    {22, "XBSA null pointer."},
    {23, "XBSA null rule id."},
    {24, "XBSA object name too long."},
    {25, "XBSA object not empty."},
    {27, "XBSA object info too long."},
    {29, "XBSA operation not authorized."},
    {30, "XBSA old token required."},
    {31, "XBSA token expired."},
    {32, "XBSA transaction aborted."},
    {33, "XBSA unmatched quote."},
    {34, "XBSA user owns objects."},
    {35, "XBSA object type invalid."},
    {48, "XBSA application object owner name too long."},
    {49, "XBSA object owner name too long."},
    {50, "XBSA copy group name too long."},
    {51, "XBSA invalid copy type."},
    {52, "XBSA invalid data block."},
    {53, "XBSA invalid encoding method."},
    {55, "XBSA invalid object status."},
    {56, "XBSA invalid time."},
    {57, "XBSA invalid version."},
    {58, "XBSA lg name too long."},
    {59, "XBSA null api version."},
    {60, "XBSA null buffer."},
    {61, "XBSA null copy group name."},
    {62, "XBSA null copy id."},
    {63, "XBSA null environment."},
    {64, "XBSA null lg name."},
    {65, "XBSA null object descriptor."},
    {66, "XBSA null object owner."},
    {67, "XBSA null query descriptor."},
    {68, "XBSA null security token."},
    {69, "XBSA null stream."},
    {70, "XBSA path name too long."},
    {71, "XBSA resource type too long."},
    {72, "XBSA security token too long."},
};
// Message numbers follow from the row position, so rows cannot be inserted, removed or moved
// without renumbering messages. The last row, index 54, gives 23603; one more would collide with
// 23604, which stands for unknown codes.
static_assert(sizeof kBsaTexts / sizeof kBsaTexts[0] == 55);

// Codes that share an earlier code's text.
int same_text_as(int code)
{
    // Codes 26 and 28 have no row of their own; they borrow the rows of 17 and 24, and with them
    // their message numbers.
    return code == 26 ? 17 : code == 28 ? 24 : code;
}

}  // namespace

errinfo *notes_bsa_error(int code)
{
    // Handled before the search because this code has no row: its text comes from the XBSA error
    // list, with a fixed text when the list is empty.
    if (code == 3) {
        qxbsa_message_t *list = nullptr;
        _qxbsa_get_errorlist(&list);
        if (list && list->text)
            return msg_create(102234, 53000, "System error: %s.", ARGDESC_STRING, list->text);
        return msg_create(102235, 53000, "System error: Operation aborted.");
    }
    const int wanted = same_text_as(code);
    // The first row is 23548 and the others skip 23549, so index i gives 23549 + i. Code 4 at
    // index 1 becomes 23550; code 26, looked up as 17 at index 14, becomes 23563. A code without a
    // row, such as 0, falls through to 23604.
    for (size_t i = 0; i < sizeof kBsaTexts / sizeof kBsaTexts[0]; ++i)
        if (kBsaTexts[i].code == wanted)
            return msg_create(i == 0 ? 23548 : 23549 + static_cast<int>(i), 53000, "%s",
                              ARGDESC_LITERAL, kBsaTexts[i].text);
    const std::string number = std::to_string(code);
    return msg_create(23604, 53000, "unknown XBSA error %d (0x%x)", ARGDESC_INT, number.c_str(),
                      ARGDESC_INT, number.c_str());
}

namespace {

// Takes over the record: it is freed after logging, so the caller must not use it again.
void log_error(tqv_logger_t logger, errinfo *e)
{
    tqv_logger_errinfo_msg(logger, e);
    msg_free(e);
}

}  // namespace

int notes_run_command(tqv_logger_t logger, const char *command)
{
    if (!command)
        return 0;
    // The splitter gets a writable copy, which leaves command intact for the messages below.
    std::string text = command;
    int32_t count = 0;
    char **args = nullptr;
    if (errinfo *e = tokenize(text.data(), &count, &args, " \t", 1)) {
        log_error(logger, e);
        return -1;
    }
    // A blank command counts as success. free accepts null, so both halves of the test can share
    // this exit.
    if (count == 0 || !args) {
        free(args);
        return 0;
    }
    const pid_t child = spawn(2, args, nullptr, 0, nullptr, nullptr);
    free(args);
    if (child <= 0) {
        log_error(logger, msg_create(62354, 53000,
                                     "Error: unable to spawn process to issue the \"%s\" command.",
                                     ARGDESC_STRING, command));
        return -1;
    }
    int status = 0;
    pid_t reaped;
    // With WNOHANG a result of 0 means the child is still running. A command of 5 seconds is
    // checked at about 0, 2, 4 and 6 seconds, so its end is noticed up to 2 seconds late.
    while ((reaped = waitchild(child, &status, WNOHANG)) == 0)
        qj_sleep_ms(2000);
    const std::string pid_text = std::to_string(child);
    // Without the child's own id as the result, status does not describe this child and must not
    // be decoded.
    if (reaped != child) {
        log_error(logger,
                  msg_create(68764, 53000,
                             "Error: the exit status of process %ld could not be determined.",
                             ARGDESC_LONG, pid_text.c_str()));
        return -1;
    }
    // An exit code lies between 0 and 255, so callers can tell it from the -1 of the other
    // failures.
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        if (code == 0) {
            tqv_logger_msg_level(logger, 1,
                                 "Process %ld running command \"%s\" completed with success.",
                                 static_cast<long>(child), command);
            return 0;
        }
        // 76 is taken as the sign that the program could not be executed; a command that itself
        // exits with 76 is reported the same way.
        if (code == 76) {
            log_error(logger,
                      msg_create(62350, 53000, "Error: unable to execute the command \"%s\".",
                                 ARGDESC_STRING, command));
            return 76;
        }
        log_error(
            logger,
            msg_create(
                68763, 53000,
                "Error: process %ld running command \"%s\" completed with an error code of %d.",
                ARGDESC_LONG, pid_text.c_str(), ARGDESC_STRING, command, ARGDESC_INT,
                std::to_string(code).c_str()));
        return code;
    }
    if (WIFSTOPPED(status)) {
        log_error(
            logger,
            msg_create(
                62352, 53000,
                "Error: \"%s\" did not return a result. It needs to return zero on success and "
                "non-zero on failure.",
                ARGDESC_STRING, command));
        return -1;
    }
    // A status that is neither an exit nor a stop leaves termination by a signal, which is what
    // WTERMSIG requires.
    log_error(logger, msg_create(62349, 53000, "%s was terminated by signal %d\n", ARGDESC_STRING,
                                 command, ARGDESC_INT, std::to_string(WTERMSIG(status)).c_str()));
    return -1;
}

char *getBmlLockFile()
{
    // Starts empty, so the file name is defined even if no login name is written. There is room
    // for 30 characters and the terminator.
    char user[31] = "";
    getusername(user, sizeof user);
    // The logger's lock: opened through the shared opener by the logger.
    return strdup((find_qvrapps_tmpdir() / (std::string(user) + ".bml.lck")).shown());
}

errinfo *get_lotus_dir(char **out, void *)
{
    *out = nullptr;
    tqv_logger_t logger = Notes_session ? Notes_session->logger : nullptr;
    tqv_logger_msg_level(logger, 8, "Checking %s for Lotus directory", "PATH");
    // The lower-case variable is tried first and wins when both exist; the log lines say PATH in
    // either case.
    const char *value = getenv("path");
    if (!value)
        value = getenv("PATH");
    if (!value)
        return msg_create(31102, 53000, "Cannot find environment variable path.");
    tqv_logger_msg_level(logger, 8, "Checking %s=%s for Lotus directory", "PATH", value);
    std::string rest = value;
    size_t start = 0;
    // With /a:/b, 5 characters long, the first round takes /a and sets start to 3; the second
    // finds no colon, takes /b and sets start to 6, which ends the loop. Empty elements are
    // skipped rather than read as the working directory.
    while (start <= rest.size()) {
        size_t colon = rest.find(':', start);
        if (colon == std::string::npos)
            colon = rest.size();
        std::string element = rest.substr(start, colon - start).substr(0, 1023);
        start = colon + 1;
        if (element.empty())
            continue;
        // An element cut to 1023 characters passes the limit once the file name is added, so a
        // shortened path is never tested.
        std::string candidate = element + (element.back() == '/' ? "" : "/") + "notes.ini";
        if (candidate.size() >= 1024)
            continue;
        struct stat st;
        if (stat(candidate.c_str(), &st) != 0)
            continue;
        // If no absolute form can be made, the element is returned as it stands in the variable.
        const char *absolute = fullpath(element.c_str());
        *out = strdup(absolute ? absolute : element.c_str());
        tqv_logger_msg_level(logger, 5, "Using %s (%s) as Lotus directory", *out, "PATH");
        return nullptr;
    }
    return msg_create(31103, 53000, "Lotus path is not defined in $PATH environment variable.");
}

// Works in place and keeps the length, so the caller's buffer need not grow. In c:\data the letter
// before the colon is 99 and becomes 67, giving C:\data; later colons are treated the same way.
void notes_normalize_name(char *text)
{
    if (!text)
        return;
    for (char *p = text; *p; ++p)
        if (*p == 127)
            *p = ' ';
    for (char *p = text + 1; *p; ++p)
        if (*p == ':' && p[-1] >= 97 && p[-1] <= 126)
            p[-1] = static_cast<char>(p[-1] - 32);
}

// The order of the calls is the order in the stream, so they must not be swapped. The first
// failure stops the chain and leaves the remaining words unprocessed. The two ids pass through the
// signed routine with their 32 bits unchanged.
bool lotus_read_id_triplet(XDR *xdrs, uint32_t words[3])
{
    return __qjmo_xdr_u_int(xdrs, &words[0]) &&
           __qjmo_xdr_int(xdrs, reinterpret_cast<int *>(&words[1])) &&
           __qjmo_xdr_int(xdrs, reinterpret_cast<int *>(&words[2]));
}
