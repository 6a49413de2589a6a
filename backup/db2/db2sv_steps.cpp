// The DB2 driver's parameter steps: save-set name, -A values, backup level, table-space and partitioned options, lock box, kill file, job.
#include "backup/db2/db2sv_steps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include <sys/stat.h>

#include "backup/db2/db2sv_cancel.h"
#include "db2/qvrdb2_params.h"
#include "db2/qvrdb2_utils.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjencode.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "module/app/tqv_client.h"
#include "module/parm/krix_passthrough.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/resource.h"

namespace {

// Turns what the backup was started with (the save-set name, the server's -A values, the level,
// the server's resources) into named attributes of one list. The steps share that list and little
// else, so a later step builds on what earlier ones set: the lock box lookup reads the DB2_ALIAS
// that the save-set name supplies, and the level, table-space and partitioned steps edit the same
// DB2_OPTIONS. Refused input comes back as a record, an error or -1, and stopping the run is left
// to the caller.
constexpr size_t STATEMENT_SIZE = 8192;

void log_record(tqv_logger_t logger, int level, errinfo *record)
{
    tqv_logger_errinfo_msg_level(logger, level, record);
}

// Compares whole values without regard to case; a null attribute holds nothing, so the result of a
// failed lookup can be passed straight in.
bool holds_any_case(const attr *a, const char *text)
{
    for (const val *v = a ? a->values : nullptr; v; v = v->next)
        if (strcasecmp(v->text, text) == 0)
            return true;
    return false;
}

// A value made up of blanks and tabs counts as unset, just like a missing one, so "  " in
// DB2_OPTIONS does not pass for an option.
bool is_set(const attr *list, const char *name)
{
    const char *v = attrlist_getvalue(list, name);
    if (!v)
        return false;
    for (; *v; ++v)
        if (*v != ' ' && *v != '\t')
            return true;
    return false;
}

}  // namespace

int process_ruv_opts(tqv_logger_t logger, tqv_parms_list_t *db2_parms, attr **list)
{
    tqv_logger_msg_level(logger, 5, "process_ruv_opts: Processing save options.");
    val *values = nullptr;
    // A parameter that cannot be read is logged and then treated as absent: the answer is 0 and
    // the list stays untouched.
    if (tqv_error_t err = tqv_parms_list_get(db2_parms, "QVR_RUV_OPTS", &values)) {
        tqv_logger_ascii_msg(logger, err);
        tqv_error_destroy(err);
        return 0;
    }
    int result = 0;
    if (values) {
        // The default type goes in first, the pass-through parameters next and the statements
        // last, so a statement that names DB2_BACKUP_TYPE is applied after the default. Without
        // any QVR_RUV_OPTS value none of the three happens.
        attrlist_set(list, "DB2_BACKUP_TYPE", "F");
        krix_additional_parms_to_qvrstart_attrs(logger, 0, db2_parms, list);
        std::vector<char> statement(STATEMENT_SIZE), name(STATEMENT_SIZE), value(STATEMENT_SIZE);
        for (const val *v = values; v; v = v->next) {
            // The parser gets a writable copy, cut at 8191 characters, rather than the text of the
            // value list itself.
            snprintf(statement.data(), statement.size(), "%s", v->text);
            if (kxdb2utl_parse_name_val_token(statement.data(), name.data(), value.data(), "\n", 1,
                                              STATEMENT_SIZE) != 0) {
                result = -1;
                break;
            }
            attrlist_set(list, name.data(), value.data());
        }
    }
    // Reached after the break as well, so the values are released whether or not a statement was
    // refused.
    vallist_free(values);
    if (result == 0)
        tqv_logger_msg_level(logger, 5, "process_ruv_opts: Done processing saveset options.");
    return result;
}

