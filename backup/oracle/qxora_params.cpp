// The Oracle backup's parameter step, source by source.
#include "backup/oracle/qxora_params.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <fcntl.h>
#include <functional>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "backup/oracle/oci/qj_oracrs.h"
#include "backup/oracle/qxora_connect.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjyesno.h"
#include "module/app/krix_apptype.h"
#include "module/log/krix_debuglog.h"
#include "module/log/krix_parmlog.h"
#include "module/parm/tqv_nameval.h"
#include "oracle/qxora_options.h"
#include "oracle/qxora_util.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/resource.h"

namespace {

// Gathers the settings of an Oracle backup from the process environment, the local resource file
// and the client resource, and turns them into agent fields and RMAN's environment. The source
// steps write mainly into the shared list a->parms; the set-fields step then reads that list into
// typed fields, and a last step checks the result. qxora_agent_get_parameters runs them in this
// order and stops at the first error. rap_config chooses between sources: with a client resource
// the getenv step does nothing, without one the client-resource step does nothing.
constexpr int CODE_NOMEM = 1;
constexpr int CODE_MISSING = 13;
constexpr int CODE_STAT = 16;
constexpr int CODE_REQUIRED = 19;
constexpr int CODE_RESOURCE = 126;

// Wraps a step in entry and exit messages and passes its error through. The logger is read from
// the agent again after the body, because reopen_debug_log may have destroyed the one used for the
// entry message; do not keep it in a local.
tqv_error_t traced(qxora_agent_t *a, const char *fn, const std::function<tqv_error_t()> &body)
{
    tqv_logger_entry_msg(a->debug_logger, fn);
    tqv_error_t err = body();
    tqv_logger_exit_msg(a->debug_logger, fn, err);
    return err;
}

// Null and the empty string both count as not set. Places that test only for null treat an empty
// value as given.
bool filled(const char *text)
{
    return text && *text;
}

// Gives the first value of the named attribute, or null when the name is absent or has no value.
// The text belongs to the list, so it must be used before the attribute is deleted or the list
// freed.
const char *value_of(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : nullptr;
}

tqv_error_t no_memory(const char *fn)
{
    return tqv_error_create(fn, QXORA_AREA, CODE_NOMEM);
}

// Typed reads of the list; a text result is a new string or none.
tqv_error_t get_text(qxora_agent_t *a, const char *name, char **slot)
{
    char *text = nullptr;
    if (tqv_error_t err = tqv_parms_list_get_string(a->parms, name, &text))
        return err;
    // The old string is released only once the read has succeeded, so on an error the slot keeps
    // its former value. The slot must therefore hold null or a heap string.
    free(*slot);
    *slot = text;
    return nullptr;
}

// The type of out selects which read of the parameter list is used, so changing a field's type
// also changes how its parameter is read.
template <typename T>
tqv_error_t get_value(qxora_agent_t *a, const char *name, T *out)
{
    return tqv_parms_list_get(a->parms, name, out);
}

tqv_error_t set_text(qxora_agent_t *a, const char *name, const char *value)
{
    return tqv_parms_list_set(a->parms, name, value);
}

// False means the entry could not be added; callers report that as the out-of-memory error.
bool add_env(qxora_agent_t *a, const char *name, const char *value)
{
    return attrlist_add(&a->rman_env, name, value) != nullptr;
}

// Accepts two words as yes and names no words for no. Its caller acts only on yes, so a different
// word leaves the parameter as it was instead of switching it off.
bool is_enabled_or_true(const char *v)
{
    static const char *const yes[] = {"ENABLED", "TRUE", nullptr};
    return qj_yesno(v, qj_yesno_words{yes, nullptr}) == QJ_WORD_YES;
}

// ---- getenv step ---------------------------------------------------------

tqv_error_t take_env_if_undefined(qxora_agent_t *a, const char *name, bool as_number)
{
    tqv_parms_list_t *node = nullptr;
    tqv_error_t err = tqv_parms_list_get_param(a->parms, name, &node);
    if (!err && node) {
        // A text parameter counts as defined only if its value can be read too; the string itself
        // is not needed. For a number, the presence of the node is enough.
        if (!as_number) {
            char *text = nullptr;
            err = tqv_parms_list_get_string(a->parms, name, &text);
            free(text);
        }
        if (!err)
            return nullptr;
    }
    // A failed lookup or read means "undefined" here, so the error is dropped and the environment
    // is tried. An unset or empty variable then leaves the parameter undefined without an error.
    tqv_error_destroy(err);
    const char *env = getenv(name);
    if (!filled(env))
        return nullptr;
    tqv_logger_msg_level(a->debug_logger, 5, "Setting parm: %s = %s", name, env);
    return set_text(a, name, env);
}

// ---- client-resource step ------------------------------------------------

tqv_error_t sort_entries(qxora_agent_t *a, const char *fn, const reslist *config)
{
    for (const reslist *r = config; r; r = r->next) {
        const char *type = value_of(r->res.attrs, "type");
        if (!type)
            return tqv_error_raise(fn, QXORA_AREA, CODE_RESOURCE, 65624,
                                   "The attribute list is missing a type.");
        // Stays null for the "QVR Oracle Internal Options" entry, which is accepted but not
        // copied. An unknown type is refused instead of ignored.
        attr **slot = nullptr;
        if (!strcmp(type, "QVR Oracle RMAN Script"))
            slot = &a->script_attrs;
        else if (!strcmp(type, "QVR Oracle RMAN"))
            slot = &a->rman_attrs;
        else if (!strcmp(type, "QVR Oracle qvrkxo"))
            slot = &a->qvrkxo_attrs;
        else if (strcmp(type, "QVR Oracle Internal Options") != 0)
            return tqv_error_raise(fn, QXORA_AREA, CODE_RESOURCE, 65625,
                                   "The attribute type '%s' is not recognized.", ARGDESC_STRING,
                                   type);
        if (slot) {
            // The agent keeps its own copy, independent of the config list. If a type occurs
            // twice, the later entry replaces the earlier one, whose copy is freed here.
            attrlist_free(*slot);
            *slot = attrlist_dup(r->res.attrs);
        }
    }
    // Checked after the loop because the entries may come in any order. The steps that follow rely
    // on all three lists being present.
    if (!a->script_attrs)
        return tqv_error_raise(fn, QXORA_AREA, CODE_RESOURCE, 65626,
                               "The backup config did not contain a QVR Oracle RMAN script "
                               "attribute.");
    if (!a->rman_attrs)
        return tqv_error_raise(fn, QXORA_AREA, CODE_RESOURCE, 65627,
                               "The backup config did not contain a QVR Oracle RMAN attribute.");
    if (!a->qvrkxo_attrs)
        return tqv_error_raise(fn, QXORA_AREA, CODE_RESOURCE, 65628,
                               "The backup config did not contain a QVR Oracle RMAN attribute "
                               "qvrkxo.");
    return nullptr;
}

// A new debug log only replaces the current one once it is open.
void reopen_debug_log(qxora_agent_t *a, long level, int dprintf)
{
    char *name = nullptr;
    // Without a file name the current debug log simply stays in use; the run does not fail over
    // it.
    if (errinfo *e = get_app_debug_file("krixsave", KRIX_APP_ORACLE, getpid(), 0, &name)) {
        (void)e;
        return;
    }
    const char *dest = value_of(a->qvrkxo_attrs, "QVR_DIAGNOSTIC_DEST");
    if (filled(dest))
        set_text(a, "QVR_DIAGNOSTIC_DEST", dest);
    std::string dir = filled(dest) ? dest : find_qvrapps_logsdir().shown();
    // A directory "/logs" and the name "a.log" give "/logs/a.log". With no directory the bare name
    // is used, which is relative to the working directory.
    std::string path = dir.empty() ? name : dir + "/" + name;
    free(name);
    tqv_logger_t fresh = qxora_get_debug_file_logger(path.c_str(), level, dprintf);
    if (!fresh)
        return;
    tqv_logger_destroy(a->debug_logger);
    a->debug_logger = fresh;
    tqv_logger_system_info(fresh);
    // The operator's log is written to the new debug file as well. A failure to add that
    // destination is discarded, since the run can go on without it.
    tqv_error_destroy(tqv_logger_add_destination(a->logger, path.c_str(), 0, level));
}

tqv_error_t rap_env_and_debug(qxora_agent_t *a, attr **env)
{
    // ENV may occur several times, each with several values, and each value may hold a
    // comma-separated list. Searching on from e->next finds the next occurrence. The caller owns
    // env and frees it, also after an error.
    for (const attr *e = attrlist_find(a->qvrkxo_attrs, "ENV"); e;
         e = attrlist_find(e->next, "ENV"))
        for (const val *v = e->values; v; v = v->next)
            if (tqv_error_t err = tqv_comma_str_to_attrlist(env, v->text))
                return err;
    int dprintf = 0;
    // QVR_DPRINTF stays in env after being copied to the parameter list, so rap_env_to_rman hands
    // it to RMAN too. The same holds for QVR_CHECK_RMAN_WARNING below.
    if (qj_yesno(value_of(*env, "QVR_DPRINTF"), QJ_TRUE_ELSE_NO) == QJ_WORD_YES) {
        dprintf = 1;
        if (tqv_error_t err = set_text(a, "QVR_DPRINTF", "TRUE"))
            return err;
    }
    if (const char *n = value_of(*env, "QVR_QXORARES_SAVESET_NAME"); filled(n)) {
        if (tqv_error_t err = set_text(a, "QVR_QXORARES_SAVESET_NAME", n))
            return err;
        // Removed so that it does not reach RMAN's environment. The value points into this list,
        // so it has to be stored before the delete.
        attr_delete(env, "QVR_QXORARES_SAVESET_NAME");
    }
    if (const char *w = value_of(*env, "QVR_CHECK_RMAN_WARNING"); filled(w))
        if (tqv_error_t err = set_text(a, "QVR_CHECK_RMAN_WARNING", w))
            return err;
    const char *lvl = value_of(a->qvrkxo_attrs, "QVR_DEBUG_LEVEL");
    // Text that does not start with a number gives 0: "3" gives 3, "high" gives 0. Zero or less
    // keeps the current debug log.
    long level = lvl ? strtol(lvl, nullptr, 10) : 0;
    if (level > 0) {
        if (tqv_error_t err = set_text(a, "QVR_DEBUG_LEVEL", lvl))
            return err;
        reopen_debug_log(a, level, dprintf);
    }
    return nullptr;
}

// Takes the Oracle settings from the RMAN attributes. ORACLE_HOME and the script are required,
// while a missing TNS_ADMIN or NLS_LANG is skipped.
tqv_error_t rap_oracle_settings(qxora_agent_t *a, const char *fn)
{
    // An absent attribute leaves the flag as it is; one that is present but does not read as yes
    // turns it off.
    if (const char *v = value_of(a->rman_attrs, "ORACLE_FRA_DISK_BACKUPS"))
        a->dba_disk_backup = qj_yesno(v, QJ_TRUE_ELSE_NO) == QJ_WORD_YES;
    if (const char *v = value_of(a->rman_attrs, "ORACLE_DELETE_EXPIRED_BACKUPS"))
        a->delete_expired_backups = qj_yesno(v, QJ_TRUE_ELSE_NO) == QJ_WORD_YES;
    const char *home = value_of(a->rman_attrs, "ORACLE_HOME");
    if (!filled(home))
        return tqv_error_raise(fn, QXORA_AREA, CODE_RESOURCE, 65629,
                               "The Oracle Home was not set in the QVR Oracle RMAN attribute "
                               "list.");
    struct From {
        const attr *list;
        const char *name;
    };
    // Each value goes to two places: the parameter list, which the set-fields step reads, and the
    // environment RMAN is started with.
    for (From f : {From{a->rman_attrs, "ORACLE_HOME"}, From{a->rman_attrs, "TNS_ADMIN"},
                   From{a->qvrkxo_attrs, "NLS_LANG"}}) {
        const char *v = value_of(f.list, f.name);
        if (!v)
            continue;
        if (tqv_error_t err = set_text(a, f.name, v))
            return err;
        if (!add_env(a, f.name, v))
            return no_memory(fn);
    }
    const char *script = value_of(a->script_attrs, "RMAN_SCRIPT");
    if (!filled(script))
        return tqv_error_raise(fn, QXORA_AREA, CODE_RESOURCE, 65630,
                               "The RMAN script was not set in the QVR Oracle RMAN script "
                               "attribute list.");
    return set_text(a, "QVR_RMAN_SCRIPT", script);
}

tqv_error_t rap_commands_and_switches(qxora_agent_t *a)
{
    for (const char *name : {"PRECMD", "POSTCMD"}) {
        const char *v = value_of(a->qvrkxo_attrs, name);
        if (!filled(v))
            continue;
        // The command is stored inside double quotes: /opt/pre.sh -x becomes "/opt/pre.sh -x". An
        // absent or empty command is skipped, so a bare pair of quotes is not stored.
        std::string quoted = std::string("\"") + v + "\"";
        if (tqv_error_t err = set_text(a, name, quoted.c_str()))
            return err;
    }
    if (const char *v = value_of(a->qvrkxo_attrs, "QVR_RMAN_ARGUMENTS")) {
        if (tqv_error_t err = set_text(a, "QVR_RMAN_ARGUMENTS", v))
            return err;
        if (strstr(v, "msglog"))
            a->msglog_in_arguments = 1;
    }
    if (const char *v = value_of(a->qvrkxo_attrs, "QVR_RMAN_OUTPUT"))
        if (tqv_error_t err = set_text(a, "QVR_RMAN_OUTPUT", v))
            return err;
    for (const char *name : {"QVR_INCR_EXPIRATION", "QVR_ORACLE_RETENTION", "QVR_BUNDLING"})
        if (is_enabled_or_true(value_of(a->qvrkxo_attrs, name)))
            if (tqv_error_t err = set_text(a, name, "TRUE"))
                return err;
    return nullptr;
}

// Reads the name=value entries of QVR_PARMS. Two names have an effect here; an entry with another
// name is parsed and then dropped.
tqv_error_t rap_qvr_parms(qxora_agent_t *a, const char *fn)
{
    const attr *p = attrlist_find(a->rman_attrs, "QVR_PARMS");
    for (const val *v = p ? p->values : nullptr; v; v = v->next) {
        char *name = nullptr;
        val *values = nullptr;
        size_t used = 0;
        if (tqv_error_t err = qxora_parse_name_val_token(a->debug_logger, v->text, &name, &values,
                                                         &used, '='))
            return err;
        tqv_error_t err = nullptr;
        // Points into values, so it must be used before the vallist_free below. A name without a
        // value is treated as having an empty one.
        const char *first = values ? values->text : "";
        // The pool goes straight into its agent field, while the client goes into the parameter
        // list, from where read_names picks it up later.
        if (name && !strcmp(name, "QVR_DATA_VOLUME_POOL")) {
            if (!qxora_agent_set_text(&a->data_volume_pool, first))
                err = no_memory(fn);
            else
                tqv_logger_msg_level(a->debug_logger, 5, "%s is set to '%s'.", name, first);
        } else if (name && !strcmp(name, "QVR_CLIENT")) {
            err = set_text(a, "QVR_CLIENT", first);
        }
        // Freed before the error is looked at, so both outcomes release the parsed pieces.
        free(name);
        vallist_free(values);
        if (err)
            return err;
    }
    return nullptr;
}

tqv_error_t rap_env_to_rman(qxora_agent_t *a, const char *fn, const attr *env)
{
    // Runs after rap_oracle_settings, so a TNS_ADMIN from the ENV entries is stored later than the
    // one from the RMAN attributes.
    if (const char *tns = value_of(env, "TNS_ADMIN"))
        if (tqv_error_t err = set_text(a, "TNS_ADMIN", tns))
            return err;
    // A variable without a value is passed on as an empty string instead of being left out.
    for (const attr *e = env; e; e = e->next)
        if (!add_env(a, e->name, e->values ? e->values->text : ""))
            return no_memory(fn);
    return nullptr;
}

// ---- set-fields step -----------------------------------------------------

void make_proxy_log(qxora_agent_t *a)
{
    // Process 4711 gets <tmpdir>/qvrkxostart.4711. The full path is kept in proxy_log_path, while
    // the proxy attributes receive only the part after the last slash, "qvrkxostart.4711".
    std::string path = std::string(find_qvrapps_tmpdir().shown()) + "/qvrkxostart." +
                       std::to_string(getpid());
    qxora_agent_set_text(&a->proxy_log_path, path.c_str());
    size_t slash = path.rfind('/');
    // The log is the run's own: private, created fresh, no link followed.
    int fd = -1;
    if (qj_shared_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600, QJ_SHARED_SET_MODE, &fd) ==
            0 &&
        slash != std::string::npos) {
        attrlist_add(&a->proxy_attrs, "grprun_snapshot", path.c_str() + slash + 1);
        // Creating the file is all that is needed at this point, so the descriptor is closed at
        // once.
        close(fd);
        return;
    }
    if (fd >= 0)
        close(fd);
    tqv_logger_errinfo_msg(a->logger,
                           msg_create(40292, 0,
                                      "Failed to create a communication log for proxy check."));
    // A missing log is reported but does not stop the run. The null path shows that there is no
    // log.
    free(a->proxy_log_path);
    a->proxy_log_path = nullptr;
}

