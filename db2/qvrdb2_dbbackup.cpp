// The DB2 backup through DB2's administrative API: the options record filled
// from the run's attribute lists, db2Backup and its continue requests.
#include "db2/qvrdb2_dbbackup.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "db2/qvrdb2_api.h"
#include "db2/qvrdb2_dbstate.h"
#include "db2/qvrdb2_inventory.h"
#include "db2/qvrdb2_sqlinfo.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjstring.h"
#include "messages/vallist.h"
#include "module/parm/kxwu_serialize.h"

namespace {

// DB2 asks to be called again while a backup waits on something (a device,
// a prompt); past this many the backup is failed rather than looped forever.
constexpr int kMaxContinues = 100;

// Frees rec, so it must not be used after the call. The code is 16 unless given; this file passes
// 1 when memory runs out and 15 for an option the DB2 version does not support.
tqv_error_t raise(const char *fn, errinfo *rec, int64_t code = 16)
{
    tqv_error_t e = tqv_error_from_errinfo(fn, 0, code, rec);
    msg_free(rec);
    return e;
}

// An attribute counts as set only if its first value is more than white space. DB2_SESSIONS given
// as "  " is thus treated like a missing one and gets the default. Later values are not looked at.
const attr *set_attr(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values && !all_whitespace(a->values->text) ? a : nullptr;
}

// The text still belongs to the list, so it may be used only until that list is freed.
const char *first(const attr *list, const char *name)
{
    const attr *a = set_attr(list, name);
    return a ? a->values->text : nullptr;
}

// atoi's value, held to int's range: a huge text is no reason for undefined behaviour.
int number(const char *text)
{
    // strtoll stops at its own limits on overflow, and the second line narrows the result:
    // "4294967297" gives INT_MAX rather than wrapping to 1. Text without leading digits gives 0.
    const long long v = strtoll(text, nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

// The copy is the caller's to free. Callers take a null result as out of memory.
char *copy(const char *text)
{
    return text ? strdup(text) : nullptr;
}

// Used both for a required option that is missing and for one whose value cannot be converted.
tqv_error_t invalid_option(const char *fn, const char *name)
{
    return raise(fn, msg_create(64667, 53000, "Invalid DB2 Option %s.", ARGDESC_STRING, name));
}

// One row of a table that turns an option's name in the attribute lists into the number DB2's API
// expects.
struct coded {
    const char *name;
    uint32_t code;
};

// These are distinct numbers, not single flag bits, so DB2_ACTION gives one of these codes when it
// names one action. DB2BACKUP_BACKUP is 0, the same as the default.
constexpr coded kActions[] = {
    {"DB2BACKUP_BACKUP", 0},         {"DB2BACKUP_CONTINUE", 1},         {"DB2BACKUP_TERMINATE", 2},
    {"DB2BACKUP_NOINTERRUPT", 3},    {"DB2BACKUP_DEVICE_TERMINATE", 9}, {"DB2BACKUP_PARM_CHK", 10},
    {"DB2BACKUP_PARM_CHK_ONLY", 11},
};

// Flags to be OR-ed. The zero entries add nothing and only appear in the log, so DB2BACKUP_ONLINE
// decides when both it and DB2BACKUP_OFFLINE are given. DB2BACKUP_DELTA already contains the bit
// of DB2BACKUP_INCREMENTAL: 0x30 | 0x10 is still 0x30.
constexpr coded kOptions[] = {
    {"DB2BACKUP_OFFLINE", 0},
    {"DB2BACKUP_ONLINE", 0x100},
    {"DB2BACKUP_DB", 0},
    {"DB2BACKUP_TABLESPACE", 0x3},
    {"DB2BACKUP_INCREMENTAL", 0x10},
    {"DB2BACKUP_DELTA", 0x30},
    {"DB2BACKUP_INCLUDE_LOGS", 0x1000},
    {"DB2BACKUP_EXCLUDE_LOGS", 0x2000},
    {"DB2BACKUP_COMPRESS", 0x400},
    {"DB2BACKUP_MPP", 0x4000},
    {"DB2BACKUP_DEDUP_DEVICE", 0x200},
};

tqv_error_t serialize_vendor_options(tqv_logger_t logger, const char *fn, common_options *co,
                                     const attr *vendor_options)
{
    tqv_logger_msg_level(logger, 5, "%s: Start -- Serializing vendor options", fn);
    // DB2 keeps the block in its own files and traces.
    attr *list = attrlist_dup(vendor_options);
    // Both passwords must go before the list is serialised. They are removed from a duplicate
    // because the caller's list is const and has to stay whole.
    attr_delete(&list, "USER_PSWD");
    attr_delete(&list, "DB2_PSWD");
    char *block = nullptr;
    uint32_t size = 0;
    const uint32_t rc = kxwu_attrlist_serialize(list, &block, &size);
    attrlist_free(list);
    if (rc != KXWU_OK) {
        // The block may or may not have been allocated at this point; free accepts null.
        free(block);
        return raise(fn, msg_create(64666, 53000, "Failed to serialize vendor options."));
    }
    // co owns the block from here on, and free_common_options releases it, also when a later
    // option fails.
    co->vendor_options = block;
    co->vendor_options_size = size;
    tqv_logger_msg_level(logger, 5, "%s: Finish -- Serializing vendor options", fn);
    return nullptr;
}

// Builds the media list with the vendor library as its single location. Whatever hangs on co is
// left there on failure for free_common_options; local is freed here until it has been stored in
// locations[0].
tqv_error_t media_list(tqv_logger_t logger, const char *fn, common_options *co, const attr *options)
{
    const char *path = first(options, "DB2_VENDOR_LIB_PATH");
    if (!path)
        return invalid_option(fn, "DB2_VENDOR_LIB_PATH");
    char *local = static_cast<char *>(calloc(1, QVRDB2_LIB_PATH_MAX));
    co->media = static_cast<db2MediaListStruct *>(calloc(1, sizeof(db2MediaListStruct)));
    if (co->media)
        co->media->locations = static_cast<char **>(calloc(1, sizeof(char *)));
    // One test for all three allocations. The media parts that did succeed are already reachable
    // from co, so only local needs freeing.
    if (!local || !co->media || !co->media->locations) {
        free(local);
        return raise(fn,
                     msg_create(93440, 53000,
                                "The available memory is insufficient to complete the backup "
                                "operation."),
                     1);
    }
    size_t length = 0;
    // The option is UTF-8, while DB2 receives the path in the multibyte encoding. A path that does
    // not convert into QVRDB2_LIB_PATH_MAX bytes is reported as an invalid option.
    if (qj_utf8s_to_mbs(local, path, QVRDB2_LIB_PATH_MAX, &length) != 0) {
        free(local);
        return invalid_option(fn, "DB2_VENDOR_LIB_PATH");
    }
    // Works in place on the converted copy, so the attribute list keeps its quotes.
    remove_buffering_space_and_enclosing_quotes(local);
    tqv_logger_msg_level(logger, 5, "%s: Setting DB2 Option %s to: %s", fn, "DB2_VENDOR_LIB_PATH",
                         local);
    co->media->locations[0] = local;
    co->media->locationType = 'O';
    const char *type = first(options, "DB2_BACKUP_TYPE");
    // Only the first letter is compared. This case also sets the API version to the minimum, which
    // takes effect because DbBackup reads the version when it calls db2Backup, after validation.
    if (type && type[0] == 'F') {
        set_db2_version(logger, QVRDB2_API_VERSION_MIN);
        co->media->locationType = 'F';
    }
    if (const char *sessions = first(options, "DB2_SESSIONS")) {
        const int n = number(sessions);
        // numLocations carries the number of sessions, although locations has a single entry: "4"
        // gives 4 with one path. Never use it as the length of locations. Zero, negative or
        // non-numeric text becomes 1.
        co->media->numLocations = n > 0 ? static_cast<uint32_t>(n) : 1;
        tqv_logger_msg_level(logger, 5, "%s: Setting DB2 Option %s to: %d", fn, "DB2_SESSIONS",
                             static_cast<int>(co->media->numLocations));
    } else {
        co->media->numLocations = 1;
        tqv_logger_msg_level(logger, 5, "%s: Setting DB2 Option %s to default value: 1", fn,
                             "DB2_SESSIONS");
    }
    return nullptr;
}

// Without DB2_TBS_LIST the pointer stays null, and DbBackup hands DB2 no table space list.
tqv_error_t tablespaces(tqv_logger_t logger, const char *fn, common_options *co,
                        const attr *options)
{
    const attr *a = set_attr(options, "DB2_TBS_LIST");
    if (!a) {
        tqv_logger_msg_level(logger, 5, "%s: DB2 Option %s not set", fn, "DB2_TBS_LIST");
        return nullptr;
    }
    // A first pass counts the names to size the array; the second copies them. The array gets one
    // extra slot, which calloc leaves null.
    uint32_t count = 0;
    for (const val *v = a->values; v; v = v->next)
        ++count;
    co->tablespaces = static_cast<db2TablespaceStruct *>(calloc(1, sizeof(db2TablespaceStruct)));
    if (co->tablespaces)
        co->tablespaces->tablespaces = static_cast<char **>(calloc(count + 1, sizeof(char *)));
    if (!co->tablespaces || !co->tablespaces->tablespaces)
        return raise(fn,
                     msg_create(93440, 53000,
                                "The available memory is insufficient to complete the backup "
                                "operation."),
                     1);
    tqv_logger_msg_level(logger, 5, "%s: Setting DB2 Option %s to:", fn, "DB2_TBS_LIST");
    for (const val *v = a->values; v; v = v->next) {
        char *name = copy(v->text);
        if (!name)
            return raise(fn,
                         msg_create(93440, 53000,
                                    "The available memory is insufficient to complete the "
                                    "backup operation."),
                         1);
        // The count grows with each stored name, so if a copy fails halfway, free_common_options
        // frees exactly the names that are there.
        co->tablespaces->tablespaces[co->tablespaces->numTablespaces++] = name;
        tqv_logger_msg_level(logger, 5, "\t%s", name);
    }
    return nullptr;
}

// Needs alias, user and password already in co, since the "all" case queries the database. The
// result is the node list or the all-nodes flag, plus an array with one output record per expected
// partition.
tqv_error_t partitions(tqv_logger_t logger, const char *fn, common_options *co, const attr *options)
{
    const attr *a = set_attr(options, "DB2_PARTITION_LIST");
    if (!a) {
        tqv_logger_msg_level(logger, 5, "%s: DB2 Option %s not set", fn, "DB2_PARTITION_LIST");
        return nullptr;
    }
    // Only the first value is compared, ignoring case; further values are not read once it is
    // "all".
    if (strcasecmp(a->values->text, "all") == 0) {
        co->all_nodes = 1;
        tqv_logger_msg_level(logger, 5, "%s: Setting DB2 Option DB2_NUM_NODES to: all", fn);
        // A pureScale database gets one output record, without counting partitions.
        if (IsDSFInstalled(logger, co->alias, co->user, co->password)) {
            co->num_outputs = 1;
            tqv_logger_msg_level(logger, 5,
                                 "%s: (pureScale) Setting DB2 Option NumMPPOutputStructs to: %d",
                                 fn, co->num_outputs);
        } else {
            attr *list = nullptr;
            // Otherwise the number of output records comes from the database itself. A failed
            // query ends the validation with its error.
            if (tqv_error_t e = DbGetPartitionNums(logger, co->alias, co->user, co->password, 0,
                                                   &list))
                return e;
            // Without a counter num_outputs keeps its value, and below a count that is not
            // positive means no output array. counter points into list, so it is converted and
            // logged before the list is freed.
            if (const char *counter = first(list, "PARTITION_COUNTER")) {
                co->num_outputs = number(counter);
                tqv_logger_msg_level(logger, 5,
                                     "%s: (DPF) Setting DB2 Option NumMPPOutputStructs to: %s", fn,
                                     counter);
            }
            attrlist_free(list);
        }
    } else {
        co->all_nodes = 0;
        int count = 0;
        for (const val *v = a->values; v; v = v->next)
            ++count;
        // count is at least 1 here, because set_attr accepts only an attribute that has a value.
        co->nodes = static_cast<uint16_t *>(calloc(static_cast<size_t>(count), sizeof(uint16_t)));
        if (!co->nodes)
            return raise(fn,
                         msg_create(93439, 53000,
                                    "The available memory is insufficient to create a nodes "
                                    "list."),
                         1);
        // Set only after the array exists, so the count does not describe a missing list.
        co->num_nodes = count;
        tqv_logger_msg_level(logger, 5, "%s: Setting DB2 Option DB2_NUM_NODES to: %d", fn, count);
        int i = 0;
        for (const val *v = a->values; v; v = v->next, ++i) {
            co->nodes[i] = static_cast<uint16_t>(number(v->text));
            tqv_logger_msg_level(logger, 5, "%s: \t%d", fn, co->nodes[i]);
        }
        // One output record for each listed partition: the values "0", "1" and "3" give nodes {0,
        // 1, 3} and both counts 3.
        co->num_outputs = count;
    }
    if (co->num_outputs > 0) {
        co->outputs = static_cast<db2BackupMPPOutputStruct *>(
            calloc(static_cast<size_t>(co->num_outputs), sizeof(db2BackupMPPOutputStruct)));
        if (!co->outputs) {
            errinfo *rec = msg_create(93440, 53000,
                                      "The available memory is insufficient to complete the backup "
                                      "operation.");
            // Must come before raise, which frees rec.
            tqv_logger_errinfo_msg_level(logger, 0, rec);
            return raise(fn, rec, 1);
        }
    } else {
        // Turns a negative count into 0, so that DB2 gets a zero count together with the null
        // array.
        co->num_outputs = 0;
    }
    // Reached whenever a partition list is given, for "all" as well as for named partitions. An
    // unset list returned earlier and leaves the version alone.
    set_db2_version(logger, QVRDB2_API_VERSION_MIN);
    return nullptr;
}

tqv_error_t common(tqv_logger_t logger, const char *fn, common_options *co, const attr *options,
                   const attr *vendor_options, int connection_only)
{
    // Vendor options are optional; without them the block stays null and its size unchanged.
    if (vendor_options)
        if (tqv_error_t e = serialize_vendor_options(logger, fn, co, vendor_options))
            return e;
    // All four must be present, and the first missing one is named in the error. DB2_NODE_NAME is
    // only checked and logged: it has no slot in co.
    for (const char *name : {"DB2_NODE_NAME", "DB2_ALIAS", "DB2_USER", "USER_PSWD"}) {
        const char *value = first(options, name);
        if (!value)
            return invalid_option(fn, name);
        const bool secret = strcmp(name, "USER_PSWD") == 0;
        // The password is masked in the log; the real value goes only into co.
        tqv_logger_msg_level(logger, 5, "%s: Setting DB2 Option %s to: %s", fn, name,
                             secret ? "******" : value);
        char **slot = strcmp(name, "DB2_ALIAS") == 0  ? &co->alias
                      : strcmp(name, "DB2_USER") == 0 ? &co->user
                      : secret                        ? &co->password
                                                      : nullptr;
        // slot is null for DB2_NODE_NAME, which skips the copy.
        if (slot && !(*slot = copy(value)))
            return raise(fn,
                         msg_create(93440, 53000,
                                    "The available memory is insufficient to complete the "
                                    "backup operation."),
                         1);
    }
    // A caller that only wants to connect gets the three credentials, and the vendor block if it
    // passed one; media, table spaces and partitions are not required of it.
    if (connection_only)
        return nullptr;
    // Only logged at this point; nothing is stored in co.
    if (const char *instance = first(options, "DB2INSTANCE_FOR_DB2SET"))
        tqv_logger_msg_level(logger, 5, "%s: Setting lib Option %s to: %s", fn,
                             "DB2INSTANCE_FOR_DB2SET", instance);
    if (tqv_error_t e = media_list(logger, fn, co, options))
        return e;
    if (tqv_error_t e = tablespaces(logger, fn, co, options))
        return e;
    const char *buffer_size = first(options, "DB2_BUFFER_SIZE");
    const char *num_buffers = first(options, "DB2_NUM_BUFFERS");
    const char *parallelism = first(options, "DB2_PARALLELISM");
    // A setting that is absent is passed to DB2 as 0.
    co->buffer_size = buffer_size ? static_cast<uint32_t>(number(buffer_size)) : 0;
    co->num_buffers = num_buffers ? static_cast<uint32_t>(number(num_buffers)) : 0;
    co->parallelism = parallelism ? static_cast<uint32_t>(number(parallelism)) : 0;
    // Comes last because it uses the credentials stored by the loop above and may open a
    // connection; errors in the cheaper options are found first.
    return partitions(logger, fn, co, options);
}

// The codes of the values present, OR-ed; each found value logged.
uint32_t codes_of(tqv_logger_t logger, const attr *a, const coded *table, size_t n)
{
    uint32_t code = 0;
    for (size_t i = 0; i < n; ++i)
        if (attr_hasval(a, table[i].name)) {
            // Online with logs and compression gives 0x100 | 0x1000 | 0x400 = 0x1500. The loop
            // walks the table, not the values, so the order of the values does not matter and a
            // name the table lacks is passed over without an error.
            code |= table[i].code;
            tqv_logger_msg_level(logger, 5, "\t%s", table[i].name);
        }
    return code;
}

// The SQLCA's condition as the message msgnum, for the alias.
tqv_error_t sqlcode_error(const char *fn, int msgnum, const char *format, const char *alias,
                          sqlca *ca)
{
    // For a call that ran but reported a condition in its SQLCA. The format must take alias,
    // "SQLCODE", the code, the message and the state, in that order. The buffers start empty so
    // that they are valid strings in any case.
    int32_t code = 0;
    char msg[1024] = "", state[1024] = "";
    GetSqlInfo(ca, &code, msg, sizeof msg, state, sizeof state);
    return raise(fn, msg_create(msgnum, 53000, format, ARGDESC_STRING, alias, ARGDESC_STRING,
                                "SQLCODE", ARGDESC_INT, std::to_string(code).c_str(),
                                ARGDESC_STRING, msg, ARGDESC_STRING, state));
}

// For the return code of the API call itself, as opposed to sqlcode_error, which reads the SQLCA.
// The format takes alias, "SQLERROR" and the code.
tqv_error_t sqlerror(const char *fn, int msgnum, const char *format, const char *alias, int rc)
{
    return raise(fn, msg_create(msgnum, 53000, format, ARGDESC_STRING, alias, ARGDESC_STRING,
                                "SQLERROR", ARGDESC_INT, std::to_string(rc).c_str()));
}

void clear_errno(tqv_logger_t logger, const char *fn)
{
    if (errno == 0)
        return;
    // Saved first, because logging may itself change errno.
    const int saved = errno;
    tqv_logger_msg_level(logger, 5,
                         "%s: Return code from db2Backup is success but errno is set to '%s'. "
                         "Clearing errno %d.",
                         fn, strerror(saved), saved);
    errno = 0;
}

}  // namespace

// co must arrive zeroed, since its pointers are overwritten without being freed. On an error it
// may be partly filled, so the caller has to run free_common_options on either outcome.
tqv_error_t DbCommonOptValidate(tqv_logger_t logger, common_options *co, const attr *options,
                                const attr *vendor_options, int connection_only)
{
    static const char *const Fn = "DbCommonOptValidate";
    tqv_logger_entry_msg(logger, Fn);
    tqv_error_t e = co ? common(logger, Fn, co, options, vendor_options, connection_only)
                       : invalid_option(Fn, "DB2_ALIAS");
    tqv_logger_exit_msg(logger, Fn, e);
    return e;
}

// Adds the action and the option flags to the common options. A null co is rejected by the common
// validation, and everything below that uses co depends on there being no error.
tqv_error_t DbBackupOptValidate(tqv_logger_t logger, common_options *co, const attr *options,
                                const attr *vendor_options)
{
    static const char *const Fn = "DbBackupOptValidate";
    tqv_logger_entry_msg(logger, Fn);
    tqv_error_t e = DbCommonOptValidate(logger, co, options, vendor_options, 0);
    if (!e) {
        if (const attr *a = set_attr(options, "DB2_ACTION")) {
            tqv_logger_msg_level(logger, 5, "Setting DB2 Option %s to:", "DB2_ACTION");
            co->caller_action = codes_of(logger, a, kActions, std::size(kActions));
        } else {
            tqv_logger_msg_level(logger, 5, "Setting DB2 Option %s to default value: %s",
                                 "DB2_ACTION", "DB2BACKUP_BACKUP");
            co->caller_action = 0;
        }
        tqv_logger_msg_level(logger, 5, "\tNumeric value %d", static_cast<int>(co->caller_action));
    }
    if (!e) {
        if (const attr *a = set_attr(options, "DB2_OPTIONS")) {
            tqv_logger_msg_level(logger, 5, "Setting DB2 Option %s to:", "DB2_OPTIONS");
            // Checked before any flag is stored, so a refused option leaves co->options as it was.
            if (attr_hasval(a, "DB2BACKUP_DEDUP_DEVICE")) {
                int status = 0;
                const int supported = IsDedupDeviceOptionSupported(&status);
                // A negative status means the version could not be determined, which is a
                // different answer from "not supported" and gets its own message and the default
                // code.
                if (status < 0) {
                    e = raise(Fn, msg_create(94414, 53000,
                                             "Could not confirm the DB2 version for '%s'.",
                                             ARGDESC_STRING, "DB2BACKUP_DEDUP_DEVICE"));
                } else if (!supported) {
                    tqv_logger_msg_level(logger, 5, "\t%s - The DB2 version does not support it.",
                                         "DB2BACKUP_DEDUP_DEVICE");
                    // Code 15 lets a caller tell this refusal from other validation errors, which
                    // carry 16, or 1 for memory.
                    e = raise(Fn,
                              msg_create(94415, 53000,
                                         "The DB2 version does not support the backup option "
                                         "'%s'.",
                                         ARGDESC_STRING, "DB2BACKUP_DEDUP_DEVICE"),
                              15);
                }
            }
            if (!e)
                co->options = codes_of(logger, a, kOptions, std::size(kOptions));
        } else {
            tqv_logger_msg_level(logger, 5, "Setting DB2 Option %s to default value: DB2_BACKUP_DB",
                                 "DB2_OPTIONS");
            // No flags at all, the same value as an offline backup of the whole database in
            // kOptions.
            co->options = 0;
        }
        if (!e)
            tqv_logger_msg_level(logger, 5, "\tNumeric value %d", static_cast<int>(co->options));
    }
    tqv_logger_exit_msg(logger, Fn, e);
    return e;
}

// Accepts a record that was filled only in part, because each validation error leaves one behind.
// The final reset clears the pointers, so a second call finds nothing to free.
void free_common_options(common_options *co)
{
    if (!co)
        return;
    if (co->media) {
        // Only entry 0 is ever allocated; looping up to numLocations, the session count, would run
        // past the array.
        if (co->media->locations)
            free(co->media->locations[0]);
        free(co->media->locations);
        free(co->media);
    }
    if (co->tablespaces) {
        // The array itself can be null if its allocation failed after that of the struct.
        for (uint32_t i = 0; co->tablespaces->tablespaces && i < co->tablespaces->numTablespaces;
             ++i)
            free(co->tablespaces->tablespaces[i]);
        free(co->tablespaces->tablespaces);
        free(co->tablespaces);
    }
    free(co->vendor_options);
    free(co->alias);
    free(co->user);
    // Wiped before it is freed; explicit_bzero is used because the compiler may drop a plain
    // memset on memory about to be released.
    if (co->password)
        explicit_bzero(co->password, strlen(co->password));
    free(co->password);
    free(co->nodes);
    free(co->outputs);
    *co = common_options{};
}

// Validates the options, fills the request, starts the backup and then repeats it as a continue
// request until the SQL code is 0, an error occurs or the limit is reached. *size and timestamp
// are written only on success. All outcomes meet at the single cleanup at the end.
tqv_error_t DbBackup(tqv_logger_t logger, const attr *options, const attr *vendor_options,
                     int32_t *size, char *timestamp, size_t timestamp_size)
{
    static const char *const Fn = "DbBackup";
    tqv_logger_entry_msg(logger, Fn);
    sqlca ca = {};
    db2BackupStruct request = {};
    common_options co = {};
    tqv_error_t e = nullptr;
    if (!libdb2_API)
        e = raise(Fn, msg_create(0, 53000, "%s: the DB2 API is not loaded.", ARGDESC_STRING, Fn));
    if (!e)
        e = DbBackupOptValidate(logger, &co, options, vendor_options);
    if (!e) {
        errinfo *rec = msg_create(93441, 51000, "Backing up the '%s' database.", ARGDESC_STRING,
                                  co.alias);
        tqv_logger_errinfo_msg_level(logger, 2, rec);
        msg_free(rec);
        // The request only borrows co's pointers. DB2 gets the same request again for each
        // continue, so co must not be freed before the loop has ended.
        request.piDBAlias = co.alias;
        request.piTablespaceList = co.tablespaces;
        request.piMediaList = co.media;
        request.piUsername = co.user;
        request.piPassword = co.password;
        request.piVendorOptions = co.vendor_options;
        request.iVendorOptionsSize = co.vendor_options_size;
        request.iCallerAction = co.caller_action;
        request.iBufferSize = co.buffer_size;
        request.iNumBuffers = co.num_buffers;
        request.iParallelism = co.parallelism;
        request.iOptions = co.options;
        request.iAllNodeFlag = co.all_nodes;
        request.iNumNodes = co.num_nodes;
        request.piNodeList = co.nodes;
        request.iNumMPPOutputStructs = co.num_outputs;
        request.poMPPOutputStruct = co.outputs;
        // Signal handling is set up before the backup starts; if that fails, db2Backup is not
        // called.
        const int rc = reinterpret_cast<sqleisig_fn>(libdb2_API->sqleisig_api)(&ca);
        if (rc != 0)
            e = raise(Fn, msg_create(64671, 53000,
                                     "Unable to backup %s database due to signal initialization "
                                     "failure, %s : %d.",
                                     ARGDESC_STRING, co.alias, ARGDESC_STRING, "SQLERROR",
                                     ARGDESC_INT, std::to_string(rc).c_str()));
    }
    // Reads the API version at each call, after validation may have set it to the minimum. The
    // return value says whether the call itself worked; the outcome of the backup is in ca.
    const auto backup = [&] {
        return reinterpret_cast<db2_versioned_fn>(
            libdb2_API->db2Backup)(static_cast<uint32_t>(get_db2_version(logger)), &request, &ca);
    };
    if (!e) {
        // Cleared because the signal call above was given the same SQLCA, and its contents must
        // not be taken for the backup's result.
        ca = {};
        const int rc = backup();
        if (rc != 0) {
            e = sqlerror(Fn, 64672,
                         "Unable to backup %s database due to backup request failure, %s : %d.",
                         co.alias, rc);
        } else if (const int status = GetDb2SqlInfoStatus(&ca); status != 0) {
            e = sqlcode_error(Fn, 64673,
                              "Unable to backup %s database due to backup request failure, %s : "
                              "%d, %s %s.",
                              co.alias, &ca);
            // Status 1 is a warning: it is logged, destroyed and e is reset, so that the loop
            // below runs. Any other non-zero status keeps e and skips the loop.
            if (status == 1) {
                PrintWarningMsg(logger, e);
                tqv_error_destroy(e);
                e = nullptr;
            }
        }
    }
    // Judges the SQLCA of the latest call, whether first or continued. It does not run at all if
    // an error is already set.
    for (int continues = 0; !e; ++continues) {
        clear_errno(logger, Fn);
        // Only SQL code 0 means finished. A warning with a positive code gets here too, and leads
        // to another continue request.
        if (ca.sqlcode == 0) {
            tqv_logger_msg_level(logger, 5, "    DB2 Backup finished.");
            // Makes sure of a terminator before the field is printed and copied as a string.
            request.oTimestamp[sizeof request.oTimestamp - 1] = '\0';
            errinfo *rec = msg_create(93442, 53000, "    - backup image size      : %d MB",
                                      ARGDESC_INT, std::to_string(request.oBackupSize).c_str());
            tqv_logger_errinfo_msg_level(logger, 0, rec);
            msg_free(rec);
            rec = msg_create(93443, 53000, "    - backup image time stamp: %s", ARGDESC_STRING,
                             request.oTimestamp);
            tqv_logger_errinfo_msg_level(logger, 0, rec);
            msg_free(rec);
            if (size)
                *size = static_cast<int32_t>(request.oBackupSize);
            if (timestamp && timestamp_size)
                qj_strlcpy(timestamp, request.oTimestamp, timestamp_size);
            break;
        }
        // Passes 0 to 99 may each send a continue request; the pass with continues at 100 gives
        // up. The test follows the one for SQL code 0, so a backup that finishes on the hundredth
        // request still succeeds.
        if (continues == kMaxContinues) {
            e = raise(Fn, msg_create(0, 53000,
                                     "The backup of the %s database did not finish after %d "
                                     "continue requests; the last SQL code was %d.",
                                     ARGDESC_STRING, co.alias, ARGDESC_INT,
                                     std::to_string(kMaxContinues).c_str(), ARGDESC_INT,
                                     std::to_string(ca.sqlcode).c_str()));
            break;
        }
        tqv_logger_msg_level(logger, 5, "Continuing '%s' database backup...", co.alias);
        // The value of DB2BACKUP_CONTINUE in kActions; it replaces the caller's action for all
        // remaining calls.
        request.iCallerAction = 1;
        // Without this a condition left by the previous call could be read as the result of the
        // next one.
        ca = {};
        const int rc = backup();
        if (rc != 0) {
            e = sqlerror(Fn, 64674,
                         "Unable to continue backup %s database due to backup request failure, "
                         "%s : %d.",
                         co.alias, rc);
        } else if (const int status = GetDb2SqlInfoStatus(&ca); status == 2) {
            // Setting e ends the loop through its condition.
            e = sqlcode_error(Fn, 64675,
                              "Unable to continue backup %s database due to backup request "
                              "failure, %s : %d, %s %s.",
                              co.alias, &ca);
        } else if (status == 1) {
            // Held in its own variable so that e stays null: a warning is logged and the loop goes
            // on to look at the SQL code.
            tqv_error_t w = sqlcode_error(Fn, 64675,
                                          "Unable to continue backup %s database due to backup "
                                          "request failure, %s : %d, %s %s.",
                                          co.alias, &ca);
            PrintWarningMsg(logger, w);
            tqv_error_destroy(w);
        }
    }
    // Runs for each outcome and wipes the password. The messages that print co.alias have all been
    // built by now.
    free_common_options(&co);
    tqv_logger_exit_msg(logger, Fn, e);
    return e;
}