int process_ss_name(tqv_logger_t logger, tqv_parms_list_t *db2_parms, attr **list)
{
    static const char fn[] = "process_ss_name";
    tqv_logger_msg_level(logger, 5, "%s: process_ss_name: Processing save options.", fn);
    char *ssname = nullptr;
    if (tqv_error_t err = tqv_parms_list_get_string(db2_parms, "QVR_SAVESET_NAME", &ssname)) {
        tqv_logger_ascii_msg(logger, err);
        tqv_error_destroy(err);
        return 0;
    }
    if (!ssname)
        return 0;
    std::vector<std::string> parts;
    std::string part;
    // Splits at ':' and '/' and drops empty parts, so "DB2:/SAMPLE/NODE000" gives "DB2", "SAMPLE"
    // and "NODE000" although two separators stand together. The closing null byte is handled as a
    // separator too; otherwise the last part would never be stored.
    for (const char *p = ssname;; ++p) {
        if (*p == ':' || *p == '/' || *p == '\0') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
            if (*p == '\0')
                break;
        } else {
            part += *p;
        }
    }
    free(ssname);
    // The prefix must be exactly "DB2" in capitals. Parts after the third are not looked at.
    if (parts.size() < 2 || parts[0] != "DB2") {
        log_record(logger, 1, msg_create(93353, 52000, "The save set name is invalid."));
        return -1;
    }
    // Set before the node part is checked, so DB2_ALIAS stays in the list even when the function
    // goes on to return -1.
    attrlist_set(list, "DB2_ALIAS", parts[1].c_str());
    tqv_logger_msg_level(logger, 5, "%s: process_ss_name:  db name added %s", fn, parts[1].c_str());
    if (parts.size() < 3) {
        log_record(
            logger, 1,
            msg_create(
                93352, 52000,
                "The save set name must include a node name. For example, a save set name is "
                "DB2:/SAMPLE/NODE000."));
        return -1;
    }
    // The %s below has no width; the buffer is as long as the whole part plus the null byte, and
    // the text after "NODE" is shorter than that. A bare "NODE" converts nothing and is refused.
    std::vector<char> node(parts[2].size() + 1);
    if (sscanf(parts[2].c_str(), "NODE%s", node.data()) != 1) {
        log_record(
            logger, 1,
            msg_create(
                93350, 52000,
                "The node has an invalid format for NODEXXXX in the save set name (error code %d).",
                ARGDESC_INT, "-1"));
        return -1;
    }
    // atoi's reading (sign, leading digits) without its overflow: a long
    // run of digits is out of range, not undefined.
    const char *digits = node.data();
    const char *p = digits;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    long number = 0;
    // Stops as soon as the number passes 9999, which is enough to refuse it: "123456" ends at
    // 12345 after five digits. The value therefore never grows beyond 99999.
    for (; *p >= '0' && *p <= '9' && number <= 9999; ++p)
        number = number * 10 + (*p - '0');
    if (negative)
        number = -number;
    if (number < 0 || number > 9999) {
        log_record(logger, 0,
                   msg_create(93351, 53000, "In NODEXXXX, the XXXX value is an invalid integer."));
        return -1;
    }
    // Stores the text, not the number, so leading zeros survive: "NODE003" gives "003".
    attrlist_set(list, "DB2_NODE_NUM", digits);
    tqv_logger_msg_level(logger, 5, "%s: process_ss_name: Done processing save options.", fn);
    return 0;
}

// Level 5 gives the incremental option, 10 the delta option, and a level outside 1 to 12, such as
// 0, the full one. The null for 11 and 12 is what db2_apply_backup_level turns into its error.
const char *db2_level_option(int level)
{
    if (level == 11 || level == 12)
        return nullptr;
    if (level >= 1 && level <= 9)
        return "DB2BACKUP_INCREMENTAL";
    if (level == 10)
        return "DB2BACKUP_DELTA";
    return "DB2BACKUP_FULL";
}

// Collects the values that are not level options in their old order and appends the new one. With
// level 10, "DB2BACKUP_ONLINE, DB2BACKUP_FULL" becomes "DB2BACKUP_ONLINE, DB2BACKUP_DELTA". The
// level is checked before anything is built, so a refused level leaves the list as it was.
errinfo *db2_apply_backup_level(attr **list, int level)
{
    const char *option = db2_level_option(level);
    if (!option) {
        return msg_create(130364, 53000, "Backup level '%s' (%d) is unsupported for DB2 backups.\n",
                          ARGDESC_STRING, leveltoname(level), ARGDESC_INT, inttostr(level));
    }
    val *kept = nullptr;
    const attr *old = attrlist_find(*list, "DB2_OPTIONS");
    for (const val *v = old ? old->values : nullptr; v; v = v->next)
        if (strcasecmp(v->text, "DB2BACKUP_FULL") != 0 &&
            strcasecmp(v->text, "DB2BACKUP_INCREMENTAL") != 0 &&
            strcasecmp(v->text, "DB2BACKUP_DELTA") != 0)
            vallist_add(&kept, v->text);
    vallist_add(&kept, option);
    attrlist_setlist(list, "DB2_OPTIONS", kept);
    vallist_free(kept);
    return nullptr;
}

