// One RMAN invocation; see the header for its state.
#include "backup/oracle/rmanrun/qxora_rman_run.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "backup/oracle/rmanrun/qxora_rlimit.h"
#include "liblocal/proc/qjpwd.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjargv.h"
#include "oracle/qxora_spawn.h"
#include "liblocal/text/qjtime.h"

namespace {

constexpr int AREA = 101;
constexpr int CODE_NOMEM = 1;
constexpr int CODE_INVALID = 3;
constexpr int CODE_MISSING = 13;
constexpr int CODE_FILE = 16;
constexpr int CODE_USER = 19;
constexpr int CODE_EXIT = 101;
constexpr int CODE_REAP = 102;
constexpr int CODE_LOCATION = 103;
constexpr size_t PIECE = 1023;
constexpr size_t LINE_CAP = 6143;
constexpr int64_t EARLY_REMOVAL_MS = 3000;

tqv_error_t logged(const qxora_RMAN_t *r, const char *fn, tqv_error_t err)
{
    tqv_logger_exit_msg(r ? r->logger : nullptr, fn, err);
    return err;
}

int64_t now_ms()
{
    return qj_monotonic_us() / 1000;
}

bool has_option(const attr *options, const char *name)
{
    const attr *a = attrlist_find(options, name);
    return a && a->values;
}

bool keyword_at(const char *p, const char *end, const char *word)
{
    size_t n = strlen(word);
    return static_cast<size_t>(end - p) >= n && strncasecmp(p, word, n) == 0;
}

void append_values(qxora_RMAN_t *r, const val *values, const char *fn)
{
    for (const val *v = values; v; v = v->next) {
        tqv_logger_msg_level(r->logger, 5, "\t%s", v->text);
        vallist_add(&r->args, v->text);
        ++r->arg_count;
    }
    (void)fn;
}

// RMAN's output is handed on line by line, so a credential never leaves in
// two halves; a line longer than the cap goes in pieces, the masking state
// carried over.
struct line_feed {
    qxora_RMAN_t *rman;
    FILE *output;
    std::string pending;
    bool carry_mask = false;

    void emit(std::string piece)
    {
        if (carry_mask) {
            size_t nl = piece.find('\n');
            size_t stop = nl == std::string::npos ? piece.size() : nl;
            for (size_t i = 0; i < stop; ++i)
                piece[i] = '*';
            carry_mask = nl == std::string::npos;
        }
        if (qxora_mask_RMAN_connect(piece.data(), piece.size()))
            carry_mask = true;
        if (output)
            fputs(piece.c_str(), output);
        else
            tqv_logger_msg_level(rman->logger, 5, "%s", piece.c_str());
        count_warnings(piece);
    }
    void count_warnings(const std::string &piece)
    {
        const char *w = rman->warning_string;
        if (!w || !*w)
            return;
        for (size_t at = piece.find(w); at != std::string::npos;
             at = piece.find(w, at + strlen(w))) {
            ++rman->warning_count;
            tqv_logger_msg_level(rman->logger, 5, "Found '%s' in the RMAN output '%s'.", w,
                                 piece.c_str());
        }
    }
    void feed(const char *data, size_t n)
    {
        pending.append(data, n);
        for (;;) {
            size_t nl = pending.find('\n');
            if (nl == std::string::npos && pending.size() < LINE_CAP)
                return;
            size_t take = nl == std::string::npos ? LINE_CAP : nl + 1;
            emit(pending.substr(0, take));
            pending.erase(0, take);
        }
    }
    void finish()
    {
        if (!pending.empty())
            emit(pending);
        pending.clear();
    }
};

void remove_script_now(qxora_RMAN_t *r)
{
    if (!r->script || !r->script->file_name)
        return;
    unlink(r->script->file_name);
    free(r->script->file_name);
    r->script->file_name = nullptr;  // its destroy removes nothing now
}

// Reads what is there; *eof set when the writers are gone.
bool drain(int fd, line_feed &lines, bool *eof = nullptr)
{
    char buf[PIECE + 1];
    bool any = false;
    for (;;) {
        ssize_t n = read(fd, buf, PIECE);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 && eof)
            *eof = true;
        if (n <= 0)
            return any;
        lines.feed(buf, static_cast<size_t>(n));
        any = true;
    }
}

