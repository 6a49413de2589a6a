// The Sybase backup options from the run's parameters.
#include "backup/sybase/syb_setopts.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backup/sybase/syb_child.h"
#include "backup/sybase/syb_logging.h"
#include "backup/sybase/syb_optcheck.h"
#include "backup/sybase/syb_optsteps.h"
#include "backup/sybase/syb_ssname.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/text/qjyesno.h"
#include "messages/attrlist.h"
#include "sybase/syb_credentials.h"
#include "module/app/tqv_client.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/rap/locators.h"

namespace {

// A value-list parameter's values, a new list; none when unset.
val *value_list(tqv_parms_list_t *parms, const char *name)
{
    val *values = nullptr;
    if (parms && tqv_parms_list_get_type(parms, name) != 0)
        if (tqv_error_t e = tqv_parms_list_get(parms, name, &values))
            tqv_error_destroy(e);
    return values;
}

// A kept copy, absent for an empty text.
const char *keep(syb_options *o, const std::string &text)
{
    if (text.empty())
        return nullptr;
    o->texts.push_back(text);
    return o->texts.back().c_str();
}

}  // namespace

errinfo *set_save_options(syb_options *o, int argc, char **argv, tqv_parms_list_t *parms,
                          int have_resources)
{
    o->parms = parms;
    o->is_child = argc > 1 && argv[1] && std::strcmp(argv[1], "-P") == 0;
    o->promote_full = 1;
    o->parallelism = 1;
    o->max_start_retries = 4;
    o->scheduled = krix_parm_says_yes(krix_parm_text(parms, "QVR_SCHEDULED_BACKUP"));
    std::string sybase = krix_parm_text(parms, "SYBASE");
    if (sybase.empty() && std::getenv("SYBASE"))
        sybase = std::getenv("SYBASE");
    if (sybase.empty())
        return msg_create(75647, 53000,
                          "The SYBASE parameter must be set in the configuration file (-z) or in "
                          "the environment.");
    o->sybase = keep(o, sybase);
    o->dedup_backup = krix_parm_says_yes(krix_parm_text(parms, "QVR_DEDUP_BACKUP"));
    o->dedup_cache_enabled = krix_parm_says_yes(krix_parm_text(parms, "QVR_DEDUP_CACHE_ENABLED"));
    o->dedup_cache_tag = keep(o, krix_parm_text(parms, "QVR_DEDUP_CACHE_TAG"));
    o->dedup_client = keep(o, krix_parm_text(parms, "QVR_DEDUP_CLIENT"));
    o->pool = keep(o, krix_parm_text(parms, "QVR_DATA_VOLUME_POOL"));
    // Logs go to the data pool unless a pool of their own is named.
    if (o->pool && *o->pool && krix_parm_text(parms, "QVR_LOG_VOLUME_POOL").empty())
        if (tqv_error_t e = tqv_parms_list_overwrite(parms, "QVR_LOG_VOLUME_POOL", o->pool)) {
            errinfo *err = tqv_error_to_errinfo(e);
            tqv_error_destroy(e);
            return err;
        }
    o->client = keep(o, krix_parm_text(parms, "QVR_CLIENT"));
    o->debug_level = std::atoi(krix_parm_text(parms, "QVR_DEBUG_LEVEL").c_str());
    o->debug_file = o->debug_level > 0 ? keep(o, krix_parm_text(parms, "QVR_DEBUG_FILE")) : nullptr;
    o->date_file = keep(o, krix_parm_text(parms, "QVR_DATE_FILE"));
    if (errinfo *e = syb_read_date_file(o->date_file, krix_parm_text(parms, "QVR_ASOF").c_str(),
                                        &o->as_of))
        return e;
    o->group = keep(o, krix_parm_text(parms, "QVR_GROUP"));
    const std::string level = krix_parm_text(parms, "QVR_BACKUP_LEVEL");
    o->level = level.empty() ? 0 : nametolevel(level.c_str());
    if (level == "cumulative")
        o->level = 1;
    o->saveset = keep(o, krix_parm_text(parms, "QVR_SAVESET_NAME"));
    const std::string promote = krix_parm_text(parms, "QVR_PROMOTE_FULL");
    if (!promote.empty()) {
        const qj_yesno_answer says = qj_yesno(promote);
        if (says == QJ_WORD_UNKNOWN)
            return msg_create(181003, 53000, "The parameter '%s' can only be set to TRUE or FALSE.",
                              ARGDESC_STRING, "QVR_PROMOTE_FULL");
        o->promote_full = says == QJ_WORD_YES ? 1 : 0;
    }
    o->dump_password = keep(o, krix_parm_text(parms, "QVR_ASE_PASSWORD"));
    o->krixsave_pid = static_cast<uint32_t>(
        std::strtoul(krix_parm_text(parms, "QVR_KRIXSAVE_PID").c_str(), nullptr, 10));
    o->server = keep(o, krix_parm_text(parms, "QVR_SERVER"));
    o->userkey = keep(o, krix_parm_text(parms, "SYBASE_USERKEY"));
    o->user = keep(o, krix_parm_text(parms, "SYBASE_USER"));
    if (!o->userkey && !o->user)
        return msg_create(189810, 53000,
                          "The Sybase user name/key was not set.  Please set the SYBASE_USER or "
                          "SYBASE_USERKEY parameter");
    char *password = nullptr;
    if (have_resources) {
        const std::string plain = krix_parm_text(parms, "USER_PSWD");
        password = plain.empty() ? nullptr : strdup(plain.c_str());
    } else if (errinfo *e = tqv_get_pwd_from_parms(o->logger, parms, "USER_PSWD", &password)) {
        return e;
    }
    if (password) {
        o->password = keep(o, password);
        std::memset(password, 0, std::strlen(password));
        std::free(password);
    }
    o->exclude_file = keep(o, krix_parm_text(parms, "QVR_EXCLUDE_FILE"));
    const std::string log_opt = krix_parm_text(parms, "QVR_DUMP_LOG_OPT");
    o->no_log = strcasecmp(log_opt.c_str(), "no_log") == 0;
    o->no_truncate = strcasecmp(log_opt.c_str(), "no_truncate") == 0;
    o->truncate_only = strcasecmp(log_opt.c_str(), "truncate_only") == 0;
    o->shrink_log = strcasecmp(krix_parm_text(parms, "QVR_DUMP_DATA_OPT").c_str(), "shrink_log") ==
                    0;
    o->verify = keep(o, krix_parm_text(parms, "QVR_ASE_VERIFY"));
    const std::string parallel = krix_parm_text(parms, "QVR_PARALLELISM");
    if (!parallel.empty())
        o->parallelism = std::strtol(parallel.c_str(), nullptr, 10);
    o->precmd = keep(o, krix_parm_text(parms, "PRECMD"));
    o->postcmd = keep(o, krix_parm_text(parms, "POSTCMD"));
    const std::string retries = krix_parm_text(parms, "QVR_MAX_START_RETRIES");
    if (!retries.empty())
        o->max_start_retries = std::atoi(retries.c_str());
    o->force_backup = krix_parm_says_yes(krix_parm_text(parms, "FORCE_BACKUP"));
    const std::string mode = krix_parm_text(parms, "QVR_CONCURRENCY_MODE");
    if (mode.empty() || strncasecmp(mode.c_str(), "stripe", 6) == 0)
        o->concurrency_mode = 0;
    else if (strncasecmp(mode.c_str(), "database", 8) == 0)
        o->concurrency_mode = 1;
    else
        return msg_create(169108, 53000, "The given QVR_CONCURRENCY value is invalid.");
    o->locale = keep(o, krix_parm_text(parms, "QVR_LOCALE"));
    syb_export_locale(o->locale);
    o->qxpath = keep(o, krix_parm_text(parms, "QVR_QXPATH"));
    o->path = keep(o, syb_export_path(krix_parm_text(parms, "PATH").c_str(), o->qxpath));
    struct Kind {
        const char *name;
        int kind;
    } kinds[] = {{"LD_LIBRARY_PATH", 1}, {"SHLIB_PATH", 3}, {"LIBPATH", 2}};
    for (const Kind &k : kinds) {
        const std::string v = krix_parm_text(parms, k.name);
        if (!v.empty()) {
            o->lib_path = keep(o, v);
            o->lib_path_kind = k.kind;
            break;
        }
    }
    if (o->scheduled && !o->lib_path)
        return msg_create(72723, 53000,
                          "A library path specifying the location of the Sybase OCS libraries "
                          "must be set during a scheduled backup.  The location of the library is "
                          "specified by setting %s parameter in the configuration file.",
                          ARGDESC_STRING, "LD_LIBRARY_PATH");
    o->consistency_check = krix_parm_says_yes(krix_parm_text(parms, "USE_CONSISTENCY_CHECK"));
    if (o->consistency_check) {
        o->dbcc_words = syb_parse_dbcc_options(krix_parm_text(parms, "DBCCOPT").c_str());
    }
    std::string tmp = krix_parm_text(parms, "QVR_APPS_TMPDIR");
    if (tmp.empty())
        tmp = find_qvrapps_tmpdir().shown();
    o->tmpdir = keep(o, tmp);
    val *paths = value_list(parms, "QVR_BACKUP_PATHS");
    const std::vector<std::string> names = syb_saveset_names(o->saveset, paths);
    if (!o->saveset && paths)
        o->saveset = keep(o, paths->text);
    vallist_free(paths);
    if (!names.empty()) {
        if (errinfo *e = syb_build_ssname_list(names, &o->ssname_list))
            return e;
        o->instance = keep(o, o->ssname_list.front().instance);
        for (const syb_ssname &n : o->ssname_list)
            if (!n.db.empty())
                o->databases.push_back(n.db);
        o->whole_instance = o->databases.empty();
    }
    if (o->dedup_backup && o->dedup_cache_enabled && !o->ssname_list.empty())
        o->dedup_cache_tag = keep(o, syb_dedup_cache_tag(o->dedup_cache_tag, o->ssname_list));
    if (!o->userkey)
        if (errinfo *e = syb_check_username(o->user))
            return e;
    o->dry_run = krix_parm_says_yes(krix_parm_text(parms, "QVR_DRYRUN"));
    if (o->dry_run)
        syb_dump_options_log(parms, o->is_child);
    return nullptr;
}

