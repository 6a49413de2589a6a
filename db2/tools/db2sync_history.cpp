// DB2History: metadata look-ups, prune scripts, their runs as the instance
// user, save-set removal and the lines for the server's check program.
#include "db2/tools/db2sync_history.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "db2/acs/acs_error.h"
#include "db2/acs/acs_logger.h"
#include "db2/acs/acs_metadata.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/proc/qjpwd.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/text/qjtime.h"
#include "messages/msglog.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/rap_names.h"

namespace {

constexpr const char *kProgram = "krixdb2sync";
constexpr const char *kScriptDir = ".kxdb2pc";
// Compared byte for byte, including the two spaces after the code.
constexpr const char *kPruneDone = "DB20000I  The PRUNE command completed successfully";
constexpr int64_t kDefaultPruneSeconds = 3600;
// One try of each index connection step: a server that is gone fails a
// save time in seconds, not minutes; its save sets stay and the server's
// next check asks again.
constexpr int32_t kIndexTries = 1;
constexpr int32_t kMmdbRetrySeconds = 30;
constexpr size_t kReadSize = 6143;

// Flushed at once because stdout into a pipe is buffered, and the reader would otherwise see the
// lines late. The format takes the program name first, then the value.
void say(int code, const char *format, const std::string &value)
{
    msg_print(0, code, MSG_STDOUT, format, ARGDESC_STRING, kProgram, ARGDESC_STRING, value.c_str());
    fflush(stdout);
}

bool same_id(const qjui_t &a, const qjui_t &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The scripts' directory, made or checked: ours alone (owner the effective
// user, mode 0700, no symbolic link). A descriptor, or -1 with errno.
int open_script_dir()
{
    const qj_shared_path tmp = find_qvrapps_tmpdir();
    // errno is set by hand because no system call failed here, and callers are promised a reason.
    if (tmp.empty()) {
        errno = ENOENT;
        return -1;
    }
    const qj_shared_path dir = tmp / kScriptDir;
    // The parent may be missing on a fresh system. Its creation is not checked here: if it failed,
    // making the script directory below it fails too and reports that.
    if (qj_shared_exists(tmp, QJ_SHARED_DIRECTORY) != 0) {
        log_fmt(0, "Create the directory for the db2 prune script: %s", dir.shown());
        qj_shared_dir(tmp, 0755, QJ_SHARED_PARENTS, nullptr);
    }
    int fd = -1;
    // The callers work relative to this descriptor, so a path renamed or replaced afterwards does
    // not lead them to another directory.
    if (qj_shared_dir(dir, 0700, QJ_SHARED_OWN | QJ_SHARED_SET_MODE, &fd) != 0)
        return -1;
    return fd;
}

// The first value of the attribute, or "".
std::string first_value(const attr *list, const char *name)
{
    const char *v = attrlist_getvalue(list, name);
    return v ? v : "";
}

// An empty text is blank too.
bool blank(const std::string &text)
{
    return text.find_first_not_of(" \t") == std::string::npos;
}

// The whole value must be a positive decimal number: "90" gives 90, while "90s", "0", "-5" and an
// unset value give the default of 3600.
int64_t prune_seconds(const attr *cfg)
{
    const std::string v = first_value(cfg, "QVR_DB2CAT_PRUNE_TIMEOUT");
    char *end = nullptr;
    const long long n = v.empty() ? 0 : std::strtoll(v.c_str(), &end, 10);
    return n > 0 && end && !*end ? n : kDefaultPruneSeconds;
}

// Reads what the pipe holds now. false once its writers are all gone.
bool drain(int fd, db2sync_output_watch &watch)
{
    // The descriptor must be non-blocking, or the loop would hang in read once the pipe is empty.
    // An empty pipe that still has a writer gives EAGAIN and true. End of file gives false, and so
    // does any other read error, after which there is nothing left to wait for.
    char buffer[kReadSize];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            watch.take(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && errno == EAGAIN;
    }
}

}  // namespace

// The chunks end wherever a read ended, so the unfinished line is kept between calls. A success
// message split over two reads is still seen as one line.
void db2sync_output_watch::take(const char *data, size_t n)
{
    const std::string text(data, n);
    errinfo *e = msg_create(69358, 0, "Output of the command is :\n %s\n", ARGDESC_STRING,
                            text.c_str());
    log_errinfo(e);
    msg_free(e);
    for (char c : text) {
        if (c == '\n') {
            finish();
            continue;
        }
        // Characters past the limit are dropped, which bounds the memory for output without line
        // ends. The message is looked for at the start of a line, so the lost tail does not
        // matter.
        if (line.size() < db2sync_line_keep)
            line += c;
    }
}

// Once a line has matched, succeeded stays true whatever follows. Besides each line end, this must
// be called once after the last chunk, for a last line that has no newline.
void db2sync_output_watch::finish()
{
    if (!succeeded)
        succeeded = db2sync_prune_succeeded(line);
    line.clear();
}

// Checks the form only: fourteen digits, not a real date, so 99999999999999 passes. What passes
// holds no slash and no shell character, which lets it serve as a file name and as an unquoted
// word of the script.
bool db2sync_valid_timestamp(const std::string &text)
{
    if (text.size() != 14)
        return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// One to eight characters, and the first may be neither a digit nor an underscore: "SAMPLE_1"
// passes, "1SAMPLE" and the nine characters of "SAMPLE_10" do not. The letter ranges are written
// out so that the locale has no say.
bool db2sync_valid_dbname(const std::string &text)
{
    if (text.empty() || text.size() > 8)
        return false;
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!letter(text[0]) && text[0] != '@' && text[0] != '#' && text[0] != '$')
        return false;
    for (char c : text)
        if (!letter(c) && !digit(c) && c != '@' && c != '#' && c != '$' && c != '_')
            return false;
    return true;
}

// Demands an absolute path without control characters, so no line break can start a new command.
// Blanks and quotes may occur; the path is quoted before it enters a script.
bool db2sync_valid_path(const std::string &text)
{
    if (text.empty() || text[0] != '/')
        return false;
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    return true;
}

// Inside single quotes the shell gives no character a meaning except the quote itself. That one
// closes the string, adds an escaped quote and opens it again, so it's becomes 'it'\''s'.
std::string db2sync_shell_quote(const std::string &text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Goes through the text line by line and accepts the message after leading blanks or tabs, with
// anything behind it. The message in the middle of a line does not count, so a line that merely
// quotes it is no success.
bool db2sync_prune_succeeded(const std::string &output)
{
    size_t start = 0;
    while (start <= output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        size_t first = output.find_first_not_of(" \t", start);
        // On a blank line the first other character is the line end itself, so first equals end
        // and the line is passed over.
        if (first != std::string::npos && first < end &&
            output.compare(first, std::strlen(kPruneDone), kPruneDone) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Despite the name, each call makes a new object, and the caller gets an owning pointer.
DB2History *DB2History::getInstance()
{
    AcsTrace t("DB2History::getInstance()");
    return new DB2History();
}

DB2History::~DB2History()
{
    m_cfx.cleanup();
    acs_err_release(m_err);
}

// A newer error takes the place of the one held, so after several failures the last one is what
// remains.
void DB2History::setErrorInfo(const errinfo *err)
{
    acs_err_replace(&m_err, err);
}

// Looks up all save times first, then hands the entries found to the prune step. A save time that
// fails gets its failure line at once and does not stop the others, but the return value is then
// -1 even if all the scripts succeed.
int DB2History::execute()
{
    AcsTrace t("DB2History::execute()");
    // The configuration and the retry limits must be in place before the first query.
    m_cfx.setCfgAttrList(m_cfg);
    m_cfx.setRetries(kIndexTries, kMmdbRetrySeconds);
    if (m_sstimes.empty())
        return 0;
    // A configured user, cut to 128 characters, wins over the one recorded with the backup for all
    // entries of this run.
    const std::string user = first_value(m_cfg, "DB2_USER");
    if (!user.empty()) {
        m_db2User = user.substr(0, 128);
        log_fmt(0, " DB2 user '%s' is specified. Overwrite the value set in backup time.",
                m_db2User.c_str());
    }
    std::vector<db2sync_entry> entries;
    std::vector<std::pair<std::string, std::string>> sstimes;
    // A save time that could not be looked up fails the run as well as its line.
    bool lookup_failed = false;
    for (const auto &[key, value] : m_sstimes) {
        const std::string sstime = key;
        if (m_cfx.queryBySstimeCFXAndMMDB(key) != 0) {
            errinfo *own = msg_create(68581, 53000, "ERROR: %s call failed\n", ARGDESC_STRING,
                                      "DB2History::execute");
            // The look-up's own error says more than the general one, which is used only when
            // there is none.
            setErrorInfo(m_cfx.getErrorInfo() ? m_cfx.getErrorInfo() : own);
            say(53000, "%s: %s catalog deletion failed\n", sstime);
            lookup_failed = true;
            continue;
        }
        const std::list<tqv_ssinfo_s *> results = m_cfx.getQueryResults();
        if (results.empty()) {
            setErrorInfo(
                msg_create(69354, 5,
                           "ERROR: Did not find records matches to retrieve the requested data\n"));
            say(53000, "%s: %s catalog deletion failed\n", sstime);
            lookup_failed = true;
            continue;
        }
        // One save time can lead to several records, and each gives an entry of its own.
        for (tqv_ssinfo_s *r : results) {
            // The matching record comes first, else the first of the list. With neither, rec is
            // null and the extraction counts as failed.
            const idxrec6 *rec = r->match ? r->match : (r->count ? r->records[0] : nullptr);
            db2_acs_sstime_md_s md{};
            const int rc = rec ? m_cfx.extractSstimeMD(rec, md) : -1;
            // Without a timestamp there would be nothing to prune, and without a save-set record
            // nothing to delete.
            if (rc != 0 || !r->ss || !md.timestamp) {
                errinfo *own = msg_create(69365, 5, "ERROR: Couldn't extract %s Metadata.\n",
                                          ARGDESC_STRING, "Sstime");
                setErrorInfo(rc != 0 && m_cfx.getErrorInfo() ? m_cfx.getErrorInfo() : own);
                acs_free_sstime_md(&md);
                say(53000, "%s: %s catalog deletion failed\n", sstime);
                lookup_failed = true;
                continue;
            }
            // The strings are copied into the entry before the metadata is freed below.
            db2sync_entry e;
            e.timestamp = md.timestamp;
            e.dbname = md.dbname ? md.dbname : "";
            e.user = !m_db2User.empty() ? m_db2User : (md.db2_user ? md.db2_user : "");
            e.ssid = r->ss->ss_ssid;
            acs_free_sstime_md(&md);
            char id[128] = "";
            qjui_to_strn(&e.ssid, id, sizeof id, 0);
            log_fmt(0, " SSID = %s \n", id);
            // The two lists are joined through the timestamp, not by position: two save times of
            // one backup share it.
            sstimes.emplace_back(sstime, e.timestamp);
            entries.push_back(std::move(e));
        }
    }
    const int rc = prepareAndExecuteScripts(entries, sstimes);
    return lookup_failed ? -1 : rc;
}

// Each entry goes through create, run, delete, report and remove, and a step runs only if those
// before it succeeded. A failing entry gets its failure line and the next one still runs.
int DB2History::prepareAndExecuteScripts(std::vector<db2sync_entry> entries,
                                         std::vector<std::pair<std::string, std::string>> sstimes)
{
    AcsTrace t("DB2History::prepareAndExecuteScripts()");
    if (entries.empty())
        return 0;
    // Skipping leaves out the script only: the save sets are still deleted and the save times
    // still reported. dirfd then stays -1 and is not used.
    const bool skip = attr_to_bool(attrlist_find(m_cfg, "QVR_DB2CAT_SKIP_HISTORY_PRUNE"), 0) != 0;
    int dirfd = -1;
    if (skip) {
        log_mesg("QVR_DB2CAT_SKIP_HISTORY_PRUNE is set to TRUE in xkdb2.res when the catalog "
                 "pruner runs.",
                 1);
        log_mesg("Skipped the execution of the script 'db2 prune history'.", 1);
    } else if ((dirfd = open_script_dir()) < 0) {
        const qj_shared_path dir = find_qvrapps_tmpdir() / kScriptDir;
        setErrorInfo(
            msg_create(134021, 5,
                       "Unable to create the directory '%s' for the db2 prune command script.\n",
                       ARGDESC_STRING, dir.shown()));
        // Without the directory no prune can run, so no save set is touched and each entry is
        // answered as failed.
        for (const db2sync_entry &e : entries)
            say(53000, "%s: Unable to delete the '%s' catalog.\n", e.timestamp);
        return -1;
    }
    int result = 0;
    // Entries may share a timestamp. The script then runs again for the second one, but
    // deleteSsids and reportToQvrsnapck already dealt with that timestamp and do nothing more.
    for (const db2sync_entry &e : entries) {
        int rc = 0;
        if (e.timestamp.empty()) {
            setErrorInfo(msg_create(134022, 5, "Pointer '%s' is invalid.\n", ARGDESC_STRING,
                                    "l_mapIter.first"));
            rc = -1;
        }
        // The script is named after the timestamp: anything but one names
        // no file of the script directory.
        if (rc == 0 && !skip && !db2sync_valid_timestamp(e.timestamp)) {
            const std::string path = std::string((find_qvrapps_tmpdir() / kScriptDir).shown()) +
                                     "/" + e.timestamp;
            setErrorInfo(msg_create(134023, 5, "Script file name '%s' is invalid.\n",
                                    ARGDESC_STRING, path.c_str()));
            rc = -1;
        }
        if (rc == 0 && !skip) {
            rc = createScript(dirfd, e.timestamp, e);
            if (rc == 0 && (rc = runScript(dirfd, e.timestamp, e)) != 0) {
                log_mesg("Unable to prune db2 history for the time stamp:", 0);
                log_mesg(e.timestamp.c_str(), 0);
            }
        }
        // The server hears "deleted" only once the save sets are gone.
        if (rc == 0)
            rc = deleteSsids(e.timestamp, entries, 0);
        if (rc == 0)
            rc = reportToQvrsnapck(e.timestamp, sstimes, 0);
        // Reached only after success. A script left by a failure is replaced by createScript on
        // the next run.
        if (rc == 0 && !skip)
            rc = removeScript(dirfd, e.timestamp);
        if (rc != 0) {
            log_errinfo(m_err);
            say(53000, "%s: Unable to delete the '%s' catalog.\n", e.timestamp);
            result = -1;
        }
    }
    if (dirfd >= 0)
        close(dirfd);
    return result;
}

// An empty result means refusal with the error already set, and createScript relies on that. A
// full script changes to the instance's sqllib, loads db2profile, connects and prunes. The values
// come from configuration and backup metadata, so they are checked before they are put into shell
// text.
std::string DB2History::scriptText(const db2sync_entry &entry)
{
    const std::string db2 = first_value(m_cfg, "DB2BINPATH");
    if (blank(db2)) {
        setErrorInfo(msg_create(69386, 5, "ERROR:  %s parameter is not set.\n", ARGDESC_STRING,
                                "DB2BINPATH"));
        return "";
    }
    auto refuse = [this](const char *what) {
        setErrorInfo(
            msg_create(69390, 5, "ERROR: Invalid value specified for %s.\n", ARGDESC_STRING, what));
        return std::string();
    };
    if (!db2sync_valid_path(db2))
        return refuse("DB2BINPATH");
    if (!db2sync_valid_timestamp(entry.timestamp))
        return refuse("the DB2 backup timestamp");
    if (!db2sync_valid_dbname(entry.dbname))
        return refuse("the database name");
    std::string home;
    const struct passwd *pw = entry.user.empty() ? nullptr : qj_getpwnam(entry.user.c_str());
    if (pw && pw->pw_dir && *pw->pw_dir) {
        home = pw->pw_dir;
        log_fmt(0, "Setting db2profile at db2 home: %s", home.c_str());
    } else {
        log_mesg("Setting db2profile. Error in retrieving DB2 instance user home.\nTrying the "
                 "DB2PATH setting.",
                 0);
        // The fallback takes what stands before "/sqllib/": "/home/db2inst1/sqllib/bin/db2" gives
        // "/home/db2inst1". A path without that part leaves home empty, and the script then goes
        // without the profile.
        const size_t cut = db2.find("/sqllib/");
        if (cut != std::string::npos)
            home = db2.substr(0, cut);
        else
            log_mesg("Error in finding the DB2 instance 'sqllib' directory, skip setting "
                     "db2profile.",
                     0);
    }
    std::string text;
    if (!home.empty()) {
        if (!db2sync_valid_path(home))
            return refuse("the DB2 instance home");
        // The leading dot runs the profile in the same shell, so its variables are still set for
        // the db2 commands that follow.
        text += "cd " + db2sync_shell_quote(home) + ";\ncd sqllib;\n. ./db2profile;\n";
    }
    const std::string cmd = db2sync_shell_quote(db2);
    // "#" and "$" are a DB2 name's own letters but the shell's syntax.
    text += cmd + " connect to " + db2sync_shell_quote(entry.dbname) + ";\n";
    // Needs no quotes, because the check above let only digits through.
    text += cmd + " prune history " + entry.timestamp + ";\n";
    return text;
}

int DB2History::createScript(int dirfd, const std::string &name, const db2sync_entry &entry)
{
    AcsTrace t("DB2History::createScript()");
    if (name.empty()) {
        setErrorInfo(msg_create(69384, 5, "ERROR: Invalid Script File Name : %s.\n", ARGDESC_STRING,
                                name.c_str()));
        return -1;
    }
    log_fmt(0, "%s/%s", kScriptDir, name.c_str());
    // Built before the directory is touched, so a refused entry changes nothing there.
    const std::string text = scriptText(entry);
    if (text.empty())
        return -1;
    // A script left by a failed run is replaced, never written through.
    if (unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) {
        setErrorInfo(msg_create(69385, 5, "ERROR: Can not create file for writing : %s.\n",
                                ARGDESC_STRING, name.c_str()));
        return -1;
    }
    // O_EXCL makes the call fail if something took the name after the unlink, so what is written
    // is a new file and not one prepared by somebody else.
    const int fd = openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0700);
    if (fd < 0) {
        setErrorInfo(msg_create(69385, 5, "ERROR: Can not create file for writing : %s.\n",
                                ARGDESC_STRING, name.c_str()));
        return -1;
    }
    // A short write counts as a failure, since half a script might connect without pruning.
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const struct passwd *pw = entry.user.empty() ? nullptr : qj_getpwnam(entry.user.c_str());
    // Set again because the umask may have taken bits away from the mode given to openat.
    bool owned = fchmod(fd, 0700) == 0;
    // An unknown user is no error at this point; runScript looks the name up again and refuses it.
    if (pw)
        owned = owned && fchown(fd, pw->pw_uid, pw->pw_gid) == 0;
    // Checked because a delayed write error can first show up on close.
    const bool closed = close(fd) == 0;
    if (!written || !closed) {
        setErrorInfo(msg_create(69385, 5, "ERROR: Can not create file for writing : %s.\n",
                                ARGDESC_STRING, name.c_str()));
        return -1;
    }
    if (!owned) {
        setErrorInfo(msg_create(69387, 5, "ERROR:  FAILED to set permissions for the file: %s.\n",
                                ARGDESC_STRING, name.c_str()));
        return -1;
    }
    return 0;
}

// Runs the script through /bin/sh as the instance user, with its output in a pipe that watchScript
// reads. An empty user name or one the system does not know is refused before any resource is
// opened, so the script does not run under the caller's own identity.
int DB2History::runScript(int dirfd, const std::string &name, const db2sync_entry &entry)
{
    AcsTrace t("DB2History::runScript()");
    if (name.empty()) {
        setErrorInfo(msg_create(69388, 5, "ERROR: Invalid Command specified.\n"));
        return -1;
    }
    if (entry.user.empty()) {
        setErrorInfo(msg_create(69390, 5, "ERROR: Invalid value specified for %s.\n",
                                ARGDESC_STRING, "DB_USER"));
        return -1;
    }
    const struct passwd *pw = qj_getpwnam(entry.user.c_str());
    if (!pw) {
        setErrorInfo(msg_create(69391, 5, "ERROR: Can not get OS db2 user information.\n"));
        log_fmt(0, "Cannot run as DB2 user: %s", entry.user.c_str());
        return -1;
    }
    log_fmt(1, "Run as user: %s", entry.user.c_str());
    // The group list holds one entry, the user's primary group.
    spawn_user_context *user = build_spawn_user_context(pw->pw_name, pw->pw_uid, 1, &pw->pw_gid,
                                                        nullptr);
    if (!user) {
        setErrorInfo(msg_create(68581, 5, "ERROR: %s call failed\n", ARGDESC_STRING,
                                "build_spawn_user_context"));
        return -1;
    }
    int out[2] = {-1, -1};
    // Only the reading end is non-blocking, as drain requires. The script's end stays blocking, so
    // a full pipe makes the script wait instead of losing output.
    if (pipe2(out, O_CLOEXEC) != 0 || fcntl(out[0], F_SETFL, O_NONBLOCK) != 0) {
        for (int fd : out)
            if (fd >= 0)
                close(fd);
        free_spawn_user_context(user);
        setErrorInfo(msg_create(69389, 5, "ERROR: Could not create pipes for db2 prune.\n"));
        return -1;
    }
    // The instance user cannot enter our directory: the shell reads the
    // script through a descriptor it inherits.
    const int script = openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW);
    const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t pid = -1;
    if (script >= 0 && devnull >= 0) {
        // The path contains the descriptor's number in this process, so the child must hold it
        // under the same number, which is what the keep list is for.
        const std::string path = "/dev/fd/" + std::to_string(script);
        char *argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>(path.c_str()), nullptr};
        char *envp[] = {const_cast<char *>("PATH=/usr/bin:/bin"), nullptr};
        spawn_keepfd keep[] = {{script, 0}};
        // Input comes from /dev/null, so a command that asks a question meets end of file. Output
        // and errors share the pipe.
        const int stdmap[3] = {devnull, out[1], out[1]};
        // The new session also makes the child the leader of its own process group, which
        // watchScript needs to stop it together with its children.
        pid = spawn_as_user(SPAWN_SETSID | SPAWN_CLEAN_ENV | SPAWN_STATUS_PIPE, argv, keep, 1,
                            stdmap, envp, user, nullptr, 1);
    }
    // The writing end must be closed here too. While this process held it, the pipe would never
    // report end of file.
    for (int fd : {script, devnull, out[1]})
        if (fd >= 0)
            close(fd);
    free_spawn_user_context(user);
    if (pid < 0) {
        close(out[0]);
        setErrorInfo(msg_create(69357, 5, "Spawn failed with return code %d\n", ARGDESC_STRING,
                                std::to_string(pid).c_str()));
        return -1;
    }
    const int rc = watchScript(pid, out[0]);
    close(out[0]);
    return rc;
}

// Reads output and looks for the child's end in turns until the child is reaped or the time is up.
// Success takes both the prune message in the output and an exit status of 0.
int DB2History::watchScript(pid_t pid, int fd)
{
    db2sync_output_watch watch;
    // In microseconds, as the monotonic clock gives them: the default of 3600 seconds becomes
    // 3600000000, too large for 32 bits.
    const int64_t limit_us = prune_seconds(m_cfg) * 1000000;
    const int64_t start = qj_monotonic_us();
    bool open_pipe = true;
    int status = 0;
    for (;;) {
        if (open_pipe) {
            pollfd p{fd, POLLIN, 0};
            // Waits at most half a second, so the child and the time limit are looked at even when
            // no output comes.
            poll(&p, 1, 500);
            open_pipe = drain(fd, watch);
        } else {
            // The child may close its output and run on. Polling the closed pipe would return at
            // once and spin, so a short sleep takes its place.
            qj_sleep_ms(200);
        }
        const pid_t r = waitchild(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0) {
            setErrorInfo(msg_create(69392, 5,
                                    "ERROR: Could not reap db2 process. DB2 processes may still "
                                    "be running.\n"));
            return -1;
        }
        if (qj_monotonic_us() - start > limit_us) {
            // The negative id addresses the whole group, so the db2 commands started by the shell
            // end with it. The wait after it reaps the shell and leaves no zombie.
            kill(-pid, SIGKILL);
            waitchild(pid, &status, 0);
            setErrorInfo(msg_create(0, 5,
                                    "ERROR: The db2 prune script did not end within %s seconds "
                                    "and was stopped.\n",
                                    ARGDESC_STRING, std::to_string(limit_us / 1000000).c_str()));
            return -1;
        }
    }
    // Output written between the last read and the child's end is still in the pipe and may hold
    // the very line looked for. The read cannot hang even if a descendant keeps the pipe open.
    if (open_pipe)
        drain(fd, watch);
    watch.finish();
    if (watch.succeeded && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return 0;
    setErrorInfo(msg_create(69393, 5, "ERROR: DB2 script exited\n"));
    return -1;
}

int DB2History::removeScript(int dirfd, const std::string &name)
{
    AcsTrace t("DB2History::removeScript()");
    if (name.empty()) {
        setErrorInfo(msg_create(69384, 5, "ERROR: Invalid Script File Name : %s.\n", ARGDESC_STRING,
                                name.c_str()));
        return -1;
    }
    // A script that is already missing is an error here, while createScript accepts that.
    if (unlinkat(dirfd, name.c_str(), 0) != 0) {
        setErrorInfo(msg_create(69394, 5, "ERROR:  Can not remove the script: %s.\n",
                                ARGDESC_STRING, name.c_str()));
        return -1;
    }
    return 0;
}

// Prints one line for each save time that belongs to the timestamp. m_reported holds positions in
// the list and lives as long as the object, so all calls must pass the same list in the same
// order.
int DB2History::reportToQvrsnapck(const std::string &timestamp,
                                  const std::vector<std::pair<std::string, std::string>> &sstimes,
                                  int result)
{
    AcsTrace t("DB2History::reportToQvrsnapck()");
    if (sstimes.empty())
        return 0;
    if (timestamp.empty()) {
        setErrorInfo(msg_create(69383, 5, "ERROR: Invalid pointer : %s\n", ARGDESC_STRING,
                                "i_db2TimeStampStr"));
        return -1;
    }
    for (size_t i = 0; i < sstimes.size(); ++i) {
        const auto &[sstime, stamp] = sstimes[i];
        // An empty timestamp ends the whole call, and save times further down the list stay
        // unreported.
        if (stamp.empty()) {
            setErrorInfo(msg_create(69383, 5, "ERROR: Invalid pointer : %s\n", ARGDESC_STRING,
                                    "l_stimeMapIter.second"));
            return -1;
        }
        if (stamp != timestamp || m_reported.count(i))
            continue;
        // Each save time is answered once, however many records led to it.
        m_reported.insert(i);
        if (result == 0)
            say(50000, "%s: %s successfully deleted\n", sstime);
        else
            say(53000, "%s: %s catalog deletion failed\n", sstime);
    }
    return 0;
}

// Removes the save sets of all entries with this timestamp, not just of the one being handled. If
// two entries carry 20240131235959 with different ids, the first call removes both. A flag other
// than 0 removes nothing and still returns 0.
int DB2History::deleteSsids(const std::string &timestamp, const std::vector<db2sync_entry> &entries,
                            int flag)
{
    AcsTrace t("DB2History::deleteSsids()");
    if (entries.empty())
        return 0;
    if (timestamp.empty()) {
        setErrorInfo(msg_create(69383, 5, "ERROR: Invalid pointer : %s\n", ARGDESC_STRING,
                                "i_db2TimeStampStr"));
        return -1;
    }
    for (const db2sync_entry &e : entries) {
        if (e.timestamp.empty()) {
            setErrorInfo(msg_create(69383, 5, "ERROR: Invalid pointer : %s\n", ARGDESC_STRING,
                                    "l_ssidMapIter.first"));
            return -1;
        }
        if (e.timestamp != timestamp || flag != 0)
            continue;
        // Two save times of one backup name one save set: it goes once.
        bool gone = false;
        for (const qjui_t &id : m_removed)
            gone = gone || same_id(id, e.ssid);
        if (gone)
            continue;
        // A failure ends the loop. Save sets removed before it stay noted, so a later call for the
        // same timestamp goes on with the rest.
        if (m_cfx.removeSSID(e.ssid) != 0) {
            errinfo *own = msg_create(68581, 5, "ERROR: %s call failed\n", ARGDESC_STRING,
                                      "DB2History::deleteSsids");
            setErrorInfo(m_cfx.getErrorInfo() ? m_cfx.getErrorInfo() : own);
            return -1;
        }
        // Noted only after the removal worked, so a failed one can be tried again.
        m_removed.push_back(e.ssid);
    }
    return 0;
}
