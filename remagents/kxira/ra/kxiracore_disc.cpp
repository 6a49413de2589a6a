// Informix installation, server and dbspace discovery: the installer's
// directory list, onstat's server descriptions and dbaccess's dbspace rows,
// read with the ten line patterns; the environment and log helpers.
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "liblocal/core/qjsyspaths.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/errtype.h"
#include "module/util/tqv_file.h"
#include "qvr/lib/rap/locators.h"
#include "remagents/kxira/ra/kxiracore.h"
#include "remagents/kxira/ra/kxiracore_util.h"

// Finds Informix installations, their servers and a server's dbspaces by running the product's own
// tools and reading their text output. infx_dirs_get_visiblity compiles the patterns, reads the
// directory list, runs onstat from the first directory and files each server under its home.
// infx_servers_get_dbspaces serves one known server by piping a query to dbaccess. Both paths
// change the process environment before starting the program, so two runs must not overlap. Output
// goes to a new temporary file, which is read back line by line: a pattern picks the line and a
// scanf format takes the value from it.
extern char **environ;

namespace {

// Line buffers and the values scanned out of them share this size, so a value cannot outgrow its
// buffer.
constexpr int kLine = 1024;
constexpr size_t kDump = 1024000;

// Index 0 is the count line, 1 to 8 are a server's fields in onstat's order, and 9 is a dbaccess
// row. The readers use these positions, so a pattern cannot be moved on its own. Pattern 1 wants
// the colon right after "Server" and blanks, which keeps it from matching "Server Number : 3".
const char *const kPatterns[INFX_PATTERNS] = {
    "^[ \t]*There are [0-9]* servers found",    "^[ \t]*Server[ \t]*: [A-Za-z0-9]*",
    "^[ \t]*Server Number[ \t]*: [A-Za-z0-9]*", "^[ \t]*Server Type[ \t]*: [A-Za-z0-9]*",
    "^[ \t]*Server Status[ \t]*: [A-Za-z0-9]*", "^[ \t]*Server Version[ \t]*: [A-Za-z0-9]*",
    "^[ \t]*INFORMIXDIR[ \t]*: [A-Za-z0-9]*",   "^[ \t]*ONCONFIG[ \t]*: [A-Za-z0-9]*",
    "^[ \t]*SQLHOSTS[ \t]*: [A-Za-z0-9]*",      "^[ \t]*name[ \t]*[A-Za-z0-9]*"};

// Skips the label and the colon and takes one word: "Server Number : 3" gives "3".
constexpr char kField[] = "%*[a-zA-z \t]: %s";
// Takes the rest of the line instead, for values with blanks in them: "Server Version : A 1 B"
// gives "A 1 B".
constexpr char kRest[] = "%*[a-zA-z \t]: %[^\n]s";

const char *or_null(const char *s)
{
    return s ? s : "NULL";
}

// A line read in pieces of at most 1023 characters, its newline kept.
bool read_line(FILE *f, char *buf)
{
    std::memset(buf, 0, kLine);
    return std::fgets(buf, kLine, f) != nullptr;
}

// The seconds a child may run before it is stopped: a setting, 300 without it.
int child_timeout_seconds()
{
    const char *t = std::getenv("KRIX_IFXRA_CMD_TIMEOUT");
    if (!t || !*t)
        return 300;
    char *end = nullptr;
    const long v = std::strtol(t, &end, 10);
    // The whole text must be a number from 1 to 86400: "600" gives 600, while "10m", "0" and
    // "90000" give 300.
    return (*end || v <= 0 || v > 86400) ? 300 : static_cast<int>(v);
}

// The command's exit status by the deadline; -1 for a signal, a start or
// reap failure, or a child that had to be stopped (SIGTERM, then SIGKILL).
int reap(pid_t pid, int64_t deadline_us, tqv_logger_t logger)
{
    for (;;) {
        int st = 0;
        // Asks without blocking, so that the deadline is looked at between two polls.
        const pid_t r = waitchild(pid, &st, WNOHANG);
        if (r == pid)
            return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        if (r < 0)
            return -1;
        const int64_t now = qj_monotonic_us();
        if (now >= deadline_us) {
            tqv_logger_msg_level(logger, 1, "The command %d did not end in time; stopping it.",
                                 static_cast<int>(pid));
            qj_kill(pid, SIGTERM);
            // Up to 500 waits of 10 ms give the child about 5 seconds to end after SIGTERM. An
            // orderly exit in that time still counts as a failure.
            for (int i = 0; i < 500; ++i) {
                if (waitchild(pid, &st, WNOHANG) == pid)
                    return -1;
                qj_sleep_ms(10);
            }
            qj_kill(pid, SIGKILL);
            // This wait blocks: SIGKILL cannot be caught, and a child that is not reaped would
            // stay behind as a zombie.
            waitchild(pid, &st, 0);
            return -1;
        }
        // Sleeps 20 ms, or less when the deadline is nearer, rounded up so that it is never 0:
        // with 1500 us left, (1500 + 999) / 1000 gives 2 ms.
        qj_sleep_ms(static_cast<int>((std::min<int64_t>(20000, deadline_us - now) + 999) / 1000));
    }
}

// A new 0600 file "<tmp>/<stem><seconds>XXXXXX.txt"; its path in *path, or
// -1 and *path empty.
int make_output(const char *stem, std::string *path)
{
    const qj_shared_path tmp = find_qvrapps_tmpdir();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%llu",
                  static_cast<unsigned long long>(qj_time(nullptr)));
    // With no temporary directory configured, the stem "onstat_output_" at second 1000 gives
    // "/tmp/onstat_output_1000XXXXXX.txt".
    std::string name = std::string(tmp.empty() ? "/tmp" : tmp.shown()) + '/' + stem + seconds +
                       "XXXXXX.txt";
    // mkstemps writes the chosen letters into its argument, so it gets a terminated copy and name
    // keeps the template.
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    // The 4 is the length of ".txt", the part that follows the X's.
    int fd = mkstemps(buf.data(), 4);
    if (fd < 0 && errno == ENOENT && !tmp.empty()) {
        // A fresh applications tree has no temporary directory yet.
        qj_shared_dir(tmp, 0700, QJ_SHARED_PARENTS, nullptr);
        // The first try may have replaced the X's, and mkstemps refuses a template without them.
        std::copy(name.begin(), name.end(), buf.begin());
        fd = mkstemps(buf.data(), 4);
    }
    // After a failure this is the template with its X's, which the callers print in their "Failed
    // to create" messages.
    path->assign(fd >= 0 ? buf.data() : name.c_str());
    return fd;
}

