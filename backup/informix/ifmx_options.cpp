// The Informix run's options: parameters, environment, onconfig, checks and exports.
#include "backup/informix/ifmx_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <strings.h>

#include "liblocal/data/qjrandom.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/net/qjaddr.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjpwd.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjargv.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjyesno.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "module/app/krix_apptype.h"
#include "module/log/krix_parmlog.h"
#include "module/parm/krix_dedup_check.h"
#include "module/parm/krix_passthrough.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/rap/resource.h"

// Builds the option set of an Informix backup run and publishes it in the process environment.
// set_options drives the work: fill reads values from the parameter list or the environment, takes
// the server's number and name from the onconfig file and checks them, then set_krix_environ and
// set_ifmx_environ export the result through addtoenv. ifmx_merge_server_config writes the
// server's resource attributes into the parameter list, so it has to run before set_options for
// them to count. The first failed read is held in one tqv_error_t, which turns the later reads
// into no-ops until set_options reports it. The strings in ifmx_options are heap copies that
// belong to the structure until ifmx_free_options releases them.
extern char **environ;

namespace {

constexpr uint32_t Flags = 138;

// Copies, so that an option taken from the environment can be freed like one from the parameter
// list and does not depend on a variable that addtoenv may replace later. Empty text counts as
// unset.
char *dup_or_none(const char *text)
{
    return text && *text ? strdup(text) : nullptr;
}

// The list's text of name when it holds the name with a value; none when
// unset or not held. A read error of a held name is kept in *err.
char *parm_text(tqv_parms_list_t *parms, const char *name, tqv_error_t *err)
{
    // Once *err is set no further read is tried, so callers can read many parameters in a row,
    // test *err afterwards and still report the first failure.
    if (!parms || *err || tqv_parms_list_get_type(parms, name) == 0)
        return nullptr;
    char *text = nullptr;
    if (tqv_error_t e = tqv_parms_list_get_string(parms, name, &text)) {
        *err = e;
        return nullptr;
    }
    // An empty value is treated as unset, so callers need only a null test, and parm_or_env goes
    // on to the environment when the list holds "".
    if (text && !*text) {
        free(text);
        return nullptr;
    }
    return text;
}

// The parameter, else the environment variable of the same name.
char *parm_or_env(tqv_parms_list_t *parms, const char *name, tqv_error_t *err)
{
    if (char *text = parm_text(parms, name, err))
        return text;
    return dup_or_none(qj_getenv(name));
}

// The result is exactly 0 or 1, which yes_no depends on. A failed read shows only in *err, not in
// the result.
int parm_bool(tqv_parms_list_t *parms, const char *name, tqv_error_t *err)
{
    char *text = parm_text(parms, name, err);
    // A boolean of the list: its handler took only the module's words.
    const int yes = qj_yesno(text) == QJ_WORD_YES;
    free(text);
    return yes;
}

// Only the success of stat is asked for; file type and permissions are not looked at. A null path
// counts as missing.
bool exists(const char *path)
{
    qj_stat_t sb;
    return path && qj_stat(path, &sb) == 0;
}

void print(int msgnum, int code, const char *format)
{
    msg_print(msgnum, code, Flags, format);
}

void print_s(int msgnum, int code, const char *format, const char *a)
{
    msg_print(msgnum, code, Flags, format, ARGDESC_STRING, a ? a : "");
}

// The level of the parameter's text: a number, or a level name.
int level_of(const char *text)
{
    if (!text)
        return 0;
    char *end = nullptr;
    errno = 0;
    long n = strtol(text, &end, 10);
    // The whole text must be a number: "5" gives 5, while "5x" stops at the x and goes to
    // nametolevel as a name. Numbers outside -100 to 100 become -3, a value that fill's range
    // check refuses, so "200" ends the run instead of being cut down by the cast to int.
    if (end != text && *end == '\0' && errno == 0)
        return n < -100 || n > 100 ? -3 : static_cast<int>(n);
    return nametolevel(text);
}

// Matches on the end of the name, ignoring case: "DB_PSWD" and "db_pswd" are secret, "PSWD_FILE"
// is not. set_krix_environ uses it to keep values out of the environment and print_opt to mask
// them, so a new password parameter has to keep this ending.
bool is_secret(const char *name)
{
    size_t n = strlen(name);
    return n >= 4 && strcasecmp(name + n - 4, "PSWD") == 0;
}

void log_opt(tqv_logger_t logger, const char *format, const char *value)
{
    tqv_logger_msg_level(logger, 5, format, value ? value : "NULL");
}

// Only the value 1 prints as TRUE. A flag that may hold another non-zero value must be reduced to
// 0 or 1 first, as print_opt does for cross_mount_points.
const char *yes_no(int flag)
{
    return flag == 1 ? "TRUE" : "FALSE";
}

// Step 15: a co-server configuration takes the server part of the name.
int coserver_name(ifmx_options *opts)
{
    if (!opts->saveset_name_p) {
        print(72336, 53000, "a non-empty saveset list must be given\n");
        return 1;
    }
    // The split works on a writable copy, which leaves saveset_name_p whole for the error message
    // below.
    std::string copy = opts->saveset_name_p;
    int32_t count = 0;
    char **parts = nullptr;
    if (errinfo *e = tokenize(copy.data(), &count, &parts, ":/", 0)) {
        err_free(e);
        // With the count at 0 the test below stops at its first condition and never touches parts,
        // which may still be null after a failed split.
        count = 0;
    }
    // The first word must be INFORMIX and the second must begin with the DBSERVERNAME from the
    // onconfig file. With DBSERVERNAME onsrv, the saveset INFORMIX:/onsrv.1 passes and the server
    // name becomes onsrv.1; INFORMIX:/other.1 is refused.
    bool good = count >= 2 && strcmp(parts[0], "INFORMIX") == 0 && opts->informixserver_p &&
                strncmp(parts[1], opts->informixserver_p, strlen(opts->informixserver_p)) == 0;
    if (good) {
        free(opts->informixserver_p);
        // Duplicated because the option has to outlive both parts and the local copy that was
        // split.
        opts->informixserver_p = strdup(parts[1]);
    }
    free(parts);
    if (!good) {
        msg_print(23736, 53000, Flags, "saveset entry %s does not have the form %s:/%s\n",
                  ARGDESC_STRING, opts->saveset_name_p, ARGDESC_STRING, "INFORMIX", ARGDESC_STRING,
                  opts->informixserver_p ? opts->informixserver_p : "");
        return 1;
    }
    return 0;
}

// Steps 3 to 14 and 16; -1 after the message of a failing check, 1 or the
// onconfig reader's result as they come.
int fill(tqv_logger_t logger, ifmx_options *o, tqv_parms_list_t *parms, tqv_error_t *err)
{
    o->server_id = -1;
    o->client_p = parm_text(parms, "QVR_CLIENT", err);
    // A missing client name and one that is no valid host name are handled alike: the local host's
    // name takes its place. This comes before the server lookup, which is given the client name.
    if (!o->client_p || !qj_inet_isvalidhost(o->client_p)) {
        char host[257] = "";
        if (!qj_getlocalhost(host, 256))
            host[0] = '\0';
        free(o->client_p);
        o->client_p = dup_or_none(host);
    }
    o->server_p = parm_or_env(parms, "QVR_SERVER", err);
    // The lookup is the last resort, after the parameter and the environment. It is skipped after
    // a read error, as are the "missing value" messages in this function, so that a failed read is
    // not reported as a setting the user forgot.
    if (!o->server_p && !*err)
        o->server_p = qvr_findserver(o->client_p, nullptr, 0);
    if (!o->server_p && !*err) {
        print_s(100687, 53000,
                "Could not determine the name of the Corvane server to connect to. Please set %s\n",
                "QVR_SERVER");
        return -1;
    }
    o->group_p = parm_text(parms, "QVR_GROUP", err);
    o->datapool_p = parm_or_env(parms, "QVR_DATA_VOLUME_POOL", err);
    o->logpool_p = parm_text(parms, "QVR_LOG_VOLUME_POOL", err);
    if (!o->logpool_p)
        o->logpool_p = dup_or_none(qj_getenv("QVR_DATA_VOLUME_POOL"));
    o->ifs_p = parm_or_env(parms, "IFS", err);
    o->sqlhosts_p = parm_or_env(parms, "INFORMIXSQLHOSTS", err);
    if (!o->sqlhosts_p && !*err) {
        print_s(72331, 53000, "Unable to determine %s\n", "INFORMIXSQLHOSTS");
        return -1;
    }
    o->do_logfile_backups = parm_bool(parms, "DO_LOGFILE_BACKUPS", err);
    o->do_whole_system_backup = parm_bool(parms, "DO_WHOLE_SYSTEM_BACKUP", err);
    // A whole-system backup switches the separate log backup off, even when DO_LOGFILE_BACKUPS
    // asks for it.
    if (o->do_whole_system_backup)
        o->do_logfile_backups = 0;
    o->forced_volloc_p = parm_text(parms, "QVR_FORCED_VOLLOC", err);
    o->informixdir_p = parm_or_env(parms, "INFORMIXDIR", err);
    if (!o->informixdir_p && !*err) {
        print_s(23669, 53000, "no value for required environment variable %s found!\n",
                "INFORMIXDIR");
        return -1;
    }
    // Read errors have to end the run here: informixdir_p can still be null after one, and the
    // default ON-Bar path below is built from it.
    if (*err)
        return -1;
    o->onbar_p = parm_or_env(parms, "ONBAR_CMD", err);
    // A command named by ONBAR_CMD must exist. If it doesn't, the run fails and the default
    // locations are not tried.
    if (o->onbar_p && !exists(o->onbar_p)) {
        print_s(72333, 53000, "The onbar command specified by %s is invalid.\n", "ONBAR_CMD");
        return -1;
    }
    if (!o->onbar_p) {
        // onbar_d is preferred. The loop has no break; the test of onbar_p keeps the first hit, so
        // onbar is taken only when onbar_d is absent.
        for (const char *name : {"onbar_d", "onbar"}) {
            std::string path = std::string(o->informixdir_p) + "/bin/" + name;
            if (!o->onbar_p && exists(path.c_str()))
                o->onbar_p = strdup(path.c_str());
        }
        if (!o->onbar_p) {
            print(23737, 53000, "Could not find onbar command  at the default location.\n");
            print_s(72332, 50000, "Please use %s environment variable to specify the command\n",
                    "ONBAR_CMD");
            return -1;
        }
    }
    o->do_bootfile_backups = parm_bool(parms, "QVR_DR_BACKUP_INFO", err);
    if (o->do_bootfile_backups) {
        o->bootfile_list_p = parm_or_env(parms, "QVR_DR_FILE_LIST", err);
        // A missing list file is reported but does not stop the run, and the option keeps its
        // path.
        if (o->bootfile_list_p && !exists(o->bootfile_list_p))
            print_s(72334, 53000, "Failed to stat the boot file list specified by %s.\n",
                    o->bootfile_list_p);
    }
    o->onconfig_p = parm_or_env(parms, "ONCONFIG", err);
    if (!o->onconfig_p && !*err) {
        print_s(23669, 53000, "no value for required environment variable %s found!\n", "ONCONFIG");
        return -1;
    }
    // ifmx_read_onconfig joins informixdir_p and onconfig_p into a path without testing them, so
    // neither may be null beyond this point.
    if (*err)
        return -1;
    // Sets server_id, informixserver_p, dbpath_p and coserver. It must come before print_opt and
    // coserver_name, which use them.
    if (int rc = ifmx_read_onconfig(o, parms))
        return rc;
    o->dedup_backup = parm_bool(parms, "QVR_DEDUP_BACKUP", err);
    if (!*err)
        *err = checkDedupSettings(0, KRIX_APP_INFORMIX, logger, parms);
    o->stovane_p = parm_text(parms, "QVR_DEVICE_INTERFACE", err);
    o->direct_access_p = parm_text(parms, "QVR_DIRECT_ACCESS", err);
    char *debug = parm_text(parms, "QVR_DEBUG_LEVEL", err);
    o->debug = debug ? strtol(debug, nullptr, 10) : 0;
    free(debug);
    o->diagnostic_dest_p = parm_text(parms, "QVR_DIAGNOSTIC_DEST", err);
    o->saveset_name_p = parm_text(parms, "QVR_SAVESET_NAME", err);
    if (*err)
        return -1;
    if (!o->saveset_name_p) {
        print(169448, 53000,
              "Unable to determine the QVR_SAVESET_NAME parameter value. Ensure that the "
              "scheduled backup client resource is configured properly.\n");
        return -1;
    }
    // Two slots for one saveset: calloc leaves the second null, and that null ends the loops in
    // print_opt and free_words.
    o->worklist_pp = static_cast<char **>(calloc(2, sizeof(char *)));
    if (!o->worklist_pp || !(o->worklist_pp[0] = strdup(o->saveset_name_p))) {
        *err = tqv_error_raise("set_options", TQV_AREA_CLIENT, 1, 0, "%s", ARGDESC_STRING,
                               strerror(ENOMEM));
        return -1;
    }
    char *level = parm_text(parms, "QVR_BACKUP_LEVEL", err);
    o->level = level_of(level);
    free(level);
    // Refuses the -3 that level_of gives for far-off numbers along with other values outside -1 to
    // 12. Levels 11 and 12 pass here only to get their own message below, and 10 is turned into 2,
    // so a run goes on with a level from -1 to 9.
    if (o->level < -1 || o->level > 12) {
        msg_print(90792, 53000, Flags, "Invalid backup level: %d\n", ARGDESC_INT,
                  inttostr(o->level));
        return -1;
    }
    if (o->level == 11 || o->level == 12) {
        msg_print(130249, 53000, Flags, "Unsupported backup level: %s (%d)\n", ARGDESC_STRING,
                  leveltoname(o->level), ARGDESC_INT, inttostr(o->level));
        return -1;
    }
    if (o->level == 10)
        o->level = 2;
    o->cross_mount_points = parm_bool(parms, "QVR_CROSS_MOUNT_POINTS", err);
    // Logged before coserver_name runs and before anything is exported. The log therefore shows
    // the server name as the onconfig file has it, and the environment as the process inherited
    // it.
    print_opt(logger, o);
    if (o->coserver)
        if (int rc = coserver_name(o))
            return rc;
    o->dryrun = parm_bool(parms, "QVR_DRYRUN", err);
    if (o->dryrun)
        krix_dump_parms("INFORMIX", parms);
    // Catches a failure in the reads made since the last test of *err, such as the backup level,
    // which level_of would otherwise have passed on as 0.
    return *err ? -1 : 0;
}

void free_words(char **words)
{
    for (char **w = words; w && *w; ++w)
        free(*w);
    free(words);
}

}  // namespace