tqv_error_t read_ruv_opts(qxora_agent_t *a)
{
    if (tqv_error_t err = get_value(a, "QVR_RUV_OPTS", &a->ruv_opts_values))
        return err;
    for (const val *v = a->ruv_opts_values; v; v = v->next) {
        // Set for an entry even if it turns out to be unreadable. It decides whether the proxy log
        // is made and whether qxora_agent_setup_jobs looks for a parent job id in the options.
        a->ruv_opts_given = 1;
        char *name = nullptr;
        val *values = nullptr;
        size_t used = 0;
        tqv_error_t err = qxora_parse_name_val_token(a->debug_logger, v->text, &name, &values,
                                                     &used, '\0');
        // One unreadable entry does not fail the step: it is logged and skipped, and the rest are
        // still read.
        if (err || !name) {
            tqv_logger_msg(a->debug_logger, "Skipping the QVR_RUV_OPTS entry '%s'.", v->text);
            tqv_error_destroy(err);
        } else {
            attrlist_add(&a->ruv_opts, name, values ? values->text : "");
        }
        free(name);
        vallist_free(values);
    }
    if (a->ruv_opts_given)
        make_proxy_log(a);
    return nullptr;
}

tqv_error_t read_names(qxora_agent_t *a, const char *fn)
{
    if (tqv_error_t err = get_value(a, "QVR_DEBUG_LEVEL", &a->debug_level))
        return err;
    if (tqv_error_t err = get_text(a, "QVR_DATE_FILE", &a->date_file))
        return err;
    if (tqv_error_t err = get_text(a, "QVR_SAVESET_NAME", &a->saveset_name))
        return err;
    // Without a client resource the save set name also names the script: "RMAN:/x/full.rman" gives
    // "/x/full.rman", with the prefix matched in either case. A name without the prefix is taken
    // whole. saveset_name itself keeps the prefix.
    if (a->rap_config == 0 && a->saveset_name) {
        const char *p = a->saveset_name;
        if (!strncasecmp(p, "RMAN:", 5))
            p += 5;
        if (!qxora_agent_set_text(&a->rman_script_path, p))
            return no_memory(fn);
    }
    if (tqv_error_t err = get_value(a, "QVR_DEDUP_BACKUP", &a->dedup_backup))
        return err;
    if (a->dedup_backup)
        if (tqv_error_t err = get_text(a, "QVR_DEDUP_NODE", &a->dedup_node))
            return err;
    if (tqv_error_t err = get_text(a, "QVR_CLIENT", &a->client))
        return err;
    // An absent client falls back to the local host name. This has to be settled before the
    // masquerade default below and before read_server, which both use it.
    if (!a->client) {
        char host[1024] = {};
        if (!qj_getlocalhost(host, sizeof host) || !*host ||
            !qxora_agent_set_text(&a->client, host))
            return no_memory(fn);
    }
    if (tqv_error_t err = get_text(a, "QVR_GROUP", &a->group))
        return err;
    if (tqv_error_t err = get_value(a, "QVR_BACKUP_LEVEL", &a->level))
        return err;
    if (tqv_error_t err = get_text(a, "QVR_MASQUERADE", &a->masquerade))
        return err;
    if (!filled(a->masquerade) && !qxora_agent_set_text(&a->masquerade, a->client))
        return no_memory(fn);
    return nullptr;
}