// argv[0] run with its standard output and error on out_fd and, when
// input is given, that text on a pipe as standard input. The exit status,
// or -1 (see reap).
int run_command(tqv_logger_t logger, const std::vector<std::string> &args, int out_fd,
                const char *input)
{
    // The pointers lead into args, so args must stay as it is until the child has been started.
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int in[2] = {-1, -1};
    // Close-on-exec keeps the child from inheriting the write end; holding that end itself, it
    // would never see the end of its input.
    if (input && pipe2(in, O_CLOEXEC) != 0)
        return -1;
    // Without input the child reads /dev/null, so a tool that asks a question gets end of file and
    // not this process's standard input.
    const int null_fd = input ? -1 : open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int stdmap[3] = {input ? in[0] : null_fd, out_fd, out_fd};
    // Taken before the start, so the time spent writing the input counts against the limit as
    // well.
    const int64_t deadline = qj_monotonic_us() + int64_t{child_timeout_seconds()} * 1000000;
    const pid_t pid = spawn(0, argv.data(), nullptr, 0, stdmap, nullptr);
    // The parent's copy of the read end has to go: while it is open, the pipe still has a reader
    // and a write after the child's exit would not fail.
    if (in[0] >= 0)
        close(in[0]);
    if (null_fd >= 0)
        close(null_fd);
    if (input && in[1] >= 0) {
        // A child that exits without reading must not end us with SIGPIPE.
        struct sigaction ign {
        }, old{};
        // Set after the start, because an ignored signal stays ignored across exec and the child
        // would inherit it. The previous action is put back below.
        ign.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ign, &old);
        if (pid > 0) {
            const size_t len = std::strlen(input);
            size_t done = 0;
            // A pipe may take only part of the text: if a write accepts 10 of 29 bytes, the next
            // round sends the other 19. An error other than EINTR just ends the loop, and the
            // child's exit status decides the result.
            while (done < len) {
                const ssize_t n = write(in[1], input + done, len - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                done += static_cast<size_t>(n);
            }
        }
        // Closing the write end is what tells the child that its input is complete.
        close(in[1]);
        sigaction(SIGPIPE, &old, nullptr);
    }
    // Tested only here, so that a failed start also closes the descriptors and restores the
    // SIGPIPE action.
    if (pid <= 0)
        return -1;
    return reap(pid, deadline, logger);
}

// The command as the log shows it.
std::string shown(const std::vector<std::string> &args, const char *tail)
{
    // Joined with single blanks and without quoting, for reading only. The program runs from the
    // argument vector, and the redirections in tail exist just in this text, since run_command
    // passes descriptors.
    std::string s;
    for (const auto &a : args)
        s += (s.empty() ? "" : " ") + a;
    return s + tail;
}