errinfo *syb_validate_options(syb_options *o)
{
    if (o->ssname_list.empty())
        return o->scheduled ? msg_create(24199, 53000,
                                         "Error: the command line did not specify a database or an "
                                         "instance to back up.\n")
                            : msg_create(73698, 53000,
                                         "Error: the QVR_BACKUP_PATHS parameter was not set in the "
                                         "configuration file.\n");
    if (!o->server)
        return msg_create(24200, 53000, "Error: no corvane server was specified.\n");
    if (o->level != 0 && o->level != 1 && o->level != 10 && o->level != -1)
        return msg_create(142639, 53000,
                          "An invalid backup level was supplied. Valid backup levels are full, "
                          "incremental, cumulative, and skip.\n");
    if (errinfo *e = syb_validate_db_list(o->ssname_list))
        return e;
    if (krix_parm_text(o->parms, "QVR_SAVESET_NAME").empty()) {
        o->env_ssname = syb_ssname_node_dup(&o->ssname_list.front());
    } else {
        auto node = std::make_unique<syb_ssname>();
        if (syb_parse_ssname(o->saveset, node.get()))
            o->env_ssname = std::move(node);
    }
    if (!o->env_ssname)
        return msg_create(72484, 53000, "The save-set name of the run was not valid.");
    o->cumulative = o->level == 1;
    if ((o->level == 10 || o->no_truncate) && o->parallelism > 1 && !o->promote_full) {
        msg_print(144133, 52000, 2,
                  "Log backups must not be striped. Reverting to the default parallelism.\n");
        o->parallelism = 0;
    }
    return nullptr;
}