tqv_error_t read_server(qxora_agent_t *a, const char *fn)
{
    if (tqv_error_t err = get_value(a, "QVR_DRYRUN", &a->dry_run))
        return err;
    if (tqv_error_t err = get_text(a, "QVR_VSS_OPTIONS", &a->vss_options))
        return err;
    if (tqv_error_t err = get_text(a, "QVR_SERVER", &a->server))
        return err;
    if (filled(a->server))
        return nullptr;
    // The search is given the client settled in read_names, so that step must have run; an empty
    // client is passed as null.
    char *found = qvr_findserver(filled(a->client) ? a->client : nullptr, nullptr, 0);
    if (!filled(found)) {
        free(found);
        return no_memory(fn);
    }
    free(a->server);
    // The agent takes over the string, so it must not be freed here. Writing it to the list as
    // well gives later readers of QVR_SERVER the same server.
    a->server = found;
    return set_text(a, "QVR_SERVER", found);
}

tqv_error_t read_times(qxora_agent_t *a, const char *fn)
{
    if (tqv_error_t err = get_value(a, "QVR_ASOF", &a->asof_time))
        return err;
    // -1 means no time was given. An explicit QVR_ASOF wins; otherwise the modification time of
    // the date file is used, and a file that cannot be examined is an error.
    if (a->asof_time == -1 && filled(a->date_file)) {
        struct stat st;
        if (stat(a->date_file, &st) != 0)
            return tqv_error_raise(fn, QXORA_AREA, CODE_STAT, 30485,
                                   "We could not stat the file specified by '-F': %s",
                                   ARGDESC_STRING, a->date_file);
        a->asof_time = st.st_mtime;
    }
    int32_t oracle_retention = 0;
    int64_t retention = -1, zvrl = -1;
    if (tqv_error_t err = get_value(a, "QVR_ORACLE_RETENTION", &oracle_retention))
        return err;
    // With Oracle retention on, the save set retention is not read and stays -1, so the function
    // ends below without setting the two time texts.
    if (!oracle_retention)
        if (tqv_error_t err = get_value(a, "QVR_SAVESET_RETENTION", &retention))
            return err;
    // A run without QVR_MAST in its environment counts as started by hand. QVR_ZVRL_TIME is read
    // only then, so the comparison below cannot fail in other runs.
    if (!filled(getenv("QVR_MAST"))) {
        char prog[255] = {};
        qj_get_progname(prog, sizeof prog);
        tqv_logger_msg(a->logger, "%s running manually.", prog);
        if (tqv_error_t err = get_value(a, "QVR_ZVRL_TIME", &zvrl))
            return err;
    }
    if (retention == -1 || retention == 0)
        return nullptr;
    // -1 and 0 both mean not set and are not compared. With a retention of 100, a QVR_ZVRL_TIME of
    // 200 is refused, while 100 passes.
    if (zvrl != -1 && zvrl != 0 && zvrl > retention) {
        tqv_logger_msg(a->logger, "QVR_ZVRL_TIME=%lu > QVR_SAVESET_RETENTION=%lu",
                       static_cast<unsigned long>(zvrl), static_cast<unsigned long>(retention));
        return tqv_error_raise(fn, QXORA_AREA, CODE_MISSING, 205162,
                               "QVR_ZVRL_TIME cannot be greater than QVR_SAVESET_RETENTION.");
    }
    std::string text = std::to_string(retention);
    // Browse and retention time get the same decimal text, so a save set stays browsable for as
    // long as it is kept.
    if (!qxora_agent_set_text(&a->retention_time_text, text.c_str()) ||
        !qxora_agent_set_text(&a->browse_time_text, text.c_str()))
        return no_memory(fn);
    return nullptr;
}