// An absolute path naming an existing directory.
bool usable_informixdir(const char *dir)
{
    struct stat st {};
    // Null and relative paths are refused before stat is called. stat follows symbolic links, so a
    // link to a directory passes.
    return dir && dir[0] == '/' && stat(dir, &st) == 0 && S_ISDIR(st.st_mode);
}

// Frees one record and leaves its next alone; infx_servers_free walks the list. Fields that were
// not filled are null, which free accepts.
void free_server(infx_servers_t *s)
{
    for (char *p : {s->name, s->type, s->version, s->informixdir, s->onconfig, s->sqlhosts,
                    s->db_locale, s->dblang, s->server_locale, s->client_locale})
        free(p);
    vallist_free(s->dbspaces);
    free(s);
}

}  // namespace

void infx_servers_free(infx_servers_t *servers)
{
    while (servers) {
        // Read before the record that holds it is freed.
        infx_servers_t *next = servers->next;
        free_server(servers);
        servers = next;
    }
}

// Each installation takes its server list with it.
void infx_dirs_free(infx_dirs_t *dirs)
{
    while (dirs) {
        infx_dirs_t *next = dirs->next;
        free(dirs->informixdir);
        infx_servers_free(dirs->servers);
        free(dirs);
        dirs = next;
    }
}

tqv_error_t infx_regex_create(tqv_logger_t logger, infx_regex_t **re)
{
    kxira::LogTrace t(logger, "infx_regex_create");
    if (*re)
        return kxira::module_error("infx_regex_create", 20, 76713,
                                   "regex structure already exists.  Exiting.");
    // Zeroed, so that infx_regex_free can tell which patterns are still missing when the loop
    // stops midway.
    auto *rec = static_cast<infx_regex_t *>(calloc(1, sizeof(infx_regex_t)));
    if (!rec)
        return kxira::module_error("infx_regex_create", 1, 76714,
                                   "Error allocating memory.  Exiting.");
    for (int i = 0; i < INFX_PATTERNS; ++i) {
        rec->patterns[i] = regex_cmp(kPatterns[i]);
        if (!rec->patterns[i]) {
            infx_regex_free(rec);
            return kxira::module_error("infx_regex_create", 1, 72208,
                                       "could not compile regular expression %s!\n", ARGDESC_STRING,
                                       kPatterns[i]);
        }
    }
    *re = rec;
    return nullptr;
}

void infx_regex_free(infx_regex_t *re)
{
    if (!re)
        return;
    for (regex_prog *p : re->patterns)
        if (p)
            regex_done(p);
    if (re->onstat_output) {
        // The file goes with the record, so the servers must have been read from it before this
        // call.
        qj_unlink(re->onstat_output);
        free(re->onstat_output);
    }
    free(re);
}

tqv_error_t infx_dirs_add_install_path(tqv_logger_t logger, infx_dirs_t **dirs, const char *path)
{
    kxira::LogTrace t(logger, "infx_dirs_add_install_path");
    if (!path || !*path)
        return kxira::module_error("infx_dirs_add_install_path", 20, 76928,
                                   "Invalid installation path '%s'\n", ARGDESC_STRING,
                                   path ? path : "NULL");
    // slot walks the links, not the nodes: it ends at the last next, or at dirs itself for an
    // empty list, so one store appends in both cases. The order matters, because onstat is run
    // from the first directory.
    infx_dirs_t **slot = dirs;
    for (; *slot; slot = &(*slot)->next)
        if (strcasecmp((*slot)->informixdir, path) == 0)
            return nullptr;
    auto *node = static_cast<infx_dirs_t *>(calloc(1, sizeof(infx_dirs_t)));
    if (node)
        node->informixdir = strdup(path);
    // free accepts null, so one branch covers either failed allocation.
    if (!node || !node->informixdir) {
        free(node);
        return kxira::module_error("infx_dirs_add_install_path", 1, 76930,
                                   "Error allocating memory.  Exiting.\n");
    }
    *slot = node;
    return nullptr;
}