// Returns 0 only when filling and both exports succeed; other results of the steps are passed on.
// The structure is reset without freeing what it held, so it must come in new or already released.
// After a failure it may be partly filled, and the caller still releases it with
// ifmx_free_options.
int set_options(tqv_logger_t logger, ifmx_options *opts, tqv_parms_list_t *parms)
{
    static const char fn[] = "set_options";
    if (!opts) {
        print(72330, 53000, "set_options received a null options structure pointer!\n");
        return -1;
    }
    tqv_logger_msg_level(logger, 5, "%s: Entering.", fn);
    *opts = ifmx_options{};
    tqv_error_t err = nullptr;
    int rc = fill(logger, opts, parms, &err);
    // A kept read error forces -1 whatever fill returned, and its message is posted here, once,
    // since fill only carries it.
    if (err) {
        errinfo *record = tqv_error_to_errinfo(err);
        msg_post(Flags, record);
        tqv_error_destroy(err);
        rc = -1;
    }
    if (rc == 0) {
        // The order matters: the raw parameters go out first and the resolved options then
        // overwrite them. If the list passes on a QVR_BACKUP_LEVEL of 10, the second call replaces
        // it with 2, the level that fill settled on.
        rc = set_krix_environ(logger, parms);
        if (rc == 0)
            rc = set_ifmx_environ(logger, opts);
    }
    tqv_logger_msg_level(logger, 5, "%s: Exiting.", fn);
    return rc;
}