// Reads the Oracle settings and repeats the non-empty ones that RMAN needs in its environment.
// ORACLE_HOME is checked here too, since a run without a client resource has not passed the check
// in rap_oracle_settings.
tqv_error_t read_oracle(qxora_agent_t *a, const char *fn)
{
    if (tqv_error_t err = get_text(a, "ORACLE_HOME", &a->oracle_home))
        return err;
    if (!filled(a->oracle_home))
        return tqv_error_raise(fn, QXORA_AREA, CODE_REQUIRED, 148816,
                               "ORACLE_HOME was not specified.");
    if (!add_env(a, "ORACLE_HOME", a->oracle_home))
        return no_memory(fn);
    oracrsutil_set_libpath(a->debug_logger, a->argv, a->oracle_home);
    if (tqv_error_t err = get_text(a, "ORACLE_USER", &a->oracle_user))
        return err;
    if (tqv_error_t err = get_text(a, "ORACLE_SID", &a->oracle_sid))
        return err;
    if (filled(a->oracle_sid) && !add_env(a, "ORACLE_SID", a->oracle_sid))
        return no_memory(fn);
    // A disk-backup run tolerates an unreadable TNS_ADMIN. get_text leaves the slot alone on an
    // error, so the field keeps what it held before.
    if (tqv_error_t err = get_text(a, "TNS_ADMIN", &a->tns_admin)) {
        if (!a->dba_disk_backup)
            return err;
        tqv_error_destroy(err);
    }
    if (filled(a->tns_admin) && !add_env(a, "TNS_ADMIN", a->tns_admin))
        return no_memory(fn);
    if (tqv_error_t err = get_text(a, "PATH", &a->path))
        return err;
    if (filled(a->path) && !add_env(a, "PATH", a->path))
        return no_memory(fn);
    // The RMAN arguments must be in place before read_msglog, which searches them for the message
    // log.
    for (auto [name, slot] : {std::pair{"POSTCMD", &a->postcmd}, std::pair{"PRECMD", &a->precmd},
                              std::pair{"QVR_RMAN_ARGUMENTS", &a->rman_arguments}})
        if (tqv_error_t err = get_text(a, name, slot))
            return err;
    return nullptr;
}