// Takes one path from each line, in file order. An empty file is no error here: *dirs stays null,
// and infx_generate_onstat_output refuses it.
tqv_error_t infx_dirs_get_ids_install_paths_unix(tqv_logger_t logger, infx_dirs_t **dirs)
{
    kxira::LogTrace t(logger, "infx_dirs_get_ids_install_paths_unix");
    const std::string file = qj_syspath("/INFORMIXTMP/.infxdirs");
    tqv_logger_msg_level(logger, 5, "Looking for %s", file.c_str());
    if (access(file.c_str(), F_OK) != 0)
        return kxira::module_error("infx_dirs_get_ids_install_paths_unix", 20, 76717,
                                   "Unable to autodetect Informix installation. Cannot access %s",
                                   ARGDESC_STRING, file.c_str());
    tqv_logger_msg_level(logger, 5, "found %s", file.c_str());
    // Starts only from an empty list, so paths of an earlier run cannot mix with these.
    if (*dirs)
        return kxira::module_error("infx_dirs_get_ids_install_paths_unix", 20, 76704,
                                   "infx_dirs_t sturcture already allocated.  Exiting.\n");
    FILE *f = std::fopen(file.c_str(), "r");
    if (!f)
        return kxira::module_error("infx_dirs_get_ids_install_paths_unix", 36, 31584,
                                   "Unable to open %s\n", ARGDESC_STRING, file.c_str());
    char line[kLine];
    tqv_error_t err = nullptr;
    while (!err && read_line(f, line)) {
        line[std::strcspn(line, "\n")] = '\0';
        tqv_logger_msg_level(logger, 5, "\t%s", line);
        // A blank line is refused by the add and ends the reading with that error. Paths added
        // before it stay in *dirs for the caller to free.
        err = infx_dirs_add_install_path(logger, dirs, line);
    }
    std::fclose(f);
    if (!err)
        tqv_logger_msg_level(logger, 5, "End of IDS installation directories list.");
    return err;
}

tqv_error_t infx_dirs_get_ids_install_paths(tqv_logger_t logger, infx_dirs_t **dirs)
{
    return infx_dirs_get_ids_install_paths_unix(logger, dirs);
}

// The environment outlives a single message, so passing null is how a caller clears a setting left
// from before.
void set_env_var(tqv_logger_t logger, const char *name, const char *value)
{
    if (!name)
        return;
    char text[kLine];
    if (value) {
        std::snprintf(text, sizeof text, "%s=%s", name, value);
        tqv_logger_msg_level(logger, 5, "%s: %s", "set_env_var", text);
    } else {
        std::snprintf(text, sizeof text, "%s", name);
    }
    // The environment keeps the text itself (and the product's copy of it,
    // which the programs we start get): one kept text a name, the one it
    // replaces freed.
    // Never destroyed: the texts stay in the environment until the process ends.
    static auto *kept = new std::map<std::string, char *>;
    char *copy = strdup(text);
    if (!copy || qj_putenv(copy) != 0) {
        free(copy);
        return;
    }
    char *&slot = (*kept)[name];
    // Only after the successful qj_putenv is the old text out of the environment; freed earlier,
    // it would leave environ pointing at released memory. On a name's first use slot is null.
    free(slot);
    slot = copy;
}

// Serves the log only: a file that cannot be read is reported there, the error is dropped and the
// caller goes on.
void dump_text_file(tqv_logger_t logger, const char *path)
{
    val *lines = nullptr;
    if (tqv_error_t err = tqv_read_lines_from_file(path, &lines, 0)) {
        tqv_logger_msg_level(logger, 1, "Could not read the text file '%s'.", or_null(path));
        tqv_logger_i18n_msg(logger, err);
        tqv_error_destroy(err);
        return;
    }
    std::string text = "\n------- Begin of the text file '" + std::string(or_null(path)) +
                       "' -------\n";
    // Lines are joined as they are, with no separator added. The loop ends once the text reaches
    // kDump, but the last line may run past it, so the resize below cuts to 1023999 bytes. The end
    // marker is left out when it does not fit.
    for (const val *v = lines; v && text.size() < kDump; v = v->next)
        text += v->text;
    const std::string end = "------- End of the text file '" + std::string(or_null(path)) +
                            "' -------\n";
    if (text.size() + end.size() < kDump)
        text += end;
    text.resize(std::min(text.size(), kDump - 1));
    vallist_free(lines);
    tqv_logger_msg_level(logger, 5, "%s", text.c_str());
}

void dump_process_env(tqv_logger_t logger)
{
    std::string text = "\n------- Begin of the current process env -------\n";
    int counter = 0;
    for (char **e = environ; e && *e; ++e) {
        // Skipped variables use up no number, so the printed counter runs without gaps.
        if (std::strncmp(*e, "QVR", 3) == 0 || std::strncmp(*e, "CVN", 3) == 0)
            continue;
        const std::string entry = std::to_string(counter) + "\t" + *e + "\n";
        // Stops before an entry that would reach the limit, so entries are logged whole, unlike
        // the last line in dump_text_file.
        if (text.size() + entry.size() >= kDump)
            break;
        text += entry;
        ++counter;
    }
    const std::string end = "------- End of the current process env -------\n";
    if (text.size() + end.size() < kDump)
        text += end;
    tqv_logger_msg_level(logger, 5, "%s", text.c_str());
}