// Joins the attributes of all resources into one list, then sets them one by one as parameters.
// The list is in mode 0 while this happens and goes back to mode 1 afterwards. A null result means
// success; a null resource list is an error.
errinfo *ifmx_merge_server_config(tqv_logger_t, reslist *resources, tqv_parms_list_t *parms)
{
    if (!resources)
        return msg_create(72643, 0, "ERROR: Error retreiving server side configuration.\n");
    attr *merged = nullptr;
    for (const reslist *r = resources; r; r = r->next)
        attrlist_merge_or_add(r->res.attrs, &merged);
    // These two describe the resource itself and are not offered to the parameter list.
    attr_delete(&merged, "name");
    attr_delete(&merged, "type");
    errinfo *result = nullptr;
    if (tqv_error_t e = tqv_parms_list_set_mode(parms, 0)) {
        result = tqv_error_to_errinfo(e);
        tqv_error_destroy(e);
        attrlist_free(merged);
        return result;
    }
    // ifmx_read_onconfig looks for the file under INFORMIXDIR/etc, so only the last part of a path
    // is kept: /opt/ifx/etc/onconfig.prod becomes onconfig.prod. The part is copied into a string
    // first because attrlist_set replaces the value it was cut from.
    attr *onconfig = attrlist_find(merged, "ONCONFIG");
    if (onconfig && onconfig->values && strchr(onconfig->values->text, '/')) {
        std::string last = strrchr(onconfig->values->text, '/') + 1;
        attrlist_set(&merged, "ONCONFIG", last.c_str());
    }
    // A failure ends the loop through result and not by a return, so the mode is put back and the
    // merged list freed on this path too.
    for (const attr *a = merged; a && !result; a = a->next) {
        if (!a->values)
            continue;
        // A parameter of type 7 receives the whole list of values; other types receive the text of
        // the first value only.
        const void *value = tqv_parms_list_get_type(parms, a->name) == 7
                                ? static_cast<const void *>(a->values)
                                : static_cast<const void *>(a->values->text);
        tqv_error_t e = tqv_parms_list_set_no_warning(parms, a->name, value);
        if (!e)
            continue;
        // Code 9 is dropped and the merge goes on with the next attribute. Any other code becomes
        // the result and stops the loop.
        if (e->code != 9)
            result = tqv_error_to_errinfo(e);
        tqv_error_destroy(e);
    }
    if (tqv_error_t e = tqv_parms_list_set_mode(parms, 1))
        tqv_error_destroy(e);
    attrlist_free(merged);
    return result;
}