// Waits for the child's end while reading its output; the command file goes
// 3 s after the first output when early removal is asked. Every wait ends
// with the child: its end is heard at once.
tqv_error_t watch_child(qxora_RMAN_t *r, const char *fn, int pipe_fd, line_feed &lines,
                        bool &removal_pending, int *status)
{
    int64_t removal_due = -1;
    pid_t reaped = 0;
    bool eof = false;
    while (reaped == 0) {
        // A closed pipe is not watched again (it would always be ready).
        pollfd p{eof ? -1 : pipe_fd, POLLIN, 0};
        const int64_t until = removal_due >= 0 ? removal_due * 1000 : INT64_MAX;
        if (qj_wait_child_or_fds(&p, 1, &r->pid, 1, until) < 0 && errno != EINTR)
            break;
        if (!eof && drain(pipe_fd, lines, &eof) && removal_pending && removal_due < 0)
            removal_due = now_ms() + EARLY_REMOVAL_MS;
        if (removal_due >= 0 && now_ms() >= removal_due) {
            remove_script_now(r);
            removal_pending = false;
            removal_due = -1;
        }
        reaped = waitchild(r->pid, status, WNOHANG);
        if (reaped < 0)
            break;
    }
    drain(pipe_fd, lines);  // what the child wrote just before its end
    lines.finish();
    if (reaped != r->pid)
        return tqv_error_raise(fn, AREA, CODE_REAP, 24585,
                               "Could not reap RMAN.  RMAN processes may still be running on the "
                               "system.");
    return nullptr;
}

tqv_error_t judge_end(qxora_RMAN_t *r, const char *fn, int status, off_t log_start, FILE *output)
{
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        return tqv_error_raise(fn, AREA, CODE_EXIT, 24586, "RMAN exited with return code '%d'.",
                               ARGDESC_INT, std::to_string(WEXITSTATUS(status)).c_str());
    if (WIFSIGNALED(status))
        return tqv_error_raise(fn, AREA, CODE_EXIT, 89241, "RMAN exited due to signal '%d'.",
                               ARGDESC_INT, std::to_string(WTERMSIG(status)).c_str());
    if (!r->msglog)
        return nullptr;
    int fd = open(r->msglog, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        tqv_logger_msg_level(r->logger, 5, "Cannot open the RMAN log file: %s.", r->msglog);
        return nullptr;
    }
    line_feed lines{r, output, {}, false};
    if (lseek(fd, log_start, SEEK_SET) == log_start)
        drain(fd, lines);
    lines.finish();
    close(fd);
    return nullptr;
}

off_t log_start_offset(const qxora_RMAN_t *r)
{
    if (!r->msglog || r->msglog_append != 1)
        return 0;
    int fd = open(r->msglog, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    off_t end = lseek(fd, 0, SEEK_END);
    close(fd);
    return end < 0 ? 0 : end;
}

void free_vector(char **v)
{
    for (char **p = v; p && *p; ++p)
        free(*p);
    free(v);
}

}  // namespace

qxora_RMAN_t *qxora_RMAN_new(tqv_logger_t logger)
{
    auto *r = static_cast<qxora_RMAN_t *>(calloc(1, sizeof(qxora_RMAN_t)));
    if (!r)
        return nullptr;
    r->pid = -1;
    r->logger = logger;
    return r;
}

tqv_error_t qxora_check_RMAN(const qxora_RMAN_t *rman)
{
    if (!rman)
        return tqv_error_raise("qxora_check_RMAN", AREA, CODE_INVALID, 24587,
                               "The QXORA RMAN handle has not been allocated.");
    return nullptr;
}

tqv_error_t qxora_set_RMAN_location(qxora_RMAN_t *r, const char *directory)
{
    static const char fn[] = "qxora_set_RMAN_location";
    if (tqv_error_t err = qxora_check_RMAN(r))
        return err;
    tqv_logger_entry_msg(r->logger, fn);
    tqv_logger_msg_level(r->logger, 5, "%s: Setting the location of RMAN to '%s'.", fn,
                         directory ? directory : "NULL");
    std::string path = std::string(directory ? directory : "") + "/rman";
    if (!directory || access(path.c_str(), F_OK) != 0)
        return logged(r, fn,
                      tqv_error_raise(fn, AREA, CODE_LOCATION, 24579,
                                      "Could not find RMAN at specified location."));
    char *loc = strdup(directory), *name = strdup("rman");
    if (!loc || !name) {
        free(loc);
        free(name);
        return logged(r, fn, tqv_error_create(fn, AREA, CODE_NOMEM));
    }
    free(r->location);
    free(r->program_name);
    r->location = loc;
    r->program_name = name;
    tqv_logger_msg_level(r->logger, 5, "%s: The location of RMAN is: %s", fn, loc);
    tqv_logger_msg_level(r->logger, 5, "%s: The name of the RMAN binary is: %s", fn, name);
    return logged(r, fn, nullptr);
}

