// The Sybase run's child process.
#include "backup/sybase/syb_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/proc/qjspawn.h"
#include "messages/msgrec.h"
#include "liblocal/text/qjtime.h"

namespace {

// Starts the two child programs of a Sybase run, krixsybcheck and a second krixsave, and turns the
// way they end into an error record or none. Both runners choose the library path variable, build
// the arguments, fork, publish the pid here and wait. The pid is set after the fork and cleared
// once the wait returns, and the signal forwarder reads it in between. The check gets its settings
// in an environment block of its own, while the second krixsave inherits this process's changed
// environment.
volatile pid_t running_child = 0;

}  // namespace

// The search for the parent's slash starts before the last character, so a trailing slash is not
// taken for it. "/opt/sybase/lib/" has the parent "/opt/sybase" and gives
// "/opt/sybase/lib/:/opt/sybase/lib3p64:/opt/sybase/lib3p". A null path gives an empty string.
std::string syb_lib_path_value(const char *lib_path)
{
    const std::string l = lib_path ? lib_path : "";
    const size_t slash = l.find_last_of('/', l.size() > 1 ? l.size() - 2 : 0);
    if (slash == std::string::npos)
        return l;
    const std::string parent = slash == 0 ? "" : l.substr(0, slash);
    return l + ":" + parent + "/lib3p64:" + parent + "/lib3p";
}

// Both runners treat a null result as an error and return before they fork.
const char *syb_lib_path_variable(int kind)
{
    switch (kind) {
    case 1:
        return "LD_LIBRARY_PATH";
    case 2:
        return "LIBPATH";
    case 3:
        return "SHLIB_PATH";
    case 4:
        return "PATH";
    default:
        return nullptr;
    }
}

void syb_forward_to_child(int sig)
{
    // The pid is read once, so the test and the kill see the same value even if the wait ends in
    // between. A pid of 0 would send the signal to this whole process group.
    const pid_t child = running_child;
    if (child > 0)
        kill(child, sig);
}

namespace {

// Waits for pid (woken at its end); 255 << 8 when it cannot be waited for
// any more (its status is then unknown).
int wait_for(pid_t pid)
{
    int status = 0;
    // The substitute status decodes as a normal exit with code 255, so both runners report it as a
    // failure.
    return qj_wait_child_until(pid, &status, INT64_MAX) == pid ? status : 255 << 8;
}

}  // namespace

errinfo *run_krixsybcheck(syb_options *o, const std::vector<std::string> &dbcc_words)
{
    tqv_logger_entry_msg(o->logger, "run_krixsybcheck");
    char self[256] = "";
    qj_get_progname(self, sizeof self);
    const char *program = std::strstr(self, "32") ? "krixsybcheck32" : "krixsybcheck";
    const char *variable = syb_lib_path_variable(o->lib_path_kind);
    if (!variable)
        return msg_create(126130, 50000, "The type of library pathname could not be determined.");
    if (!o->lib_path || !*o->lib_path)
        return msg_create(126131, 53000, "The library pathname cannot be determined.\n");
    std::vector<std::string> words = {program};
    // Flag and value go in together or not at all; a flag without its value would take the next
    // word as one.
    auto add = [&](const char *flag, const char *value) {
        if (value && *value) {
            words.push_back(flag);
            words.push_back(value);
        }
    };
    add("-U", o->user);
    add("-K", o->userkey);
    if (o->debug_level > 0)
        add("-D", std::to_string(o->debug_level).c_str());
    for (const std::string &w : dbcc_words)
        words.push_back(w);
    if (o->saveset)
        words.push_back(o->saveset);
    // These pointers lead into the strings of words, so nothing may be added to words from here
    // on.
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string path_setting = std::string(variable) + "=" + syb_lib_path_value(o->lib_path);
    const std::string sybase_setting = std::string("SYBASE=") + (o->sybase ? o->sybase : "");
    int in[2];
    // Close-on-exec keeps the child from holding the write end of its own input, which would keep
    // it from ever seeing the end of that input.
    if (pipe2(in, O_CLOEXEC) != 0)
        return msg_create(72502, 53000, "The krixsybcheck was not successfully started.");
    // The child's environment: this one's with the two settings in front.
    std::vector<char *> envp = {const_cast<char *>(path_setting.c_str())};
    if (o->sybase)
        envp.push_back(const_cast<char *>(sybase_setting.c_str()));
    // The inherited library variable is left out so that the new value is the only one. The test
    // for '=' limits this to the exact name: for PATH, "PATH=/bin" goes and "PATHS=x" stays.
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, variable, std::strlen(variable)) != 0 ||
            (*e)[std::strlen(variable)] != '=')
            envp.push_back(*e);
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        execvpe(program, argv.data(), envp.data());
        // Status 76 stands for a failed exec and is tested below. _exit leaves the parent's exit
        // handlers and unwritten stdio buffers alone.
        _exit(76);
    }
    close(in[0]);
    if (pid < 0) {
        close(in[1]);
        return msg_create(72502, 53000, "The krixsybcheck was not successfully started.");
    }
    // The password travels on the pipe: a command line is anyone's to read.
    if (o->password) {
        const std::string line = std::string(o->password) + "\n";
        signal(SIGPIPE, SIG_IGN);
        (void)!write(in[1], line.data(), line.size());
    }
    close(in[1]);
    running_child = pid;
    const int status = wait_for(pid);
    running_child = 0;
    // A child ended by a signal is reported as 128 plus its number, so signal 9 gives 137.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code == 76 && WIFEXITED(status))
        return msg_create(72502, 53000, "The krixsybcheck was not successfully started.");
    if (status != 0)
        return msg_create(72503, 53000, "The krixsybcheck exited with a non-zero return code: %d",
                          ARGDESC_INT, std::to_string(code).c_str());
    return nullptr;
}

errinfo *run_sybase_child(syb_options *o, int argc, char **argv, int *exit_code)
{
    tqv_logger_entry_msg(o->logger, "run_sybase_child");
    const char *variable = syb_lib_path_variable(o->lib_path_kind);
    if (!variable)
        return msg_create(72523, 53000, "The type of library path could not be determined.");
    const std::string value = syb_lib_path_value(o->lib_path);
    // Both settings must be in place before the fork, since execv hands the child this process's
    // environment.
    if (value.size() > 12287 || add_to_environment(variable, value.c_str(), 0) != 1 ||
        add_to_environment("SYBASE_OCS", "OCS-15_0", 0) != 1)
        return msg_create(72159, 53000, "Memory allocation failure!");
    std::vector<char *> args;
    args.push_back(argv[0]);
    args.push_back(const_cast<char *>("-P"));
    args.push_back(const_cast<char *>("1"));
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], args.data());
        _exit(76);
    }
    if (pid < 0)
        return msg_create(72491, 50000,
                          "When '%s' is set in the configuration file the krixsave must start a "
                          "child process.  For some reason we were unable to start the child "
                          "process.",
                          ARGDESC_STRING, variable);
    running_child = pid;
    const int status = wait_for(pid);
    running_child = 0;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The code is stored for failed children too; an earlier return leaves it untouched. A failed
    // exec shows up here as 76.
    if (exit_code)
        *exit_code = code;
    tqv_logger_msg_level(o->logger, 5, "The child krixsave ended with %d.", code);
    if (status != 0)
        return msg_create(72492, 53000, "The child krixsave exited with a non-zero return code: %d",
                          ARGDESC_INT, std::to_string(code).c_str());
    return nullptr;
}