// Looks for four keywords in INFORMIXDIR/etc/ONCONFIG, testing each line against all the patterns;
// when a keyword is repeated, the last readable line wins. SERVERNUM and DBSERVERNAME are
// required. ROOTPATH and COSERVER may be absent, leaving dbpath_p null and coserver 0.
int ifmx_read_onconfig(ifmx_options *opts, tqv_parms_list_t *)
{
    std::string path = std::string(opts->informixdir_p) + "/etc/" + opts->onconfig_p;
    FILE *f = fopen(path.c_str(), "r");
    if (!f) {
        print_s(23741, 53000, "could not open %s for reading!\n", path.c_str());
        return -1;
    }
    // The patterns only pick the line; the value is read by sscanf. The value part may match
    // nothing, so "ROOTPATH /dev/root" is picked although "/" is not in its class, and a bare
    // "ROOTPATH" is picked too and gets the message about a missing value. The leading anchor
    // leaves out lines that begin with "#".
    struct Pattern {
        const char *text;
        int msgnum;
        const char *message;
        regex_prog *prog;
    } pats[] = {
        {"^[ \t]*ROOTPATH[ \t]*[A-Za-z0-9]*", 23744,
         "could not compile root path regular expression %s!\n", nullptr},
        {"^[ \t]*SERVERNUM[ \t]*[0-9]*", 23742,
         "could not compile server id regular expression %s!\n", nullptr},
        {"^[ \t]*DBSERVERNAME[ \t]*[A-Za-z0-9]*", 23743,
         "could not compile server name regular expression %s!\n", nullptr},
        {"^[ \t]*COSERVER[ \t]*[0-9]*", 23745,
         "could not compile co-server regular expression %s!\n", nullptr},
    };
    int rc = 0;
    // After one pattern fails to compile the rest are skipped and stay null, which is why the
    // release loop at the end tests prog.
    for (Pattern &p : pats)
        if (!rc && !(p.prog = regex_cmp(p.text))) {
            print_s(p.msgnum, 53000, p.message, p.text);
            rc = -1;
        }
    opts->server_id = -1;
    opts->coserver = 0;
    // Static buffers, so calls must not overlap. word has one byte more than the 8192 characters
    // sscanf may store, for the closing null.
    static char line[8192];
    static char word[8193];
    auto second = [&](const char *l) { return sscanf(l, "%*s%8192s", word) == 1; };
    while (!rc && fgets(line, sizeof line, f)) {
        if (regex_exec(pats[0].prog, line)) {
            if (second(line)) {
                // Freed first because an earlier line of the file may already have set it.
                free(opts->dbpath_p);
                opts->dbpath_p = strdup(word);
            } else {
                print_s(23746, 53000,
                        "regular expression matched, but could not find the root path in line: "
                        "%s\n",
                        line);
            }
        }
        if (regex_exec(pats[1].prog, line)) {
            int id = 0;
            if (sscanf(line, "%*s%d", &id) == 1)
                opts->server_id = id;
            else
                print_s(23747, 53000,
                        "regular expression matched, but could not find server id in line: %s\n",
                        line);
        }
        if (regex_exec(pats[2].prog, line)) {
            if (second(line)) {
                free(opts->informixserver_p);
                opts->informixserver_p = strdup(word);
            } else {
                print_s(23748, 53000,
                        "regular expression matched, but could not find server name in line: "
                        "%s\n",
                        line);
            }
        }
        if (regex_exec(pats[3].prog, line)) {
            int n = 0;
            // The number is only proof of a readable entry; its value is not kept. The flag makes
            // fill call coserver_name.
            if (sscanf(line, "%*s%d", &n) == 1)
                opts->coserver = 1;
            else
                print_s(23749, 53000,
                        "regular expression matched, but could not find co-server in line: %s\n",
                        line);
        }
    }
    // -1 stands for "not found", so a negative SERVERNUM is treated as a missing one, while 0 is
    // accepted.
    if (!rc && opts->server_id < 0) {
        print_s(23750, 53000, "could not find SERVERNUM in %s!\n", path.c_str());
        rc = -1;
    } else if (!rc && !opts->informixserver_p) {
        print_s(23751, 53000, "could not find DBSERVERNAME in %s!\n", path.c_str());
        rc = -1;
    }
    for (Pattern &p : pats)
        if (p.prog)
            regex_done(p.prog);
    fclose(f);
    return rc;
}