// Runs onstat from one installation only. Servers that its listing places in other directories are
// sorted into their homes by infx_dirs_insert_server.
tqv_error_t infx_generate_onstat_output(tqv_logger_t logger, infx_dirs_t *first, infx_regex_t *re)
{
    kxira::LogTrace t(logger, "infx_generate_onstat_output");
    if (!first || !re)
        return kxira::module_error("infx_generate_onstat_output", 1, 76715,
                                   "Invalid parameters.  Exiting.\n");
    // Checked before the environment is changed or a file is made.
    if (!usable_informixdir(first->informixdir))
        return kxira::module_error("infx_generate_onstat_output", 20, 76928,
                                   "Invalid installation path '%s'\n", ARGDESC_STRING,
                                   first->informixdir);
    set_env_var(logger, "INFORMIXDIR", first->informixdir);
    std::string out;
    const int fd = make_output("onstat_output_", &out);
    if (fd < 0)
        return kxira::module_error("infx_generate_onstat_output", 1, 76716,
                                   "Failed to create '%s'.\n", ARGDESC_STRING, out.c_str());
    free(re->onstat_output);
    // Recorded before the run, so that infx_regex_free removes the file even when onstat fails.
    re->onstat_output = strdup(out.c_str());
    const std::vector<std::string> args = {std::string(first->informixdir) + "/bin/onstat", "-g",
                                           "dis"};
    const std::string command = shown(args, (" 1> " + out + " 2>&1").c_str());
    tqv_logger_msg_level(logger, 5, "About to execute '%s'", command.c_str());
    dump_process_env(logger);
    const int status = run_command(logger, args, fd, nullptr);
    close(fd);
    // Comes before the status test, so the log also shows what a failed run printed; standard
    // error is in the same file.
    dump_text_file(logger, out.c_str());
    // A failed start, a signal and a timeout arrive here as -1.
    if (status != 0)
        return kxira::module_error("infx_generate_onstat_output", 1, 76712,
                                   "Failed to executed system command '%s'.\n", ARGDESC_STRING,
                                   command.c_str());
    if (access(out.c_str(), F_OK) != 0)
        return kxira::module_error("infx_generate_onstat_output", 1, 76716,
                                   "Failed to create '%s'.\n", ARGDESC_STRING, out.c_str());
    tqv_logger_msg_level(logger, 5, "System call successful and found  '%s'.", out.c_str());
    return nullptr;
}

// Reads forward only and uses up the lines that do not match, so fields must be asked for in the
// order in which they stand in the file. The caller frees the result. An empty text can mean the
// end of the file or a field without a value, while null means a matched line that did not fit the
// format.
char *infx_find_value(tqv_logger_t logger, regex_prog *pattern, const char *format, FILE *f,
                      char **bad_line)
{
    char line[kLine];
    while (read_line(f, line)) {
        if (!regex_exec(pattern, line))
            continue;
        char value[kLine] = "";
        const int n = std::sscanf(line, format, value);
        // EOF means that the line ended before a value, as "name" alone does for the format "name
        // %s"; value is then still empty and is returned as such. A result of 0 is a line that
        // does not fit the format.
        if (n > 0 || n == EOF)
            return strdup(value);
        tqv_logger_msg_level(logger, 1,
                             "Regular expression matched, but could not find the number of "
                             "Informix Servers in line: %s\n",
                             line);
        // The copy belongs to the caller; infx_servers_get_servers hands it to unscannable, which
        // frees it.
        if (bad_line)
            *bad_line = strdup(line);
        return nullptr;
    }
    return strdup("");
}

namespace {

// A matched field line that could not be scanned: the onstat output is not
// what it should be, and the listing says so instead of filing half a server.
tqv_error_t unscannable(char *line)
{
    tqv_error_t err = kxira::module_error(
        "infx_servers_get_servers", 36, 76708,
        "Regular expression matched, but could not find the number of Informix Servers in line: "
        "%s\n",
        ARGDESC_STRING, line ? line : "");
    free(line);
    return err;
}

}  // namespace

tqv_error_t infx_servers_get_servers(tqv_logger_t logger, infx_regex_t *re, FILE *f,
                                     infx_servers_t **out)
{
    kxira::LogTrace t(logger, "infx_servers_get_servers");
    *out = nullptr;
    // Zeroing also leaves next null, as the record is later linked in as the tail of a list.
    auto *s = static_cast<infx_servers_t *>(calloc(1, sizeof(infx_servers_t)));
    if (!s)
        return kxira::module_error("infx_servers_get_servers", 1, 76930,
                                   "Error allocating memory.  Exiting.\n");
    char *bad = nullptr;
    // Entry i pairs with pattern i + 1. The two nulls are the number and the status, which are
    // converted below and not kept as text.
    char **fields[] = {&s->name,    nullptr,         &s->type,     nullptr,
                       &s->version, &s->informixdir, &s->onconfig, &s->sqlhosts};
    for (int i = 0; i < 8; ++i) {
        const char *format = (i == 4 || i == 7) ? kRest : kField;
        // When the file ends early the remaining fields come back empty, not null, so a short
        // listing yields a record of empty texts and no error at this point.
        char *value = infx_find_value(logger, re->patterns[i + 1], format, f, &bad);
        if (!value) {
            if (i == 1)
                tqv_logger_msg_level(logger, 1, "Failed to get number of servers.");
            if (i == 3)
                tqv_logger_msg_level(logger, 1, "Failed to get server status.");
            // Fields stored so far go with the record, and *out is still null.
            free_server(s);
            return unscannable(bad);
        }
        if (i == 1) {
            s->number = std::atoi(value);
            free(value);
        } else if (i == 3) {
            s->status = strcasecmp(value, "UP") == 0 ? 2 : 0;
            free(value);
        } else {
            *fields[i] = value;
        }
    }
    *out = s;
    return nullptr;
}

