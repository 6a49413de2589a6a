// The DB2 session start (sqluvint) and the checks of what DB2 passes to it.
#include "db2/qvrdb2_init.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db2/qvrdb2_backup.h"
#include "db2/qvrdb2_cause.h"
#include "db2/qvrdb2_jobs.h"
#include "db2/qvrdb2_params.h"
#include "db2/qvrdb2_restore.h"
#include "db2/qvrdb2_trace.h"
#include "db2/qvrdb2_utils.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjyesno.h"
#include "module/log/tqv_mask.h"
#include "messages/debug.h"
#include "messages/vallist.h"
#include "module/log/krix_debuglog.h"
#include "module/parm/krix_dedup_check.h"
#include "module/app/krix_appid.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "module/app/krix_install.h"
#include "module/parm/krix_passthrough.h"
#include "module/parm/kxwu_serialize.h"
#include "module/app/tqv_client.h"
#include "module/util/tqv_error.h"
#include "module/util/tqv_init.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/client/pathutil.h"
#include "qvr/lib/client/timestr.h"
#include "qvr/lib/direct/bkup_template.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "xbsa/qxbsa_session.h"
#include "xbsa/xbsa.h"

namespace {

// Starts a DB2 vendor session and turns what DB2 passes in into a control block. sqluvint creates
// the block, has qvrdb2_check_init_input validate DB2's record and gather the options, then opens
// the XBSA session and transaction and prepares the object for the action. The options live in one
// attribute list that successive steps complete with defaults, canonical names and template values
// until build_envp freezes it into the environment vector for BSAInit. Changes that must reach
// XBSA therefore have to be made before that step. The list is temporary; what later calls need is
// copied into the control block.
constexpr int kErrCode = 53000;

// Logs a message record at level through the logger and frees it.
void report(tqv_logger_t logger, int32_t level, errinfo *rec)
{
    tqv_logger_errinfo_msg_level(logger, level, rec);
    msg_free(rec);
}

// The pointer returned belongs to the list. Copy the text before setting the same attribute, as
// the old value may go away with the change.
const char *first_value(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : nullptr;
}

// An empty value counts as not given, so defaults and template values may replace it.
bool has_value(const attr *list, const char *name)
{
    const char *v = first_value(list, name);
    return v && *v;
}

// Null and empty text are blank as well. The cast keeps characters above 127 in the range isspace
// accepts.
bool all_blank(const char *s)
{
    for (; s && *s; ++s)
        if (!isspace(static_cast<unsigned char>(*s)))
            return false;
    return true;
}

bool starts_with_nocase(const char *s, const char *prefix)
{
    return strncasecmp(s, prefix, strlen(prefix)) == 0;
}

// The old text is freed before the new one is copied, so value must not point into *slot. A null
// value clears the slot.
void replace_text(char **slot, const char *value)
{
    free(*slot);
    *slot = value ? strdup(value) : nullptr;
}

// Types are matched as exact text, with one exception: a backup also accepts a decimal 4 in
// another spelling, such as "04", while a restore accepts just "4". The restore list is wider,
// taking "7" and "5" too. A null type is invalid.
bool image_type_valid(int32_t action, const char *type)
{
    if (!type)
        return false;
    const char *backup[] = {"0", "0x10", "0x30", "0x13", "0x33", "3"};
    const char *restore[] = {"0", "0x10", "0x30", "0x13", "0x33", "4", "3", "7", "5"};
    if (action == QVRDB2_ACTION_BACKUP) {
        for (const char *t : backup)
            if (strcmp(type, t) == 0)
                return true;
        char *end = nullptr;
        long v = strtol(type, &end, 10);
        return end != type && *end == '\0' && v == 4;
    }
    for (const char *t : restore)
        if (strcmp(type, t) == 0)
            return true;
    return false;
}

// Checks of DB2's records, steps 3 to 6; 0 or 10.
int check_db2_info(tqv_logger_t logger, qvrdb2_session_t *s, Init_input *in)
{
    // What must be present depends on the action: the instance, the alias and a node number of
    // zero or more are required throughout, the database name and timestamp for a backup, and the
    // sequence for a backup or restore. The first violation ends the check, so DB2's administrator
    // sees one message.
    DB2_info *i = in->DB2_session;
    if (!i->db2instance) {
        report(logger, 0, msg_create(93358, kErrCode, "The DB2 instance name is unspecified."));
        return SQLUV_INV_INPUT;
    }
    if (s->action == QVRDB2_ACTION_BACKUP && !image_type_valid(s->action, i->type)) {
        report(logger, 0,
               msg_create(93359, kErrCode, "The backup type '%s' is invalid.", ARGDESC_STRING,
                          i->type ? i->type : "NULL"));
        return SQLUV_INV_INPUT;
    }
    if (s->action == QVRDB2_ACTION_RESTORE && !image_type_valid(s->action, i->type)) {
        report(logger, 0,
               msg_create(93360, kErrCode, "The restore type '%s' is invalid.", ARGDESC_STRING,
                          i->type ? i->type : "NULL"));
        return SQLUV_INV_INPUT;
    }
    bool image = s->action == QVRDB2_ACTION_BACKUP || s->action == QVRDB2_ACTION_RESTORE;
    if (s->action == QVRDB2_ACTION_BACKUP && !i->dbname) {
        report(logger, 0, msg_create(93361, kErrCode, "The database name is unspecified"));
        return SQLUV_INV_INPUT;
    }
    if (!i->alias) {
        report(logger, 0, msg_create(93362, kErrCode, "The DB2 alias is unspecified."));
        return SQLUV_INV_INPUT;
    }
    // Changes DB2's own buffer, so the alias is upper case for whoever reads the record
    // afterwards, including the object names built from it. A lower case alias would otherwise
    // name different objects at backup and at restore.
    for (char *p = i->alias; *p; ++p)
        *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    if (s->action == QVRDB2_ACTION_BACKUP && !i->timestamp) {
        report(logger, 0, msg_create(93363, kErrCode, "The timestamp is unspecified."));
        return SQLUV_INV_INPUT;
    }
    if (image && !i->sequence) {
        report(logger, 0, msg_create(93364, kErrCode, "The DB2 sequence is unspecified"));
        return SQLUV_INV_INPUT;
    }
    if (i->nodeNum < 0) {
        report(logger, 0,
               msg_create(177127, kErrCode, "The node number %d is less than zero.", ARGDESC_INT,
                          std::to_string(static_cast<int>(i->nodeNum)).c_str()));
        return SQLUV_INV_INPUT;
    }
    // Zero sessions draws a warning but does not stop the start; the count is stored as given.
    if (in->num_sessions == 0)
        report(logger, 1, msg_create(93366, 52000, "The number of DB2 sessions is less than one."));
    s->num_sessions = in->num_sessions;
    return 0;
}

// Step 7: the options from the option file or the serialised block.
int gather_options(tqv_logger_t logger, qvrdb2_session_t *s, Init_input *in, attr **list,
                   std::string *cfg_path)
{
    const char *fn = "qvrdb2_check_init_input";
    // There are three sources: text starting with "@" names an option file, other text is a
    // serialised attribute list, and no text leaves the list null. The file path is handed back
    // because the debug set-up wants it later.
    const char *text = static_cast<const char *>(in->options);
    if (text && in->size_options > 0 && text[0] == '@') {
        log_message(2, s->fp, fn, "Discovered options @file");
        // DB2's text need not end in a null within size_options, so the search is bounded.
        // "@/tmp/x" with its null in 8 bytes gives 7 - 1 = 6 characters, and the same text without
        // a null in 7 bytes also gives 6: "/tmp/x".
        const void *nul = memchr(text, '\0', in->size_options);
        *cfg_path = std::string(text + 1,
                                nul ? static_cast<size_t>(static_cast<const char *>(nul) - text - 1)
                                    : static_cast<size_t>(in->size_options - 1));
        // A file that was read but yielded no attributes fails like one that could not be opened,
        // so an empty option file does not start a session on defaults.
        errinfo *err = kxdb2utl_process_cfg_file(cfg_path->c_str(), list);
        if (err || !*list) {
            report(logger, 1,
                   msg_create(93367, kErrCode,
                              "Could not open or process the DB2 option file (@file)."));
            if (err)
                report(logger, 1, err);
            return SQLUV_INIT_FAILED;
        }
        // The index count applies to these two searches, with 1000 when the file gives none. For
        // the other actions it is removed even if the file sets it, so it does not reach the
        // environment vector.
        if (s->action == QVRDB2_ACTION_QUERY_LOGS || s->action == QVRDB2_ACTION_DELETE_IMAGES) {
            if (!has_value(*list, "QVR_XBSA_MAX_INDEX_COUNT")) {
                attrlist_set(list, "QVR_XBSA_MAX_INDEX_COUNT", "1000");
                tqv_logger_msg_level(logger, 2,
                                     "%s: XBSA maximum index count is set with the default %d.", fn,
                                     1000);
            }
        } else {
            attr_delete(list, "QVR_XBSA_MAX_INDEX_COUNT");
        }
        tqv_logger_msg_level(logger, 5, "%s: Read options @file", fn);
        return 0;
    }
    if (text && in->size_options > 0) {
        log_message(2, s->fp, fn, "Attempt to deserialize options.");
        // Options that cannot be read must not run the operation on defaults.
        if (qvrdb2_decode_options(text, in->size_options, list) != 0) {
            report(logger, 0,
                   msg_create(93367, kErrCode,
                              "Could not open or process the DB2 option file (@file)."));
            return SQLUV_INIT_FAILED;
        }
        return 0;
    }
    // Not an error: the list stays null, and later steps add their own settings to it.
    log_message(2, s->fp, fn, "No database specific session parameters discovered");
    log_message(2, s->fp, fn, "Will use DB2_VENDOR_INI file parameters.");
    return 0;
}

// Step 8: the backup level DB2's image type implies.
void default_backup_level(attr **list, const char *type)
{
    // A null list is left alone, as is a level that was given explicitly.
    if (!*list || has_value(*list, "QVR_BACKUP_LEVEL"))
        return;
    // The type is read as hexadecimal and split into two digits: "0" gives full, "0x10" has low
    // digit 0 and high digit 1 and gives level 1, and "0x30" falls through to incr. A null type
    // counts as 0 and gives full.
    unsigned long t = type ? strtoul(type, nullptr, 16) : 0;
    const char *level = "incr";
    if ((t & 0xF) == 0 && (t & 0xF0) == 0x00)
        level = "full";
    else if ((t & 0xF) == 0 && (t & 0xF0) == 0x10)
        level = "1";
    attrlist_set(list, "QVR_BACKUP_LEVEL", level);
}

// Step 13.
void dedup_settings(qvrdb2_session_t *s, const DB2_info *i, attr **list)
{
    // Runs before the dedup check and before build_envp, so the cache settings made here are both
    // validated and passed on to XBSA.
    const char *dedup = first_value(*list, "QVR_DEDUP_BACKUP");
    if (qj_yesno(dedup, QJ_TRUE_ELSE_NO) == QJ_WORD_YES)
        s->dedup = 1;
    // The cache is on unless it is explicitly refused; an absent or unrecognised value still turns
    // it on.
    const char *cache = first_value(*list, "QVR_DEDUP_CACHE_ENABLED");
    if (qj_yesno(cache, QJ_TRUE_FALSE_WORDS) == QJ_WORD_NO)
        return;
    attrlist_set(list, "QVR_DEDUP_CACHE_ENABLED", "TRUE");
    // The sequence is appended to keep the sessions of one backup on separate tags: a given tag of
    // "prod" becomes "prod_1" and "prod_2".
    const char *seq = i->sequence ? i->sequence : "";
    char tag[4096];
    const char *given = first_value(*list, "QVR_DEDUP_CACHE_TAG");
    if (given && *given) {
        // The given tag is formatted into the local buffer first, because it points into the list
        // entry that is replaced below.
        snprintf(tag, sizeof tag, "%s_%s", given, seq);
    } else {
        char node[32];
        // The default tag joins the cache directory with instance, database, node and sequence,
        // for example "db2inst1_SAMPLE_NODE0000_1" after the slash. Databases of the same name in
        // two instances or on two nodes therefore do not share a tag.
        snprintf(node, sizeof node, "NODE%.*d", 4, i->nodeNum);
        const char *dir = find_qvrdedupcachedir();
        snprintf(tag, sizeof tag, "%s%c%s_%s_%s_%s", dir ? dir : "", '/',
                 i->db2instance ? i->db2instance : "", i->dbname ? i->dbname : "", node, seq);
    }
    attrlist_set(list, "QVR_DEDUP_CACHE_TAG", tag);
}

// The server deadlines DB2's options give, for the calls before the session
// (which gives them itself): the thread's earlier ones come back after.
// A value that is no deadline is left to the session's start, which fails.
class option_deadlines {
public:
    // Starts from the deadlines now in force, so an option that is missing or empty keeps the
    // present one while the other may change.
    explicit option_deadlines(const attr *list)
    {
        const qvr_t *t = get_qvr_t_varp();
        send_ = t->mm_send_given;
        recv_ = t->mm_recv_given;
        int seconds[2] = {send_, recv_};
        const char *names[2] = {"QVR_MMD_SEND_TIMEOUT", "QVR_MMD_RECV_TIMEOUT"};
        for (int i = 0; i < 2; ++i)
            if (const char *v = first_value(list, names[i]); v && *v)
                if (errinfo *bad = mm_deadline_from_text(names[i], v, &seconds[i]))
                    msg_free(bad);
        mm_give_deadlines(seconds[0], seconds[1]);
    }
    // Runs on each way out of the scope, so the thread's earlier deadlines return even after the
    // server's answer was an error.
    ~option_deadlines() { mm_give_deadlines(send_, recv_); }
    // A copy would restore the earlier deadlines at its own end, while the first object is still
    // supposed to hold the new ones.
    option_deadlines(const option_deadlines &) = delete;
    option_deadlines &operator=(const option_deadlines &) = delete;

private:
    // The thread's deadlines from before construction, kept for the destructor.
    int send_, recv_;
};

// Step 16: server and client names, the client in its canonical form. A
// name the server could not give is a debug line, kept in the block: it is
// said only when the session then fails to start.
void server_and_client(tqv_logger_t logger, qvrdb2_session_t *s, attr **list, std::string *server,
                       std::string *client)
{
    const char *fn = "qvrdb2_check_init_input";
    // Without QVR_SERVER the local host is taken as the server. Names are cut to 255 characters.
    const char *sv = first_value(*list, "QVR_SERVER");
    if (sv && *sv) {
        *server = std::string(sv).substr(0, 255);
    } else {
        tqv_logger_msg_level(logger, 5, "%s: starting to obtain the local hostname for the server.",
                             fn);
        char host[256] = "";
        qj_getlocalhost(host, sizeof host);
        *server = host;
        tqv_logger_msg_level(logger, 5,
                             "%s: finishing to obtain the local hostname for the server.", fn);
    }
    const char *cl = first_value(*list, "QVR_CLIENT");
    *client = cl ? std::string(cl).substr(0, 255) : "";
    // With either name empty there is nothing to ask, and the names stay as they are. An empty
    // client is filled in later by Qvrdb2_getTemplateParameters, for its own use only.
    if (server->empty() || client->empty())
        return;
    // The first call of a process asks the server before any session has
    // set who asks: unauthenticated, the server refuses the question.
    if (qjmo_auth_get_appid() < 0)
        krix_auth_as_module();
    // A frozen server fails the question within the deadlines DB2 gave.
    const option_deadlines deadlines(*list);
    char *name = nullptr;
    // A failed question does not stop the start: the client keeps the name given in the options,
    // and sqluvint logs the stored note if BSAInit then fails too.
    if (tqv_error_t err = tqv_get_canonical_clientname(server->c_str(), client->c_str(), &name)) {
        char *text = tqv_error_get_ascii_text(err);
        tqv_logger_msg_level(logger, 5, "%s: %s", fn, text ? text : "");
        replace_text(&s->client_name_note, text ? text : "");
        free(text);
        tqv_error_destroy(err);
    }
    // The full name replaces the option as well as the local copy, so the template look-up and the
    // XBSA session both use the same client name.
    if (name && *name) {
        attrlist_set(list, "QVR_CLIENT", name);
        *client = name;
        tqv_logger_msg_level(logger, 5, "%s: Set client name to full name '%s'.", fn, name);
    }
    free(name);
}

// Step 19c: what an entering attribute sets in the control block.
void apply_option(tqv_logger_t logger, qvrdb2_session_t *s, const attr *a, int tabs)
{
    // The attribute must have a value, as a->values is read without a test. build_envp ensures
    // this by skipping attributes without one. tabs only indents the warnings.
    const char *name = a->name, *v = a->values->text;
    if (strcasecmp(name, "QVR_DB2_PREVIOUS_VERSION") == 0) {
        std::string pad(static_cast<size_t>(tabs), '\t');
        // A dot marks a version number, and only "1.5" and "1.6" set the flag; other dotted
        // versions pass silently. A plain yes or no word draws the deprecation warning, and other
        // text the invalid one. None of these cases clears the flag.
        if (strchr(v, '.')) {
            if (strcmp(v, "1.5") == 0 || strcmp(v, "1.6") == 0)
                s->previous_version = 1;
        } else if (qj_yesno(v, QJ_TRUE_FALSE_WORDS) != QJ_WORD_UNKNOWN) {
            log_message(
                0, s->fp, "qvrdb2_check_init_input",
                "KXDB2_WARNING: %sQVR_DB2_PREVIOUS_VERSION has been depreciated and should be removed",
                pad.c_str());
        } else {
            log_message(0, s->fp, "qvrdb2_check_init_input",
                        "KXDB2_WARNING: %sQVR_DB2_PREVIOUS_VERSION has invalid version number",
                        pad.c_str());
        }
    } else if (strcasecmp(name, "QVR_DB2_QX_TIME") == 0) {
        // Text that is not a number parses to 0, so it leaves the earlier time in place just as a
        // negative one does.
        long long t = strtoll(v, nullptr, 10);
        if (t > 0)
            s->qx_time = t;
    } else if (strcasecmp(name, "QVR_HARD_SESSION_LIMIT") == 0) {
        // The text itself is stored rather than the parsed number, which serves only as the test
        // for a positive limit.
        if (strtoll(v, nullptr, 10) > 0)
            replace_text(&s->hard_session_limit, v);
        tqv_logger_msg_level(logger, 5, "%s set explicitly to %s", name, v);
    } else if (strcasecmp(name, "QVR_DB2SV_KILL_FILE") == 0 ||
               strcasecmp(name, "QVR_DB2RECOVERY_KILL_FILE") == 0) {
        replace_text(&s->kill_file, v);
    } else if (strcasecmp(name, "QVR_DB2SV_KILL_HOST") == 0 ||
               strcasecmp(name, "QVR_DB2RECOVERY_KILL_HOST") == 0) {
        replace_text(&s->kill_host, v);
    } else if (strcasecmp(name, "QVR_ENCRYPTION_PHRASES") == 0) {
        // Takes the whole value list, not just the first entry. prepare_action hands the phrases
        // over before it searches for objects to read.
        for (const val *p = a->values; p; p = p->next)
            vallist_add(&s->encryption_phrases, p->text);
    } else if (strcasecmp(name, "QVR_PARENT_JOBID") == 0) {
        jobid_t id = 0;
        if (str_to_jobid(v, &id))
            s->parent_jobid = id;
    } else if (strcasecmp(name, "QVR_LIBKRIXDB2_DEBUG_LOCK") == 0) {
        if (qj_yesno(v, QJ_TRUE_ELSE_NO) == QJ_WORD_YES)
            s->debug_lock = 1;
    }
}

// Step 19: the XBSA environment vector; 0 or 10.
int build_envp(tqv_logger_t logger, qvrdb2_session_t *s, const attr *list)
{
    // Fills s->envp with heap strings of the form NAME=value, which the control block keeps. The
    // vector was allocated zeroed by check_with_list, so it is terminated even when this function
    // stops halfway.
    const char *fn = "qvrdb2_check_init_input";
    int count = 0;
    for (const attr *a = list; a; a = a->next) {
        const char *v = a->values ? a->values->text : nullptr;
        bool present = v && !all_blank(v);
        // Only names with these prefixes, and SOURCE_DBNAME, are passed on. DB2's own settings,
        // such as DB2INSTANCE and DB2_PRUNE_SCOPE, stay out and are copied into the block
        // separately.
        bool ours = starts_with_nocase(a->name, "QVR_") || starts_with_nocase(a->name, "XBSA_") ||
                    starts_with_nocase(a->name, "ZVLINK_") ||
                    strcasecmp(a->name, "SOURCE_DBNAME") == 0;
        // The secondary password is excluded although its prefix matches. In the log lines below,
        // the password names are written with a fixed mask and the other values go through
        // tqv_masked_value, so a newly added password option needs the same care.
        if (!present || !ours || strcasecmp(a->name, "ZVLINK_PASSWORD_SECONDARY") == 0) {
            if (strcasecmp(a->name, "DB2_PSWD") == 0)
                tqv_logger_msg_level(
                    logger, 5,
                    "%s: Ignoring the invalid or nonapplicable environment variable %s=******.", fn,
                    a->name);
            else if (strcasecmp(a->name, "USER_PSWD") == 0 ||
                     strcasecmp(a->name, "ZVLINK_PASSWORD_SECONDARY") == 0)
                tqv_logger_msg_level(
                    logger, 5,
                    "%s: The variable %s=****** is already processed or nonapplicable for an "
                    "environment setting.",
                    fn, a->name);
            else
                tqv_logger_msg_level(
                    logger, 5,
                    "%s: The variable %s=%s is already processed or nonapplicable for an environment "
                    "setting.",
                    fn, a->name, v ? tqv_masked_value(a->name, v).c_str() : "<no value>");
            continue;
        }
        std::string entry;
        // This option may carry several values, which are joined into one entry. If the join
        // yields nothing, the first value is used alone.
        if (strcasecmp(a->name, "QVR_APPS_PASS_THROUGH") == 0) {
            char *joined = krix_additional_attrs_values_to_str(logger, 0, a);
            entry = std::string(a->name) + "=" + (joined ? joined : v);
            free(joined);
        } else {
            entry = std::string(a->name) + "=" + v;
        }
        tqv_logger_msg_level(logger, 5, "%s: Processing input parameter %s", fn,
                             tqv_masked_options(entry.c_str()).c_str());
        // Held back so that the vector does not carry two debug levels: the XBSA level comes from
        // QVR_XBSA_DEBUG instead.
        if (strcasecmp(a->name, "QVR_DEBUG_LEVEL") == 0) {
            tqv_logger_msg_level(
                logger, 5, "%s: QVR_DEBUG_LEVEL for envp will be set after checking QVR_XBSA_DEBUG",
                fn);
            continue;
        }
        // When XBSA debugging is asked for, this entry is replaced by a QVR_DEBUG_LEVEL derived
        // from the session's level. With any other value QVR_XBSA_DEBUG goes into the vector
        // unchanged.
        if (strcasecmp(a->name, "QVR_XBSA_DEBUG") == 0 &&
            qj_yesno(v, QJ_TRUE_ELSE_NO) == QJ_WORD_YES) {
            entry = "QVR_DEBUG_LEVEL=" + std::to_string(get_xbsa_level(s->debug_level));
            tqv_logger_msg_level(logger, 5, "%s: Set envp %s for XBSA debug level", fn,
                                 entry.c_str());
        }
        // Tested before the entry is stored, so count cannot pass QVRDB2_ENVP_MAX and the closing
        // null below lands at that index at the latest.
        if (count == QVRDB2_ENVP_MAX) {
            log_message(0, s->fp, fn,
                        "ERROR: Exceeded maximum number of allowable entries %d in CFG file.\n",
                        QVRDB2_ENVP_MAX + 1);
            return SQLUV_INV_INPUT;
        }
        s->envp[count++] = strdup(entry.c_str());
        // Called after the entry was stored, so an option that was filtered out above does not
        // change the control block either.
        apply_option(logger, s, a, 7);
    }
    s->envp[count] = nullptr;
    return 0;
}

// Steps 21 and 22: the database's own debug file and the writer's switches.
int debug_switches(tqv_logger_t logger, qvrdb2_session_t *s)
{
    const char *fn = "qvrdb2_check_init_input";
    const char *global = qvrdb2_initial_global_debug_file_name();
    // A separate file is opened only if the name differs from the process's initial one; opening
    // the same file again would give it two writers.
    if (s->debug_file_name && strcmp(s->debug_file_name, global) != 0) {
        if (!qvrdb2_open_debug_file(s, s->debug_file_name)) {
            log_message(0, nullptr, fn, "ERROR: Error opening db specific debug log file %s\n",
                        s->debug_file_name);
            return SQLUV_INIT_FAILED;
        }
        tqv_logger_msg_level(
            logger, 5,
            "%s: Switched from initial default debug log file %s to db specific debug log file %s",
            fn, global, s->debug_file_name);
    } else {
        tqv_logger_msg_level(
            logger, 5,
            "%s: Continuing to use instance default debug log file %s for db debug logging", fn,
            global);
    }
    if (s->debug_level > 0) {
        tqv_logger_msg_level(logger, 5, "%s: Setting Qvrdb2_debug_level", fn);
        // The level of the process can be raised by a session but not lowered: with 3 in force, a
        // session level of 5 makes it 5 and a level of 2 leaves 3. A level of -1 is left
        // untouched.
        if (Qvrdb2_debug_level != -1 && Qvrdb2_debug_level < s->debug_level)
            Qvrdb2_debug_level = s->debug_level;
    }
    // The environment is asked only when the options did not already turn locking on. Either
    // source can switch it on, and neither can switch it off for the other.
    if (!s->debug_lock) {
        const char *env = getenv("QVR_LIBKRIXDB2_DEBUG_LOCK");
        if (qj_yesno(env, QJ_TRUE_ELSE_NO) == QJ_WORD_YES)
            s->debug_lock = 1;
    }
    if (s->debug_lock) {
        tqv_logger_msg_level(logger, 5, "%s: Doing log file append locking", fn);
        // A process-wide switch, so it also applies to the log writes of other sessions in this
        // process.
        Qvrdb2_debug_lock = 1;
    }
    return 0;
}

// The steps build on one another: the options come first, then the client switch, the dedup and
// hint defaults, the canonical names and the template, and last the environment vector. A step
// that adds an option for XBSA belongs before build_envp. The caller frees *list, also after a
// failure.
int check_with_list(tqv_logger_t logger, qvrdb2_session_t *s, Init_input *in, attr **list)
{
    const char *fn = "qvrdb2_check_init_input";
    DB2_info *i = in->DB2_session;
    std::string cfg_path;
    if (int r = gather_options(logger, s, in, list, &cfg_path))
        return r;
    default_backup_level(list, i->type);
    const char *level = first_value(*list, "QVR_DEBUG_LEVEL");
    // atoi turns text that is not a number into 0, and negative levels are raised to 0, so later
    // tests can rely on a level of zero or more.
    s->debug_level = level ? atoi(level) : 0;
    if (s->debug_level < 1)
        s->debug_level = 0;
    if (!s->debug_file_name) {
        // Set before the call so that the debug set-up can see which option file is in use. With
        // its QVR_ prefix the name also enters the environment vector.
        if (!cfg_path.empty())
            attrlist_set(list, "QVR_CONFIG_FILE", cfg_path.c_str());
        if (errinfo *err = krix_add_debug_destination(logger, &s->logger_settings, nullptr, *list,
                                                      &s->debug_file_name))
            msg_free(err);
        tqv_logger_msg_level(logger, 5, "%s: Returned from krix_add_debug_destination", fn);
    }
    // Only actions that read existing data may switch to another client. A backup, an archive or a
    // deletion keeps its own client, so SOURCE_CLIENT cannot redirect it.
    if (s->action == QVRDB2_ACTION_RESTORE || s->action == QVRDB2_ACTION_RETRIEVE_LOG ||
        s->action == QVRDB2_ACTION_QUERY_IMAGES || s->action == QVRDB2_ACTION_QUERY_LOGS) {
        const char *source = first_value(*list, "SOURCE_CLIENT");
        if (source && *source) {
            // Copied because the value points into the list that the next call changes. The switch
            // comes before server_and_client, so the source client's name is the one made
            // canonical.
            std::string src = source;
            attrlist_set(list, "QVR_CLIENT", src.c_str());
            tqv_logger_msg_level(logger, 5, "%s: %s=%s is specified, switch %s/%s to '%s'.", fn,
                                 "SOURCE_CLIENT", src.c_str(), "CLIENT", "QVR_CLIENT", src.c_str());
        }
    }
    // An option that is not given clears the field. The prune scope is read later by
    // qvrdb2_delete_object.
    replace_text(&s->db2instance, first_value(*list, "DB2INSTANCE"));
    replace_text(&s->prune_scope, first_value(*list, "DB2_PRUNE_SCOPE"));
    s->envp = static_cast<char **>(calloc(QVRDB2_ENVP_SLOTS, sizeof(char *)));
    if (!s->envp)
        return SQLUV_INIT_FAILED;
    dedup_settings(s, i, list);
    // Checks the list after dedup_settings has completed it, so the defaults are judged together
    // with what DB2 gave. A conflict is reported as invalid input.
    if (tqv_error_t err = checkDedupSettingsWithAttrlist(s->action == QVRDB2_ACTION_RESTORE, 1,
                                                         logger, *list)) {
        char *text = tqv_error_get_ascii_text(err);
        tqv_logger_msg_level(logger, 0, "%s: %s", fn, text ? text : "");
        free(text);
        tqv_error_destroy(err);
        return SQLUV_INV_INPUT;
    }
    // A given value is kept whatever it is, even an empty one; the default is set only when the
    // option is absent.
    if (const char *hint = first_value(*list, "QVR_CFI_USE_HINT")) {
        tqv_logger_msg_level(logger, 5, "%s: using user specified index optimizations (%s)", fn,
                             hint);
    } else {
        attrlist_set(list, "QVR_CFI_USE_HINT", "TRUE");
        tqv_logger_msg_level(logger, 5, "%s: enabling index optimizations", fn);
    }
    std::string server, client;
    server_and_client(logger, s, list, &server, &client);
    // The template is consulted only when the run is not marked as scheduled. It comes after the
    // client name was made canonical, since the template's client list is matched against that
    // name, and before build_envp, so that its values reach XBSA.
    if (!has_value(*list, "QVR_SCHEDULED_BACKUP")) {
        // No XBSA session has said yet which application asks.
        krix_auth_as_module();
        if (errinfo *err = Qvrdb2_getTemplateParameters(logger, client.c_str(), server.c_str(),
                                                        list)) {
            msg_free(err);
            tqv_logger_msg_level(logger, 0, "%s: Unable to get template parameters", fn);
            return SQLUV_INIT_FAILED;
        }
    }
    if (s->action == QVRDB2_ACTION_QUERY_LOGS) {
        const char *v = first_value(*list, "DB2LOGCACHE_DISABLED");
        // This name has none of the prefixes build_envp lets through, so it travels by the process
        // environment instead.
        add_to_environment("DB2LOGCACHE_DISABLED", v ? v : "", 0);
        if (v && *v)
            tqv_logger_msg_level(logger, 5, "%s: Set the environment variable '%s' to '%s'.", fn,
                                 "DB2LOGCACHE_DISABLED", v);
        else
            tqv_logger_msg_level(logger, 5, "%s: Set the environment variable '%s' to empty.", fn,
                                 "DB2LOGCACHE_DISABLED");
    }
    if (int r = build_envp(logger, s, *list))
        return r;
    // The environment is applied after the option list through the same function. It can therefore
    // set the flag when the options did not, but cannot take it back.
    if (const char *env = getenv("QVR_DB2_PREVIOUS_VERSION")) {
        attr *tmp = attr_new("QVR_DB2_PREVIOUS_VERSION", env);
        if (tmp) {
            apply_option(logger, s, tmp, 6);
            attr_elem_free(tmp);
        }
    }
    if (int r = debug_switches(logger, s))
        return r;
    krix_process_zvlink_parms(logger, nullptr, *list);
    tqv_logger_msg_level(logger, 5, "%s: Validating configuration file parameters", fn);
    // The check returns a record only for a bad parameter; report logs and frees it.
    if (errinfo *err = kxdb2_param_check(logger, *list)) {
        report(logger, 0, err);
        return SQLUV_INV_INPUT;
    }
    return 0;
}

}  // namespace