tqv_error_t qxora_set_RMAN_msglog(qxora_RMAN_t *r, const char *file, uint32_t append)
{
    static const char fn[] = "qxora_set_RMAN_msglog";
    if (tqv_error_t err = qxora_check_RMAN(r))
        return err;
    tqv_logger_entry_msg(r->logger, fn);
    if (file && *file) {
        tqv_logger_msg_level(r->logger, 5, "%s: Setting the location of RMAN log file to '%s'.", fn,
                             file);
        char *copy = strdup(file);
        if (!copy)
            return logged(r, fn, tqv_error_create(fn, AREA, CODE_NOMEM));
        free(r->msglog);
        r->msglog = copy;
        tqv_logger_msg_level(r->logger, 5, "%s: Setting append mode of the RMAN log file to '%d'.",
                             fn, static_cast<int>(append));
        r->msglog_append = append;
    }
    return logged(r, fn, nullptr);
}

tqv_error_t qxora_set_RMAN_args(qxora_RMAN_t *r, const val *values)
{
    static const char fn[] = "qxora_set_RMAN_args";
    if (tqv_error_t err = qxora_check_RMAN(r))
        return err;
    tqv_logger_entry_msg(r->logger, fn);
    if (!values)
        return logged(r, fn,
                      tqv_error_raise(fn, AREA, CODE_MISSING, 24580,
                                      "No args were passed to QXORA RMAN."));
    vallist_free(r->args);
    r->args = nullptr;
    r->arg_count = 0;
    tqv_logger_msg_level(r->logger, 5, "%s: Setting the RMAN args:", fn);
    append_values(r, values, fn);
    tqv_logger_msg_level(r->logger, 5, "%s: %d arguments set.", fn, r->arg_count);
    return logged(r, fn, nullptr);
}

tqv_error_t qxora_add_RMAN_args(qxora_RMAN_t *r, const val *values)
{
    static const char fn[] = "qxora_add_RMAN_args";
    if (tqv_error_t err = qxora_check_RMAN(r))
        return err;
    tqv_logger_entry_msg(r->logger, fn);
    tqv_logger_msg_level(r->logger, 5, "%s: Adding the RMAN args:", fn);
    int before = r->arg_count;
    append_values(r, values, fn);
    tqv_logger_msg_level(r->logger, 5, "%s: %d arguments added.", fn, r->arg_count - before);
    return logged(r, fn, nullptr);
}

tqv_error_t qxora_set_RMAN_env(qxora_RMAN_t *r, const attr *attributes)
{
    static const char fn[] = "qxora_set_RMAN_env";
    if (tqv_error_t err = qxora_check_RMAN(r))
        return err;
    tqv_logger_entry_msg(r->logger, fn);
    if (attributes) {
        attrlist_free(r->env);
        r->env = attrlist_dup(attributes);
        r->env_count = 0;
        tqv_logger_msg_level(r->logger, 5, "%s: Setting the RMAN environment to:", fn);
        for (const attr *a = r->env; a; a = a->next) {
            tqv_logger_msg_level(r->logger, 5, "\t%s=%s", a->name,
                                 a->values ? a->values->text : "");
            ++r->env_count;
        }
    }
    return logged(r, fn, nullptr);
}

tqv_error_t qxora_set_RMAN_user(qxora_RMAN_t *r, const char *user)
{
    static const char fn[] = "qxora_set_RMAN_user";
    if (tqv_error_t err = qxora_check_RMAN(r))
        return err;
    tqv_logger_entry_msg(r->logger, fn);
    if (user && *user) {
        struct passwd *pw = qj_getpwnam(user);
        if (!pw)
            return logged(r, fn,
                          tqv_error_raise(fn, AREA, CODE_USER, 66427,
                                          "The Oracle User '%s' does not exist.", ARGDESC_STRING,
                                          user));
        char *copy = strdup(user);
        if (!copy)
            return logged(r, fn, tqv_error_create(fn, AREA, CODE_NOMEM));
        free(r->user);
        r->user = copy;
        r->uid = pw->pw_uid;
        r->gid = pw->pw_gid;
    }
    return logged(r, fn, nullptr);
}