// Exports the list's attributes under their own names, with the first value only, and stops at the
// first one that addtoenv refuses. An attribute without values is exported as an empty string.
int set_krix_environ(tqv_logger_t logger, tqv_parms_list_t *parms)
{
    static const char fn[] = "set_krix_environ";
    tqv_logger_msg_level(logger, 5, "%s: Entering.", fn);
    attr *attrs = nullptr;
    if (tqv_error_t e = tqv_parms_list_to_attrlist(parms, &attrs, 1)) {
        errinfo *record = tqv_error_to_errinfo(e);
        msg_post(Flags, record);
        tqv_error_destroy(e);
        attrlist_free(attrs);
        return -1;
    }
    int rc = 0;
    for (const attr *a = attrs; a && rc == 0; a = a->next) {
        const char *first = a->values ? a->values->text : "";
        if (strcmp(a->name, "QVR_DEBUG_FILE") == 0 || is_secret(a->name)) {
            // A password in the environment is readable by anyone who can
            // read this process's environment.
            tqv_logger_msg_level(logger, 5, "%s: Skip. Not added to env. %s=%s", fn, a->name,
                                 is_secret(a->name) ? "******" : first);
            continue;
        }
        // This attribute can carry several values that all matter, so they are joined into one
        // text instead of exporting just the first.
        if (strcmp(a->name, "QVR_APPS_PASS_THROUGH") == 0) {
            char *text = krix_additional_attrs_values_to_str(logger, 0, a);
            rc = addtoenv(logger, a->name, text ? text : "");
            free(text);
        } else {
            rc = addtoenv(logger, a->name, first);
        }
    }
    attrlist_free(attrs);
    tqv_logger_msg_level(logger, 5, "%s: Exiting.", fn);
    return rc;
}

