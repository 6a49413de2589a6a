// The DB2 option file reader and the range checks of the final option list.
#include "db2/qvrdb2_params.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/text/qjencode.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjyesno.h"
#include "messages/render.h"
#include "module/app/krix_apptype.h"
#include "module/parm/krix_cfg_app.h"
#include "module/log/krix_parmlog.h"
#include "module/app/krix_runhelp.h"
#include "module/util/tqv_error.h"
#include "module/parm/tqv_nameval.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/parm/tqv_parms_list.h"
#include "qvr/lib/rap/resencrypt.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

// Turns DB2 option files into attribute lists and checks the values of a finished list. Either
// reader puts definitions into a fresh parameter list, reads the db2 command block into it,
// converts it to attributes and then lets a proxy file named in the options contribute; the Zvlink
// reader also forces some options and renames others before that last step. A null errinfo means
// success, so the steps form a chain that the first failure stops. The checks and the name=value
// splitter work only on what the caller passes.
constexpr int kCode = 53000;

// Takes over err: it is destroyed once converted, so a caller must not use it again. Null passes
// through as success.
errinfo *from_module_error(tqv_error_t err)
{
    if (!err)
        return nullptr;
    errinfo *rec = tqv_error_to_errinfo(err);
    tqv_error_destroy(err);
    return rec;
}

bool in(const char *name, std::initializer_list<const char *> names)
{
    for (const char *n : names)
        if (strcmp(name, n) == 0)
            return true;
    return false;
}

// On success chain holds the new list, so callers destroy only chain; the other pointer is a
// shortcut into it. On failure neither output is written and the caller has nothing to free.
errinfo *new_block(tqv_parms_list_t **parms_out, da_parms_list_t **chain_out, int alloc_msg,
                   const char *alloc_text)
{
    auto *chain = static_cast<da_parms_list_t *>(calloc(1, sizeof(da_parms_list_t)));
    if (!chain)
        return msg_create(alloc_msg, kCode, alloc_text);
    chain->parms = tqv_parms_list_create(nullptr, 1);
    if (!chain->parms) {
        da_parms_list_destroy(chain);
        return msg_create(72576, kCode, "The parameter list could not be initialized.\n");
    }
    *chain_out = chain;
    *parms_out = chain->parms;
    return nullptr;
}

errinfo *read_db2_block(const char *path, da_parms_list_t *chain)
{
    // Set before the read to ask for the db2 block. A value of 0 afterwards is reported as a
    // missing block, even though the read itself gave no error.
    chain->app_type = KRIX_APP_DB2;
    errinfo *result = getConfigFileParms(nullptr, path, nullptr, chain, 0);
    if (!result && chain->app_type == 0)
        result = msg_create(
            72559, kCode,
            "The application type could not be determined.  Please create a command block in the "
            "configuration file for 'db2'.\n");
    return result;
}

}  // namespace

// Left is the name used by the option definitions, right the name the attribute list carries after
// the renaming. The size counts the closing pair of nulls, so a new pair needs it raised.
const krix_attr_map_t ZVLINKDA_to_QXDA_common_parms_map[27] = {
    {"CLIENT", "QVR_CLIENT"},
    {"DIAGNOSTIC_DEST", "QVR_DIAGNOSTIC_DEST"},
    {"DEBUG_LEVEL", "QVR_DEBUG_LEVEL"},
    {"DPRINTF", "QVR_DPRINTF"},
    {"DEVICE_HOST", "QVR_DFA_SI_ZV_HOST"},
    {"DEVICE_FC_SERVICE", "QVR_FC_HOSTNAME"},
    {"DEVICE_PATH", "QVR_DFA_SI_DEVICE_PATH"},
    {"ZVLINK_AUTO_RECALL", "QVR_AUTO_RECALL"},
    {"ZVLINK_AUTO_RECALL_DATA", "QVR_AUTO_RECALL_DATA"},
    {"ZVLINK_FC", "QVR_ENABLE_FC"},
    {"ZVLINK_USER", "QVR_DFA_SI_ZV_USER"},
    {"ZVLINK_PASSWORD", "QVR_DFA_SI_ZV_PASSWORD"},
    {"LOCKBOX_PATH", "QVR_DFA_SI_ZV_LOCKBOX_PATH"},
    {"CONFIG_FILE", "QVR_DFA_SI_ZV_CONFIG_FILE"},
    {"ZVVDISK_USER", "QVR_DFA_SI_ZV_VDISK_USER"},
    {"ZVVDISK_PASSWORD", "QVR_DFA_SI_ZV_VDISK_PASSWORD"},
    {"DEVICE_POOL", "QVR_DFA_SI_ZV_VDISK_POOLNAME"},
    {"DEVICE_POOL_SECONDARY", "ZVVDISK_POOL_SECONDARY"},
    {"RESTORE_DEVICE_POOL", "QVR_DFA_SI_RWP_RESTORE_POOL"},
    {"RESTORE_DEVICE_POOL_SECONDARY", "QVR_DFA_SI_RWP_RESTORE_POOL_SECONDARY"},
    {"RESTORE_DEVICE_GROUP", "zv vdisk restore devgrp"},
    {"XBSA_DEBUG", "QVR_XBSA_DEBUG"},
    {"ZVLINK_MAX_IDLE_CONNS", "QVR_DFA_SI_ZV_MAX_IDLE_CONNS"},
    {"RWP_MGMT_HOST", "QVR_DFA_SI_RWP_MGMT_HOST"},
    {"RWP_USER", "QVR_DFA_SI_RWP_USER"},
    {"RESTORE_FROM_ZV_ONLY", "QVR_RESTORE_FROM_ZV_ONLY"},
    {nullptr, nullptr},
};