// Strips one pair of matching quotes: 'a.log' in either kind of quotes gives a.log. The size test
// keeps a lone quote character from counting as both ends, and text with differing ends is
// returned unchanged.
std::string unquoted(std::string s)
{
    if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front())
        return s.substr(1, s.size() - 2);
    return s;
}

// Finds the message log named in the RMAN arguments. The arguments msglog=/tmp/a.log append split
// into three tokens and give msglog "/tmp/a.log" with msglog_append 1. The old values are cleared
// first, so absent arguments leave no log name behind.
void read_msglog(qxora_agent_t *a)
{
    free(a->msglog);
    a->msglog = nullptr;
    a->msglog_append = 0;
    if (!a->rman_arguments)
        return;
    std::vector<std::string> tokens;
    std::string current;
    // The loop also visits the terminating zero, so the last token is stored before the break.
    for (const char *p = a->rman_arguments;; ++p) {
        if (!*p || strchr(" ,=", *p)) {
            if (!current.empty())
                tokens.push_back(current);
            current.clear();
            if (!*p)
                break;
        } else {
            current += *p;
        }
    }
    for (size_t i = 0; i < tokens.size(); ++i) {
        const char *t = tokens[i].c_str();
        // The token after the keyword is the file name. A keyword at the very end has none and is
        // ignored; if several logs are named, the last one wins.
        if ((!strcasecmp(t, "msglog") || !strcasecmp(t, "log")) && i + 1 < tokens.size())
            qxora_agent_set_text(&a->msglog, unquoted(tokens[i + 1]).c_str());
        else if (!strcasecmp(t, "append"))
            a->msglog_append = 1;
    }
}