void db2_tbs_list_options(attr **list)
{
    if (!is_set(*list, "DB2_TBS_LIST"))
        return;
    // DB2 takes the table-space names in the local encoding; a name that
    // does not convert stays as it was.
    val *local = nullptr;
    for (const val *v = attrlist_find(*list, "DB2_TBS_LIST")->values; v; v = v->next) {
        char *converted = qj_alloc_utf8s_to_mbs(v->text);
        // A conversion of 12288 bytes or more is dropped and the original text kept, the same as
        // when there is no conversion at all.
        vallist_add(&local, converted && strlen(converted) < 12288 ? converted : v->text);
        free(converted);
    }
    attrlist_setlist(list, "DB2_TBS_LIST", local);
    vallist_free(local);
    // Without other options nothing is added here: DB2BACKUP_TABLESPACE only joins a DB2_OPTIONS
    // that is already set. The names have been converted by then in either case.
    if (!is_set(*list, "DB2_OPTIONS"))
        return;
    attr *options = attrlist_find(*list, "DB2_OPTIONS");
    if (holds_any_case(options, "DB2BACKUP_TABLESPACE"))
        return;
    attrlist_add(list, "DB2_OPTIONS", "DB2BACKUP_TABLESPACE");
}

errinfo *db2_dpf_backup_options(attr **list)
{
    if (!is_set(*list, "QVR_CLIENT"))
        return msg_create(93356, 53000, "QVR_CLIENT must be set for DPF backups.");
    // DB2BACKUP_DB is supplied only when no option was given. Options already present are kept,
    // and DB2BACKUP_MPP joins them unless it is there in some spelling of case, so a second call
    // adds nothing.
    if (!is_set(*list, "DB2_OPTIONS")) {
        attrlist_add(list, "DB2_OPTIONS", "DB2BACKUP_DB");
        attrlist_add(list, "DB2_OPTIONS", "DB2BACKUP_MPP");
    } else if (!holds_any_case(attrlist_find(*list, "DB2_OPTIONS"), "DB2BACKUP_MPP")) {
        attrlist_add(list, "DB2_OPTIONS", "DB2BACKUP_MPP");
    }
    return nullptr;
}

tqv_error_t get_backup_config_from_server(attr **list, char **password)
{
    *password = nullptr;
    const char *server = attrlist_getvalue(*list, "QVR_SERVER");
    const char *client = attrlist_getvalue(*list, "QVR_CLIENT");
    const char *instance = attrlist_getvalue(*list, "DB2INSTANCE");
    const char *alias = attrlist_getvalue(*list, "DB2_ALIAS");
    const char *user = attrlist_getvalue(*list, "DB2_USER");
    if (tqv_error_t err = kxdb2_read_lockbox(server, client, instance, alias, user, password)) {
        // The inner record has to be posted before the destroy, because the caller gets a new
        // general error in its place.
        if (err->err)
            msg_post(9, err->err);
        tqv_error_destroy(err);
        return tqv_error_raise("get_backup_config_from_server", 700, 13, 72104,
                               "ERROR: Error retrieving password from the Corvane lockbox.\n");
    }
    // USER_PSWD is set even when the lock box gave no password; it is then an empty text, while
    // *password stays null.
    attrlist_set(list, "USER_PSWD", *password ? *password : "");
    return nullptr;
}

errinfo *db2_merge_server_config(const reslist *resources, attr **list)
{
    if (!resources)
        return msg_create(72643, 0, "ERROR: Error retreiving server side configuration.\n");
    for (const reslist *r = resources; r; r = r->next) {
        // The merge takes the address of a pointer, so it gets a local one; the resource's own
        // field is not reassigned.
        attr *attrs = r->res.attrs;
        attrlist_merge(&attrs, list);
    }
    return nullptr;
}