// Owns server from the call on: it is either linked into a home or freed.
tqv_error_t infx_dirs_insert_server(tqv_logger_t logger, infx_dirs_t **dirs, infx_servers_t *server)
{
    kxira::LogTrace t(logger, "infx_dirs_insert_server");
    if (!dirs || !*dirs) {
        infx_servers_free(server);
        return kxira::module_error("infx_dirs_insert_server", 15, 76705,
                                   "infx_dirs_t sturcture is null.  Exiting.\n");
    }
    if (!server)
        return kxira::module_error("infx_dirs_insert_server", 15, 76706,
                                   "infx_servers_t sturcture is null.  Exiting.\n");
    const char *dir = server->informixdir ? server->informixdir : "";
    infx_dirs_t *home = nullptr;
    // Ignores case just as infx_dirs_add_install_path does. The two comparisons must agree:
    // otherwise the add could find a duplicate, append nothing and leave the last node as the
    // wrong home.
    for (infx_dirs_t *d = *dirs; d && !home; d = d->next)
        if (strcasecmp(d->informixdir, dir) == 0)
            home = d;
    if (!home) {
        // An empty directory is refused here, which is how a listing shorter than its count ends:
        // with 3 servers announced and 2 described, the third record is empty and its insertion
        // returns error 76928.
        if (tqv_error_t err = infx_dirs_add_install_path(logger, dirs, dir)) {
            infx_servers_free(server);
            return err;
        }
        // The add has just appended the new home, so it is the last node.
        for (home = *dirs; home->next; home = home->next) {
        }
    }
    // Appended at the tail, so a home keeps its servers in onstat's order.
    infx_servers_t **slot = &home->servers;
    while (*slot)
        slot = &(*slot)->next;
    *slot = server;
    return nullptr;
}

tqv_error_t infx_dirs_get_servers(tqv_logger_t logger, infx_dirs_t **dirs, infx_regex_t *re)
{
    kxira::LogTrace t(logger, "infx_dirs_get_servers");
    if (!dirs || !*dirs)
        return kxira::module_error("infx_dirs_get_servers", 1, 76707,
                                   "infx_dirs_t is NULL.  Exiting.\n");
    const char *path = re && re->onstat_output ? re->onstat_output : "";
    FILE *f = std::fopen(path, "r");
    if (!f)
        return kxira::module_error("infx_dirs_get_servers", 36, 31584, "Unable to open %s\n",
                                   ARGDESC_STRING, path);
    tqv_logger_msg_level(logger, 5, "Searching for number of Informix Servers...");
    char line[kLine];
    // Stays 0 when no count line turns up; the call then succeeds without adding a server.
    int count = 0;
    while (read_line(f, line)) {
        if (!regex_exec(re->patterns[0], line))
            continue;
        // The pattern also accepts the line without digits, "There are  servers found"; the scan
        // then converts nothing and the listing is refused.
        if (std::sscanf(line, "There are %d servers found", &count) != 1) {
            std::fclose(f);
            return kxira::module_error("infx_dirs_get_servers", 36, 76708,
                                       "Regular expression matched, but could not find the "
                                       "number of Informix Servers in line: %s\n",
                                       ARGDESC_STRING, line);
        }
        break;
    }
    tqv_logger_msg_level(logger, 5, "%d Informix Servers were found.", count);
    // With 300 servers announced, 255 are read and the rest of the file is left alone.
    if (count > 255) {
        tqv_logger_msg_level(logger, 5, "%d is too many Informix Servers. Truncating to %d.", count,
                             255);
        count = 255;
    }
    tqv_error_t err = nullptr;
    // Each round goes on from where the last one stopped in f, the first from the line after the
    // count. Servers inserted before an error stay in *dirs.
    for (int i = 0; i < count && !err; ++i) {
        infx_servers_t *s = nullptr;
        err = infx_servers_get_servers(logger, re, f, &s);
        if (!err)
            err = infx_dirs_insert_server(logger, dirs, s);
    }
    std::fclose(f);
    return err;
}