tqv_error_t qxora_set_RMAN_script(qxora_RMAN_t *r, qxora_RMAN_script *script)
{
    if (tqv_error_t err = qxora_check_RMAN(r))
        return err;
    r->script = script;
    return nullptr;
}

tqv_error_t qxora_set_warning_str_for_RMAN(qxora_RMAN_t *r, const char *text)
{
    static const char fn[] = "qxora_set_warning_str_for_RMAN";
    if (tqv_error_t err = qxora_check_RMAN(r))
        return err;
    char *copy = text ? strdup(text) : nullptr;
    if (text && !copy)
        return tqv_error_create(fn, AREA, CODE_NOMEM);
    free(r->warning_string);
    r->warning_string = copy;
    return nullptr;
}

int qxora_mask_RMAN_connect(char *text, size_t length)
{
    if (!text)
        return 0;
    size_t len = strnlen(text, length);
    char *end = text + len;
    int open_at_end = 0;
    for (char *p = text; p < end; ++p) {
        if (!keyword_at(p, end, "CONNECT"))
            continue;
        char *w = p + 7;
        while (w < end && *w != '\n' && isspace(static_cast<unsigned char>(*w)))
            ++w;
        if (!keyword_at(w, end, "TARGET") && !keyword_at(w, end, "CATALOG") &&
            !keyword_at(w, end, "RCVCAT") && !keyword_at(w, end, "AUXILIARY"))
            continue;
        while (w < end && *w != '\n')
            *w++ = '*';
        open_at_end = w == end;
        p = w < end ? w : end - 1;
    }
    return open_at_end;
}

tqv_error_t qxora_spawn_RMAN(qxora_RMAN_t *r, char **argv, char **envp, const attr *options,
                             FILE *output)
{
    static const char fn[] = "qxora_spawn_RMAN";
    if (tqv_error_t err = qxora_check_RMAN(r))
        return err;
    tqv_logger_entry_msg(r->logger, fn);
    r->warning_count = 0;
    off_t log_start = log_start_offset(r);
    tqv_logger_msg_level(r->logger, 5, "%s: Creating the communication pipe.", fn);
    int fds[2] = {-1, -1};
    const int nonblocking = 1;
    if (qxora_pipe(fds, &nonblocking) != 0)
        return logged(r, fn,
                      tqv_error_raise(fn, AREA, CODE_FILE, 24582,
                                      "Could not open pipes for RMAN stdout and stderr."));
    tqv_logger_msg_level(r->logger, 5, "%s: Making the pipe non-blocking.", fn);
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    if (fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK) != 0) {
        close(fds[0]);
        close(fds[1]);
        return logged(r, fn,
                      tqv_error_raise(fn, AREA, CODE_FILE, 24583,
                                      "Could not make the pipes for RMAN stdout and stderr "
                                      "non-blocking."));
    }
    const bool sch = has_option(options, "SCH_RMAN");
    const bool shell = has_option(options, "SHELL");
    // Our own words are quoted, so a path or argument with blanks or shell
    // characters stays one word.
    char *command = shell ? command_string(argv, 1, nullptr, 0) : nullptr;
    char sh[] = "/bin/sh", dash_c[] = "-c";
    char *shell_argv[] = {sh, dash_c, command, nullptr};
    char **run_argv = shell ? shell_argv : argv;
    tqv_logger_msg_level(r->logger, 5, "%s: Spawning the RMAN process.", fn);
    spawn_user_context *user = r->user ? qj_impersonation_setup(r->user, nullptr) : nullptr;
    tqv_error_t err = nullptr;
    bool removal_pending = false;
    if (qxora_setup_signal_handler(r->logger) != 0) {
        err = tqv_error_raise(fn, AREA, CODE_FILE, 140509,
                              "The current operation has been canceled.");
    } else if (r->user && !user) {
        err = tqv_error_raise(fn, AREA, CODE_FILE, 24584, "Could not spawn '%s'", ARGDESC_STRING,
                              argv[0]);
    } else {
        int stdmap[3] = {sch ? -1 : 0, fds[1], fds[1]};
        uint32_t flags = SPAWN_CLEAN_ENV | SPAWN_STATUS_PIPE;
        if (sch)
            flags |= SPAWN_DEVNULL;
        r->pid = spawn_as_user(flags, run_argv, nullptr, 0, stdmap, envp, user, nullptr, 1);
        close(fds[1]);
        fds[1] = -1;
        removal_pending = r->remove_script_early == 1 && r->script && r->script->file_name;
        if (r->pid < 0) {
            err = tqv_error_raise(fn, AREA, CODE_FILE, 24584, "Could not spawn '%s'",
                                  ARGDESC_STRING, argv[0]);
        } else {
            tqv_logger_msg_level(r->logger, 5, "%s: Spawned the RMAN process %d.", fn, r->pid);
            line_feed lines{r, output, {}, false};
            int status = 0;
            err = watch_child(r, fn, fds[0], lines, removal_pending, &status);
            if (!err)
                err = judge_end(r, fn, status, log_start, output);
        }
    }
    if (user)
        qj_impersonation_end(&user);
    free(command);
    qxora_reset_signal_handler(r->logger);
    if (output)
        fflush(output);
    else
        fflush(nullptr);
    close(fds[0]);
    if (fds[1] >= 0)
        close(fds[1]);
    if (removal_pending)
        remove_script_now(r);
    return logged(r, fn, err);
}