int set_ifmx_environ(tqv_logger_t logger, ifmx_options *o)
{
    static const char fn[] = "set_ifmx_environ";
    tqv_logger_msg_level(logger, 5, "%s: Entering.", fn);
    // These strings are named locals because the table below keeps pointers into them, which must
    // stay valid until the loop has finished.
    std::string level = std::to_string(o->level);
    std::string debug = std::to_string(o->debug).substr(0, 4);
    struct Export {
        const char *name;
        const char *value;
    } const exports[] = {
        {"QVR_BACKUP_LEVEL", level.c_str()},
        {"QVR_CLIENT", o->client_p},
        {"QVR_GROUP", o->group_p},
        {"QVR_SERVER", o->server_p},
        {"INFORMIXSERVER", o->informixserver_p},
        {"QVR_DEDUP_BACKUP", o->dedup_backup ? "TRUE" : nullptr},
        {"QVR_DEVICE_INTERFACE", o->stovane_p},
        {"QVR_DIRECT_ACCESS", o->direct_access_p},
        {"QVR_DEBUG_LEVEL", o->debug ? debug.c_str() : nullptr},
        {"QVR_DIAGNOSTIC_DEST", o->diagnostic_dest_p},
        {"QVR_DRYRUN", o->dryrun ? "TRUE" : nullptr},
    };
    int rc = 0;
    // A null value is skipped, not removed: the variable keeps what it inherited or what
    // set_krix_environ gave it. With dedup_backup at 0, for example, QVR_DEDUP_BACKUP is left as
    // it is and not set to FALSE.
    for (const Export &e : exports)
        if (rc == 0 && e.value)
            rc = addtoenv(logger, e.name, e.value);
    tqv_logger_msg_level(logger, 5, "%s: Exiting.", fn);
    return rc;
}