// The attribute list is built before the proxy file is read, so an error can be returned with a
// list already in *out.
errinfo *kxdb2utl_process_cfg_file(const char *path, attr **out)
{
    da_parms_list_t *chain = nullptr;
    tqv_parms_list_t *parms = nullptr;
    if (errinfo *err = new_block(&parms, &chain, 72626, "Error allocating memory. \n"))
        return err;
    errinfo *result = from_module_error(tqv_parms_list_add(parms, QXDA_Common_Parms_Defs));
    if (!result) {
        tqv_parms_list_set_recognized(parms, KRIX_All_Recognized_Parms_Defs);
        result = read_db2_block(path, chain);
    }
    if (!result)
        result = from_module_error(tqv_parms_list_to_attrlist(chain->parms, out, 1));
    if (!result) {
        const char *proxy = attrlist_getvalue(*out, "QVR_PROXY_PFILE");
        if (proxy && *proxy) {
            // Copied first because proxy points into the very list that the next call receives to
            // change.
            std::string file = proxy;
            result = from_module_error(tqv_get_parameters_from_file(file.c_str(), out, 1));
        }
        if (!result)
            da_warn_manual_grp(nullptr, chain->parms, 0);
    }
    da_parms_list_destroy(chain);
    return result;
}

errinfo *kxdb2utl_process_cfg_file_Zvlink(tqv_logger_t logger, const char *path, attr **out)
{
    da_parms_list_t *chain = nullptr;
    tqv_parms_list_t *parms = nullptr;
    if (errinfo *err = new_block(&parms, &chain, 117413,
                                 "An error occurred in allocating memory. \n"))
        return err;
    errinfo *result = from_module_error(tqv_parms_list_add(parms, ZVLINKDA_Common_Parms_Defs));
    if (!result)
        result = from_module_error(tqv_parms_list_add(parms, ZVLINKDA_Snapshot_Parms_Defs));
    if (!result)
        result = from_module_error(tqv_parms_list_add(parms, ZVLINKDB2_Parms_Defs));
    if (!result) {
        tqv_parms_list_set_recognized(parms, KRIX_All_Recognized_Parms_Defs);
        result = read_db2_block(path, chain);
    }
    if (!result) {
        // A default the file may change: the list takes one set per name, so
        // it is set only when the file left it alone.
        tqv_parms_list_t *node = nullptr;
        if (tqv_error_t e = tqv_parms_list_get_param(parms, "ZVLINK_AUTO_RECALL_DATA", &node))
            tqv_error_destroy(e);
        if (!node || !node->is_set)
            result = from_module_error(
                tqv_parms_list_overwrite(parms, "ZVLINK_AUTO_RECALL_DATA", "TRUE"));
    }
    // Overwritten after the read, so the file's own values for these two do not survive.
    if (!result)
        result = from_module_error(tqv_parms_list_overwrite(parms, "QVR_DFA_SI_USE_ZV", "TRUE"));
    if (!result)
        result = from_module_error(tqv_parms_list_overwrite(parms, "QVR_DFA_SI", "TRUE"));
    if (!result) {
        char *order = nullptr;
        if (tqv_error_t e = tqv_parms_list_get_string(parms, "RESTORE_TYPE_ORDER", &order))
            tqv_error_destroy(e);
        if (order && *order)
            if (tqv_error_t e = tqv_parms_list_set(parms, "RESTORE_TYPE_ORDER", order))
                tqv_error_destroy(e);
        free(order);
        int32_t on = 0;
        result = from_module_error(tqv_parms_list_get(parms, "ZVLINK_COMPRESSED_RESTORE", &on));
        // Goes into the session state as well as staying in the list, with any non-zero value
        // stored as 1.
        if (!result)
            get_qvr_t_varp()->zv_compressed_restore = on ? 1 : 0;
    }
    if (!result)
        result = from_module_error(tqv_parms_list_to_attrlist(parms, out, 1));
    if (!result) {
        setrapcryptkey(Rap_builtin_legacy_key);
        // Matches PASSWORD anywhere in the name, so both ZVLINK_PASSWORD and ZVVDISK_PASSWORD
        // qualify; only the first value of each is processed. The key must be set before the loop.
        for (attr *a = *out; a; a = a->next)
            if (strstr(a->name, "PASSWORD") && a->values)
                rap_crypt_single(a->values->text);
        // Comes after the password pass and before the proxy file, whose entries are therefore
        // neither renamed nor passed through rap_crypt_single here.
        name_mapping_attrlist(logger, 5, out, ZVLINKDA_to_QXDA_common_parms_map);
        char *proxy = nullptr;
        result = from_module_error(tqv_parms_list_get_string(parms, "PROXY_PFILE", &proxy));
        if (!result && proxy && *proxy)
            result = from_module_error(tqv_add_parameters_from_file(proxy, out, 1, 1));
        free(proxy);
    }
    da_parms_list_destroy(chain);
    return result;
}

