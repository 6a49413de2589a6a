// Running one command line and judging its exit code.
#include "sybase/restore/syb_run_command.h"

#include <sys/types.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "liblocal/proc/qjspawn.h"
#include "liblocal/proc/qjthread.h"
#include "liblocal/text/qjargv.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"

int syb_run_command(const char *command, int report_success)
{
    const char *shown = command ? command : "";
    std::vector<char> text(shown, shown + std::char_traits<char>::length(shown) + 1);
    int32_t count = 0;
    char **tokens = nullptr;
    if (errinfo *err = tokenize(text.data(), &count, &tokens, nullptr, 1)) {
        msg_post(MSG_STDERR, err);
        msg_free(err);
        return -1;
    }
    if (count == 0) {
        free(tokens);
        msg_print(24160, 53000, MSG_STDERR, "Error: no command to execute in \"%s\".\n",
                  ARGDESC_STRING, shown);
        return -1;
    }
    const pid_t pid = spawn(0, tokens, nullptr, 0, nullptr, nullptr);
    free(tokens);
    if (pid < 0) {
        msg_print(24166, 53000, MSG_STDERR,
                  "Error: unable to spawn process to issue the \"%s\" command.\n", ARGDESC_STRING,
                  shown);
        return -1;
    }
    const std::string pid_text = std::to_string(static_cast<unsigned long>(pid));
    int status = 0;
    pid_t got;
    while ((got = waitchild(pid, &status, WNOHANG)) == 0)
        qj_thread_sleep(2000);
    if (got != pid) {
        msg_print(24165, 53000, MSG_STDERR,
                  "Error: the exit status of process %lu could not be determined.\n", ARGDESC_LONG,
                  pid_text.c_str());
        return -1;
    }
    if (!WIFEXITED(status)) {
        msg_print(24164, 53000, MSG_STDERR,
                  "Error: \"%s\" did not return a result. It needs to return zero on success "
                  "and non-zero on failure.\n",
                  ARGDESC_STRING, shown);
        return -1;
    }
    const int code = WEXITSTATUS(status);
    if (code == SPAWN_CHILD_FAILED)
        msg_print(24162, 53000, MSG_STDERR, "Error: unable to execute the command \"%s\".\n",
                  ARGDESC_STRING, shown);
    else if (code != 0)
        msg_print(24163, 50000, MSG_STDERR,
                  "Error: process %lu running command \"%s\" completed with a result of %d.\n",
                  ARGDESC_LONG, pid_text.c_str(), ARGDESC_STRING, shown, ARGDESC_INT,
                  std::to_string(code).c_str());
    else if (report_success > 0)
        msg_print(24161, 50000, MSG_STDERR,
                  "Process %lu running command \"%s\" completed with a result of 0.\n",
                  ARGDESC_LONG, pid_text.c_str(), ARGDESC_STRING, shown);
    return code;
}
