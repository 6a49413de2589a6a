// The XBSA session's options record, the option table and NAME=VALUE processing.
#include "xbsa/qxbsa_options.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "liblocal/fs/qjdirtree.h"
#include "liblocal/net/qjaddr.h"
#include "liblocal/text/qjdateexpr.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/text/qjyesno.h"
#include "messages/attrlist.h"
#include "messages/attrtext.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "module/util/tqv_error.h"
#include "module/log/tqv_mask.h"
#include "module/parm/tqv_nameval.h"
#include "qvr/lib/asm/modules/asm_compress.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "xbsa/qxbsa_argtrace.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_informix.h"
#include "xbsa/qxbsa_message.h"
#include "xbsa/qxbsa_session.h"
#include "xbsa/qxbsa_util.h"

// Turns NAME=VALUE settings into the session's options record and keeps that record from its first
// defaults to its release. Opening a session's options sets the host name defaults, reads the
// resource file, then applies the process environment and after it the caller's vector, so later
// sources override earlier ones. Both vectors are walked in the order of one key table, and each
// key found goes to the key group that knows it. The groups store copies of texts, flags, times
// and attribute lists in the record. The message file is opened on the way and can change while
// options are being applied. Closing the options frees what the record owns.
extern char **environ;

namespace {

// The order matters twice. _qxbsa_process_env_vector applies keys in this order, not in the
// vector's: TMPDIR comes before QVR_DEBUG_FILE, whose fallback path uses it, QVR_CLIENT before
// QVR_CLUSTER_DB_PATH, which may replace the client, and QVR_SAVESET_RETENTION before
// QVR_ZVRL_TIME, which is compared with it. The ids also follow the position, so a key put in the
// middle shifts the ids of those after it.
const char *const table_keys[] = {
    "TMPDIR",
    "QVR_DEBUG_LEVEL",
    "QVR_DEBUG_FILE",
    "QVR_DEBUG_I18N",
    "QVR_XBSA_MAX_INDEX_COUNT",
    "QVR_BACKUP_LEVEL",
    "QVR_CHECKSUM",
    "QVR_CLIENT",
    "QVR_COMPRESSION",
    "QVR_CRID",
    "QVR_CRSEQ",
    "QVR_CRMODE",
    "QVR_DFA_SI",
    "QVR_DFA_SI_DEVICE_PATH",
    "QVR_DFA_SI_USE_ZV",
    "QVR_DFA_SI_ZV_HOST",
    "QVR_DFA_SI_ZV_USER",
    "QVR_DFA_SI_ZV_PASSWORD",
    "QVR_AUTO_RECALL",
    "QVR_AUTO_RECALL_DATA",
    "QVR_ENABLE_FC",
    "QVR_FC_HOSTNAME",
    "QVR_ZV_CLIENT_INFO",
    "QVR_DFA_SI_ZV_MAX_IDLE_CONNS",
    "QVR_INDEX_ZV_SUBSPACE",
    "QVR_INDEX_ZV_CACHE_DIR_NAME",
    "QVR_INDEX_ZV_DB2_SKIP_SUBSPACE_LOOKUP_NESTED",
    "QVR_ENCRYPTION",
    "QVR_AES_ENCRYPTION",
    "QVR_ENCRYPTION_PHRASES",
    "QVR_ENCRYPTION_KEY",
    "QVR_GROUP",
    "QVR_NO_BUSY_ERRORS",
    "QVR_READ_SIZE",
    "QVR_SAVESET_NAME",
    "QVR_SERVER",
    "QVR_CLUSTER_DB_PATH",
    "QVR_DATA_VOLUME_POOL",
    "QVR_LOG_VOLUME_POOL",
    "QVR_DATA_VOLUME_POOL_ADDITIONAL",
    "QVR_LOG_VOLUME_POOL_ADDITIONAL",
    "QVR_RECOVER_POOL",
    "QVR_SAVESET_EXPIRATION",
    "QVR_SAVESET_BROWSE",
    "QVR_SAVESET_RETENTION",
    "QVR_ZVRL_TIME",
    "QVR_FORCED_VOLLOC",
    "QVR_SAVESET_ATTRS",
    "QVR_PARENT_JOBID",
    "QVR_DEDUP_PROGRESS_MONITORING",
    "QVR_DEDUP_BACKUP",
    "QVR_DEDUP_NODE",
    "QVR_DEDUP_CACHE_TAG",
    "QVR_DEDUP_CACHE_ENABLED",
    "QVR_DEDUP_CHUNK_SIZE",
    "QVR_DEDUP_CONFORMING_STREAM",
    "QVR_DEVICE_INTERFACE",
    "QVR_STOVANE_INTERFACE",
    "QVR_DIRECT_ACCESS",
    "QVR_QXPATH",
    "QVR_CFI_USE_HINT",
    "QVR_MAX_START_RETRIES",
    "QVR_DRYRUN",
    "QVR_DIAGNOSTIC_DEST",
    "QVR_MIN_ZVLINK_VERSION",
    "QVR_SCHEDULED_BACKUP",
    "QVR_APPS_PASS_THROUGH",
    "ENABLE_GLR",
    "ENABLE_BREADCRUMB",
    "QVR_DPRINTF",
    "QVR_INACTIVITY_TIMEOUT",
    "ZVLINK_COMPRESSED_RESTORE",
    "QVR_MMD_SEND_TIMEOUT",
    "QVR_MMD_RECV_TIMEOUT",
    "QVR_COMPRESSION_MODE",
};
// There are 75 keys, which take the ids 100 to 175 with 129 left out. _qxbsa_set_option refuses
// ids above 175, so one more key needs that limit raised too.
constexpr size_t key_count = sizeof table_keys / sizeof table_keys[0];

// Keys that _qxbsa_create_resettable_env_vector refuses in a caller's list. They can still be set
// when the session's options are opened.
const char *const fixed_keys[] = {
    "QVR_CLIENT",
    "QVR_DFA_SI",
    "QVR_DFA_SI_DEVICE_PATH",
    "QVR_DFA_SI_USE_ZV",
    "QVR_DFA_SI_ZV_HOST",
    "QVR_DFA_SI_ZV_USER",
    "QVR_DFA_SI_ZV_PASSWORD",
    "QVR_AUTO_RECALL",
    "QVR_AUTO_RECALL_DATA",
    "QVR_ENABLE_FC",
    "QVR_FC_HOSTNAME",
    "QVR_ZV_CLIENT_INFO",
    "QVR_DFA_SI_ZV_MAX_IDLE_CONNS",
    "QVR_INDEX_ZV_SUBSPACE",
    "QVR_INDEX_ZV_CACHE_DIR_NAME",
    "QVR_INDEX_ZV_DB2_SKIP_SUBSPACE_LOOKUP_NESTED",
    "QVR_SERVER",
    "QVR_CFI_USE_HINT",
    "QVR_DIAGNOSTIC_DEST",
    "QVR_SCHEDULED_BACKUP",
    "QVR_APPS_PASS_THROUGH",
    "ENABLE_GLR",
    "ENABLE_BREADCRUMB",
};

// Exact, case-sensitive match; a key that is not listed counts as resettable.
bool is_fixed(const char *key)
{
    for (const char *k : fixed_keys)
        if (strcmp(k, key) == 0)
            return true;
    return false;
}

// Builds the rows once, during static initialization, and closes them with a row whose key is
// null. The loops over the table stop at that row instead of using a count.
struct table_holder {
    qxbsa_option_entry rows[key_count + 1];
    table_holder()
    {
        uint32_t id = 100;
        for (size_t i = 0; i < key_count; ++i, ++id) {
            // 129 belongs to QVR_PROCESS_ENVIRON, which has its own entry outside the rows. Index
            // 28 gets 128, index 29 gets 130, and the last, index 74, gets 175.
            if (id == 129)
                ++id;
            rows[i] = {id, table_keys[i], is_fixed(table_keys[i]) ? 0u : 1u};
        }
        rows[key_count] = {0, nullptr, 0};
    }
};
const table_holder holder;

// Kept out of the table, so neither the vector walk nor the resettable check knows this key.
// _qxbsa_set_options asks for it by name before it reads any other option.
const qxbsa_option_entry process_environ_entry = {129, "QVR_PROCESS_ENVIRON", 0};

bool valid(qxbsa_session_t *s)
{
    return _qxbsa_check_bsahandle(s) == 0;
}

// What a message may show of a key's value.
const char *shown(const char *key, const char *value)
{
    // A secret key gives the mask even when its value is absent. For other keys an absent value
    // becomes an empty text, so the result can be handed to a text format directly.
    return qxbsa_is_secret_entry(key) ? TQV_MASK_TEXT : (value ? value : "");
}

// A null a compares as different; b must not be null.
bool icase(const char *a, const char *b)
{
    return a && strcasecmp(a, b) == 0;
}

// The LZ codec, as an absent QVR_COMPRESSION_MODE gives it.
void default_compression(qxbsa_options_t *o)
{
    int level = 0;
    compress_mode_from_text(nullptr, &o->compr_type, &level);
    o->compr_level = level;
}

// Stores a copy, so the field does not depend on the vector the value came from, and a caller may
// free its own text right after the call. A null value empties the field.
void set_text(qxbsa_session_t *s, char **slot, const char *value)
{
    _qxbsa_replace_char_pointer(s, slot, value ? strdup(value) : nullptr);
}

// Reports the value, masked for a secret key, and gives back the code, so that a key's branch can
// refuse in one statement.
int invalid_keyword(qxbsa_session_t *s, const char *key, const char *value)
{
    _qxbsa_message(s, BSA_RC_INVALID_KEYWORD, QXBSA_FORM_LONG, key, shown(key, value));
    return BSA_RC_INVALID_KEYWORD;
}

// Writes *flag only for a word it recognizes. A misspelt value therefore leaves the earlier
// setting in place, for example the checksum that is on by default.
int boolean_key(qxbsa_session_t *s, uint32_t *flag, const char *key, const char *value)
{
    const qj_yesno_answer says = qj_yesno(value, QJ_TRUE_FALSE_WORDS);
    if (says != QJ_WORD_UNKNOWN) {
        *flag = says == QJ_WORD_YES ? 1 : 0;
    } else {
        int r = 0;
        // Called for its message; the result comes from r, as _qxbsa_change_result leaves it.
        invalid_keyword(s, key, value);
        _qxbsa_change_result(s, &r, BSA_RC_INVALID_KEYWORD, 1);
        return r;
    }
    return 0;
}

// Reads a date text into a time that must lie after the current moment. *field is written on
// success only, so a refused value keeps the earlier time.
int time_key(qxbsa_session_t *s, int64_t *field, const char *key, const char *value)
{
    time_t now = qj_time(nullptr);
    time_t t = static_cast<time_t>(_qxbsa_dateStrToTimeT(value));
    // A text the date parser refuses may still be a plain decimal number, but it is taken only if
    // it is one of the times that stand for forever. Other numbers leave t at -1 and are refused
    // below.
    if (t == static_cast<time_t>(-1) && value) {
        int err = 0;
        char *end = nullptr;
        uint64_t n = qj_strtoui64(value, &end, 10, &err);
        // The whole text has to be the number: at least one character was read and nothing follows
        // it.
        if (!err && end && *end == '\0' && end != value &&
            qj_is_forever_time(static_cast<time_t>(n)))
            t = static_cast<time_t>(n);
    }
    // A time equal to now is refused as well as an earlier one.
    if (t == static_cast<time_t>(-1) || t <= now) {
        _qxbsa_bad_param(s, key, shown(key, value));
        return QXBSA_RC_BAD_PARAMETER;
    }
    *field = t;
    return 0;
}

// Uses the find function as a check of the value. The wrapper list it builds is not needed here
// and is freed before the result is looked at, so the failure path does not leak it; the option
// keeps the text alone.
int wrapper_key(qxbsa_session_t *s, char **field, const char *value,
                int (*find)(qxbsa_session_t *, qxbsa_wrapper_cell **, const char *))
{
    qxbsa_wrapper_cell *list = nullptr;
    int r = find(s, &list, value);
    qxbsa_free_wrapper_list(list);
    if (r != 0) {
        _qxbsa_change_result(s, &r, BSA_RC_INVALID_KEYWORD, 0);
        return r;
    }
    set_text(s, field, value);
    return 0;
}

// Parse results of a NAME=VALUE text: module error codes to XBSA results.
int parse_failure(qxbsa_session_t *s, tqv_error_t e, const char *format, const char *key)
{
    int r;
    // Codes 13 and 27 are reported with the module's own text and count as a bad parameter. Code 1
    // becomes an allocation failure, and the rest end as a system error without a message from
    // here.
    if (e->code == 1) {
        r = QXBSA_RC_ALLOCATION_FAILURE;
    } else if (e->code == 13 || e->code == 27) {
        char *text = tqv_error_get_ascii_text(e);
        char line[2048];
        // The caller's format must take exactly two texts, the key and then the error text. A
        // longer line is cut at the buffer's size.
        snprintf(line, sizeof line, format, key, text ? text : "NULL");
        free(text);
        _qxbsa_message(s, QXBSA_OPERATIONAL_MSG, QXBSA_FORM_LONG, line);
        r = QXBSA_RC_BAD_PARAMETER;
    } else {
        r = BSA_RC_ABORT_SYSTEM_ERROR;
    }
    // The error is used up here on every path, so a caller must not touch e after this call.
    tqv_error_destroy(e);
    return r;
}

// attrlist_print with the values of secret names masked.
void print_masked(FILE *f, const attr *list)
{
    // The masking is done on a copy because the callers go on to store or merge the list they
    // passed, with its real values.
    attr *copy = attrlist_dup(list);
    for (attr *a = copy; a; a = a->next)
        if (tqv_is_secret_name(a->name))
            attrlist_set(&copy, a->name, TQV_MASK_TEXT);
    attrlist_print(f, copy);
    attrlist_free(copy);
}

// Splits the value at commas, reports all items in one message with secret values masked, then
// parses the items one by one into client_attrs. The first item that fails to parse ends the work;
// those before it stay merged.
int pass_through(qxbsa_session_t *s, qxbsa_options_t *o, const char *value)
{
    val *items = vallist_new_from_csv(value ? value : "");
    std::string shown_items;
    for (val *v = items; v; v = v->next) {
        if (!shown_items.empty())
            shown_items += ",";
        const char *eq = strchr(v->text, '=');
        // The part up to and including the equals sign is kept: if KEY were a secret name,
        // "KEY=abc" would have the sign at offset 3, so the 4 characters "KEY=" are shown and the
        // mask follows.
        if (tqv_is_secret_name(v->text) && eq)
            shown_items += std::string(v->text, static_cast<size_t>(eq - v->text) + 1) +
                           TQV_MASK_TEXT;
        else
            shown_items += v->text;
    }
    char line[2048];
    snprintf(line, sizeof line, "'%s' setting is '%s'.", "QVR_APPS_PASS_THROUGH",
             shown_items.c_str());
    _qxbsa_message(s, QXBSA_PARAM_INFO, QXBSA_FORM_LONG, line);
    int r = 0;
    for (val *v = items; v; v = v->next) {
        attr *parsed = nullptr;
        if (tqv_error_t e = tqv_str_to_attrlist(&parsed, v->text, '=', ',')) {
            // Frees whatever the parser had built before it failed.
            attrlist_free(parsed);
            r = parse_failure(s, e, "Unable to parse the parameter '%s' due to an error: %s.",
                              "QVR_APPS_PASS_THROUGH");
            break;
        }
        if (o->debug_level > 4 && o->message_file)
            print_masked(o->message_file, parsed);
        // client_attrs takes the attributes over by a merge, and the parsed list is still freed
        // here.
        attrlist_merge_or_add(parsed, &o->client_attrs);
        attrlist_free(parsed);
    }
    // Reached after a failed item too, since the loop is left by break and not by return.
    vallist_free(items);
    return r;
}

// What a key group gives back for a key that is none of its own.
constexpr int kOtherKey = INT_MIN;

// The keys of messages and debugging.
int debug_key(qxbsa_session_t *s, qxbsa_options_t *o, const char *key, const char *v)
{
    auto is = [key](const char *k) { return strcmp(key, k) == 0; };
    // An absent value is treated as an empty text, so the branches can use value without testing
    // for null.
    const char *value = v ? v : "";
    if (is("TMPDIR")) {
        set_text(s, &o->tmpdir, value);
        return 0;
    }
    if (is("QVR_DEBUG_LEVEL")) {
        // A text that does not start with a digit becomes -1 and is refused below unless the
        // Informix mapping changes it. atoi stops at the first other character, so "3x" counts as
        // 3.
        int level = isdigit(static_cast<unsigned char>(value[0])) ? atoi(value) : -1;
        if (_qxbsa_is_informix_session(s))
            level = _qxbsa_informix_change_debug_level(level);
        // The accepted range is 0 to 9. A value such as "12" is reported and the level falls back
        // to 2 instead of keeping the earlier one.
        if (level < 0 || level > 9) {
            o->debug_level = 2;
            _qxbsa_bad_param(s, key, value);
            return QXBSA_RC_BAD_PARAMETER;
        }
        o->debug_level = level;
        return 0;
    }
    if (is("QVR_DEBUG_FILE")) {
        // The same name may come from the process environment and again from the caller's vector;
        // the second time the open file is kept.
        if (!*value || (o->message_file_name && strcmp(o->message_file_name, value) == 0))
            return 0;
        set_text(s, &o->message_file_name, value);
        // The old file has to be closed first, because _qxbsa_open_message_file refuses to run
        // while one is open.
        if (o->message_file) {
            int r = _qxbsa_close_file(s, &o->message_file);
            if (r != 0 && r != QXBSA_RC_BAD_PARAMETER)
                return r;
        }
        // Tries the new name first and then the default places, so message_file_name may end up
        // naming another file than the one asked for.
        int r = _qxbsa_open_message_file(s, o);
        if (r == QXBSA_RC_BAD_PARAMETER)
            _qxbsa_change_result(s, &r, 0, 1);
        return r;
    }
    if (is("QVR_DEBUG_I18N")) {
        // Anything but a yes turns the flag off, without a message.
        o->i18n_dumps = qj_yesno(value, QJ_TRUE_ELSE_NO) == QJ_WORD_YES;
        return 0;
    }
    if (is("QVR_DPRINTF")) {
        o->dprintf = qj_yesno(value, QJ_TRUE_ELSE_NO) == QJ_WORD_YES;
        return 0;
    }
    if (is("QVR_DIAGNOSTIC_DEST")) {
        std::string dir = value;
        // Takes off one pair of quotation marks around the path. The size test keeps a single
        // mark, which is both the first and the last character, from being taken for a pair.
        if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"')
            dir = dir.substr(1, dir.size() - 2);
        // The directory must be both readable and writable. Otherwise log_dir keeps the value it
        // had, which is the default set at initialization unless something replaced it.
        if (qj_access(dir.c_str(), R_OK | W_OK) != 0) {
            char line[4200];
            snprintf(
                line, sizeof line,
                "The QVR_DIAGNOSTIC_DEST '%s' is not accessible. The default log directory will be used.",
                dir.c_str());
            _qxbsa_message(s, QXBSA_OPERATIONAL_MSG, QXBSA_FORM_LONG, line);
            return QXBSA_RC_BAD_PARAMETER;
        }
        set_text(s, &o->log_dir, dir.c_str());
        return 0;
    }
    return kOtherKey;
}

// The keys of save sets, the server and the session.
int session_key(qxbsa_session_t *s, qxbsa_options_t *o, const char *key, const char *v)
{
    auto is = [key](const char *k) { return strcmp(key, k) == 0; };
    // Most branches use value, where absent and empty look the same. QVR_DRYRUN and
    // QVR_SAVESET_ATTRS go back to v because they treat an absent value differently.
    const char *value = v ? v : "";
    if (is("QVR_XBSA_MAX_INDEX_COUNT")) {
        // A text that does not start with a digit leaves the count alone; _qxbsa_set_options has
        // put it at 0 before the vectors are read.
        if (isdigit(static_cast<unsigned char>(value[0])))
            o->max_index_count = strtoull(value, nullptr, 10);
        return 0;
    }
    if (is("QVR_BACKUP_LEVEL")) {
        int level = nametolevel(value);
        // nametolevel answers -2 for a name it does not know. As -2 is also the field's starting
        // value, a refused name stores 0 instead.
        if (level == -2) {
            o->backup_level = 0;
            return invalid_keyword(s, key, value);
        }
        o->backup_level = level;
        return 0;
    }
    if (is("QVR_CHECKSUM"))
        return boolean_key(s, &o->checksum, key, value);
    if (is("QVR_CLIENT")) {
        // Replaces the local host name that _qxbsa_open_options_session put in both fields.
        set_text(s, &o->client_name, value);
        set_text(s, &o->index_client_name, value);
        return 0;
    }
    if (is("QVR_CRID")) {
        set_text(s, &o->checkpoint_id, value);
        return 0;
    }
    if (is("QVR_CRSEQ")) {
        set_text(s, &o->checkpoint_seq, value);
        return 0;
    }
    if (is("QVR_CRMODE")) {
        set_text(s, &o->checkpoint_mode, value);
        return 0;
    }
    if (is("QVR_GROUP")) {
        set_text(s, &o->group, value);
        // The group is kept twice, as an option of its own and among the client attributes.
        attrlist_set(&o->client_attrs, "groups", value);
        return 0;
    }
    if (is("QVR_NO_BUSY_ERRORS"))
        return boolean_key(s, &o->no_busy_errors, key, value);
    if (is("QVR_READ_SIZE")) {
        // Digits only, and room for data past the section header.
        bool digits = *value != '\0';
        for (const char *p = value; *p; ++p)
            if (!isdigit(static_cast<unsigned char>(*p)))
                digits = false;
        // strtoull gives its largest value when the digits overflow, so an overlong number fails
        // the UINT32_MAX test below. The size must be greater than the header, not equal to it.
        unsigned long long n = digits ? strtoull(value, nullptr, 10) : 0;
        if (!digits || n <= QXBSA_READ_HEADER_BYTES || n > UINT32_MAX)
            return invalid_keyword(s, key, value);
        o->read_size = static_cast<uint32_t>(n);
        return 0;
    }
    if (is("QVR_SAVESET_NAME")) {
        set_text(s, &o->saveset_name, value);
        return 0;
    }
    if (is("QVR_SERVER")) {
        // A refused host leaves server_name as it was. If it is still empty when the options are
        // opened, the server is looked up instead.
        if (!qj_inet_isvalidhost(value))
            return invalid_keyword(s, key, value);
        set_text(s, &o->server_name, value);
        return 0;
    }
    if (is("QVR_CLUSTER_DB_PATH")) {
        // Only an Informix session runs under a cluster's virtual client.
        if (_qxbsa_is_informix_session(s) != 1)
            return 0;
        // The host text belongs to this branch: set_text copies it twice, then it is freed.
        // Without a host the client names stay.
        if (char *host = _qxbsa_informix_chk_clus(s, value)) {
            set_text(s, &o->client_name, host);
            set_text(s, &o->index_client_name, host);
            free(host);
        }
        return 0;
    }
    if (is("QVR_DATA_VOLUME_POOL") || is("QVR_LOG_VOLUME_POOL") ||
        is("QVR_DATA_VOLUME_POOL_ADDITIONAL") || is("QVR_LOG_VOLUME_POOL_ADDITIONAL")) {
        // Stored under the option's own name, since _qxbsa_set_volume_pool later looks the pools
        // up by these same names.
        attrlist_set(&o->pool_options, key, value);
        return 0;
    }
    if (is("QVR_RECOVER_POOL")) {
        set_text(s, &o->recover_pool, value);
        return 0;
    }
    if (is("QVR_SAVESET_EXPIRATION"))
        return time_key(s, &o->expiration_time, key, value);
    if (is("QVR_SAVESET_BROWSE"))
        return time_key(s, &o->browse_time, key, value);
    if (is("QVR_SAVESET_RETENTION"))
        return time_key(s, &o->retention_time, key, value);
    if (is("QVR_ZVRL_TIME")) {
        // Parsed into a local first, so that a lock time which fails the comparison does not reach
        // the options.
        int64_t t = 0;
        if (int r = time_key(s, &t, key, value))
            return r;
        // A retention time of 0 means none was given and nothing is compared. A lock time equal to
        // the retention time passes; one a second later is refused.
        if (o->retention_time > 0 && o->retention_time < t) {
            _qxbsa_message(s, QXBSA_OPERATIONAL_MSG, QXBSA_FORM_LONG,
                           "QVR_ZVRL_TIME is greater than QVR_SAVESET_RETENTION");
            return BSA_RC_ABORT_SYSTEM_ERROR;
        }
        o->retention_lock_time = t;
        return 0;
    }
    if (is("QVR_FORCED_VOLLOC")) {
        // An empty value is ignored and does not clear an earlier location.
        if (*value) {
            set_text(s, &o->forced_volloc, value);
            attrlist_set(&o->client_attrs, "forced volume location", value);
        }
        return 0;
    }
    // Passes v and not value: an absent value is then nothing to set, while an empty one still
    // goes to the parser.
    if (is("QVR_SAVESET_ATTRS"))
        return _qxbsa_set_extended_ss_attrs(s, key, v);
    if (is("QVR_PARENT_JOBID")) {
        o->parent_jobid = atoi(value);
        return 0;
    }
    if (is("QVR_INACTIVITY_TIMEOUT")) {
        // An empty value clears the timeout, so the field is either null or a text with content.
        set_text(s, &o->inactivity_timeout, *value ? value : nullptr);
        return 0;
    }
    if (is("QVR_SCHEDULED_BACKUP")) {
        o->scheduled_backup = qj_yesno(value, QJ_TRUE_ELSE_NO) == QJ_WORD_YES;
        return 0;
    }
    if (is("QVR_APPS_PASS_THROUGH"))
        return pass_through(s, o, value);
    if (is("QVR_MAX_START_RETRIES")) {
        // Empty, "0" and "000" all mean no retries. This is tested apart from the numbers below,
        // whose range starts at 1.
        if (!*value || strspn(value, "0") == strlen(value)) {
            o->max_start_retries = 0;
        } else if (isdigit(static_cast<unsigned char>(value[0]))) {
            long n = strtol(value, nullptr, 10);
            // A number outside 1 to INT32_MAX, like a text that is no number, leaves the count as
            // it was; the starting count is 4.
            if (n >= 1 && n <= INT32_MAX)
                o->max_start_retries = static_cast<int32_t>(n);
        }
        return 0;
    }
    if (is("QVR_MMD_SEND_TIMEOUT") || is("QVR_MMD_RECV_TIMEOUT")) {
        int seconds = 0;
        // The error object is freed here and the refusal is reported as an invalid keyword. The
        // chosen field changes on success only.
        if (errinfo *e = mm_deadline_from_text(key, value, &seconds)) {
            err_free(e);
            return invalid_keyword(s, key, value);
        }
        (is("QVR_MMD_SEND_TIMEOUT") ? o->mmd_send_timeout : o->mmd_recv_timeout) = seconds;
        return 0;
    }
    if (is("QVR_DRYRUN")) {
        // A yes turns the dry run on and an absent value turns it off. Any other text leaves the
        // flag as it was.
        if (qj_yesno(value, QJ_TRUE_ELSE_NO) == QJ_WORD_YES)
            o->dry_run = 1;
        else if (!v)
            o->dry_run = 0;
        return 0;
    }
    if (is("QVR_CFI_USE_HINT")) {
        o->index_hint = qj_yesno(value, QJ_TRUE_ELSE_NO) == QJ_WORD_YES;
        return 0;
    }
    return kOtherKey;
}

// The keys of encryption and compression.
int crypt_key(qxbsa_session_t *s, qxbsa_options_t *o, const char *key, const char *v)
{
    auto is = [key](const char *k) { return strcmp(key, k) == 0; };
    const char *value = v ? v : "";
    if (is("QVR_COMPRESSION"))
        return wrapper_key(s, &o->compression, value, _qxbsa_find_compression);
    if (is("QVR_COMPRESSION_MODE")) {
        int level = 0;
        // The level goes through a local and is stored only after the whole mode text was
        // accepted.
        if (!compress_mode_from_text(value, &o->compr_type, &level))
            return invalid_keyword(s, key, value);
        o->compr_level = level;
        return 0;
    }
    if (is("QVR_ENCRYPTION"))
        return wrapper_key(s, &o->encryption, value, _qxbsa_find_encryption);
    if (is("QVR_AES_ENCRYPTION"))
        return wrapper_key(s, &o->aes_encryption, value, _qxbsa_find_aes_encryption);
    if (is("QVR_ENCRYPTION_PHRASES")) {
        set_text(s, &o->encryption_phrases, value);
        return 0;
    }
    if (is("QVR_ENCRYPTION_KEY")) {
        // The message names the key alone and leaves the value out.
        _qxbsa_message(s, QXBSA_RC_NOT_IMPLEMENTED, QXBSA_FORM_LONG, key);
        return QXBSA_RC_NOT_IMPLEMENTED;
    }
    return kOtherKey;
}

// The keys of the server-independent save, the appliance and restores.
int direct_key(qxbsa_session_t *s, qxbsa_options_t *o, const char *key, const char *v)
{
    auto is = [key](const char *k) { return strcmp(key, k) == 0; };
    const char *value = v ? v : "";
    if (is("QVR_DFA_SI"))
        return boolean_key(s, &o->server_independent, key, value);
    if (is("QVR_DFA_SI_DEVICE_PATH")) {
        set_text(s, &o->device_path, value);
        return 0;
    }
    if (is("QVR_DFA_SI_USE_ZV"))
        return boolean_key(s, &o->use_appliance, key, value);
    if (is("QVR_DFA_SI_ZV_HOST")) {
        set_text(s, &o->appliance_host, value);
        return 0;
    }
    if (is("QVR_DFA_SI_ZV_USER")) {
        set_text(s, &o->appliance_user, value);
        return 0;
    }
    if (is("QVR_DFA_SI_ZV_PASSWORD")) {
        set_text(s, &o->appliance_password, value);
        return 0;
    }
    if (is("QVR_AUTO_RECALL"))
        return boolean_key(s, &o->auto_recall, key, value);
    if (is("QVR_AUTO_RECALL_DATA")) {
        // The field has the opposite sense of the key, so the answer is read into a local and
        // stored inverted: a yes clears no_ss_auto_recall, a no sets it.
        uint32_t on = 0;
        int r = boolean_key(s, &on, key, value);
        if (r == 0)
            o->no_ss_auto_recall = !on;
        return r;
    }
    if (is("QVR_ENABLE_FC"))
        return boolean_key(s, &o->fibre_channel, key, value);
    if (is("QVR_FC_HOSTNAME")) {
        set_text(s, &o->fc_hostname, value);
        return 0;
    }
    if (is("QVR_ZV_CLIENT_INFO")) {
        set_text(s, &o->zv_client_info, value);
        return 0;
    }
    if (is("QVR_DFA_SI_ZV_MAX_IDLE_CONNS")) {
        set_text(s, &o->zv_max_idle_conns, value);
        return 0;
    }
    if (is("QVR_INDEX_ZV_SUBSPACE")) {
        set_text(s, &o->index_zv_subspace, value);
        return 0;
    }
    if (is("QVR_INDEX_ZV_CACHE_DIR_NAME")) {
        set_text(s, &o->index_zv_cache_dir, value);
        return 0;
    }
    if (is("QVR_INDEX_ZV_DB2_SKIP_SUBSPACE_LOOKUP_NESTED"))
        return boolean_key(s, &o->skip_nested_subspace_lookup, key, value);
    if (is("QVR_DEVICE_INTERFACE")) {
        // Only this one interface, in upper or lower case, becomes an attribute; other values are
        // passed over without a message.
        if (icase(value, "STOVANE"))
            attrlist_set(&o->client_attrs, "device interface", "stovane");
        return 0;
    }
    if (is("QVR_STOVANE_INTERFACE")) {
        if (*value)
            attrlist_add(&o->client_attrs, "Stovane interface", value);
        return 0;
    }
    if (is("QVR_DIRECT_ACCESS")) {
        const qj_yesno_answer says = qj_yesno(value, QJ_YES_NO_WORDS);
        // Three outcomes: a yes or a no is stored as "Yes" or "No", and an unknown word adds
        // nothing.
        if (says != QJ_WORD_UNKNOWN)
            attrlist_add(&o->client_attrs, "DIRECT_ACCESS", says == QJ_WORD_YES ? "Yes" : "No");
        return 0;
    }
    if (is("QVR_MIN_ZVLINK_VERSION")) {
        if (*value) {
            char line[2048];
            snprintf(line, sizeof line, "The QVR_MIN_ZVLINK_VERSION is '%s'.", value);
            _qxbsa_message(s, QXBSA_OPERATIONAL_MSG, QXBSA_FORM_LONG, line);
            attrlist_add(&o->client_attrs, "Minimum Zvlink version", value);
        }
        return 0;
    }
    if (is("ZVLINK_COMPRESSED_RESTORE")) {
        if (qj_yesno(value) == QJ_WORD_YES) {
            attrlist_set(&o->client_attrs, "ZVLINK_COMPRESSED_RESTORE", "TRUE");
            _qxbsa_message(s, QXBSA_PARAM_INFO, QXBSA_FORM_LONG,
                           "Received the ZVLINK_COMPRESSED_RESTORE setting.");
        }
        return 0;
    }
    if (is("ENABLE_GLR")) {
        // A yes turns both flags on together. Other values do not clear them, so a yes from the
        // environment is still in force after the caller's vector is read.
        if (qj_yesno(value, QJ_TRUE_ELSE_NO) == QJ_WORD_YES) {
            o->glr = 1;
            o->glr_processing = 1;
            _qxbsa_message(s, QXBSA_PARAM_INFO, QXBSA_FORM_LONG,
                           "Enable GLR offset map generation");
        }
        return 0;
    }
    if (is("ENABLE_BREADCRUMB")) {
        if (qj_yesno(value, QJ_TRUE_ELSE_NO) == QJ_WORD_YES) {
            o->breadcrumb = 1;
            _qxbsa_message(s, QXBSA_PARAM_INFO, QXBSA_FORM_LONG, "Enable BreadCrumb file tracking");
        }
        return 0;
    }
    return kOtherKey;
}

// The keys of the dedup agent.
int dedup_key(qxbsa_session_t *s, qxbsa_options_t *o, const char *key, const char *v)
{
    auto is = [key](const char *k) { return strcmp(key, k) == 0; };
    const char *value = v ? v : "";
    if (is("QVR_DEDUP_PROGRESS_MONITORING")) {
        // Monitoring is on for anything but a clear no. An unknown word also leaves it on, though
        // the result passes through _qxbsa_change_result.
        o->dedup_progress_monitoring = 1;
        const qj_yesno_answer says = qj_yesno(value, QJ_TRUE_FALSE_WORDS);
        if (says == QJ_WORD_NO)
            o->dedup_progress_monitoring = 0;
        else if (says == QJ_WORD_UNKNOWN) {
            int r = 0;
            _qxbsa_change_result(s, &r, BSA_RC_INVALID_KEYWORD, 1);
            return r;
        }
        return 0;
    }
    if (is("QVR_DEDUP_BACKUP")) {
        // A no stores nothing; the attribute is present for a yes alone.
        if (qj_yesno(value, QJ_TRUE_ELSE_NO) == QJ_WORD_YES)
            attrlist_set(&o->dedup_attrs, "De-duplication backup", "Yes");
        return 0;
    }
    if (is("QVR_DEDUP_NODE")) {
        attrlist_set(&o->dedup_attrs, "De-duplication node", value);
        return 0;
    }
    if (is("QVR_DEDUP_CACHE_TAG")) {
        attrlist_set(&o->dedup_attrs, "De-duplication cache tag", value);
        return 0;
    }
    if (is("QVR_DEDUP_CHUNK_SIZE")) {
        attrlist_set(&o->dedup_attrs, "De-duplication chunk size", value);
        return 0;
    }
    if (is("QVR_DEDUP_CACHE_ENABLED") || is("QVR_DEDUP_CONFORMING_STREAM")) {
        // The two keys share their handling and differ in the attribute's name. An unknown word
        // sets no attribute.
        const char *name = is("QVR_DEDUP_CACHE_ENABLED")
                               ? "De-duplication cache enabled"
                               : "De-duplication xdrdata-conforming-stream";
        const qj_yesno_answer says = qj_yesno(value, QJ_TRUE_FALSE_WORDS);
        if (says != QJ_WORD_UNKNOWN)
            attrlist_set(&o->dedup_attrs, name, says == QJ_WORD_YES ? "Yes" : "No");
        return 0;
    }
    if (is("QVR_QXPATH")) {
        set_text(s, &o->programs_dir, value);
        return 0;
    }
    return kOtherKey;
}

// Applies one key of the option table: the table of key groups, each of which
// answers kOtherKey for a key that is not its own.
int apply(qxbsa_session_t *s, qxbsa_options_t *o, const char *key, const char *v)
{
    // No key is known to two groups, so the order of the groups does not change the outcome. A new
    // option needs a row in the key table and a branch in one of these groups; with the row alone
    // it ends at the message below.
    for (auto group : {debug_key, session_key, crypt_key, direct_key, dedup_key}) {
        const int r = group(s, o, key, v);
        if (r != kOtherKey)
            return r;
    }
    _qxbsa_message(s, QXBSA_RC_INVALID_OPTION, QXBSA_FORM_LONG, key);
    return QXBSA_RC_INVALID_OPTION;
}

}  // namespace