tqv_error_t read_output_and_rest(qxora_agent_t *a, const char *fn)
{
    read_msglog(a);
    char *output = nullptr;
    if (tqv_error_t err = get_text(a, "QVR_RMAN_OUTPUT", &output))
        return err;
    // SHELL, in either case, is the one accepted value. Another value is reported to the operator
    // and otherwise ignored, so the flag stays 0.
    a->rman_output_shell = 0;
    if (filled(output)) {
        if (!strcasecmp(output, "SHELL"))
            a->rman_output_shell = 1;
        else
            tqv_logger_msg(a->logger, "Invalid value for QVR_RMAN_OUTPUT : %s", output);
    }
    free(output);
    int64_t minutes = 0;
    if (tqv_error_t err = get_value(a, "QVR_MMDB_RETRY_TIME", &minutes))
        return err;
    // The parameter is in minutes and the field in seconds: 5 becomes 300.
    a->mmdb_retry_seconds = static_cast<uint64_t>(minutes) * 60;
    if (tqv_error_t err = get_text(a, "NLS_LANG", &a->nls_lang))
        return err;
    if (filled(a->nls_lang) && !add_env(a, "NLS_LANG", a->nls_lang))
        return no_memory(fn);
    a->since_time = -1;
    // A start time is set only for a level above 0 with a known time. A level 0 run, or one
    // without QVR_ASOF or a date file, keeps -1. Level and time come from read_names and
    // read_times, which must have run.
    if (a->level > 0 && a->asof_time != -1)
        a->since_time = a->asof_time;
    int32_t on = 0;
    if (tqv_error_t err = get_value(a, "QVR_BUNDLING", &on))
        return err;
    if (on)
        a->flags = QXORA_FLAG_BUNDLING;
    val *env_list = nullptr;
    if (tqv_error_t err = get_value(a, "QVR_ENV_LIST", &env_list))
        return err;
    tqv_error_t err = env_list ? qxora_parse_env_list(a, env_list) : nullptr;
    // The list is freed before the error is checked, so a parse failure does not leak it.
    vallist_free(env_list);
    if (err)
        return err;
    // Cleared before each read so that the answer for one switch cannot carry over to the next.
    on = 0;
    if ((err = get_value(a, "QVR_INCR_EXPIRATION", &on)))
        return err;
    if (on)
        a->flags |= QXORA_FLAG_EXPIRATION;
    on = 0;
    if ((err = get_value(a, "QVR_ORACLE_RETENTION", &on)))
        return err;
    if (on)
        a->flags |= QXORA_FLAG_EXPIRATION;
    a->oracle_retention = on;
    return nullptr;
}

tqv_error_t not_specified(const char *fn, const char *name)
{
    return tqv_error_raise(fn, QXORA_AREA, CODE_REQUIRED, 0, "The %s was not specified\n",
                           ARGDESC_STRING, name);
}

}  // namespace

tqv_error_t qxora_agent_get_parameters_from_getenv(qxora_agent_t *a)
{
    return traced(a, "qxora_agent_get_parameters_from_getenv", [&]() -> tqv_error_t {
        // With a client resource the settings come from there, and the process environment is not
        // consulted.
        if (a->rap_config == 1)
            return nullptr;
        for (const char *name : {"ORACLE_HOME", "ORACLE_USER", "ORACLE_SID", "PATH", "PRECMD",
                                 "POSTCMD", "QVR_RMAN_ARGUMENTS", "QVR_RMAN_OUTPUT", "NLS_LANG"})
            if (tqv_error_t err = take_env_if_undefined(a, name, false))
                return err;
        // Taken as a number, so an existing node is enough to keep the variable from being used.
        return take_env_if_undefined(a, "QVR_MMDB_RETRY_TIME", true);
    });
}

