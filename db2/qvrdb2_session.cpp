// The DB2 control block, vendor record, debug and kill files, and the small exports.
#include "db2/qvrdb2_session.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db2/qvrdb2_trace.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjuser.h"
#include "messages/debug.h"
#include "messages/vallist.h"
#include "module/app/krix_install.h"
#include "module/app/krix_product.h"
#include "qvr/lib/savestream/aes_wrap.h"

namespace {

// Process-wide, like the stream it belongs to: emptied at the start of an opening, then filled
// with the path wanted and, after success, with the path really opened.
char Qvrdb2_debug_default_fnamebuff[12289];

const char kJobName[] = "Corvane Krix (libkrixdb2)";

// The vector ends at its first null entry or after QVRDB2_ENVP_SLOTS entries, whichever comes
// first, so a completely filled one is not read past its end.
void free_envp(char **envp)
{
    if (!envp)
        return;
    for (int i = 0; i < QVRDB2_ENVP_SLOTS && envp[i]; ++i)
        free(envp[i]);
    free(envp);
}

// Makes the directory of path (mode 01777) unless it exists.
bool make_parent_dir(const char *path)
{
    // A bare file name, or a file directly under the root, has no directory to make.
    const char *slash = strrchr(path, '/');
    if (!slash || slash == path)
        return true;
    std::string dir(path, static_cast<size_t>(slash - path));
    // A directory that already exists keeps its mode; 01777 is asked for only when it is made
    // here.
    if (qj_shared_exists(dir.c_str(), QJ_SHARED_DIRECTORY) == 0)
        return true;
    return qj_shared_dir(dir.c_str(), 01777, QJ_SHARED_PARENTS | QJ_SHARED_SET_MODE, nullptr) == 0;
}

// "a+" through the shared-directory opener: a debug file there must not
// become a write through someone's link, FIFO or file, and a name this user
// cannot have costs it only the name. *made gets the path opened.
FILE *open_append_nofollow(const char *path, std::string *made)
{
    FILE *f = qj_shared_fopen_beside(path, "a+", 0644, 0, made);
    // Unbuffered, so each message is in the file at once and survives an abort such as the one
    // sigusr2_handler raises. setvbuf has to come before any other use of the stream.
    if (f)
        setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

// Turns SIGUSR2, once setSignals has installed this, into SIGABRT, whose default action ends the
// process without running exit handlers.
void sigusr2_handler(int)
{
    printerr("Backup was killed with a signal ... exiting program ...\n");
    raise(SIGABRT);
}

}  // namespace

int qvrdb2_create_session(qvrdb2_session_t **out)
{
    // The zeroed block is what lets qvrdb2_delete_session free members that were never set, and a
    // null fp means that no debug file is open.
    auto *s = static_cast<qvrdb2_session_t *>(calloc(1, sizeof(qvrdb2_session_t)));
    if (!s)
        return SQLUV_INIT_FAILED;
    s->logger_settings.app_type = 1;
    // Copied although the name is a constant, because qvrdb2_delete_session passes these texts to
    // free().
    s->logger_settings.program_name = strdup(get_lib_binary_name());
    s->logger_settings.file_mode = 0644;
    s->logger_settings.console = strdup("stdout");
    s->logger_settings.console_level = 2;
    s->logger_settings.log_level = 3;
    // Either copy may be the one that failed; free() accepts the null one.
    if (!s->logger_settings.program_name || !s->logger_settings.console) {
        free(s->logger_settings.program_name);
        free(s->logger_settings.console);
        free(s);
        return SQLUV_INIT_FAILED;
    }
    s->logger = krix_create_tqv_logger(&s->logger_settings);
    *out = s;
    return 0;
}

void qvrdb2_delete_session(qvrdb2_session_t *s)
{
    if (s) {
        tqv_logger_msg_level(s->logger, 5, "%s: Entering.", "qvrdb2_delete_session");
        if (s->fp)
            qvrdb2_close_debug_file(s, s->debug_file_name);
        // A file opened under a name the block does not keep is closed too.
        if (s->fp)
            fclose(s->fp);
        // The logger was created from the settings inside this block, so it goes before their
        // texts are freed.
        if (s->logger)
            krix_destroy_tqv_logger(s->logger);
        free(s->logger_settings.program_name);
        free(s->logger_settings.console);
        free(s->logger_settings.owner);
        free_envp(s->envp);
        // Plain texts owned by the block. A new owned text member has to be added to this list, or
        // it leaks with every session.
        for (char *p : {s->debug_file_name, s->query_pattern, s->hard_session_limit, s->kill_file,
                        s->kill_host, s->db2instance, s->prune_scope, s->client_name_note})
            free(p);
        vallist_free(s->encryption_phrases);
        free(s);
    }
    // Outside the test on purpose of order: it runs for a null block too, and after the last
    // message to the session's logger.
    qvrdb2_close_initial_global_debug_file();
}

int qvrdb2_create_vendor_session(Vendor_info **out)
{
    // All four allocations are tried before the one check, so a single cleanup serves any mix of
    // failures. The server id stays an empty text.
    auto *v = static_cast<Vendor_info *>(calloc(1, sizeof(Vendor_info)));
    char *id = static_cast<char *>(calloc(1, 65));
    char *version = static_cast<char *>(calloc(1, 9));
    char *server = static_cast<char *>(calloc(1, 9));
    if (!v || !id || !version || !server) {
        free(v), free(id), free(version), free(server);
        return SQLUV_INIT_FAILED;
    }
    snprintf(id, 65, "%s", product_get_module_nickname());
    snprintf(version, 9, "%s", product_get_version());
    v->vendor_id = id;
    v->version = version;
    v->server_id = server;
    *out = v;
    return 0;
}

void qvrdb2_delete_vendor_session(Vendor_info *v)
{
    if (!v)
        return;
    free(v->vendor_id);
    free(v->version);
    free(v->server_id);
    free(v);
}

const char *qvrdb2_getenvp(qvrdb2_session_t *s, const char *name)
{
    const char *value = nullptr;
    if (s && s->envp && name) {
        size_t n = strlen(name);
        // No break, so a later entry overrides an earlier one. The '=' test keeps "DB2" from
        // matching "DB2INSTANCE=x": the first 3 characters agree, but the next is 'I'. An entry
        // "NAME=" gives an empty text, not null, and so still hides the process environment.
        for (int i = 0; i < QVRDB2_ENVP_SLOTS && s->envp[i]; ++i)
            if (strncmp(s->envp[i], name, n) == 0 && s->envp[i][n] == '=')
                value = s->envp[i] + n + 1;
    }
    if (!value && name)
        value = qj_getenv(name);
    if (s)
        tqv_logger_msg_level(s->logger, 5, "%s: env_name = %s, value = %s", "qvrdb2_getenvp",
                             name ? name : "NULL", value ? value : "NULL");
    return value;
}

FILE *qvrdb2_open_initial_global_debug_file()
{
    const char *fn = "qvrdb2_open_initial_global_debug_file";
    log_message(1, nullptr, fn, "Entering.");
    // A session starting while the file is open shares the stream instead of opening a second one.
    if (Qvrdb2_debug_default_log_fhp) {
        log_message(2, nullptr, fn, "Global debug file is already open.");
        return Qvrdb2_debug_default_log_fhp;
    }
    Qvrdb2_debug_default_fnamebuff[0] = '\0';
    const qj_shared_path logs = get_da_logsdir();
    if (logs.empty() ||
        (qj_shared_exists(logs, QJ_SHARED_DIRECTORY) != 0 &&
         qj_shared_dir(logs, 01777, QJ_SHARED_PARENTS | QJ_SHARED_SET_MODE, nullptr) != 0)) {
        log_message(0, nullptr, fn, "Unable to create applogs dir '%s'.\n",
                    logs.empty() ? "NULL" : logs.shown());
        return nullptr;
    }
    snprintf(Qvrdb2_debug_default_fnamebuff, sizeof Qvrdb2_debug_default_fnamebuff, "%s/%s",
             logs.shown(), get_default_lib_log_name());
    if (!make_parent_dir(Qvrdb2_debug_default_fnamebuff)) {
        log_message(0, nullptr, fn, "Unable to create debug file path '%s'.\n",
                    Qvrdb2_debug_default_fnamebuff);
        return nullptr;
    }
    std::string made;
    Qvrdb2_debug_default_log_fhp = open_append_nofollow(Qvrdb2_debug_default_fnamebuff, &made);
    // The opener may have had to use another name than the one asked for; the buffer must report
    // the file that really receives the messages.
    if (Qvrdb2_debug_default_log_fhp)
        snprintf(Qvrdb2_debug_default_fnamebuff, sizeof Qvrdb2_debug_default_fnamebuff, "%s",
                 made.c_str());
    if (Qvrdb2_debug_default_log_fhp)
        log_message(2, nullptr, fn, "Opened Qvrdb2_debug_default_fnamebuff file '%s'.\n",
                    Qvrdb2_debug_default_fnamebuff);
    else
        log_message(0, nullptr, fn, "Unable to open the debug file '%s'.\n",
                    Qvrdb2_debug_default_fnamebuff);
    return Qvrdb2_debug_default_log_fhp;
}

void qvrdb2_close_initial_global_debug_file()
{
    log_message(2, nullptr, "qvrdb2_close_initial_global_debug_file",
                "Closing Qvrdb2_debug_default_log_fhp.");
    if (Qvrdb2_debug_default_log_fhp) {
        // The global is cleared before the stream is closed, so it never points to a closed
        // stream, and a repeated call finds nothing to close.
        FILE *f = Qvrdb2_debug_default_log_fhp;
        Qvrdb2_debug_default_log_fhp = nullptr;
        fclose(f);
    }
}

const char *qvrdb2_initial_global_debug_file_name()
{
    return Qvrdb2_debug_default_fnamebuff;
}

FILE *qvrdb2_open_debug_file(qvrdb2_session_t *s, const char *path)
{
    const char *fn = "qvrdb2_open_debug_file";
    if (!s)
        return nullptr;
    // Replacing an open stream would lose the only pointer the block has to it, so a second
    // opening is refused.
    if (s->fp) {
        log_message(0, nullptr, fn, "ERROR: qvrdb2_sessp->fp is not NULL\n");
        return nullptr;
    }
    if (!path) {
        log_message(0, nullptr, fn, "ERROR: fnamep is NULL\n");
        return nullptr;
    }
    if (!make_parent_dir(path)) {
        log_message(0, nullptr, fn, "ERROR: Cannot create db file path %s\n", path);
        return nullptr;
    }
    std::string made;
    FILE *f = open_append_nofollow(path, &made);
    if (!f) {
        log_message(0, nullptr, fn, "ERROR: Cannot open db file %s\n", path);
        return nullptr;
    }
    // The block owns the stream from here; the caller gets the same pointer back and must not
    // close it itself.
    s->fp = f;
    tqv_logger_msg_level(s->logger, 5, "%s: Opened log file %s", fn, made.c_str());
    return f;
}

void qvrdb2_close_debug_file(qvrdb2_session_t *s, const char *path)
{
    const char *fn = "qvrdb2_close_debug_file";
    if (!s || !s->fp) {
        log_message(0, nullptr, fn, "ERROR: qvrdb2_sessp->fp is NULL\n");
        return;
    }
    // The path is only tested for presence. Without one the stream stays open, which is why
    // qvrdb2_delete_session checks fp again afterwards.
    if (!path) {
        log_message(0, nullptr, fn, "ERROR: fnamep is NULL\n");
        return;
    }
    fclose(s->fp);
    // Cleared so that the block can open another file and its deletion does not close this one
    // twice.
    s->fp = nullptr;
    tqv_logger_msg_level(s->logger, 5, "%s: Closing log file and leaving function", fn);
}

void qvrdb2_chmod_log_files()
{
    const char *path = getenv("QVR_DEBUG_FILE");
    if (!path || !*path)
        return;
    // Through the file itself, and only the user's own with one link: the
    // debug file may lie in a shared directory. Readable by all, it stays
    // writable by its owner alone: root and the instance's user each write
    // a file of their own.
    int fd = -1;
    // Opened only to have the mode set to 0644; nothing is read, and the descriptor is closed at
    // once.
    if (qj_shared_open(path, O_RDONLY, 0644, QJ_SHARED_OWN | QJ_SHARED_SET_MODE, &fd) != 0)
        return;
    close(fd);
}

const char *get_default_lib_log_name()
{
    // The real user id is part of the name, so users do not share a file: id 1001 gives
    // "libkrixdb2_default.1001.log".
    static char name[80];
    snprintf(name, sizeof name, "%s.%s.log", "libkrixdb2_default",
             std::to_string(getuid()).c_str());
    return name;
}

const char *get_lib_binary_name()
{
    return "libkrixdb2";
}

int qvrdb2_killed(const qvrdb2_session_t *s, int put)
{
    // The check is off, and nothing is stopped, unless both the file and the host are set and not
    // empty.
    if (!s || !s->kill_file || !*s->kill_file || !s->kill_host || !*s->kill_host)
        return 0;
    char host[256] = "";
    qj_getlocalhost(host, sizeof host);
    if (strcasecmp(host, s->kill_host) != 0)
        return 0;
    bool exists = access(s->kill_file, F_OK) == 0;
    // The file means opposite things: a put runs only while it exists, a get only while it does
    // not. Any failure of access(), such as an unsearchable directory, counts as a missing file
    // and so stops a put but not a get.
    return put ? !exists : exists;
}

void qvrdb2_set_site(Return_code *rc, int site, int code)
{
    if (!rc)
        return;
    rc->return_code = code;
    snprintf(rc->description, sizeof rc->description, "Line = %d rc = %d", site, code);
    rc->reserve = nullptr;
}

extern "C" {

void setSignals()
{
    sigset_t set;
    // A process inherits its signal mask; with SIGUSR2 still blocked the handler would not run.
    sigemptyset(&set);
    sigaddset(&set, SIGUSR2);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    struct sigaction sa = {};
    sa.sa_handler = sigusr2_handler;
    regevent(SIGUSR2, &sa);
}

// Joins both names with a colon and turns backslashes into slashes in the whole result: "inst1"
// and "C:\db" give "inst1:C:/db". Anything beyond 1089 characters is cut.
char *get_saveset_name(const char *owner, const char *object_space)
{
    if (!owner || !*owner || !object_space || !*object_space)
        return nullptr;
    char name[1090];
    snprintf(name, sizeof name, "%s:%s", owner, object_space);
    for (char *p = name; *p; ++p)
        if (*p == '\\')
            *p = '/';
    return strdup(name);
}

// Only job type 3 with a usable descriptor is named after its save set; an empty owner or object
// space falls back to the fixed name. That is copied too, so the caller can free either result.
char *get_job_name(int job_type, const QueryDescriptor *q)
{
    if (job_type == 3 && q) {
        if (char *name = get_saveset_name(q->objectOwner.bsaObjectOwner,
                                          q->objectName.objectSpaceName))
            return name;
    }
    return strdup(kJobName);
}

void set_qvr_encryption_phrases(const val *phrases)
{
    // Empty entries are skipped, and the others are added in list order.
    for (const val *v = phrases; v; v = v->next)
        if (v->text[0])
            aes_add_key(v->text);
}

// Both do nothing, so a caller gets no mutual exclusion from them.
void LockBSASection(int) {}
void UnlockBSASection(int) {}

void db2VendorQueryApiVersion(uint32_t *version)
{
    if (version)
        *version = QVRDB2_API_VERSION;
}

}  // extern "C"