tqv_error_t qxora_run_RMAN(qxora_RMAN_t *r, const attr *options, FILE *output)
{
    static const char fn[] = "qxora_run_RMAN";
    if (tqv_error_t err = qxora_check_RMAN(r))
        return err;
    tqv_logger_entry_msg(r->logger, fn);
    if (!r->location || !r->program_name)
        return logged(r, fn,
                      tqv_error_raise(fn, AREA, CODE_LOCATION, 24579,
                                      "Could not find RMAN at specified location."));
    tqv_logger_msg_level(r->logger, 5, "%s: Writing out the RMAN script.", fn);
    if (r->user && r->script && !r->script->written)
        qxora_RMAN_script_set_owner(r->script, r->uid, r->gid);
    char *file = nullptr;
    if (tqv_error_t err = qxora_write_RMAN_script(r->script, &file))
        return logged(r, fn, err);
    std::string quoted = std::string("'") + (file ? file : "") + "'";
    free(file);
    vallist_add(&r->args, "cmdfile");
    vallist_add(&r->args, quoted.c_str());
    r->arg_count += 2;

    std::vector<char *> argv;
    argv.push_back(strdup((std::string(r->location) + "/" + r->program_name).c_str()));
    for (const val *v = r->args; v; v = v->next)
        argv.push_back(strdup(v->text));
    argv.push_back(nullptr);
    tqv_logger_msg_level(r->logger, 5, "%s: The argv[] is:", fn);
    for (char *a : argv)
        if (a)
            tqv_logger_msg_level(r->logger, 5, "\t%s", a);
    std::vector<char *> envp;
    std::vector<std::string> seen;
    for (const attr *a = r->env; a; a = a->next) {
        bool first = true;
        for (const std::string &s : seen)
            first = first && s != a->name;
        if (!first)
            continue;  // a name's first value is the one RMAN sees
        seen.emplace_back(a->name);
        envp.push_back(
            strdup((std::string(a->name) + "=" + (a->values ? a->values->text : "")).c_str()));
    }
    envp.push_back(nullptr);
    tqv_logger_msg_level(r->logger, 5, "%s: The envp is:", fn);
    for (char *e : envp)
        if (e)
            tqv_logger_msg_level(r->logger, 5, "\t%s", e);
    qxora_set_linux_resource_limit(r->logger);
    tqv_logger_msg_level(r->logger, 5, "%s: Spawning the RMAN session.", fn);
    // The vectors are handed on as arrays the callee does not keep.
    char **av = static_cast<char **>(calloc(argv.size(), sizeof(char *)));
    char **ev = static_cast<char **>(calloc(envp.size(), sizeof(char *)));
    tqv_error_t err = nullptr;
    if (!av || !ev) {
        for (char *a : argv)
            free(a);
        for (char *e : envp)
            free(e);
        err = tqv_error_create(fn, AREA, CODE_NOMEM);
    } else {
        std::copy(argv.begin(), argv.end(), av);
        std::copy(envp.begin(), envp.end(), ev);
        err = qxora_spawn_RMAN(r, av, ev, options, output);
    }
    free_vector(av);
    free_vector(ev);
    return logged(r, fn, err);
}

void qxora_RMAN_destroy(qxora_RMAN_t *r)
{
    if (!r)
        return;
    vallist_free(r->args);
    attrlist_free(r->env);
    for (char *s : {r->location, r->program_name, r->msglog, r->user, r->warning_string})
        free(s);
    if (r->script)
        qxora_RMAN_script_destroy(r->script);
    free(r);
}