tqv_error_t qxora_agent_get_parameters_from_qxora_res(qxora_agent_t *a)
{
    static const char fn[] = "qxora_agent_get_parameters_from_qxora_res";
    return traced(a, fn, [&]() -> tqv_error_t {
        // The resource file object is created on first use and stays with the agent, so
        // qxora_agent_set_qxpath_in_qxora_res can reuse it.
        if (!a->res_file && !(a->res_file = qxora_create_res_file(a->debug_logger)))
            return tqv_error_raise(fn, QXORA_AREA, CODE_NOMEM, 24335,
                                   "Could not allocate QXORA resource file.");
        // A missing file is normal and not an error. The object is released and the pointer
        // cleared, so a later step that needs the file creates a new object.
        if (!qxora_res_file_exists(a->res_file)) {
            qxora_destroy_res_file(a->res_file);
            a->res_file = nullptr;
            return nullptr;
        }
        // Looks up one parameter by name. When it is not found, out is left alone, so callers
        // passing an empty string can take an empty result as not set.
        auto lookup = [&](const char *name, std::string *out) -> tqv_error_t {
            attr *key = nullptr;
            attrlist_add(&key, name, nullptr);
            qxora_resource_t *r = nullptr;
            tqv_error_t err = qxora_get_resource_from_res_file(a->res_file, QXORA_RES_PARAMETER,
                                                               key, &r);
            attrlist_free(key);
            const char *v = r ? value_of(r->entries, name) : nullptr;
            if (!err && v)
                *out = v;
            qxora_destroy_resource(r);
            return err;
        };
        tqv_error_t err = nullptr;
        for (const char *name : {"QVR_BUNDLING", "QVR_INCR_EXPIRATION"}) {
            std::string v;
            // The err tests chain the lookups, so after a failure the remaining ones are not made.
            // Here just the word "enabled", in either case, switches the parameter on.
            if (!err && !(err = lookup(name, &v)) && !strcasecmp(v.c_str(), "enabled"))
                err = set_text(a, name, "TRUE");
        }
        std::string tmp, qx;
        if (!err && !(err = lookup("QVR_TMPDIR", &tmp)) && !tmp.empty() &&
            !qxora_agent_set_text(&a->tmp_dir, tmp.c_str()))
            err = no_memory(fn);
        if (!err && !(err = lookup("QVR_QXPATH", &qx)) && !qx.empty() &&
            !qxora_agent_set_text(&a->qxpath, qx.c_str()))
            err = no_memory(fn);
        // A failed step leaves neither flags nor a temporary directory behind.
        if (err) {
            a->flags = 0;
            free(a->tmp_dir);
            a->tmp_dir = nullptr;
        }
        return err;
    });
}

tqv_error_t qxora_agent_get_parameters_from_rap(qxora_agent_t *a, const reslist *config)
{
    static const char fn[] = "qxora_agent_get_parameters_from_rap";
    return traced(a, fn, [&]() -> tqv_error_t {
        if (a->rap_config != 1)
            return nullptr;
        // Filled by rap_env_and_debug, read by rap_env_to_rman at the end, and freed here on
        // success and failure alike.
        attr *env = nullptr;
        // Must come first, because the other steps read the three lists it fills. The debug step
        // follows directly, so that the remaining steps already log to the new file.
        tqv_error_t err = sort_entries(a, fn, config);
        if (!err)
            err = rap_env_and_debug(a, &env);
        if (!err)
            err = rap_oracle_settings(a, fn);
        if (!err)
            err = rap_commands_and_switches(a);
        if (!err)
            err = rap_qvr_parms(a, fn);
        if (!err)
            err = rap_env_to_rman(a, fn, env);
        attrlist_free(env);
        return err;
    });
}

tqv_error_t qxora_agent_set_fields_using_tqv_parms(qxora_agent_t *a)
{
    static const char fn[] = "qxora_agent_set_fields_using_tqv_parms";
    return traced(a, fn, [&]() -> tqv_error_t {
        // The order carries dependencies: read_names supplies the client and date file for
        // read_server and read_times, and read_oracle supplies the arguments for
        // read_output_and_rest. A failed reader stops the ones after it.
        tqv_error_t err = read_ruv_opts(a);
        if (!err)
            err = read_names(a, fn);
        if (!err)
            err = read_server(a, fn);
        if (!err)
            err = read_times(a, fn);
        if (!err)
            err = read_oracle(a, fn);
        if (!err)
            err = read_output_and_rest(a, fn);
        if (!err)
            err = qxora_agent_get_connection_parms(a);
        return err;
    });
}

tqv_error_t qxora_agent_check_parameters(qxora_agent_t *a)
{
    static const char fn[] = "qxora_agent_check_parameters";
    return traced(a, fn, [&]() -> tqv_error_t {
        if (!filled(a->server))
            return tqv_error_raise(fn, QXORA_AREA, CODE_REQUIRED, 205160,
                                   "The QX server was not specified.\n");
        if (!filled(a->saveset_name))
            return not_specified(fn, "QVR_SAVESET_NAME");
        // A missing group is only noted in the debug log; the run may go on without one.
        if (!filled(a->group))
            tqv_logger_msg_level(a->debug_logger, 3, "%s not specified", "QVR_GROUP");
        // Levels -1 to 12 are accepted. A value outside, such as 13, is reported and replaced by 0
        // instead of failing the run.
        if (a->level < -1 || a->level > 12) {
            tqv_logger_msg(a->logger, "%s: %s value %d is not valid.\n", fn, "QVR_BACKUP_LEVEL",
                           a->level);
            a->level = 0;
        }
        char *pool = nullptr;
        if (tqv_error_t err = get_text(a, "QVR_DATA_VOLUME_POOL", &pool))
            return err;
        // Only the presence of a pool matters here, so the text is released right after the test.
        bool has_pool = filled(pool);
        free(pool);
        if (!has_pool)
            return not_specified(fn, "QVR_DATA_VOLUME_POOL");
        int32_t oracle_retention = 0;
        int64_t retention = 0;
        if (tqv_error_t err = get_value(a, "QVR_ORACLE_RETENTION", &oracle_retention))
            return err;
        // One of the two retentions must be given. With Oracle retention on, the save set
        // retention is not looked at; otherwise -1 and 0 both count as not set, as in read_times.
        if (!oracle_retention) {
            if (tqv_error_t err = get_value(a, "QVR_SAVESET_RETENTION", &retention))
                return err;
            if (retention == -1 || retention == 0)
                return tqv_error_raise(fn, QXORA_AREA, CODE_REQUIRED, 0,
                                       "The %s or %s was not specified\n", ARGDESC_STRING,
                                       "QVR_ORACLE_RETENTION", ARGDESC_STRING,
                                       "QVR_SAVESET_RETENTION");
        }
        return nullptr;
    });
}