// The code is the position of the first letter in the string, counted from 1: "W" gives 1, "R"
// gives 2 and "B" gives 9. Later letters are ignored and lower case is not accepted. The order of
// the string must stay in step with the QVRDB2_ACTION values. Empty text is refused first, because
// strchr would find the string's own terminating null and return 10.
int32_t qvrdb2_action_code(const char *action)
{
    static const char codes[] = "WRATILMOB";
    if (!action || !*action)
        return 0;
    const char *at = strchr(codes, action[0]);
    return at ? static_cast<int32_t>(at - codes + 1) : 0;
}

// *out is null after a failure: a list that was partly read is freed here, so the caller never
// runs on half the options.
int qvrdb2_decode_options(const void *options, uint32_t size, attr **out)
{
    *out = nullptr;
    if (!options || size == 0)
        return SQLUV_INIT_FAILED;
    if (kxwu_attrlist_deserialize(out, static_cast<const char *>(options), size) != KXWU_OK) {
        attrlist_free(*out);
        *out = nullptr;
        return SQLUV_INIT_FAILED;
    }
    return 0;
}

// The action is decoded first because the later checks depend on it. Each stage runs only if the
// one before gave 0. The list is freed on success as well, so nothing in the control block may
// point into it.
int qvrdb2_check_init_input(tqv_logger_t logger, qvrdb2_session_t *s, Init_input *in)
{
    const char *fn = "qvrdb2_check_init_input";
    log_message(1, s->fp, fn, "Entering.");
    int result = 0;
    attr *list = nullptr;
    if (!in || !in->DB2_session) {
        report(logger, 0,
               msg_create(93357, kErrCode, "The DB2_SESSIONS parameter value is unspecified."));
        result = SQLUV_INV_INPUT;
    } else {
        log_init_input(s->fp, in);
        s->action = qvrdb2_action_code(in->DB2_session->action);
        if (s->action == 0) {
            log_message(0, s->fp, fn, "ERROR: Invalid action");
            result = SQLUV_INV_ACTION;
        }
    }
    if (result == 0)
        result = check_db2_info(logger, s, in);
    if (result == 0)
        result = check_with_list(logger, s, in, &list);
    attrlist_free(list);
    tqv_logger_msg_level(logger, 5, "%s: Result = %d", fn, result);
    tqv_logger_exit_msg_errinfo(logger, fn, nullptr);
    return result;
}