tqv_error_t infx_dirs_get_visiblity(tqv_logger_t logger, infx_dirs_t **dirs)
{
    kxira::LogTrace t(logger, "infx_dirs_get_visiblity");
    *printby_utf8() = 1;
    infx_regex_t *re = nullptr;
    // Each step feeds the next: the record keeps the name of the output file, the path list says
    // which onstat to run, and the servers are read from what it printed. After an error *dirs may
    // hold part of the result, which the caller frees.
    tqv_error_t err = infx_regex_create(logger, &re);
    if (!err)
        err = infx_dirs_get_ids_install_paths(logger, dirs);
    if (!err)
        err = infx_generate_onstat_output(logger, *dirs, re);
    if (!err)
        err = infx_dirs_get_servers(logger, dirs, re);
    // Also removes the onstat output, which is no longer needed whether or not the steps
    // succeeded.
    infx_regex_free(re);
    return err;
}

void infx_servers_log(tqv_logger_t logger, const infx_servers_t *servers)
{
    if (!servers) {
        tqv_logger_msg_level(logger, 1, "\t\tNo servers found.\n");
        return;
    }
    for (const infx_servers_t *s = servers; s; s = s->next) {
        tqv_logger_msg_level(logger, 5, "\t\tServer Name: %s", or_null(s->name));
        tqv_logger_msg_level(logger, 5, "\t\tServer Number: %d", s->number);
        tqv_logger_msg_level(logger, 5, "\t\tServer Type: %s", or_null(s->type));
        // Shows any value but 0 as UP; the readers here store just 2 or 0.
        tqv_logger_msg_level(logger, 5, "\t\tServer Status: %s", s->status ? "UP" : "DOWN");
        tqv_logger_msg_level(logger, 5, "\t\tServer Version: %s", or_null(s->version));
        tqv_logger_msg_level(logger, 5, "\t\tONCONFIG: %s", or_null(s->onconfig));
        tqv_logger_msg_level(logger, 5, "\t\tINFORMIXSQLHOSTS: %s", or_null(s->sqlhosts));
        tqv_logger_msg_level(logger, 5, "\t\tDB_LOCALE: %s", or_null(s->db_locale));
        tqv_logger_msg_level(logger, 5, "\t\tDBLANG: %s", or_null(s->dblang));
        tqv_logger_msg_level(logger, 5, "\t\tSERVER_LOCALE: %s", or_null(s->server_locale));
        tqv_logger_msg_level(logger, 5, "\t\tCLIENT_LOCALE: %s", or_null(s->client_locale));
        tqv_logger_msg_level(logger, 5, "\t\tThe following dbspaces were found:");
        for (const val *v = s->dbspaces; v; v = v->next)
            tqv_logger_msg_level(logger, 5, "\t\t\t%s", v->text);
        tqv_logger_msg_level(logger, 5, "\t\tEnd of dbspace listing.");
        tqv_logger_msg_level(logger, 5, "\n");
    }
}

void infx_dirs_log(tqv_logger_t logger, const infx_dirs_t *dirs)
{
    if (!dirs) {
        tqv_logger_msg_level(logger, 1, "infx_dirs is NULL!\n");
        return;
    }
    for (const infx_dirs_t *d = dirs; d; d = d->next) {
        tqv_logger_msg_level(logger, 5, "\tINFORMIXDIR: %s", or_null(d->informixdir));
        infx_servers_log(logger, d->servers);
    }
}

// Trouble with opening the file is logged and dropped, so the caller sees a null list and no
// error.
val *infx_servers_parse_dbspaces(tqv_logger_t logger, const char *path, infx_regex_t *re)
{
    kxira::LogTrace t(logger, "infx_servers_parse_dbspaces");
    tqv_error_t err = nullptr;
    val *names = nullptr;
    FILE *f = nullptr;
    if (!path)
        err = kxira::module_error("infx_servers_parse_dbspaces", 9, 76709,
                                  "No output specified. Exiting.\n");
    else if (access(path, F_OK) != 0)
        err = kxira::module_error("infx_servers_parse_dbspaces", 1, 76710, "Failed to find '%s'.\n",
                                  ARGDESC_STRING, path);
    else if (!(f = std::fopen(path, "r")))
        err = kxira::module_error("infx_servers_parse_dbspaces", 36, 31584, "Unable to open %s\n",
                                  ARGDESC_STRING, path);
    // feof turns true only after a read has met the end, so a file that ends in a newline gets one
    // more round, which adds an empty name: the rows "name rootdbs" and "name logdbs" give
    // "rootdbs", "logdbs" and "". Users of the list have to skip empty names.
    while (f && !std::feof(f)) {
        char *name = infx_find_value(logger, re->patterns[9], "name %s", f);
        vallist_add(&names, name ? name : "");
        free(name);
    }
    if (f)
        std::fclose(f);
    if (err) {
        tqv_logger_i18n_msg(logger, err);
        tqv_error_destroy(err);
    }
    return names;
}