// Sets one variable, replacing an earlier value. Returns 0 on success, -1 for a null name or
// value, and 1 when the copy or the change to the environment fails; callers stop at any non-zero
// result.
int addtoenv(tqv_logger_t logger, const char *name, const char *value)
{
    tqv_logger_msg_level(logger, 5, "addtoenv: %s=%s", name ? name : "NULL",
                         value ? value : "NULL");
    if (!name) {
        if (value)
            print_s(72338, 53000, "could not add NULL=%s to environment!\n", value);
        else
            print(72337, 53000, "could not add NULL=NULL to environment!\n");
        return -1;
    }
    if (!value) {
        print_s(72339, 53000, "could not add %s=NULL to environment!\n", name);
        return -1;
    }
    std::string text = std::string(name) + "=" + value;
    static char converted[12288];
    size_t len = 0;
    const char *use = text.c_str();
    // If the conversion to the local character set fails, the UTF-8 text is used unchanged.
    // converted is overwritten by the next call, so the environment is given a separate copy.
    if (qj_utf8s_to_mbs(converted, text.c_str(), sizeof converted, &len) == 0)
        use = converted;
    // The environment keeps our copy; the one it replaces is released.
    static auto *kept = new std::map<std::string, std::unique_ptr<char[]>>;
    // The new string enters the environment before the map lets go of the old one. In the other
    // order the environment would point at freed memory for a moment. The map itself is never
    // deleted, so the strings stay valid until the process ends, even while static objects are
    // being destroyed.
    const size_t n = strlen(use) + 1;
    std::unique_ptr<char[]> copy(new (std::nothrow) char[n]);
    if (!copy || (memcpy(copy.get(), use, n), qj_putenv(copy.get()) != 0)) {
        print_s(0, 50000, "%s\n", strerror(ENOMEM));
        return 1;
    }
    (*kept)[name] = std::move(copy);
    return 0;
}