// Accepts plain decimal digits only, so '+8', '-1' and ' 8' all fail. Empty text passes the digit
// loop and counts as 0, which the calls below reject because their lower bounds are at least 1.
// Both bounds must fit an int for the message, and text must not be null.
int kxdb2_in_range(tqv_logger_t logger, const char *name, const char *text, long low, long high)
{
    for (const char *p = text; *p; ++p)
        if (*p < '0' || *p > '9') {
            errinfo *rec =
                msg_create(93423, kCode,
                           "The value of '%s' is invalid. The value must be a valid integer.",
                           ARGDESC_STRING, name);
            tqv_logger_errinfo_msg_level(logger, 0, rec);
            msg_free(rec);
            return -1;
        }
    // Digits only, so the one way strtol fails is overflow: out of range.
    errno = 0;
    // strtol leaves errno alone on success, hence the reset above. Where long has 32 bits, a
    // number that is too large comes back as 2147483647 and would equal the highest limit used
    // below; only ERANGE tells them apart.
    long value = strtol(text, nullptr, 10);
    if (errno == ERANGE || value < low || value > high) {
        errinfo *rec = msg_create(
            93424, kCode,
            "The value of '%s' is invalid. The value must be an integer between %d and %d.",
            ARGDESC_STRING, name, ARGDESC_INT, std::to_string(static_cast<int>(low)).c_str(),
            ARGDESC_INT, std::to_string(static_cast<int>(high)).c_str());
        tqv_logger_errinfo_msg_level(logger, 0, rec);
        msg_free(rec);
        return -1;
    }
    return 0;
}

// Tells whether the word is known, not which side it is on: TRUE and NO both give 0.
int kxdb2_is_true_false(const char *text)
{
    static const char *const yes[] = {"TRUE", "YES", nullptr};
    static const char *const no[] = {"FALSE", "NO", nullptr};
    return qj_yesno(text, qj_yesno_words{yes, no}) == QJ_WORD_UNKNOWN ? -1 : 0;
}

int kxdb2_valid_file(const char *path)
{
    qj_stat_t st;
    return path && qj_stat(path, &st) == 0 && S_ISREG(st.st_mode) ? 0 : -1;
}