tqv_error_t infx_servers_get_dbspaces(tqv_logger_t logger, infx_servers_t *server, infx_regex_t *re)
{
    kxira::LogTrace t(logger, "infx_servers_get_dbspaces");
    if (!server)
        return kxira::module_error("infx_servers_get_dbspaces", 9, 76706,
                                   "infx_servers_t sturcture is null.  Exiting.\n");
    // A request status other than "up" was stored as 0 and ends here, before the environment is
    // changed or a program is started.
    if (server->status != 2)
        return kxira::module_error("infx_servers_get_dbspaces", 9, 76711,
                                   "%s is down.  Skipping dpspace visiblity check.\n",
                                   ARGDESC_STRING, or_null(server->name));
    // The program run is <INFORMIXDIR>/bin/dbaccess: only a real directory
    // named from the root may choose it.
    if (!usable_informixdir(server->informixdir))
        return kxira::module_error("infx_servers_get_dbspaces", 20, 76928,
                                   "Invalid installation path '%s'\n", ARGDESC_STRING,
                                   or_null(server->informixdir));
    // All eight variables are handled on each call, null values included. Null removes the
    // variable, so a DBLANG from an earlier request does not reach this run.
    set_env_var(logger, "INFORMIXDIR", server->informixdir);
    set_env_var(logger, "INFORMIXSERVER", server->name);
    set_env_var(logger, "INFORMIXSQLHOSTS", server->sqlhosts);
    set_env_var(logger, "ONCONFIG", server->onconfig);
    set_env_var(logger, "DB_LOCALE", server->db_locale);
    set_env_var(logger, "DBLANG", server->dblang);
    set_env_var(logger, "SERVER_LOCALE", server->server_locale);
    set_env_var(logger, "CLIENT_LOCALE", server->client_locale);
    std::string out;
    const int fd = make_output("dbaccess_output_", &out);
    if (fd < 0)
        return kxira::module_error("infx_servers_get_dbspaces", 1, 76716,
                                   "Failed to create '%s'.\n", ARGDESC_STRING, out.c_str());
    // sysmaster is the database to open, and "-" makes dbaccess read its statements from standard
    // input.
    const std::vector<std::string> args = {std::string(server->informixdir) + "/bin/dbaccess",
                                           "sysmaster", "-"};
    // Text for the log and the error message; the statement itself goes through the pipe that
    // run_command opens.
    const std::string command = "echo \"select name from sysdbspaces\" | " +
                                shown(args, (" > " + out + " 2>&1").c_str());
    tqv_logger_msg_level(logger, 5, "About to execute '%s'", command.c_str());
    dump_process_env(logger);
    const int status = run_command(logger, args, fd, "select name from sysdbspaces\n");
    close(fd);
    dump_text_file(logger, out.c_str());
    if (status != 0) {
        val *lines = nullptr;
        std::string details;
        if (tqv_error_t rerr = tqv_read_lines_from_file(out.c_str(), &lines, 0)) {
            char *text = tqv_error_get_i18n_text(rerr);
            details = "Unable to read the dbaccess output file '" + out +
                      "': " + (text ? text : "");
            free(text);
            tqv_error_destroy(rerr);
        } else if (!lines) {
            details = "Unable to read the dbaccess output file '" + out + "' since it is empty.";
        } else {
            std::vector<const char *> all;
            for (const val *v = lines; v; v = v->next)
                all.push_back(v->text);
            details = "Read details from the dbaccess output file '" + out + "':\n";
            // Keeps the last three lines: 5 lines start at index 2, while 2 lines start at 0. The
            // size is tested first because the subtraction is unsigned and would wrap below 3.
            for (size_t i = all.size() > 3 ? all.size() - 3 : 0; i < all.size(); ++i)
                details += all[i];
        }
        vallist_free(lines);
        // Bounds the message, as the three lines can be of any length.
        details.resize(std::min<size_t>(details.size(), kLine - 1));
        return kxira::module_error("infx_servers_get_dbspaces", 1, 179681,
                                   "Unable to run the system command '%s'.\n%s", ARGDESC_STRING,
                                   command.c_str(), ARGDESC_STRING, details.c_str());
    }
    // A repeated call replaces the earlier names and does not add to them.
    vallist_free(server->dbspaces);
    server->dbspaces = infx_servers_parse_dbspaces(logger, out.c_str(), re);
    // The parser has read and closed the file by now, and the list holds its own copies of the
    // names.
    qj_unlink(out.c_str());
    return nullptr;
}