const qxbsa_option_entry *qxbsa_option_table()
{
    return holder.rows;
}

static const qxbsa_option_entry *table()
{
    return holder.rows;
}

int _qxbsa_init_qxbsa_options_t(qxbsa_session_t *s, qxbsa_options_t *o)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    if (!o) {
        _qxbsa_bad_param(s, "options_p", "NULL");
        return QXBSA_RC_BAD_PARAMETER;
    }
    // Clears the record without freeing anything, so it is meant for a new or already closed
    // record; texts still held by an open one would be lost.
    memset(o, 0, sizeof *o);
    // From here on come the fields whose default is not zero. A debug level of -1 stands for not
    // set, and _qxbsa_set_options turns it into 2 unless something has set it before.
    o->backup_level = -2;
    o->debug_level = -1;
    default_compression(o);
    o->process_environ = 1;
    o->read_size = 65535;
    // Without the checksum a damaged stored byte restores as good data.
    o->checksum = 1;
    o->dedup_progress_monitoring = 1;
    o->max_start_retries = 4;
    // -1 is also what closing the options hands to mm_give_deadlines when it takes the session's
    // own timeouts back.
    o->mmd_send_timeout = -1;
    o->mmd_recv_timeout = -1;
    // Stored for the debug and message files, which are opened through the
    // shared opener.
    const qj_shared_path logs = find_qvrapps_logsdir();
    // A copy owned by the record. It is freed when the options are closed, or by
    // _qxbsa_create_qxbsa_session_t if a later step of making the session fails.
    o->log_dir = logs.empty() ? nullptr : strdup(logs.shown());
    o->magic = QXBSA_MAGIC;
    return 0;
}

