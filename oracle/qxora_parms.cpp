// One SBT channel's parameter set: the typed list, its checks and the environment it sets.
#include "oracle/qxora_parms.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "liblocal/net/qjsocket.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "module/app/krix_apptype.h"
#include "module/parm/krix_cfg_app.h"
#include "module/parm/krix_passthrough.h"
#include "module/app/krix_product.h"
#include "module/log/tqv_mask.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/util/tqv_strutil.h"
#include "oracle/qxora_options.h"
#include "oracle/qxora_res.h"
#include "oracle/qxora_sbt.h"
#include "oracle/qxora_util.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/rap/locators.h"

namespace {

// Gathers the settings of one SBT channel from configuration files, the resource file, the
// environment and RMAN option text into one typed list, completes them, and derives the attributes
// used for proxy copies. The environment, option text and resource file go through
// qxora_parms_set, which applies the precedence rules kept in lock, isproxy and server_nic_set;
// configuration files write straight to the list and leave those flags alone.
// qxora_parms_check_parameters and then qxora_parms_proxy work on what the sources left. Each does
// its work once after success, so settings that arrive later miss it.
const char Phrases[] = "QVR_ENCRYPTION_PHRASES";

// Builds the text that log messages show for a value. The value must be a val list for a name of
// type TQV_PARM_VALLIST and a C string for other types, numbers and flags included, because the
// final cast checks nothing.
std::string shown_value(tqv_parms_list_t *list, const char *name, const void *value)
{
    if (!value)
        return "NULL";
    // Tested before the type, so a list of phrases is hidden as a whole: neither the number of
    // phrases nor their lengths can be read from the log.
    if (qxora_is_secret_parm(name))
        return "****";
    if (tqv_parms_list_get_type(list, name) == TQV_PARM_VALLIST) {
        std::string joined;
        // Values ab and cd give "ab, cd". The separator depends on text already being there, so an
        // empty first value leaves no leading comma.
        for (const val *v = static_cast<const val *>(value); v; v = v->next) {
            if (!joined.empty())
                joined += ", ";
            joined += v->text;
        }
        return joined;
    }
    return static_cast<const char *>(value);
}

// A value as a dump shows it: a secret's characters all "*", at most 511.
std::string masked(const char *name, const char *value)
{
    std::string s(value ? value : "");
    // The cut comes before the starring, so a secret of 600 characters shows as 511 stars and one
    // of 3 characters as three. Unlike shown_value, this keeps a short secret's length visible.
    if (s.size() > 511)
        s.resize(511);
    if (qxora_is_secret_parm(name))
        s.assign(s.size(), '*');
    return s;
}

// Reads a configuration file directly into the typed list. The reader is given only parms_list, so
// qxora_parms_set is bypassed: a QVR_SERVER_NIC or QVR_SAVESET_NAME found in the file does not
// raise server_nic_set or lock.
tqv_error_t read_config_file(qxora_parms_t *parms, const char *fn, const char *path)
{
    da_parms_list_t chain{};
    chain.operation = 0;
    // The MySQL build reads the MySQL block that krixsave's run writes.
    chain.app_type = is_mysql() ? KRIX_APP_MYSQL : KRIX_APP_ORACLE;
    chain.parms = parms->parms_list;
    errinfo *record = getConfigFileParms(parms->logger, path, nullptr, &chain, 0);
    // The head of the chain is a local variable and its parms is the channel's own list, so only
    // the nodes linked after it are destroyed.
    da_parms_list_destroy(chain.next);
    if (!record)
        return nullptr;
    return tqv_error_from_errinfo(fn, QXORA_AREA_PARMS, 107, record);
}

// Copies one environment variable into the parameter called name, which may differ from the
// variable, as with CLIENT and QVR_CLIENT. An unset or empty variable is no error and leaves the
// parameter as it was.
tqv_error_t set_from_env(qxora_parms_t *parms, const char *variable, const char *name)
{
    char buf[1024];
    if (qxora_getenv(variable, buf, sizeof buf) != 0 || !buf[0])
        return nullptr;
    return qxora_parms_set(parms, name, buf);
}

// Registers the compression mode as a plain string in the channel's list, next to the shared
// definition tables, so that qxora_parms_from_env can set it by name.
const tqv_parm_def_t Compression_mode_def = {QXORA_COMPRESSION_MODE, TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
const tqv_parm_def_t *const Channel_own_defs[] = {&Compression_mode_def, nullptr};

// Variables whose parameter has the same name. They are split into five groups because
// qxora_parms_from_env handles variables with special treatment between the groups, and the order
// across groups matters once a name raises a flag in qxora_parms_set.
const char *const Env_same_name_1[] = {"APPLICATION_MODE", "ZVLINK_COMPRESSED_RESTORE"};
const char *const Env_same_name_2[] = {"QVR_AES_ENCRYPTION",     "QVR_BACKUP_LEVEL",
                                       "QVR_BACKUP_PIECE_FILE",  "QVR_CATALOG_SYNCH",
                                       "QVR_CATALOG_SYNCH_FILE", "QVR_CHECKSUM"};
const char *const Env_same_name_3[] = {"QVR_COMPRESSION",         "QVR_DEVICE_INTERFACE",
                                       "QVR_LIBZVLINK_SUPPORTED", "QVR_DIRECT_ACCESS",
                                       "QVR_DATA_VOLUME_POOL",    "QVR_DATA_VOLUME_POOL1",
                                       "QVR_DATA_VOLUME_POOL2",   "QVR_DATA_VOLUME_POOL3",
                                       "QVR_LOG_VOLUME_POOL"};
const char *const Env_same_name_4[] = {"QVR_FXBUSY_RETRIES",
                                       "QVR_GROUP",
                                       "QVR_PARENT_JOBID",
                                       "QVR_MMDB_RETRY_TIME",
                                       "QVR_SAPVANE",
                                       "QVR_NO_BUSY_ERRORS",
                                       "QVR_MAX_START_RETRIES",
                                       "QVR_NO_MULTIPLEX",
                                       "QVR_PARALLELMEDIARESTORE",
                                       "QVR_QXORAPC_ND_RESTORE",
                                       "QVR_NO_RELOCATION",
                                       "QVR_QXPATH",
                                       "QVR_PB_SERVICE",
                                       "QVR_PLATFORM_NAMESPACE",
                                       "QVR_PROXY_PFILE",
                                       "QVR_RECOVER_POOL",
                                       "QVR_RESTORE_STDIO",
                                       "QVR_RESTORE_STDIO_PATH"};
// QVR_SERVER must stay ahead of QVR_SAVESET_NAME: storing the saveset name raises lock, after
// which qxora_parms_set ignores QVR_SERVER. QVR_GROUP and QVR_DEVICE_INTERFACE are in earlier
// groups and so are also read before the lock.
const char *const Env_same_name_5[] = {"QVR_SAVESET_BROWSE",
                                       "QVR_SAVESET_RETENTION",
                                       "QVR_SERVER",
                                       "QVR_SERVER_NIC",
                                       "QVR_STREAM_TYPE",
                                       "grprun_snapshot",
                                       "ORACLE_HOME",
                                       "ORACLE_SID",
                                       "QVR_DEDUP_BACKUP",
                                       "QVR_DEDUP_NODE",
                                       "QVR_DEDUP_CACHE_ENABLED",
                                       "QVR_DEDUP_CACHE_TAG",
                                       "QVR_DEDUP_CHUNK_SIZE",
                                       "QVR_DEDUP_PROGRESS_MONITORING",
                                       "QVR_DEDUP_CONFORMING_STREAM",
                                       "QVR_SAVESET_NAME",
                                       "QVR_SNAPSHOT_POSTCMD",
                                       "QVR_END_ERROR_IGNORE",
                                       "QVR_VOLUMES_INFO"};

// Takes the array by reference so that its length is deduced and a group can grow without a count
// to maintain. The first failure ends the loop, and the names after it are not read.
template <size_t N>
tqv_error_t set_same_names(qxora_parms_t *parms, const char *const (&names)[N])
{
    for (const char *name : names)
        if (tqv_error_t err = set_from_env(parms, name, name))
            return err;
    return nullptr;
}

// Stores a value without the rules of qxora_parms_set. The checks need this: once lock or
// server_nic_set is raised, qxora_parms_set would drop a computed QVR_SERVER while still returning
// success.
tqv_error_t set_typed(qxora_parms_t *parms, const char *name, const char *value)
{
    return tqv_parms_list_set(parms->parms_list, name, value);
}

}  // namespace

// Allocates a zeroed set, so the flags, db_name and proxy_attrs start out empty, and then loads
// the definition tables one after another; each step runs only if those before it succeeded. The
// MySQL tables are added only for a MySQL channel.
qxora_parms_t *qxora_parms_create(tqv_logger_t logger, int mysql)
{
    qxora_parms_t *parms = static_cast<qxora_parms_t *>(calloc(1, sizeof *parms));
    if (!parms)
        return nullptr;
    parms->parms_list = tqv_parms_list_create(logger, 0);
    tqv_error_t err = parms->parms_list
                          ? tqv_parms_list_init(parms->parms_list, QXDA_Common_Parms_Defs)
                          : tqv_error_create("qxora_parms_create", QXORA_AREA_PARMS, TQV_ERR_NOMEM);
    if (!err && mysql)
        err = tqv_parms_list_add(parms->parms_list, QXMySQL_Parms_Defs);
    if (!err && mysql)
        err = tqv_parms_list_add(parms->parms_list, QXMySQL_CNF_Parms_Defs);
    if (!err)
        err = tqv_parms_list_add(parms->parms_list, QXOra_Common_Parms_Defs);
    if (!err)
        err = tqv_parms_list_add(parms->parms_list, Channel_own_defs);
    if (!err)
        err = tqv_parms_list_set_recognized(parms->parms_list, KRIX_All_Recognized_Parms_Defs);
    // The error object is consumed here, so the caller sees only a null pointer, whether memory
    // ran out or a definition table was refused.
    if (err) {
        tqv_error_destroy(err);
        qxora_parms_destroy(parms);
        return nullptr;
    }
    parms->logger = logger;
    return parms;
}

// Frees the set together with db_name, the proxy attributes and the typed list. The logger is not
// released, since the set only borrows it from the caller.
void qxora_parms_destroy(qxora_parms_t *parms)
{
    if (!parms)
        return;
    free(parms->db_name);
    attrlist_free(parms->proxy_attrs);
    tqv_parms_list_destroy(parms->parms_list);
    memset(parms, 0, sizeof *parms);
    free(parms);
}

// Looks for krix_oracle_defaults in the resource directory and, if that cannot be read, for the
// same name with ".0" appended. Only one of them is used. When neither is readable the call
// succeeds and changes nothing.
tqv_error_t qxora_parms_from_defaults_file(qxora_parms_t *parms)
{
    static const char fn[] = "qxora_parms_from_defaults_file";
    const char *resdir = find_qvrapps_resdir();
    const std::string path = std::string(resdir ? resdir : "") + "/krix_oracle_defaults";
    std::string chosen;
    if (access(path.c_str(), R_OK) == 0)
        chosen = path;
    else if (access((path + ".0").c_str(), R_OK) == 0)
        chosen = path + ".0";
    else
        return nullptr;
    return read_config_file(parms, fn, chosen.c_str());
}

// Takes QVR_QXPATH from the QXORA resource file. It does nothing for MySQL or when the file does
// not exist, and a file without the entry is only logged.
tqv_error_t qxora_parms_from_res(qxora_parms_t *parms, int mysql)
{
    static const char fn[] = "qxora_parms_from_res";
    if (mysql)
        return nullptr;
    qxora_res_file_t *handle = qxora_create_res_file(parms->logger);
    if (!handle)
        return tqv_error_create(fn, QXORA_AREA_PARMS, TQV_ERR_NOMEM);
    if (!qxora_res_file_exists(handle)) {
        qxora_destroy_res_file(handle);
        return nullptr;
    }
    // In mode 1 the list answers TQV_ERR_ALREADY_SET for a parameter that has a value, which is
    // how this source yields to earlier ones. Mode 0 must be restored before leaving, or later
    // sources would be held to the same rule.
    tqv_error_t err = tqv_parms_list_set_mode(parms->parms_list, 1);
    attr *key = nullptr;
    attrlist_set(&key, "QVR_QXPATH", nullptr);
    qxora_resource_t *resource = nullptr;
    if (!err)
        err = qxora_get_resource_from_res_file(handle, QXORA_RES_PARAMETER, key, &resource);
    if (!err && resource) {
        const char *value = resource->entries && resource->entries->values
                                ? resource->entries->values->text
                                : nullptr;
        // Copied into a string because qxora_check_path is handed a writable buffer, and the text
        // inside the resource should stay untouched.
        std::string list = value ? value : "";
        char *checked = list.empty() ? nullptr : qxora_check_path(parms->logger, list.data());
        err = qxora_parms_set(parms, "QVR_QXPATH", checked);
        free(checked);
        // A value an earlier source gave wins.
        if (err && err->code == TQV_ERR_ALREADY_SET) {
            tqv_error_destroy(err);
            err = nullptr;
        }
    } else if (!err) {
        tqv_logger_msg(parms->logger, "%s: Could not find QVR_QXPATH in the QXORA resource file.",
                       fn);
    }
    // Runs after a failure as well. An error from the switch back is logged and destroyed instead
    // of returned, so it cannot replace the error already held in err.
    if (tqv_error_t mode = tqv_parms_list_set_mode(parms->parms_list, 0)) {
        tqv_logger_exit_msg(parms->logger, fn, mode);
        tqv_error_destroy(mode);
    }
    qxora_destroy_resource(resource);
    attrlist_free(key);
    qxora_destroy_res_file(handle);
    return err;
}

// Splits a text of quoted phrases into a value list. For example, "ab", 'c,d' gives the two values
// ab and c,d: the comma inside the quotes is kept, because the closing quote is searched for
// before the next comma. An empty or blank text succeeds with no list; on error the values
// gathered so far are freed and *list is none.
tqv_error_t qxora_parms_to_vallist(qxora_parms_t *parms, const char *text, val **list)
{
    static const char fn[] = "qxora_parms_to_vallist";
    (void)parms;
    *list = nullptr;
    const char *p = text ? text : "";
    for (;;) {
        while (*p && isspace(static_cast<unsigned char>(*p)))
            ++p;
        // Also reached after a trailing comma, which is therefore accepted: "ab", gives just the
        // value ab.
        if (!*p)
            return nullptr;
        const char quote = *p;
        if (quote != '"' && quote != '\'' && quote != '`') {
            vallist_free(*list);
            *list = nullptr;
            return tqv_error_raise(fn, QXORA_AREA_PARMS, TQV_ERR_MISSING_ARG, 38585,
                                   "The opening '%c' is missing from the QVR_ENCRYPTION_PHRASES.",
                                   ARGDESC_STRING, "");
        }
        // Only the character that opened the phrase closes it, so a phrase that contains one kind
        // of quote can be wrapped in another. There is no escape for the opening character itself.
        const char *close = strchr(p + 1, quote);
        if (!close) {
            vallist_free(*list);
            *list = nullptr;
            const char q[2] = {quote, '\0'};
            return tqv_error_raise(fn, QXORA_AREA_PARMS, TQV_ERR_MISSING_ARG, 38586,
                                   "The closing '%c' is missing from the QVR_ENCRYPTION_PHRASES.",
                                   ARGDESC_STRING, q);
        }
        vallist_add(list, std::string(p + 1, static_cast<size_t>(close - p - 1)).c_str());
        // Whatever stands between the closing quote and the next comma is skipped without an
        // error, and without a further comma the list ends here.
        const char *comma = strchr(close + 1, ',');
        if (!comma)
            return nullptr;
        p = comma + 1;
    }
}

// Reads the environment in a fixed order and stops at the first error, which leaves the variables
// after it unread while those already stored stay in the list. Where a parameter has a short and a
// QVR_ variable, the short one is handled first.
tqv_error_t qxora_parms_from_env(qxora_parms_t *parms)
{
    static const char fn[] = "qxora_parms_from_env";
    tqv_error_t err = nullptr;
    char buf[1024];
    if ((err = set_from_env(parms, "DEBUG_LEVEL", "QVR_DEBUG_LEVEL")))
        return err;
    if ((err = set_from_env(parms, "QVR_DEBUG_LEVEL", "QVR_DEBUG_LEVEL")))
        return err;
    if ((err = set_same_names(parms, Env_same_name_1)))
        return err;
    // The file is read at this point in the sequence, after the debug level and the first group
    // and before the remaining variables, so its values are in the list when those are set.
    if (qxora_getenv("CONFIG_FILE", buf, sizeof buf) == 0 && buf[0]) {
        tqv_logger_msg_level(parms->logger, 2,
                             "The configuration file set in the environment is: %s", buf);
        if ((err = qxora_parms_parse_options_file(parms, buf)))
            return err;
    }
    if ((err = set_same_names(parms, Env_same_name_2)))
        return err;
    if ((err = set_from_env(parms, "CLIENT", "QVR_CLIENT")))
        return err;
    if ((err = set_from_env(parms, "QVR_CLIENT", "QVR_CLIENT")))
        return err;
    if ((err = set_same_names(parms, Env_same_name_3)))
        return err;
    if ((err = set_from_env(parms, QXORA_COMPRESSION_MODE, QXORA_COMPRESSION_MODE)))
        return err;
    if ((err = set_from_env(parms, "DIAGNOSTIC_DEST", "QVR_DIAGNOSTIC_DEST")))
        return err;
    if ((err = set_from_env(parms, "QVR_DIAGNOSTIC_DEST", "QVR_DIAGNOSTIC_DEST")))
        return err;
    if ((err = set_from_env(parms, "QVR_DMO_BENCHMARK_1", "QVR_DMO_BENCHMARK_1")))
        return err;
    if ((err = set_from_env(parms, "DPRINTF", "QVR_DPRINTF")))
        return err;
    if ((err = set_from_env(parms, "QVR_DPRINTF", "QVR_DPRINTF")))
        return err;
    // Phrases cannot go through set_from_env, which passes plain text: the parameter takes a val
    // list, so the text is split first. The list is freed here whether or not the set succeeded.
    if (qxora_getenv(Phrases, buf, sizeof buf) == 0 && buf[0]) {
        val *list = nullptr;
        if ((err = qxora_parms_to_vallist(parms, buf, &list)))
            return err;
        if (list)
            err = qxora_parms_set(parms, Phrases, list);
        vallist_free(list);
        if (err)
            return err;
    }
    if ((err = set_same_names(parms, Env_same_name_4)))
        return err;
    // A non-empty value of any kind ends the read with error 123, even one such as 0. The last
    // group, with QVR_SERVER and QVR_SAVESET_NAME, is then not read.
    if (qxora_getenv("QVR_RETENTION_DISABLED", buf, sizeof buf) == 0 && buf[0]) {
        if ((err = qxora_parms_set(parms, "QVR_RETENTION_DISABLED", buf)))
            return err;
        return tqv_error_from_errinfo(
            fn, QXORA_AREA_PARMS, 123,
            msg_create(
                101256, 53000,
                "'%s' is not a supported parameter. Refer to the Krix product documentation and set the '%s' "
                "parameter in the Krix configuration file, to use the Oracle RMAN retention policy.\n",
                ARGDESC_STRING, "QVR_RETENTION_DISABLED", ARGDESC_STRING, "QVR_ORACLE_RETENTION"));
    }
    // Within this group QVR_SERVER is stored before QVR_SERVER_NIC, which then overwrites it. In
    // the opposite order qxora_parms_set would ignore QVR_SERVER, so the NIC name wins either way.
    return set_same_names(parms, Env_same_name_5);
}

// Applies a comma-separated list of NAME=VALUE tokens from left to right. Tokens before a failing
// one stay applied, and a null text is accepted as nothing to do.
tqv_error_t qxora_parms_parse_options_string(qxora_parms_t *parms, const char *text)
{
    static const char fn[] = "qxora_parms_parse_options_string";
    if (!text)
        return nullptr;
    const std::string copy(text);
    // Prepared for the missing-value message below, which quotes the whole string. If the phrases
    // parameter appears anywhere in it, everything is hidden instead of single values.
    const std::string shown = strstr(copy.c_str(), Phrases) ? "****" : tqv_masked_options(text);
    std::string previous;
    size_t pos = 0;
    while (pos < copy.size()) {
        char *name = nullptr;
        val *values = nullptr;
        size_t used = 0;
        if (tqv_error_t err = qxora_parse_next_token(parms->logger, copy.c_str() + pos,
                                                     previous.c_str(), &name, &values, &used, ','))
            return err;
        if (!name)
            break;
        // Kept for the next round, because an unquoted comma inside a secret splits it. With
        // X_PASSWORD=ab,cd the second token is cd, and only the previous name tells the tokenizer
        // that it must not be shown in an error.
        previous = name;
        tqv_logger_msg(parms->logger, "The name returned is: %s", name);
        tqv_logger_msg(parms->logger, "The values returned are:");
        if (!values)
            tqv_logger_msg(parms->logger, "\tNo values.");
        for (val *v = values; v; v = v->next)
            tqv_logger_msg(parms->logger, "\t%s", masked(name, v->text).c_str());
        // used stops at the separator, not after it. For "A=1, B=2" it is 3; stepping over the
        // comma and the blank moves pos to 5, where B starts.
        pos += used;
        if (pos < copy.size() && copy[pos] == ',') {
            ++pos;
            while (pos < copy.size() && isspace(static_cast<unsigned char>(copy[pos])))
                ++pos;
        }
        tqv_error_t err = nullptr;
        const bool debug_name = !strcmp(name, "QVR_DIAGNOSTIC_DEST") ||
                                !strcmp(name, "DIAGNOSTIC_DEST") ||
                                !strcmp(name, "QVR_DEBUG_LEVEL") || !strcmp(name, "DEBUG_LEVEL");
        // The file is read when its token is met, so its values enter the list before the tokens
        // to the right of it are applied. A config name without a value is skipped silently,
        // unlike other parameters.
        if (!strcasecmp(name, "CONFIG_FILE") || !strcasecmp(name, "QVR_CONFIG_FILE")) {
            if (values && values->text[0]) {
                tqv_logger_msg(parms->logger, "Reading the config file '%s'", values->text);
                err = qxora_parms_parse_options_file(parms, values->text);
            }
        } else if ((debug_name && parms->logger) || !strcmp(name, "QVR_DEBUG_FILE")) {
            // The debug settings take effect only before the debug log is opened.
        } else {
            // Type 0 means that the list does not know the name. With a value it is kept for proxy
            // copies instead of being refused, and only its first value is stored; without a value
            // it ends in the missing-value error.
            const int32_t type = tqv_parms_list_get_type(parms->parms_list, name);
            if (type == 0 && values) {
                tqv_logger_msg(
                    parms->logger,
                    "The type for parameter '%s' could not be determined. We are adding it to the proxy "
                    "parameter list.",
                    name);
                attrlist_add(&parms->proxy_attrs, name, values->text);
            } else if (type == TQV_PARM_VALLIST) {
                err = qxora_parms_set(parms, name, values);
            } else if (!values || !values->text[0]) {
                err = tqv_error_raise(fn, QXORA_AREA_PARMS, TQV_ERR_MISSING_ARG, 34342,
                                      "No value was specified for '%s=' in the string '%s'",
                                      ARGDESC_STRING, name, ARGDESC_STRING, shown.c_str());
            } else {
                tqv_logger_msg(parms->logger, "Environment variable %s=%s", name,
                               qxora_is_secret_parm(name) ? "****" : values->text);
                err = qxora_parms_set(parms, name, values->text);
            }
        }
        // err is returned only after name and values are freed, so each branch above must leave
        // its result in err and not return directly.
        free(name);
        vallist_free(values);
        if (err)
            return err;
    }
    return nullptr;
}

// Reads the named file or, when path is none or empty, the one named by QVR_CONFIG_FILE. Names are
// cut to 1023 characters. Having no name at all and naming a file that does not exist both give
// error 103, with different messages.
tqv_error_t qxora_parms_parse_options_file(qxora_parms_t *parms, const char *path)
{
    static const char fn[] = "qxora_parms_parse_options_file";
    std::string chosen = path && *path ? std::string(path).substr(0, 1023) : "";
    if (chosen.empty()) {
        const char *env = getenv("QVR_CONFIG_FILE");
        if (env && *env)
            chosen = std::string(env).substr(0, 1023);
    }
    if (chosen.empty())
        return tqv_error_from_errinfo(fn, QXORA_AREA_PARMS, 103,
                                      msg_create(91829, 53000,
                                                 "Could not find '%s' in environment.\n",
                                                 ARGDESC_STRING, "QVR_CONFIG_FILE"));
    struct stat st;
    if (stat(chosen.c_str(), &st) != 0)
        return tqv_error_from_errinfo(fn, QXORA_AREA_PARMS, 103,
                                      msg_create(116856, 53000,
                                                 "Could not find %s configuration file: '%s'.\n",
                                                 ARGDESC_STRING, product_get_module_nickname(),
                                                 ARGDESC_STRING, chosen.c_str()));
    return read_config_file(parms, fn, chosen.c_str());
}

// Reads one value into out, whose type must match the parameter: char * for text, int64_t for
// numbers and times, int32_t for flags. A text is a new string that the caller frees. A failure is
// logged here as well as returned, provided there is a set to take the logger from.
tqv_error_t qxora_parms_get(qxora_parms_t *parms, const char *name, void *out)
{
    tqv_error_t err = tqv_parms_list_get(parms ? parms->parms_list : nullptr, name, out);
    if (err && parms)
        tqv_logger_exit_msg(parms->logger, "qxora_parms_get", err);
    return err;
}

// Stores a value under the channel's precedence rules. A setting that loses to an earlier one is
// logged and reported as success, so a null result does not prove that the value was stored.
tqv_error_t qxora_parms_set(qxora_parms_t *parms, const char *name, const void *value)
{
    tqv_parms_list_t *list = parms->parms_list;
    const std::string shown = shown_value(list, name, value);
    tqv_logger_msg_level(parms->logger, 5, "Try to set: '%s' = '%s'.", name, shown.c_str());
    // A non-empty QVR_SERVER_NIC is also written to QVR_SERVER, and then goes on to be stored
    // under its own name. After QVR_SERVER_NIC=a, a later QVR_SERVER=b is ignored and the server
    // stays a.
    if (!strcmp(name, "QVR_SERVER_NIC") && value && *static_cast<const char *>(value)) {
        if (tqv_error_t err = set_typed(parms, "QVR_SERVER", static_cast<const char *>(value)))
            return err;
        parms->server_nic_set = 1;
    } else if (!strcmp(name, "QVR_SERVER") && parms->server_nic_set) {
        tqv_logger_msg(parms->logger,
                       "The QVR_SERVER=%s was ignored because QVR_SERVER_NIC was set.",
                       shown.c_str());
        return nullptr;
    }
    // lock is raised by the first QVR_SAVESET_NAME. From then on these four names keep the values
    // they have, so an RMAN option cannot redirect a save that grprun started.
    if (parms->lock) {
        if (!strcmp(name, "QVR_SERVER") || !strcmp(name, "QVR_GROUP") ||
            !strcmp(name, "QVR_SAVESET_NAME") || !strcmp(name, "QVR_DEVICE_INTERFACE")) {
            tqv_logger_msg(parms->logger,
                           "User %s(%s) settings are ignored in favour of grprun settings", name,
                           shown.c_str());
            return nullptr;
        }
        // The pool is protected only if it already has a value; an empty one may still be filled
        // while lock is set. The current value is a new string and is freed on both paths.
        if (!strcmp(name, "QVR_DATA_VOLUME_POOL")) {
            char *current = nullptr;
            if (tqv_error_t err = tqv_parms_list_get(list, name, &current))
                return err;
            if (current && *current) {
                tqv_logger_msg(parms->logger,
                               "User %s(%s) settings are ignored in favour of grprun settings(%s)",
                               name, shown.c_str(), current);
                free(current);
                return nullptr;
            }
            free(current);
        }
        // Needs both flags: a locked channel that does no proxy copy still accepts a new
        // QVR_CLIENT. isproxy comes from grprun_snapshot below or from qxora_parms_proxy.
        if (!strcmp(name, "QVR_CLIENT") && parms->isproxy) {
            tqv_logger_msg(parms->logger,
                           "User QVR_CLIENT settings are ignored during proxy copy operations: %s",
                           shown.c_str());
            return nullptr;
        }
    }
    // Raised after the lock test, so the first saveset name passes and is stored, while a second
    // one is turned away above.
    if (!strcmp(name, "QVR_SAVESET_NAME"))
        parms->lock = 1;
    if (!strcmp(name, "grprun_snapshot"))
        parms->isproxy = 1;
    tqv_error_t err = tqv_parms_list_set(list, name, value);
    if (!err)
        tqv_logger_msg_level(parms->logger, 5, "Succeed setting: '%s' = '%s'.", name,
                             shown.c_str());
    return err;
}

// Replaces the logger in the set and in its typed list together, since both write messages. A null
// set is accepted and does nothing.
tqv_error_t qxora_parms_set_logger(qxora_parms_t *parms, tqv_logger_t logger)
{
    if (!parms)
        return nullptr;
    parms->logger = logger;
    return tqv_parms_list_set_logger(parms->parms_list, logger);
}

// Completes the settings once the sources have been read: client, server, retention, namespace and
// path, in that order. checks_done is set only at the end, so after a failure the next call
// repeats all the steps.
tqv_error_t qxora_parms_check_parameters(qxora_parms_t *parms)
{
    static const char fn[] = "qxora_parms_check_parameters";
    if (parms->checks_done)
        return nullptr;
    tqv_parms_list_t *list = parms->parms_list;
    char *client = nullptr;
    if (tqv_error_t err = tqv_parms_list_get(list, "QVR_CLIENT", &client))
        return err;
    // A client that is missing, empty or starts with a blank is replaced with the local host name.
    // This comes before the server choice because qvr_findserver is asked with the client's name.
    if (!client || !*client || client[0] == ' ') {
        free(client);
        char host[1024] = "";
        qj_getlocalhost(host, sizeof host);
        msg_post(8, msg_create(0, 50000,
                               "The '%s' parameter is not provided. Setting the value to: '%s'",
                               ARGDESC_STRING, "QVR_CLIENT", ARGDESC_STRING, host));
        client = strdup(host);
        if (!client)
            return tqv_error_create(fn, QXORA_AREA_PARMS, TQV_ERR_NOMEM);
        if (tqv_error_t err = set_typed(parms, "QVR_CLIENT", client)) {
            free(client);
            return err;
        }
    }
    char *nic = nullptr, *server = nullptr;
    tqv_error_t err = tqv_parms_list_get(list, "QVR_SERVER_NIC", &nic);
    if (!err)
        err = tqv_parms_list_get(list, "QVR_SERVER", &server);
    if (!err) {
        // The first candidate that qxora_validhost accepts wins: QVR_SERVER_NIC, then QVR_SERVER,
        // then the server found for the client. The search runs only if both settings fail. This
        // also covers a QVR_SERVER_NIC from a configuration file, which did not pass through
        // qxora_parms_set.
        std::string chosen;
        if (nic && qxora_validhost(parms->logger, nic) == 0)
            chosen = nic;
        else if (server && qxora_validhost(parms->logger, server) == 0)
            chosen = server;
        else if (char *found = qvr_findserver(client, nullptr, 0)) {
            if (qxora_validhost(parms->logger, found) == 0)
                chosen = found;
            free(found);
        }
        if (chosen.empty())
            err = tqv_error_raise(fn, QXORA_AREA_PARMS, 123, 24396,
                                  "The name of the QVR server could not be determined.");
        else
            err = set_typed(parms, "QVR_SERVER", chosen.c_str());
    }
    free(nic);
    free(server);
    free(client);
    if (err)
        return err;

    int32_t disabled = 0, supported = 0;
    if ((err = tqv_parms_list_get(list, "QVR_RETENTION_DISABLED", &disabled)))
        return err;
    // Reached when a configuration file turned the parameter on; for the environment,
    // qxora_parms_from_env has already raised the same error.
    if (disabled)
        return tqv_error_from_errinfo(
            fn, QXORA_AREA_PARMS, 123,
            msg_create(
                101256, 53000,
                "'%s' is not a supported parameter. Refer to the Krix product documentation and set the '%s' "
                "parameter in the Krix configuration file, to use the Oracle RMAN retention policy.\n",
                ARGDESC_STRING, "QVR_RETENTION_DISABLED", ARGDESC_STRING, "QVR_ORACLE_RETENTION"));
    if ((err = tqv_parms_list_get(list, "QVR_RETENTION_DISABLED_SUPPORTED", &supported)))
        return err;
    if (supported) {
        if ((err = set_typed(parms, "QVR_SAVESET_BROWSE", "forever")))
            return err;
        if ((err = set_typed(parms, "QVR_SAVESET_RETENTION", "0")))
            return err;
        tqv_logger_msg(parms->logger,
                       "The QVR_RETENTION_DISABLED parameter was set. The browse and retention "
                       "policies have been set to forever.");
    } else {
        int64_t retention = 0;
        if ((err = tqv_parms_list_get(list, "QVR_SAVESET_RETENTION", &retention)))
            return err;
        // -1 is how an unset time reads. It becomes 0, which leaves the choice to the client
        // resource and which qxora_parms_proxy turns into an attribute without a value.
        if (retention == -1) {
            if ((err = set_typed(parms, "QVR_SAVESET_RETENTION", "0")))
                return err;
            tqv_logger_msg(
                parms->logger,
                "The QVR_SAVESET_RETENTION parameter either was not set or it was set to an invalid "
                "value.  The setting in the QVR client resource will be used.");
            retention = 0;
        }
        // The browse time follows the retention time and replaces any QVR_SAVESET_BROWSE the user
        // gave: a retention of 86400 seconds is stored as browse "86400", an unset one as "0".
        const std::string browse = std::to_string(static_cast<uint64_t>(retention));
        if ((err = set_typed(parms, "QVR_SAVESET_BROWSE", browse.c_str())))
            return err;
    }
    char *ns = nullptr;
    if ((err = tqv_parms_list_get(list, "QVR_PLATFORM_NAMESPACE", &ns)))
        return err;
    // Put into the proxy attributes even when unset, then as an empty text, so the attribute
    // exists before qxora_parms_proxy merges the list.
    attrlist_set(&parms->proxy_attrs, "QVR_PLATFORM_NAMESPACE", ns ? ns : "");
    free(ns);
    char *qxpath = nullptr;
    if ((err = tqv_parms_list_get(list, "QVR_QXPATH", &qxpath)))
        return err;
    // An unset path falls back to the default one. If no default is found the path stays empty,
    // and the checks still succeed.
    if (!qxpath || !*qxpath) {
        char *fallback = qxora_default_qxpath(parms->logger);
        if (fallback)
            err = set_typed(parms, "QVR_QXPATH", fallback);
        free(fallback);
    }
    free(qxpath);
    if (err)
        return err;
    parms->checks_done = 1;
    return nullptr;
}

// Writes the set to the logger as an indented block. A null set is shown as NULL, and each tab
// pushed is popped on the same path, so the indentation of later output is not shifted. The result
// is 0 in every case.
int qxora_parms_dump(const qxora_parms_t *parms, tqv_logger_t logger, int level)
{
    (void)level;
    if (!logger)
        return 0;
    tqv_logger_dump_msg(logger, nullptr, "<qxora_parms_t> (0x%p)",
                        static_cast<const void *>(parms));
    tqv_logger_dump_push_tab(logger);
    if (!parms) {
        tqv_logger_dump_msg(logger, nullptr, "NULL");
    } else {
        tqv_logger_dump_msg(logger, nullptr, "isproxy: %s", parms->isproxy == 1 ? "TRUE" : "FALSE");
        tqv_logger_dump_msg(logger, nullptr, "lock: %s", parms->lock == 1 ? "TRUE" : "FALSE");
        tqv_logger_dump_push_tab(logger);
        for (const attr *a = parms->proxy_attrs; a; a = a->next) {
            tqv_logger_dump_msg(logger, nullptr, "NAME=%s", a->name);
            tqv_logger_dump_push_tab(logger);
            for (const val *v = a->values; v; v = v->next)
                tqv_logger_dump_msg(logger, nullptr, "%s", masked(a->name, v->text).c_str());
            tqv_logger_dump_pop_tab(logger);
        }
        tqv_parms_list_dump(parms->parms_list, logger, nullptr);
        tqv_logger_dump_msg(logger, nullptr, "logger: 0x%p", static_cast<void *>(parms->logger));
        tqv_logger_dump_pop_tab(logger);
    }
    tqv_logger_dump_pop_tab(logger);
    tqv_logger_dump_msg(logger, nullptr, "</qxora_parms_t>");
    return 0;
}

namespace {

// Builds the NAME=value entries that describe the snapshot. An entry is cut at 1023 characters,
// and a missing db_name leaves "__APPLICATION-INFO__=" with nothing after it. The caller frees the
// list.
val *snapshot_metadata(const qxora_parms_t *parms, bool consistency)
{
    val *list = nullptr;
    char entry[1024];
    snprintf(entry, sizeof entry, "%s=%s %s", "__AGENT-NAME__", product_get_module_nickname(),
             "Oracle");
    vallist_add(&list, entry);
    snprintf(entry, sizeof entry, "%s=%s", "__AGENT-VERSION__", product_get_version());
    vallist_add(&list, entry);
    snprintf(entry, sizeof entry, "%s=%s", "__APPLICATION-INFO__",
             parms->db_name ? parms->db_name : "");
    vallist_add(&list, entry);
    if (consistency) {
        snprintf(entry, sizeof entry, "%s=%s", "__CONSISTENCY_TYPE__", "app-consistent");
        vallist_add(&list, entry);
    }
    return list;
}

// Offers the parameters of the QVR_PROXY_PFILE file to the typed list in mode 1, so values already
// set are kept. *file_list goes back to the caller, who merges and frees it, also after an error.
tqv_error_t apply_proxy_file(qxora_parms_t *parms, const char *path, attr **file_list)
{
    tqv_logger_msg(parms->logger, "The %s parameter was set.", "QVR_PROXY_PFILE");
    if (tqv_error_t err = qxora_read_parameter_file(parms->logger, path, file_list))
        return err;
    if (tqv_error_t err = tqv_parms_list_set_mode(parms->parms_list, 1))
        return err;
    for (const attr *a = *file_list; a; a = a->next) {
        if (!a->values)
            continue;
        tqv_logger_msg(parms->logger, "SETTING %s: %s", a->name,
                       qxora_is_secret_parm(a->name) ? "****" : a->values->text);
        // Only the phrases are passed as a val list; other names give their first value as text,
        // in line with what qxora_parms_set expects for each type.
        const bool phrases = strcmp(a->name, Phrases) == 0;
        tqv_error_t err = qxora_parms_set(parms, a->name,
                                          phrases ? static_cast<const void *>(a->values)
                                                  : static_cast<const void *>(a->values->text));
        if (err && err->code == TQV_ERR_NOT_FOUND)
            tqv_logger_msg_level(parms->logger, 5, "%s cannot be found.", a->name);
        if (err && err->code == TQV_ERR_ALREADY_SET)
            tqv_logger_msg_level(parms->logger, 5, "%s has already been set.", a->name);
        // A refused parameter does not end the loop. Unknown and already set names are expected
        // here, and other errors are dropped too, so one entry cannot stop the rest.
        tqv_error_destroy(err);
    }
    return tqv_parms_list_set_mode(parms->parms_list, 0);
}

}  // namespace

// Turns the typed list into the attributes of a proxy copy, once: after a success proxy_ready
// makes later calls return at once. Call it after qxora_parms_check_parameters, because the list
// is converted as it stands at that moment.
tqv_error_t qxora_parms_proxy(qxora_parms_t *parms, int restore)
{
    static const char fn[] = "qxora_parms_proxy";
    (void)restore;
    if (parms->proxy_ready)
        return nullptr;
    // Set before the proxy file is applied, so that on a locked channel a QVR_CLIENT in that file
    // is ignored by qxora_parms_set.
    parms->isproxy = 1;
    attr *list = nullptr, *file_list = nullptr;
    tqv_error_t err = tqv_parms_list_to_attrlist(parms->parms_list, &list, 0);
    for (const char *name : {"QVR_SAVESET_BROWSE", "QVR_SAVESET_RETENTION"}) {
        int64_t seconds = -1;
        if (!err)
            err = tqv_parms_list_get(parms->parms_list, name, &seconds);
        // A time of 0 means that no time was chosen, so the attribute is entered without a value
        // instead of as a literal 0.
        if (!err && seconds == 0)
            attrlist_set(&parms->proxy_attrs, name, nullptr);
    }
    if (!err) {
        val *metadata = snapshot_metadata(parms, true);
        attrlist_setlist(&parms->proxy_attrs, "QVR_SNAP_METADATA", metadata);
        vallist_free(metadata);
        krix_additional_parms_to_qvrstart_attrs(parms->logger, 0, parms->parms_list, &list);
        // The attributes gathered earlier, such as unknown names from the option text, are merged
        // into the converted list. That list then becomes proxy_attrs, and list is cleared so that
        // the free further down does not release it.
        attrlist_merge(&parms->proxy_attrs, &list);
        attrlist_free(parms->proxy_attrs);
        parms->proxy_attrs = list;
        list = nullptr;
    }
    char *pfile = nullptr;
    if (!err)
        err = tqv_parms_list_get(parms->parms_list, "QVR_PROXY_PFILE", &pfile);
    if (!err && pfile && *pfile) {
        err = apply_proxy_file(parms, pfile, &file_list);
        // The typed list was converted before the file was read, so the file's values reach the
        // proxy attributes through this merge. That includes names the typed list refused.
        if (!err)
            attrlist_merge(&file_list, &parms->proxy_attrs);
    }
    free(pfile);
    attrlist_free(file_list);
    attrlist_free(list);
    if (err) {
        char *text = tqv_error_get_ascii_text(err);
        tqv_logger_msg_level(parms->logger, 5, "%s failed with the following error: %s", fn,
                             text ? text : "NULL");
        free(text);
        // A half-built list is not left behind. proxy_ready stays 0, so a later call starts the
        // conversion again.
        attrlist_free(parms->proxy_attrs);
        parms->proxy_attrs = nullptr;
        return err;
    }
    // Masking overwrites values in place, so it works on a copy made only for the log; proxy_attrs
    // keeps the real ones.
    attr *shown = attrlist_dup(parms->proxy_attrs);
    std::vector<std::string> secret;
    for (const attr *a = shown; a; a = a->next)
        if (qxora_is_secret_parm(a->name))
            secret.emplace_back(a->name);
    // The pointers are collected only after secret is complete. Taking them while it still grows
    // would leave them dangling when the vector moves its strings.
    std::vector<const char *> names;
    for (const std::string &n : secret)
        names.push_back(n.c_str());
    names.push_back(nullptr);
    masking_attrlist_value(shown, names.data(), nullptr);
    tqv_logger_msg(parms->logger, "The proxy parameters are:");
    tqv_logger_attrlist(parms->logger, shown);
    attrlist_free(shown);
    parms->proxy_ready = 1;
    return nullptr;
}

// Replaces the snapshot metadata with a list that lacks the "__CONSISTENCY_TYPE__" entry and uses
// the db_name known by now. The other proxy attributes are left as they are, and the result is
// always success.
tqv_error_t qxora_parms_proxy_update(qxora_parms_t *parms)
{
    val *metadata = snapshot_metadata(parms, false);
    attrlist_setlist(&parms->proxy_attrs, "QVR_SNAP_METADATA", metadata);
    vallist_free(metadata);
    return nullptr;
}