void db2_create_kill_file(tqv_logger_t logger, attr **list)
{
    const qj_shared_path tmp = find_qvrapps_tmpdir();
    const qj_shared_path dir = tmp.empty() ? qj_shared_path("/tmp") : tmp;
    char progname[4096] = "";
    if (!qj_get_progname(progname, sizeof progname) || !*progname)
        snprintf(progname, sizeof progname, "krixsave");
    const char *base = strrchr(progname, '/');
    // Only the last path component of the program name is used, so "/usr/sbin/krixsave" as process
    // 4242 gives "krixsave.4242.lck". The process id keeps runs that are active together on this
    // host apart.
    const qj_shared_path path = dir /
                                (std::string(base ? base + 1 : progname) + "." +
                                 std::to_string(static_cast<unsigned long>(getpid())) + ".lck");
    // A directory that cannot be made is logged but does not end the step; the open below decides
    // whether there is a kill file.
    if (qj_shared_exists(dir, QJ_SHARED_DIRECTORY) != 0 &&
        qj_shared_dir(dir, 01777, QJ_SHARED_PARENTS | QJ_SHARED_SET_MODE, nullptr) != 0)
        log_record(logger, 0,
                   msg_create(93328, 53000, "Could not create the database file path '%s'.",
                              ARGDESC_FILE, dir.shown()));
    // The run's own file: one an earlier process of the same id left is taken
    // again, what another user planted under the name is moved aside whole
    // (the vendor library reads the name, so it must be this one).
    int fd = -1;
    qj_shared_open(path, O_WRONLY | O_CREAT, 0644, QJ_SHARED_RECLAIM | QJ_SHARED_SET_MODE, &fd);
    if (fd < 0)
        return;
    // The path is recorded only once the file exists, so neither the cancel state nor the list
    // names a file that this step failed to open.
    db2_set_kill_file(path.shown());
    attrlist_set(list, "QVR_DB2SV_KILL_FILE", path.shown());
    close(fd);
    char host[256] = "";
    if (!qj_getlocalhost(host, sizeof host))
        host[0] = '\0';
    attrlist_set(list, "QVR_DB2SV_KILL_HOST", host);
}

void qvrdb2sv_log_program_args(tqv_logger_t logger, int argc, char **argv)
{
    static const char fn[] = "qvrdb2sv_log_program_args";
    tqv_logger_entry_msg(logger, fn);
    std::string line;
    for (int i = 0; i < argc; ++i) {
        tqv_logger_msg_level(logger, 5, "%s: argv[%2d] = %s", fn, i, argv[i]);
        line += argv[i];
        line += ' ';
    }
    // Only the joined line is cut to 12288 characters; the lines for the single arguments are
    // logged from the full texts.
    if (line.size() > 12288)
        line.resize(12288);
    tqv_logger_msg_level(logger, 5, "%s: %s", fn, line.c_str());
    tqv_logger_exit_msg(logger, fn, nullptr);
}

int setup_jobs(tqv_logger_t logger, kxdb2_job_parms_t **job, attr **list, const char *host,
               const char *client)
{
    static const char fn[] = "setup_jobs";
    tqv_logger_entry_msg(logger, fn);
    *job = static_cast<kxdb2_job_parms_t *>(calloc(1, sizeof **job));
    if (!*job) {
        log_record(
            logger, 0,
            msg_create(
                93355, 53000,
                "Could not allocate sufficient memory for the scheduled backup job parameters."));
        return -1;
    }
    (*job)->server = strdup(host ? host : "");
    (*job)->client = strdup(client ? client : "");
    (*job)->job_type = 2;
    (*job)->job_name = strdup("Corvane Krix (krixsave)");
    (*job)->parent_jobid = 0;
    // parent_jobid was zeroed above, so a value other than zero afterwards means that the
    // registration found a parent. The other two outcomes still return 0, and *job belongs to the
    // caller in each of them.
    if (errinfo *err = kxdb2_setup_jobs(logger, *job)) {
        log_record(logger, 1, err);
        log_record(logger, 1,
                   msg_create(93354, 52000, "Could not set up the scheduled backup job."));
    } else if ((*job)->parent_jobid) {
        char text[128] = "";
        jobid_to_str((*job)->parent_jobid, text, sizeof text);
        attrlist_set(list, "QVR_PARENT_JOBID", text);
    } else {
        tqv_logger_msg_level(logger, 5, "%s: The ID of the parent job could not be determined.",
                             fn);
    }
    tqv_logger_exit_msg(logger, fn, nullptr);
    return 0;
}

// Matches the calloc and strdup calls of setup_jobs. Null is accepted, so a caller can use it
// after setup_jobs ran out of memory.
void db2_free_job_parms(kxdb2_job_parms_t *job)
{
    if (!job)
        return;
    free(job->server);
    free(job->client);
    free(job->job_name);
    free(job);
}

attr *db2_vendor_options(const attr *run_attrs)
{
    // The passwords are removed from a duplicate, so the run's own list keeps them.
    attr *vendor = attrlist_dup(run_attrs);
    // DB2 passes the vendor options through its own files and traces; the
    // vendor library needs no DB2 password.
    attr_delete(&vendor, "USER_PSWD");
    attr_delete(&vendor, "DB2_PSWD");
    return vendor;
}