tqv_error_t qxora_parse_env_list(qxora_agent_t *a, const val *values)
{
    static const char fn[] = "qxora_parse_env_list";
    for (const val *v = values; v; v = v->next) {
        std::string entry = v->text;
        std::vector<std::string> tokens;
        std::string current;
        // The added "=" closes the last token, so it needs no handling after the loop.
        // "TNS_ADMIN=/etc/ora" gives the tokens TNS_ADMIN and /etc/ora.
        for (char c : entry + "=") {
            if (c == '=' || c == ',') {
                if (!current.empty())
                    tokens.push_back(current);
                current.clear();
            } else {
                current += c;
            }
        }
        // Empty tokens are dropped above, so "A=" leaves a single token and is refused. Entries
        // added before the bad one stay in RMAN's environment.
        if (tokens.size() < 2)
            return tqv_error_raise(fn, QXORA_AREA, CODE_MISSING, 94423,
                                   "Failed to parse value '%s' for parameter %s.", ARGDESC_STRING,
                                   v->text, ARGDESC_STRING, "QVR_ENV_LIST");
        if (!add_env(a, tokens[0].c_str(), tokens[1].c_str()))
            return no_memory(fn);
    }
    return nullptr;
}

tqv_error_t qxora_agent_set_qxpath_in_qxora_res(qxora_agent_t *a)
{
    static const char fn[] = "qxora_agent_set_qxpath_in_qxora_res";
    return traced(a, fn, [&]() -> tqv_error_t {
        char *path = nullptr;
        // Without a readable PATH the search falls back to the working directory. If that is
        // unknown too, the step ends without an error and records no path.
        if (tqv_error_t err = get_text(a, "PATH", &path)) {
            tqv_logger_ascii_msg(a->debug_logger, err);
            tqv_error_destroy(err);
            char cwd[12288] = {};
            if (!getcwd(cwd, sizeof cwd) || !*cwd) {
                tqv_logger_msg(a->debug_logger, "Failed to get current working directory.");
                return nullptr;
            }
            path = strdup(cwd);
        }
        char *found = qxora_find_in_path(a->debug_logger, path ? path : "", "dvagent");
        free(path);
        if (!found) {
            tqv_logger_msg(a->debug_logger, "Failed to find the location of %s", "dvagent");
            return nullptr;
        }
        std::string dir = found;
        free(found);
        // Cuts the program name off: "/opt/k/bin/dvagent" becomes "/opt/k/bin".
        dir = dir.substr(0, dir.rfind('/'));
        char *def = qxora_default_qxpath(a->debug_logger);
        if (!def) {
            tqv_logger_msg(a->debug_logger,
                           "Failed to determine Corvane default installation directory.");
            return nullptr;
        }
        char canon[12288] = {};
        fullcanon(dir.c_str(), canon, nullptr);
        // The canonical form serves only this comparison. A program in the default directory needs
        // no entry, so the resource file is not touched.
        bool same = !strcmp(canon, def);
        free(def);
        if (same)
            return nullptr;
        // From here on a failure is returned as an error, whereas a program or default directory
        // that was not found above is only logged.
        if (!a->res_file && !(a->res_file = qxora_create_res_file(a->debug_logger)))
            return no_memory(fn);
        if (tqv_error_t err = qxora_validate_res_file(a->res_file))
            return err;
        qxora_resource_t *r = qxora_create_resource(a->debug_logger);
        attr *entries = nullptr;
        attrlist_add(&entries, "QVR_QXPATH", dir.c_str());
        // A resource that could not be created becomes the memory error here, which also keeps the
        // update below from running with a null resource.
        tqv_error_t err = r ? qxora_set_resource(r, QXORA_RES_PARAMETER, nullptr, entries)
                            : no_memory(fn);
        if (!err)
            err = qxora_update_res_file(a->res_file, r);
        attrlist_free(entries);
        qxora_destroy_resource(r);
        return err;
    });
}

tqv_error_t qxora_agent_get_parameters(qxora_agent_t *a, da_parms_list_t *da)
{
    return traced(a, "qxora_agent_get_parameters", [&]() -> tqv_error_t {
        // The steps work on the driver's own list, so the values they set are visible to the
        // driver as well.
        a->parms = da->parms;
        if (tqv_error_t err = tqv_parms_list_set_mode(a->parms, 0))
            return err;
        // The driver's chain carries no given-client flag: client_specified stays 0.
        a->rap_config = da->resources ? 1 : 0;
        tqv_error_t err = qxora_agent_get_parameters_from_getenv(a);
        if (!err)
            err = qxora_agent_get_parameters_from_qxora_res(a);
        if (!err)
            err = qxora_agent_get_parameters_from_rap(a, da->resources);
        if (!err)
            err = qxora_agent_set_fields_using_tqv_parms(a);
        if (!err)
            err = qxora_agent_check_parameters(a);
        if (err)
            return err;
        tqv_logger_msg(a->debug_logger, "dedup_backup: %d", a->dedup_backup);
        if (a->qxpath)
            tqv_logger_msg(a->debug_logger, "QVR_QXPATH: %s", a->qxpath);
        else
            tqv_logger_msg(a->debug_logger, "QVR_QXPATH: NULL");
        // Needed only for a deduplicated backup whose resource file gave no path. The call records
        // the path in the resource file and leaves a->qxpath as it is.
        if (a->dedup_backup && !a->qxpath)
            if ((err = qxora_agent_set_qxpath_in_qxora_res(a)))
                return err;
        // Dumped after the steps, so a dry run shows the list with the values from the different
        // sources already merged.
        if (a->dry_run)
            krix_dump_parms("Oracle", a->parms);
        return nullptr;
    });
}