// Options that were given win over the template for the volume pool, storage node, browse and
// retention settings. Null means success, which includes having no default template. A returned
// record has already been logged and belongs to the caller, which must free it.
errinfo *Qvrdb2_getTemplateParameters(tqv_logger_t logger, const char *client, const char *server,
                                      attr **options)
{
    const char *fn = "Qvrdb2_getTemplateParameters";
    tqv_logger_msg_level(logger, 5, "%s: Entering", fn);
    std::string cl = client ? client : "";
    // The local name stands in only for this template check; QVR_CLIENT in the options is not
    // changed.
    if (cl.empty()) {
        char *local = tqv_get_local_clientname(logger);
        cl = local ? local : "";
        free(local);
        tqv_logger_msg_level(logger, 5, "Client name is %s", cl.c_str());
    }
    const char *templ = first_value(*options, "QVR_BACKUP_TEMPLATE");
    std::string name = templ ? templ : "";
    if (!name.empty())
        tqv_logger_msg_level(logger, 5,
                             "Qvrdb2_getTemplateParameters: %s for client: %s from server: %s\n",
                             name.c_str(), cl.c_str(), server ? server : "");
    else
        tqv_logger_msg_level(
            logger, 5,
            "Qvrdb2_getTemplateParameters: QVR_BACKUP_TEMPLATE_PARM is not set, default template would be used");
    attr *t = get_template_attrs(server, name.empty() ? nullptr : name.c_str(), cl.c_str());
    // A missing template is an error only if one was asked for by name. Without a name the default
    // was merely tried, and the options stay as they are.
    if (!t) {
        if (name.empty())
            return nullptr;
        tqv_logger_msg_level(logger, 5, "QVR Backup template for client: %s is not configured\n",
                             cl.c_str());
        errinfo *rec = msg_create(206366, 53000,
                                  "Failed to retrieve requested QVR backup template");
        tqv_logger_errinfo_msg_level(logger, 0, rec);
        return rec;
    }
    tqv_logger_msg_level(logger, 5, "QVR backup template for client: %s is configured\n",
                         cl.c_str());
    const char *lock = first_value(t, "Apply ZV retention lock");
    // Compared exactly: another spelling, such as "yes", leaves the lock off and the lock time of
    // the template unused.
    bool lock_on = lock && strcmp(lock, "Yes") == 0;
    if (lock_on)
        tqv_logger_msg_level(logger, 5, "The QVR backup template has zvrl enabled %s\n", lock);
    errinfo *result = nullptr;
    time_t retention = -1, lock_time = -1;
    bool lock_from_template = false;
    // Both -1 and 0 stand for a policy that gave no usable time, so neither is written into the
    // options.
    auto valid = [](time_t v) { return v != -1 && v != 0; };
    for (const attr *a = t; a && !result; a = a->next) {
        if (!a->values || !a->values->text[0])
            continue;
        const char *v = a->values->text;
        if (strcmp(a->name, "clients") == 0) {
            bool allowed = false;
            // A client is admitted by "*", by an equal name ignoring case, by a wildcard match or
            // by similarnames; one hit is enough. A template without a clients value refuses
            // nobody.
            for (const val *p = a->values; p && !allowed; p = p->next)
                allowed = strcmp(p->text, "*") == 0 || strcasecmp(p->text, cl.c_str()) == 0 ||
                          match_string_with_wildcard(p->text, cl.c_str()) ||
                          similarnames(p->text, cl.c_str());
            if (!allowed) {
                result = msg_create(206367, 55012,
                                    " DB2 Client '%s' is not allowed to run the backup template\n",
                                    ARGDESC_STRING, cl.c_str());
                tqv_logger_errinfo_msg_level(logger, 0, result);
            }
        } else if (strcmp(a->name, "storage node") == 0 || strcmp(a->name, "volume pool") == 0) {
            // The storage node is passed on as QVR_FORCED_VOLLOC and the volume pool as
            // QVR_DATA_VOLUME_POOL.
            const char *opt = strcmp(a->name, "storage node") == 0 ? "QVR_FORCED_VOLLOC"
                                                                   : "QVR_DATA_VOLUME_POOL";
            if (!has_value(*options, opt)) {
                attrlist_set(options, opt, v);
                tqv_logger_msg_level(logger, 5, "Setting %s from Template attr '%s'='%s'\n", opt,
                                     a->name, v);
            }
        } else if (strcmp(a->name, "retention policy") == 0) {
            // A given retention is left in place but still converted, because the lock time may
            // have to be derived from it after the loop.
            if (const char *given = first_value(*options, "QVR_SAVESET_RETENTION");
                given && *given) {
                retention = get_timeval_from_policy(given);
            } else if (time_t r = get_timeval_from_policy(v); valid(r)) {
                attrlist_set(options, "QVR_SAVESET_RETENTION",
                             std::to_string(static_cast<long long>(r)).c_str());
                retention = r;
            }
        } else if (strcmp(a->name, "browse policy") == 0) {
            if (!has_value(*options, "QVR_SAVESET_BROWSE"))
                if (time_t b = get_timeval_from_policy(v); valid(b))
                    attrlist_set(options, "QVR_SAVESET_BROWSE",
                                 std::to_string(static_cast<long long>(b)).c_str());
        } else if (strcmp(a->name, "ZV retention lock time") == 0 && lock_on) {
            if (const char *given = first_value(*options, "QVR_ZVRL_TIME"); given && *given) {
                lock_time = get_timeval_from_policy(given);
            } else if (time_t l = get_timeval_from_policy(v); valid(l)) {
                attrlist_set(options, "QVR_ZVRL_TIME",
                             std::to_string(static_cast<long long>(l)).c_str());
                lock_from_template = true;
            }
        }
    }
    // Done after the loop, since the retention may stand later in the template than the lock
    // entry. With the lock on and no lock time settled, the retention number goes into
    // QVR_ZVRL_TIME, so the lock lasts as long as the save set is kept.
    if (!result && lock_on && !lock_from_template && (lock_time == -1 || lock_time == 0) &&
        valid(retention)) {
        attrlist_set(options, "QVR_ZVRL_TIME",
                     std::to_string(static_cast<long long>(retention)).c_str());
        tqv_logger_msg_level(logger, 5, "Setting %s from retention=%lu\n", "QVR_ZVRL_TIME",
                             static_cast<unsigned long>(retention));
    }
    attrlist_free(t);
    tqv_logger_msg_level(logger, 5, "%s: Exiting", fn);
    return result;
}