int kxdb2_valid_dir(const char *path)
{
    qj_stat_t st;
    return path && qj_stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

// Checks the directory alone, so the debug file need not exist yet: for '/tmp/db2.log' that is
// '/tmp'. A bare name without a slash is refused.
int kxdb2_valid_debug_file(const char *path)
{
    const char *slash = path ? strrchr(path, '/') : nullptr;
    if (!slash)
        return -1;
    return kxdb2_valid_dir(std::string(path, static_cast<size_t>(slash - path)).c_str());
}

// Stops at the first bad option and returns its record to the caller. Only an option's first value
// is looked at, and names not listed here pass unchecked.
errinfo *kxdb2_param_check(tqv_logger_t logger, const attr *list)
{
    for (const attr *a = list; a; a = a->next) {
        if (!a->values)
            continue;
        const char *name = a->name, *value = a->values->text;
        if (in(name, {"CONFIGURATION_FILE", "DB2_VENDOR_LIB_PATH", "QVR_DR_FILE_LIST",
                      "QVR_DB2LOG_RESTORE_PATH", "POSTCMD", "PRECMD"})) {
            if (kxdb2_valid_file(value) != 0)
                return msg_create(72545, kCode,
                                  "ERROR: Invalid value for %s.  Must be a valid file.\n",
                                  ARGDESC_STRING, name);
        } else if (in(name, {"QVR_DB2SV_DEBUG_FILE", "QVR_DEBUG_FILE"})) {
            if (kxdb2_valid_debug_file(value) != 0)
                return msg_create(72546, kCode, "ERROR: Invalid directory for %s.\n",
                                  ARGDESC_STRING, name);
        } else if (in(name, {"DB2PATH", "INSTHOME"})) {
            if (kxdb2_valid_dir(value) != 0)
                return msg_create(72546, kCode, "ERROR: Invalid directory for %s.\n",
                                  ARGDESC_STRING, name);
        } else if (strcmp(name, "DB2_BUFFER_SIZE") == 0) {
            // A bad number gives two messages: kxdb2_in_range logs the exact cause, and the record
            // returned here names the option. 16384 passes, 16385 does not.
            if (kxdb2_in_range(logger, name, value, 8, 16384) != 0)
                return msg_create(
                    93420, kCode,
                    "The value of '%s' is invalid. The '%s' value must be between 8 and 16384.",
                    ARGDESC_STRING, name, ARGDESC_STRING, name);
        } else if (strcmp(name, "DB2_NUM_BUFFERS") == 0) {
            if (kxdb2_in_range(logger, name, value, 2, 2147483647) != 0)
                return msg_create(
                    93421, kCode,
                    "The value of '%s' is invalid. The '%s' value must be between 2 and %d.",
                    ARGDESC_STRING, name, ARGDESC_STRING, name, ARGDESC_INT, "2147483647");
        } else if (strcmp(name, "QVR_HARD_SESSION_LIMIT") == 0) {
            if (kxdb2_in_range(logger, name, value, 1, 2147483647) != 0)
                return msg_create(
                    93422, kCode,
                    "The value of '%s' is invalid. The '%s' value must be between 1 and %d.",
                    ARGDESC_STRING, name, ARGDESC_STRING, name, ARGDESC_INT, "2147483647");
        }
    }
    return nullptr;
}

// Gives the index of the first character that is not white space: 2 for '  a=1'. Null, empty and
// blank text all give -1, so callers must test for a negative value before indexing.
int kxdb2utl_skip_whitespace(const char *text)
{
    if (!text)
        return -1;
    for (int i = 0; text[i]; ++i)
        if (!qj_isspace(static_cast<unsigned char>(text[i])))
            return i;
    return -1;
}

// Returns 0 with name and value filled, or -1 with both untouched. Blank lines, comments and a
// name without a value fail silently; a statement without a usable '=' is reported unless quiet is
// set. Both buffers must hold size bytes, and longer text is cut. The statement is modified, so it
// must be writable.
int kxdb2utl_parse_name_val_token(char *statement, char *name, char *value, const char *delimiters,
                                  int quiet, size_t size)
{
    const int start = kxdb2utl_skip_whitespace(statement);
    if (start < 0 || statement[start] == '#')
        return -1;
    // Kept for the warning: the split below cuts the statement in place.
    const std::string original = statement;
    char *s = statement + start;
    // A leading '=' is ruled out because strtok-style splitting skips leading delimiters: '=x'
    // would otherwise give the name 'x'.
    if (*s != '=' && strchr(s, '=')) {
        char *save = nullptr;
        char *n = qjstrtok_r(s, "=", &save);
        // With the default delimiter only the first '=' separates, so 'A=b=c' gives A and b=c, and
        // the value runs to the end of the line, inner spaces included.
        char *v = qjstrtok_r(nullptr, delimiters ? delimiters : "\n", &save);
        remove_buffering_space(n);
        remove_buffering_space(v);
        if (n && *n) {
            if (!v || !*v || size == 0)
                return -1;
            snprintf(name, size, "%s", n);
            snprintf(value, size, "%s", v);
            return 0;
        }
    }
    if (!quiet) {
        // Rendered here: the message layer may print raw records once
        // timestamps are on, and this line is for a person.
        errinfo *rec =
            msg_create(61721, kCode,
                       "%s: Warning: statement '%s' not processed. Correct format: var_name=value",
                       ARGDESC_STRING, "kxdb2utl_parse_name_val_token", ARGDESC_STRING,
                       original.c_str());
        rendered_msgs *r = msg_render(rec, nullptr);
        if (r && r->text) {
            fputs(r->text, stdout);
            // Ends the line when the rendered text does not, so the next output starts on a new
            // one.
            if (!*r->text || r->text[strlen(r->text) - 1] != '\n')
                fputc('\n', stdout);
            fflush(stdout);
        }
        free_rendered_msgs(&r);
        msg_free(rec);
    }
    return -1;
}