int _qxbsa_is_resettable_option(const char *entry)
{
    size_t n = qxbsa_entry_name_length(entry);
    if (!n)
        return 0;
    for (const qxbsa_option_entry *e = table(); e->key; ++e)
        if (e->resettable && strlen(e->key) == n && strncmp(e->key, entry, n) == 0)
            return 1;
    return 0;
}

// Builds a new vector from the caller's entries, with a first entry that switches off the reading
// of the process environment. The caller's entries are copied, so source can be freed afterwards,
// and *out must be null on entry.
int _qxbsa_create_resettable_env_vector(qxbsa_session_t *s, char ***out, char **source)
{
    return qxbsa_framed(s, QXBSA_ID("_qxbsa_create_resettable_env_vector"), [&] {
        if (!source) {
            _qxbsa_bad_param(s, "source_pp", "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        if (!out || *out) {
            _qxbsa_bad_param(s, "*dest_ppp", msg_lit_create(18738, "not NULL"));
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        size_t n = 0;
        while (source[n])
            ++n;
        // All entries are checked before anything is allocated, so one refused entry leaves *out
        // null and nothing to clean up.
        for (size_t i = 0; i < n; ++i) {
            if (!_qxbsa_is_resettable_option(source[i])) {
                size_t nl = qxbsa_entry_name_length(source[i]);
                // For a secret entry the message gets the name without its value.
                std::string shown_entry = qxbsa_is_secret_entry(source[i]) && nl
                                              ? std::string(source[i], nl)
                                              : std::string(source[i]);
                _qxbsa_bad_param(s, shown_entry.c_str(), "not permitted");
                return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
            }
        }
        // Two more slots than entries: one for the leading switch and one for the closing null,
        // which calloc provides. Three entries take five slots, with the copies in v[1] to v[3]
        // and the null in v[4].
        auto **v = static_cast<char **>(calloc(n + 2, sizeof(char *)));
        if (!v) {
            _qxbsa_message(s, QXBSA_RC_ALLOCATION_FAILURE, QXBSA_FORM_LONG,
                           static_cast<long>((n + 2) * sizeof(char *)), "char vector");
            return static_cast<int>(QXBSA_RC_ALLOCATION_FAILURE);
        }
        // _qxbsa_set_options looks for this key before anything else and then skips the process
        // environment, so that only the entries given here are applied.
        v[0] = strdup("QVR_PROCESS_ENVIRON=FALSE");
        for (size_t i = 0; i < n; ++i)
            v[i + 1] = strdup(source[i]);
        // Looks for failed copies in one pass after all were tried. The cleanup frees each slot,
        // and free accepts the null ones.
        for (size_t i = 0; i < n + 1; ++i) {
            if (!v[i]) {
                for (size_t j = 0; j < n + 1; ++j)
                    free(v[j]);
                free(v);
                return static_cast<int>(QXBSA_RC_ALLOCATION_FAILURE);
            }
        }
        *out = v;
        return 0;
    });
}

int _qxbsa_set_boolean_option(qxbsa_session_t *s, uint32_t *flag, const char *key, char **vector)
{
    return qxbsa_framed(s, QXBSA_ID("_qxbsa_set_boolean_option"), [&] {
        if (!flag)
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        const char *value = nullptr;
        int r = _qxbsa_get_environ(s, &value, key, vector);
        // When the key is not in the vector, the lookup's own code goes back to the caller and
        // *flag is left alone.
        if (r != BSA_RC_MATCH_EXISTS)
            return r;
        return boolean_key(s, flag, key, value);
    });
}

int _qxbsa_set_option(qxbsa_session_t *s, qxbsa_options_t *o, const qxbsa_option_entry *e,
                      const char *value)
{
    return qxbsa_framed(s, QXBSA_ID("_qxbsa_set_option"), [&] {
        if (!o) {
            _qxbsa_bad_param(s, "options_p", "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        if (!e || !e->key) {
            _qxbsa_bad_param(s, "opt_p", "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        // The range covers the table's ids, 100 to 175. Id 129 passes this test, but no key group
        // knows its key, so apply refuses it.
        if (e->id < 100 || e->id > 175) {
            _qxbsa_message(s, QXBSA_RC_INVALID_OPTION, QXBSA_FORM_LONG, e->key);
            return static_cast<int>(QXBSA_RC_INVALID_OPTION);
        }
        return apply(s, o, e->key, value);
    });
}

// Asks the vector for each key of the table in turn instead of walking the vector, so entries with
// unknown names are passed over silently. The loop goes on while r is 0.
int _qxbsa_process_env_vector(qxbsa_session_t *s, qxbsa_options_t *o, char **vector)
{
    return qxbsa_framed(s, QXBSA_ID("_qxbsa_process_env_vector"), [&] {
        if (!vector) {
            _qxbsa_bad_param(s, "env_pp", "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        int r = 0;
        for (const qxbsa_option_entry *e = table(); e->key && r == 0; ++e) {
            const char *value = nullptr;
            int g = _qxbsa_get_environ(s, &value, e->key, vector);
            // A key that is not in the vector is the usual case and leaves its option as it was.
            if (g == BSA_RC_NO_MATCH || g == QXBSA_RC_BAD_PARAMETER)
                continue;
            if (g != BSA_RC_MATCH_EXISTS) {
                r = g;
                _qxbsa_change_result(s, &r, BSA_RC_ABORT_SYSTEM_ERROR, 1);
                break;
            }
            r = _qxbsa_set_option(s, o, e, value);
            // A bad parameter and an unknown option are handled apart from the harder failures. An
            // invalid keyword passes through both branches unchanged and ends the loop as the
            // result.
            if (r == QXBSA_RC_BAD_PARAMETER || r == QXBSA_RC_INVALID_OPTION)
                _qxbsa_change_result(s, &r, 0, 1);
            else if (r != 0 && r != BSA_RC_INVALID_KEYWORD)
                _qxbsa_change_result(s, &r, BSA_RC_ABORT_SYSTEM_ERROR, 0);
            if (r == 0) {
                // Settings that end with r at 0 are also recorded in the record's own vector. If
                // that refuses the value, the refusal is reported and the loop goes on; any other
                // failure there ends it.
                int w = _qxbsa_set_environ(s, &o->vector, e->key, value);
                if (w == QXBSA_RC_BAD_PARAMETER) {
                    _qxbsa_bad_param(s, e->key, shown(e->key, value));
                } else if (w != 0) {
                    r = w;
                }
            }
        }
        return r;
    });
}

int _qxbsa_set_options(qxbsa_session_t *s, qxbsa_options_t *o, char **vector)
{
    return qxbsa_framed(s, QXBSA_ID("_qxbsa_set_options"), [&] {
        if (!o) {
            _qxbsa_bad_param(s, "options_p", "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        // The caller's vector is asked first, and the process environment only if the switch is
        // still on. Either can therefore turn the environment off, and the second cannot turn it
        // on again after the first said no.
        if (o->process_environ && vector)
            _qxbsa_set_boolean_option(s, &o->process_environ, process_environ_entry.key, vector);
        if (o->process_environ && environ)
            _qxbsa_set_boolean_option(s, &o->process_environ, process_environ_entry.key, environ);
        // Done before the vectors are read, so a debug level in either of them still replaces the
        // 2.
        if (o->debug_level < 0)
            o->debug_level = 2;
        // Starts again at 0 on each call, so a count from an earlier call does not stay when the
        // new vectors have none.
        o->max_index_count = 0;
        if (o->process_environ && environ) {
            // The environment goes first, so a key that is also in the caller's vector is applied
            // again and normally ends with the caller's value.
            int r = _qxbsa_process_env_vector(s, o, environ);
            if (r == QXBSA_RC_BAD_PARAMETER)
                _qxbsa_change_result(s, &r, 0, 1);
            if (r != 0) {
                _qxbsa_change_result(s, &r, BSA_RC_ABORT_SYSTEM_ERROR, 0);
                return r;
            }
        }
        int r = _qxbsa_process_env_vector(s, o, vector);
        if (r == QXBSA_RC_BAD_PARAMETER)
            _qxbsa_change_result(s, &r, 0, 1);
        else
            _qxbsa_change_result(s, &r, BSA_RC_ABORT_SYSTEM_ERROR, 0);
        // Every server connection of the session's thread keeps them, the
        // index's and the master daemon's as well as the data connection's.
        mm_give_deadlines(o->mmd_send_timeout, o->mmd_recv_timeout);
        return r;
    });
}

int _qxbsa_set_extended_ss_attrs(qxbsa_session_t *s, const char *key, const char *value)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    // Works on the session's own options record; there is no parameter for another one.
    qxbsa_options_t *o = &s->options;
    // Can be set once between opening and closing the options. When both the environment and the
    // caller's vector hold the key, the first list stays and the second is refused.
    if (o->extended_ss_attrs) {
        _qxbsa_bad_param(s, key ? key : "QVR_SAVESET_ATTRS", "already set");
        return QXBSA_RC_BAD_PARAMETER;
    }
    if (!key) {
        _qxbsa_bad_param(s, "QVR_SAVESET_ATTRS", "NULL");
        return QXBSA_RC_BAD_PARAMETER;
    }
    if (!value)
        return 0;
    size_t len = strlen(value);
    // A text of exactly 1024 characters is still accepted.
    if (len > 1024) {
        char text[64];
        snprintf(text, sizeof text, "%d bytes long", static_cast<int>(len));
        _qxbsa_bad_param(s, key, text);
        return QXBSA_RC_BAD_PARAMETER;
    }
    attr *list = nullptr;
    if (tqv_error_t e = tqv_str_to_attrlist(&list, value, ':', ',')) {
        attrlist_free(list);
        return parse_failure(s, e, "Failed to tokenize %s. Parameter ignored. Error: %s",
                             "QVR_SAVESET_ATTRS");
    }
    if (o->debug_level > 5 && o->message_file)
        print_masked(o->message_file, list);
    // The list now belongs to the options and is freed when they are closed.
    o->extended_ss_attrs = list;
    return 0;
}

// Chooses the pool attributes of a save set from the object's resource type. Log objects use the
// two log pool options, all others the two data pool options. The first pool and the additional
// pools are set independently, each only if it is configured.
int _qxbsa_set_volume_pool(qxbsa_session_t *s, attr **ss_attrs, attr *pool_options,
                           ObjectDescriptor *d)
{
    return qxbsa_framed(s, QXBSA_ID("_qxbsa_set_volume_pool"), [&] {
        if (!d) {  // checked whole where the save path came in
            _qxbsa_message(s, QXBSA_RC_BAD_PARAMETER, QXBSA_FORM_LONG, "ObjectDescriptor", "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        if (!ss_attrs)
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        bool ifmx = _qxbsa_is_informix_session(s);
        // ON-Bar names its log objects with an upper-case "L" only.
        bool log = ifmx ? strcmp(d->resourceType, "L") == 0 : strcasecmp(d->resourceType, "L") == 0;
        const char *pool_key = log ? "QVR_LOG_VOLUME_POOL" : "QVR_DATA_VOLUME_POOL";
        const char *extra_key = log ? "QVR_LOG_VOLUME_POOL_ADDITIONAL"
                                    : "QVR_DATA_VOLUME_POOL_ADDITIONAL";
        attr *pool = nullptr;
        // For Informix its own function decides whether there is a pool. The result serves as a
        // yes or no below; the name written is the value of the pool option itself.
        if (ifmx) {
            if (int r = _qxbsa_informix_volume_pool(s, &pool, pool_options, d))
                return r;
        } else {
            pool = attrlist_find(pool_options, pool_key);
        }
        attr *extra = attrlist_find(pool_options, extra_key);
        char *first = attrlist_getvalue(pool_options, pool_key);
        if (pool && first)
            attrlist_set(ss_attrs, "volume pool", first);
        char *second = attrlist_getvalue(pool_options, extra_key);
        if (extra && second)
            attrlist_set(ss_attrs, "additional volume pools", second);
        return 0;
    });
}

int _qxbsa_close_file(qxbsa_session_t *s, FILE **file)
{
    return qxbsa_framed(s, QXBSA_ID("_qxbsa_close_file"), [&] {
        if (!file || !*file) {
            _qxbsa_bad_param(s, "file_p", "NULL");
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        }
        // The waiting messages are flushed while the file is still open, since this file may be
        // the one they go to.
        _qxbsa_flush_message_list(s, &s->messages);
        // After fclose the stream is gone even when it reports a failure, so the pointer is
        // cleared on both paths. On the failing path that happens before the message, which must
        // not meet a closed stream.
        if (fclose(*file) != 0) {
            *file = nullptr;
            _qxbsa_message(s, BSA_RC_ABORT_SYSTEM_ERROR, QXBSA_FORM_LONG,
                           "could not close the file");
            return static_cast<int>(BSA_RC_ABORT_SYSTEM_ERROR);
        }
        *file = nullptr;
        return 0;
    });
}

int _qxbsa_close_options_session(qxbsa_session_t *s, qxbsa_options_t *o)
{
    return qxbsa_framed(s, QXBSA_ID("_qxbsa_close_options_session"), [&] {
        if (!o)
            return static_cast<int>(QXBSA_RC_BAD_PARAMETER);
        // The thread's next session takes the environment's again, unless
        // its own options give others.
        mm_give_deadlines(-1, -1);
        // The plain texts the record owns, listed by address so that one loop can release and
        // clear them. A new text option has to be added here or it leaks with each session.
        char **texts[] = {&o->client_name,
                          &o->index_client_name,
                          &o->compression,
                          &o->checkpoint_id,
                          &o->checkpoint_seq,
                          &o->checkpoint_mode,
                          &o->message_file_name,
                          &o->log_dir,
                          &o->debug_file_path,
                          &o->encryption,
                          &o->aes_encryption,
                          &o->encryption_phrases,
                          &o->group,
                          &o->tmpdir,
                          &o->product_name,
                          &o->product_release,
                          &o->saveset_name,
                          &o->server_name,
                          &o->recover_pool,
                          &o->forced_volloc,
                          &o->programs_dir,
                          &o->inactivity_timeout,
                          &o->device_path,
                          &o->appliance_host,
                          &o->appliance_user,
                          &o->appliance_password,
                          &o->fc_hostname,
                          &o->zv_client_info,
                          &o->zv_max_idle_conns,
                          &o->index_zv_subspace,
                          &o->index_zv_cache_dir};
        for (char **slot : texts)
            _qxbsa_replace_char_pointer(s, slot, nullptr);
        _qxbsa_delete_char_vector(s, &o->vector);
        attrlist_free(o->pool_options);
        attrlist_free(o->dedup_attrs);
        attrlist_free(o->extended_ss_attrs);
        attrlist_free(o->client_attrs);
        // Cleared because the record lives inside the session and outlasts this call; a second
        // close would otherwise free the lists again.
        o->pool_options = o->dedup_attrs = o->extended_ss_attrs = o->client_attrs = nullptr;
        if (o->config_resources)
            reslist_free(o->config_resources);
        o->config_resources = nullptr;
        // The result of closing the file is kept and returned at the end, so a failure there does
        // not stop the rest of the reset.
        int r = o->message_file ? _qxbsa_close_file(s, &o->message_file) : 0;
        o->backup_level = -2;
        o->debug_level = -1;
        default_compression(o);
        o->process_environ = 1;
        o->scheduled_backup = o->no_busy_errors = o->server_independent = 0;
        o->use_appliance = o->fibre_channel = o->i18n_dumps = o->dprintf = 0;
        o->expiration_time = 0;
        // With this value in magic, _qxbsa_open_message_file refuses the record until it is
        // initialized again.
        o->magic = QXBSA_FREED_MAGIC;
        return r;
    });
}

// The text returned belongs to the caller: _qxbsa_open_options_session frees it or hands it over
// to server_name.
char *qxbsa_find_server(const char *index_client, const char *client)
{
    return qvr_findserver(index_client, client, 0);
}

int _qxbsa_open_options_session(qxbsa_session_t *s, qxbsa_options_t *o, char **environment)
{
    return qxbsa_framed(s, QXBSA_ID("_qxbsa_open_options_session"), [&] {
        if (int r = _qxbsa_check_qxbsa_options_t(s, o))
            return r;
        char host[256] = "";
        qj_getlocalhost(host, sizeof host);
        // Defaults first: the local host stands for both client names until a later source gives
        // others.
        set_text(s, &o->client_name, host);
        set_text(s, &o->index_client_name, host);
        _qxbsa_get_client_attributes(s, &o->client_attrs);
        _qxbsa_read_resource_file(s, o);
        int r = _qxbsa_set_options(s, o, environment);
        // QVR_DEBUG_FILE may have opened the file already while the options were being applied. If
        // no place can be opened now, debugging is turned off and the session goes on.
        if (!o->message_file && _qxbsa_open_message_file(s, o) == BSA_RC_ABORT_SYSTEM_ERROR)
            o->debug_level = 0;
        if (r == QXBSA_RC_BAD_PARAMETER) {
            r = BSA_RC_ABORT_SYSTEM_ERROR;
            _qxbsa_message(s, r, QXBSA_FORM_SHORT);
            return r;
        }
        if (r != 0) {
            _qxbsa_change_result(s, &r, BSA_RC_ABORT_SYSTEM_ERROR, 0);
            return r;
        }
        // Without a server the client's own name takes the server's place and no lookup is made.
        // Otherwise the lookup runs only if no option named a server.
        if (o->server_independent) {
            set_text(s, &o->server_name, o->client_name);
        } else if (!o->server_name || !*o->server_name) {
            char *found = qxbsa_find_server(o->index_client_name, o->client_name);
            if (!found || !*found) {
                free(found);
                _qxbsa_message(s, BSA_RC_ABORT_SYSTEM_ERROR, QXBSA_FORM_LONG, "server not found");
                return static_cast<int>(BSA_RC_ABORT_SYSTEM_ERROR);
            }
            // The slot takes over the text that was found, so it is not copied as set_text would
            // do and must not be freed here.
            _qxbsa_replace_char_pointer(s, &o->server_name, found);
        }
        return 0;
    });
}

int _qxbsa_open_file(qxbsa_session_t *s, FILE **file, const char *path)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    int r = _qxbsa_enter(s, qxbsa_function_id("_qxbsa_open_file"), file, path);
    if (r != 0)
        return r;
    if (!file) {
        _qxbsa_message(s, QXBSA_RC_BAD_PARAMETER, QXBSA_FORM_LONG, "file_pp", "NULL");
        return _qxbsa_return(s, QXBSA_RC_BAD_PARAMETER, file, path);
    }
    if (*file) {
        _qxbsa_message(s, QXBSA_RC_BAD_PARAMETER, QXBSA_FORM_LONG, "*file_pp",
                       msg_lit_create(18738, "not NULL"));
        return _qxbsa_return(s, QXBSA_RC_BAD_PARAMETER, file, path);
    }
    if (!path) {
        _qxbsa_message(s, QXBSA_RC_BAD_PARAMETER, QXBSA_FORM_LONG, "path_p", "NULL");
        return _qxbsa_return(s, QXBSA_RC_BAD_PARAMETER, file, path);
    }
    char text[8200];
    // Makes the directories above the file if they are missing: "/a/b/x.log" needs "/a/b". A path
    // without a slash, or with its only slash at the start, has no directory to make.
    if (const char *slash = strrchr(path, '/'); slash && slash != path) {
        std::string dir(path, static_cast<size_t>(slash - path));
        if (!qj_mkdirpath(dir.c_str(), 0755)) {
            snprintf(text, sizeof text, "%s(%s)", "could not create directory path", path);
            _qxbsa_message(s, BSA_RC_ABORT_SYSTEM_ERROR, QXBSA_FORM_LONG, text);
            return _qxbsa_return(s, BSA_RC_ABORT_SYSTEM_ERROR, file, path);
        }
    }
    *file = qxbsa_fopen_append(path, 0644);
    if (!*file) {
        snprintf(text, sizeof text, "%s %s", "could not open file", path);
        _qxbsa_message(s, BSA_RC_ABORT_SYSTEM_ERROR, QXBSA_FORM_LONG, text);
        return _qxbsa_return(s, BSA_RC_ABORT_SYSTEM_ERROR, file, path);
    }
    return _qxbsa_return(s, 0, file, path);
}

int _qxbsa_open_message_file(qxbsa_session_t *s, qxbsa_options_t *o)
{
    if (!valid(s))
        return BSA_RC_BAD_HANDLE;
    int r = _qxbsa_enter(s, qxbsa_function_id("_qxbsa_open_message_file"), o);
    if (r != 0)
        return r;
    // The magic test also refuses a record that was closed or not yet initialized.
    if (!o || o->magic != QXBSA_MAGIC) {
        _qxbsa_message(s, QXBSA_RC_BAD_PARAMETER, QXBSA_FORM_LONG, "qxbsa_options_t",
                       o ? "(has a bad magic number)" : "NULL");
        return _qxbsa_return(s, QXBSA_RC_BAD_PARAMETER, o);
    }
    if (o->message_file) {
        _qxbsa_message(s, QXBSA_RC_BAD_PARAMETER, QXBSA_FORM_LONG, "debug_file_p",
                       msg_lit_create(18738, "not NULL"));
        return _qxbsa_return(s, QXBSA_RC_BAD_PARAMETER, o);
    }
    auto join = [](const char *dir, const char *name) -> std::string {
        if (!dir || !*dir)
            return {};
        std::string p = std::string(dir) + "/" + name;
        // A path over 4095 characters becomes empty, and an empty path is left out of the
        // candidates below.
        return p.size() > 4095 ? std::string() : p;
    };
    std::string first, second;
    // With debugging on, an Informix session gets a file name made from its process id, first in
    // the log directory, then in the temporary one.
    if (o->debug_level > 0 && _qxbsa_is_informix_session(s)) {
        char *name = nullptr;
        _qxbsa_informix_create_dbg_file_name("libkrixifxbsa", static_cast<long>(getpid()), -1,
                                             &name);
        if (name) {
            first = join(o->log_dir, name);
            second = join(find_qvrapps_tmpdir().shown(), name);
            free(name);
        }
        // Keeps the preferred path the first time it is built. It is not changed if the file is
        // later opened somewhere else.
        if (!first.empty() && !o->debug_file_path)
            o->debug_file_path = strdup(first.c_str());
    } else if (s->application_id == 56) {
        first = join(find_qvrapps_logsdir().shown(), "xbsa.messages");
        second = join(find_qvrapps_tmpdir().shown(), "xbsa.messages");
    } else {
        first = join(find_qvrapplogsdir(), "xbsa.messages");
        second = o->tmpdir && *o->tmpdir ? join(o->tmpdir, "xbsa.messages")
                                         : std::string(qxbsa_fallback_message_file());
    }
    // At most three places, in order of preference: the configured name, then first, then second.
    // Empty ones take no slot, so n is the number of real candidates.
    std::string candidates[3];
    int n = 0;
    if (o->message_file_name && *o->message_file_name)
        candidates[n++] = o->message_file_name;
    if (!first.empty())
        candidates[n++] = first;
    if (!second.empty())
        candidates[n++] = second;
    // The result when there is no candidate at all; otherwise each attempt overwrites it.
    r = BSA_RC_ABORT_SYSTEM_ERROR;
    for (int i = 0; i < n; ++i) {
        r = _qxbsa_open_file(s, &o->message_file, candidates[i].c_str());
        if (r == 0) {
            // message_file_name now names the file that was really opened, and QVR_DEBUG_FILE
            // compares a later value with it. The copy is made before the old name is freed.
            char *name = strdup(candidates[i].c_str());
            free(o->message_file_name);
            o->message_file_name = name;
            break;
        }
    }
    // Runs whether or not a file could be opened, so messages gathered before this point are not
    // held back until a later one.
    _qxbsa_flush_message_list(s, &s->messages);
    return _qxbsa_return(s, r, o);
}