namespace {

// Step 14 of the session start: undo what the start made after BSAInit.
int fail_after_init(qvrdb2_session_t *s, Init_output *out, Return_code *rc, int not_found)
{
    // The XBSA session is closed first, while s still holds its handle, and the message is built
    // before s is deleted. Both pointers in out are then cleared so that DB2 keeps none to freed
    // memory. An open transaction must have been ended by the caller.
    BSATerminate(s->bsa_handle);
    s->bsa_handle = 0;
    report(s->logger, 0,
           msg_create(93399, kErrCode, "Could not complete the operation %d.", ARGDESC_INT,
                      std::to_string(s->action).c_str()));
    int result = not_found ? SQLUV_OBJ_NOT_FOUND : SQLUV_INIT_FAILED;
    // For a missing object prepare_action has already filled in the site, which must not be
    // overwritten with the general code.
    if (!not_found)
        qvrdb2_set_site(rc, 884, SQLUV_INIT_FAILED);
    tqv_logger_msg_level(s->logger, 5, "%s: Leaving Function: Result = %d", "sqluvint", result);
    qvrdb2_delete_vendor_session(out->vendor_session);
    qvrdb2_delete_session(s);
    out->vendor_session = nullptr;
    out->pVendorCB = nullptr;
    return result;
}

// Step 12: the object or search of the action; 0 or a failure for step 14
// (*not_found for a restore that found no image).
int prepare_action(qvrdb2_session_t *s, DB2_info *info, Vendor_info *vendor, Return_code *rc,
                   int *not_found)
{
    int r = 0;
    switch (s->action) {
    case QVRDB2_ACTION_RETRIEVE_LOG:
    case QVRDB2_ACTION_QUERY_LOGS:
        // The phrases must be in place before the search below, as must those in the restore case;
        // the writing actions do not set them here.
        set_qvr_encryption_phrases(s->encryption_phrases);
        if ((r = qvrdb2_set_restore_log_object(s, info)))
            report(
                s->logger, 0,
                msg_create(
                    93394, kErrCode,
                    "Could not find the XBSA object descriptor for the DB2 archive logs restore (error code "
                    "%d).",
                    ARGDESC_INT, std::to_string(r).c_str()));
        return r;
    case QVRDB2_ACTION_RESTORE:
    case QVRDB2_ACTION_QUERY_IMAGES: {
        set_qvr_encryption_phrases(s->encryption_phrases);
        uint32_t count = 0;
        int32_t xbsa_result = 0;
        r = qvrdb2_set_restore_object(s, info, &count, &xbsa_result);
        if (r == 0) {
            // DB2 learns from this count how many objects the image found consists of.
            vendor->num_objects_in_backup = static_cast<int32_t>(count);
            // A look-up hands DB2 the image's objects themselves.
            if (s->action == QVRDB2_ACTION_QUERY_IMAGES)
                r = qvrdb2_set_lookup_images(s, info, count);
        } else if (r == 7) {
            report(s->logger, 0,
                   msg_create(93396, kErrCode,
                              "Found more than one matching backup for the restore (error code %d)",
                              ARGDESC_INT, std::to_string(r).c_str()));
        } else if (r == SQLUV_OBJ_NOT_FOUND) {
            report(s->logger, 0,
                   msg_create(93397, kErrCode,
                              "Could not find the backup for restore (error code %d).", ARGDESC_INT,
                              std::to_string(r).c_str()));
            // The site is set here and *not_found tells fail_after_init to return
            // SQLUV_OBJ_NOT_FOUND, so DB2 can tell a missing image from a failed start.
            qvrdb2_set_site(rc, 788, SQLUV_OBJ_NOT_FOUND);
            *not_found = 1;
        } else {
            report(s->logger, 0,
                   msg_create(93522, kErrCode, "Could not initialize for restore (error code %d).",
                              ARGDESC_INT, std::to_string(r).c_str()));
        }
        return r;
    }
    case QVRDB2_ACTION_BACKUP:
        if ((r = qvrdb2_set_backup_object(s, info)))
            report(
                s->logger, 0,
                msg_create(
                    93392, kErrCode,
                    "Could not set the XBSA object descriptor with the provided DB2 session for the DB2 "
                    "database backup (error code %d).",
                    ARGDESC_INT, std::to_string(r).c_str()));
        return r;
    case QVRDB2_ACTION_ARCHIVE_LOG:
        if ((r = qvrdb2_set_log_object(s, info)))
            report(
                s->logger, 0,
                msg_create(
                    93393, kErrCode,
                    "Could not set the XBSA object descriptor with the provided DB2 session for the DB2 "
                    "archive logs (error code %d).",
                    ARGDESC_INT, std::to_string(r).c_str()));
        return r;
    // qvrdb2_action_code accepts more letters than a session can start with. Actions without a
    // case here, such as the deletions, are turned away.
    default:
        report(s->logger, 0,
               msg_create(93398, kErrCode, "The action is invalid: %d.", ARGDESC_INT,
                          std::to_string(s->action).c_str()));
        return SQLUV_INIT_FAILED;
    }
}

// A job that cannot be registered does not stop the backup or restore: the error is dropped and
// job_registered keeps its value. The server and client names are borrowed from the XBSA session,
// while the job name is a heap copy freed at the end.
void register_job(qvrdb2_session_t *s)
{
    const char *fn = "sqluvint";
    qxbsa_session_t *xs = reinterpret_cast<qxbsa_session_t *>(s->bsa_handle);
    kxdb2_job_parms_t p = {};
    p.server = xs->options.server_name;
    p.client = xs->options.client_name;
    p.job_type = s->action == QVRDB2_ACTION_RESTORE ? 3 : 2;
    p.job_name = get_job_name(p.job_type, &s->querydesc);
    p.parent_jobid = s->parent_jobid;
    tqv_logger_msg_level(s->logger, 5, "%s: Entering kxdb2_setup_jobs", fn);
    if (errinfo *err = kxdb2_setup_jobs(s->logger, &p)) {
        msg_free(err);
        tqv_logger_msg_level(s->logger, 5, "%s: Failed to setup job.", fn);
    } else {
        s->job_registered = 1;
    }
    tqv_logger_msg_level(s->logger, 5, "%s: Exiting kxdb2_setup_jobs", fn);
    free(p.job_name);
}

}  // namespace