void syb_set_ocs_library_path(const char *dir)
{
    if (!dir || !*dir)
        return;
    std::string value = syb_lib_path_value(dir);
    if (const char *old = std::getenv("LD_LIBRARY_PATH"); old && *old)
        value = std::string(old) + ":" + value;
    if (value.size() < 12288)
        add_to_environment("LD_LIBRARY_PATH", value.c_str(), 0);
    add_to_environment("SYBASE_OCS", "OCS-15_0", 0);
}

errinfo *retrieve_parms_from_rap(syb_options *o, const reslist *resources, tqv_parms_list_t *parms,
                                 int choose_log_file, int fetch_dump_password)
{
    static const char base_type[] = "QVR Krix Sybase qvrsyb.sh";
    static const char advanced_type[] = "Advanced QVR Krix Sybase qvrsyb.sh";
    if (!resources)
        return msg_create(72643, 0, "ERROR: Error retreiving server side configuration.\n");
    bool base = false, advanced = false;
    for (const reslist *r = resources; r; r = r->next) {
        const char *type = attrlist_getvalue(r->res.attrs, "type");
        if (!type)
            return msg_create(65624, 53000, "The attribute list is missing a type.");
        base = base || std::strcmp(type, base_type) == 0;
        advanced = advanced || std::strcmp(type, advanced_type) == 0;
    }
    if (!base)
        return msg_create(76989, 53000, "%s: the %s configuration resource is missing.",
                          ARGDESC_STRING, "retrieve_parms_from_rap()", ARGDESC_STRING, base_type);
    if (!advanced)
        tqv_logger_msg_level(o->logger, 2, "%s: the %s configuration resource is missing.\n",
                             "retrieve_parms_from_rap()", advanced_type);
    bool user_set = false, dump_set = false;
    std::string sybase_server;
    for (const reslist *r = resources; r; r = r->next) {
        const char *type = attrlist_getvalue(r->res.attrs, "type");
        if (std::strcmp(type, base_type) != 0 && std::strcmp(type, advanced_type) != 0)
            continue;
        for (const attr *a = r->res.attrs; a; a = a->next) {
            if (!a->values)
                continue;
            const char *value = a->values->text;
            if (!strcasecmp(a->name, "name") || !strcasecmp(a->name, "type"))
                continue;
            if (!strcasecmp(a->name, "USER_PSWD_SET")) {
                user_set = qj_yesno(value, QJ_TRUE_ELSE_NO) == QJ_WORD_YES;
                continue;
            }
            if (!strcasecmp(a->name, "QVR_ASE_PASSWORD_SET")) {
                dump_set = qj_yesno(value, QJ_TRUE_ELSE_NO) == QJ_WORD_YES;
                continue;
            }
            if (!strcasecmp(a->name, "SYBASE_SERVER")) {
                sybase_server = value;
                continue;
            }
            if (!strcasecmp(a->name, "OCS_LIBPATH")) {
                syb_set_ocs_library_path(value);
                continue;
            }
            const bool phrases = !strcasecmp(a->name, "QVR_ENCRYPTION_PHRASES");
            const bool ruv = !strcasecmp(a->name, "QVR_RUV_OPTS");
            if (ruv) {
                // The run's own QVR_RUV_OPTS (from -A) wins.
                val *held = value_list(parms, "QVR_RUV_OPTS");
                vallist_free(held);
                if (held)
                    continue;
            }
            const bool tokens = phrases || ruv;
            val *split = nullptr;
            tqv_error_t e = tokens ? syb_attr_tokens(a->values, &split) : nullptr;
            const void *v = tokens ? static_cast<const void *>(split)
                            : tqv_parms_list_get_type(parms, a->name) == 7
                                ? static_cast<const void *>(a->values)
                                : static_cast<const void *>(value);
            if (!e)
                e = phrases || !strcasecmp(a->name, "QVR_CLIENT") ||
                            !strcasecmp(a->name, "QVR_QXPATH")
                        ? tqv_parms_list_overwrite(parms, a->name, v)
                        : tqv_parms_list_set(parms, a->name, v);
            vallist_free(split);
            if (!e)
                continue;
            const bool passes = e->code == 9 || e->code == 20;
            errinfo *err = passes ? nullptr : tqv_error_to_errinfo(e);
            if (passes)
                tqv_logger_msg_level(o->logger, 2, "%s was not taken from the resource.", a->name);
            tqv_error_destroy(e);
            if (err)
                return err;
        }
    }
    const std::string client = krix_parm_text(parms, "QVR_CLIENT"),
                      server = krix_parm_text(parms, "QVR_SERVER"),
                      user = krix_parm_text(parms, "SYBASE_USER");
    if (server.empty() || client.empty() || sybase_server.empty() || user.empty())
        return nullptr;
    struct Secret {
        bool wanted;
        const char *prefix, *parameter;
    } secrets[] = {{user_set, "SYB_CONN", "USER_PSWD"},
                   {fetch_dump_password && dump_set, "SYB_DATA_PRT", "QVR_ASE_PASSWORD"}};
    for (const Secret &sec : secrets) {
        if (!sec.wanted)
            continue;
        char *password = nullptr;
        if (errinfo *err = retrieve_passwords_from_lockbox(server.c_str(), client.c_str(),
                                                           sybase_server.c_str(), user.c_str(),
                                                           sec.prefix, &password, o->logger))
            return err;
        if (password) {
            tqv_error_t e = tqv_parms_list_overwrite(parms, sec.parameter, password);
            std::memset(password, 0, std::strlen(password));
            std::free(password);
            if (e) {
                errinfo *err = tqv_error_to_errinfo(e);
                tqv_error_destroy(e);
                return err;
            }
        }
    }
    return choose_log_file ? syb_choose_log_file(o, parms) : nullptr;
}