void print_opt(tqv_logger_t logger, ifmx_options *o)
{
    static const char fn[] = "print_opt";
    tqv_logger_entry_msg(logger, fn);
    log_opt(logger, "cross_mount_points = %s", yes_no(o->cross_mount_points ? 1 : 0));
    log_opt(logger, "client_p = %s", o->client_p);
    log_opt(logger, "group_p = %s", o->group_p);
    tqv_logger_msg_level(logger, 5, "level = %d", o->level);
    log_opt(logger, "saveset_name_p = %s", o->saveset_name_p);
    log_opt(logger, "server_p = %s", o->server_p);
    for (char **w = o->worklist_pp; w && *w; ++w)
        log_opt(logger, "worklist_pp includes: %s", *w);
    tqv_logger_msg_level(logger, 5, "debug = %ld", o->debug);
    log_opt(logger, "diagnostic_dest_p = %s", o->diagnostic_dest_p);
    log_opt(logger, "do_logfile_backups = %s", yes_no(o->do_logfile_backups));
    log_opt(logger, "do_bootfile_backups = %s", yes_no(o->do_bootfile_backups));
    log_opt(logger, "list of boot files = %s", o->bootfile_list_p);
    log_opt(logger, "ifs_p = %s", o->ifs_p);
    log_opt(logger, "datapool_p = %s", o->datapool_p);
    log_opt(logger, "logpool_p = %s", o->logpool_p);
    log_opt(logger, "informixdir_p = %s", o->informixdir_p);
    log_opt(logger, "informixserver_p = %s", o->informixserver_p);
    log_opt(logger, "dbpath_p = %s", o->dbpath_p);
    log_opt(logger, "onconfig_p = %s", o->onconfig_p);
    log_opt(logger, "sqlhosts_p = %s", o->sqlhosts_p);
    log_opt(logger, "onbar_p = %s", o->onbar_p);
    log_opt(logger, "stovane_p = %s", o->stovane_p);
    log_opt(logger, "direct_access_p = %s", o->direct_access_p);
    tqv_logger_msg_level(logger, 5, "server_id = %d", o->server_id);
    for (char **e = environ; e && *e; ++e) {
        // Passwords never reach the log, even from the inherited environment.
        const char *eq = strchr(*e, '=');
        std::string name = eq ? std::string(*e, static_cast<size_t>(eq - *e)) : std::string(*e);
        // The masked text is a temporary that lives until the log call returns, so its pointer is
        // valid there but must not be stored. An entry DB_PSWD=abc is logged as DB_PSWD=******.
        log_opt(logger, "environment contains: %s",
                is_secret(name.c_str()) ? (name + "=******").c_str() : *e);
    }
    char user[32] = "";
    getusername(user, sizeof user);
    log_opt(logger, "process running as user: %s", user);
    tqv_logger_exit_msg(logger, fn, nullptr);
}

// Accepts null and a partly filled structure. Each string is freed by name, so a new owned field
// has to be added to this list. The final reset clears the pointers, which makes a second call
// harmless.
void ifmx_free_options(ifmx_options *o)
{
    if (!o)
        return;
    for (char *s : {o->client_p, o->group_p, o->forced_volloc_p, o->server_p, o->saveset_name_p,
                    o->diagnostic_dest_p, o->stovane_p, o->direct_access_p, o->bootfile_list_p,
                    o->ifs_p, o->informixdir_p, o->informixserver_p, o->datapool_p, o->logpool_p,
                    o->onconfig_p, o->sqlhosts_p, o->onbar_p, o->dbpath_p})
        free(s);
    free_words(o->worklist_pp);
    *o = ifmx_options{};
}