// Each failure undoes what was made up to that point: the control block alone, then also the
// vendor session, and after BSAInit the XBSA session through fail_after_init. On success the
// transaction stays open and the control block remains in out->pVendorCB for the calls that
// follow.
extern "C" int sqluvint(Init_input *in, Init_output *out, Return_code *rc)
{
    const char *fn = "sqluvint";
    char *mesdir = find_krix_mes_dir();
    errinfo *err = tqv_init("qvr-kxdb2", mesdir, 0, nullptr);
    free(mesdir);
    if (err) {
        msg_free(err);
        return SQLUV_INIT_FAILED;
    }
    *printby_utf8() = 1;
    print_timestamps(1);
    setSignals();
    // Cleared so that DB2 does not read leftovers of an earlier call; the failure paths below that
    // set a site fill it again.
    if (rc)
        *rc = Return_code{};
    // A pVendorCB that is already set means a session is in use. It is refused without being
    // touched, since overwriting the pointer would lose that session.
    if (!out || out->pVendorCB)
        return SQLUV_INIT_FAILED;
    if (!qvrdb2_open_initial_global_debug_file())
        return SQLUV_INIT_FAILED;
    qvrdb2_session_t *s = nullptr;
    if (qvrdb2_create_session(&s) != 0) {
        log_message(0, nullptr, fn, "ERROR");
        qvrdb2_close_initial_global_debug_file();
        return SQLUV_INIT_FAILED;
    }
    out->pVendorCB = s;
    log_message(1, nullptr, fn, "Entering Function");
    log_message(2, nullptr, fn, "left qvrdb2_create_session");
    log_environment(nullptr);
    // Whichever code the check returned, DB2 gets SQLUV_INIT_FAILED; the particular reason is in
    // the log. The last log lines come before the deletion because they write to the file of s.
    if (int r = qvrdb2_check_init_input(s->logger, s, in)) {
        log_message(0, s->fp, fn, "ERROR");
        log_message(1, s->fp, fn, "Leaving Function: Result = %d", SQLUV_INIT_FAILED);
        (void)r;
        qvrdb2_delete_session(s);
        out->pVendorCB = nullptr;
        return SQLUV_INIT_FAILED;
    }
    log_session(s);
    ObjectOwner owner = {};
    snprintf(owner.bsaObjectOwner, sizeof owner.bsaObjectOwner, "DB2");
    tqv_logger_msg_level(s->logger, 5, "%s: object_owner.appObjectOwner = %s", fn,
                         owner.appObjectOwner);
    tqv_logger_msg_level(s->logger, 5, "%s: object_owner.bsaObjectOwner = %s", fn,
                         owner.bsaObjectOwner);
    Vendor_info *vendor = nullptr;
    if (qvrdb2_create_vendor_session(&vendor) != 0) {
        report(s->logger, 0,
               msg_create(93389, kErrCode, "Could not create a vendor session. (error code %d)",
                          ARGDESC_INT, "11"));
        qvrdb2_delete_session(s);
        out->pVendorCB = nullptr;
        out->vendor_session = nullptr;
        return SQLUV_INIT_FAILED;
    }
    out->vendor_session = vendor;
    log_vendor_session(s->logger, vendor);
    tqv_logger_msg_level(s->logger, 5, "%s: Entering BSAInit", fn);
    LockBSASection(1);
    tqv_logger_msg_level(s->logger, 5, "%s: Entering BSAInit after lib-init", fn);
    // The flag is the process's: an earlier session that stopped on a failure
    // (a cut stream) left it set, and the init's own waits end on it.
    if (Quit == 1) {
        Quit = 0;
        tqv_logger_msg_level(s->logger, 2,
                             "%s: Resetting the Quit flag to FALSE and continuing the operation.",
                             fn);
    }
    // Taken immediately before BSAInit and under the same lock, then handed to
    // qvrdb2_set_site_cause, so that a failure can be told from errors noted earlier.
    const qvrdb2_xbsa_mark before = qvrdb2_xbsa_errors();
    int r = BSAInit(&s->bsa_handle, nullptr, &owner, s->envp);
    UnlockBSASection(1);
    tqv_logger_msg_level(s->logger, 5, "%s: BSAInit returned %d", fn, r);
    if (r != 0) {
        // There is no XBSA session to terminate on this path, so it cleans up by itself instead of
        // calling fail_after_init.
        s->bsa_handle = 0;
        // DB2 shows the administrator what kept the session from starting.
        qvrdb2_set_site_cause(rc, 672, SQLUV_INIT_FAILED, before);
        // The failed client name look-up was only a debug line so far. Now that the session did
        // not start, it may be the explanation and is logged at level 1.
        if (s->client_name_note && *s->client_name_note)
            tqv_logger_msg_level(s->logger, 1, "%s: %s", fn, s->client_name_note);
        report(s->logger, 0,
               msg_create(93390, kErrCode,
                          "Could not initialize a session to the Corvane server (error code %d).",
                          ARGDESC_INT, "11"));
        tqv_logger_msg_level(s->logger, 5, "%s: Leaving Function: Result = %d", fn,
                             SQLUV_INIT_FAILED);
        qvrdb2_delete_vendor_session(vendor);
        qvrdb2_delete_session(s);
        out->vendor_session = nullptr;
        out->pVendorCB = nullptr;
        return SQLUV_INIT_FAILED;
    }
    // The save set's save time is DB2's timestamp, so that a restore can
    // find each session's object by it.
    int64_t save_time = -1;
    struct tm when {};
    // A timestamp that cannot be converted is not fatal: the hint stays at -1 and a debug line is
    // written. A backup must at least have a timestamp, since check_db2_info refuses a null one.
    if (in->DB2_session && convert_timestamp(in->DB2_session->timestamp, &when))
        save_time = qj_mktime2(&when);
    else
        tqv_logger_msg_level(s->logger, 5, "%s: Incorrect timestamp.", fn);
    // Written straight into the XBSA session's options, so it has to follow BSAInit, which makes
    // the session, and precede the preparation of the object.
    reinterpret_cast<qxbsa_session_t *>(s->bsa_handle)->options.save_time_hint = save_time;
    tqv_logger_msg_level(s->logger, 5, "%s: Entering BSABeginTxn", fn);
    r = BSABeginTxn(s->bsa_handle);
    tqv_logger_msg_level(s->logger, 5, "%s: BSABeginTxn returned %d", fn, r);
    if (r != 0) {
        report(s->logger, 0,
               msg_create(93391, kErrCode, "Could not begin a transaction (error code %d).",
                          ARGDESC_INT, std::to_string(r).c_str()));
        // No transaction was begun, so there is none to end before the clean-up.
        return fail_after_init(s, out, rc, 0);
    }
    int not_found = 0;
    if (prepare_action(s, in->DB2_session, vendor, rc, &not_found) != 0) {
        // The transaction is aborted while the handle is still valid; fail_after_init then closes
        // the session.
        BSAEndTxn(s->bsa_handle, BSAVote_ABORT);
        return fail_after_init(s, out, rc, not_found);
    }
    // Comes after prepare_action because the job name is taken from the query descriptor in s, and
    // a job should not be registered for a start that fails.
    register_job(s);
    log_vendor_session(s->logger, vendor);
    // The preparation may have marked the session as having nothing to do. That mark is kept, and
    // other states become ready.
    if (s->status != QVRDB2_STATUS_NOTHING)
        s->status = QVRDB2_STATUS_READY;
    tqv_logger_msg_level(s->logger, 5, "%s: Leaving Function: Result = %d", fn, 0);
    return 0;
}
