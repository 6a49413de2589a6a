// DB2's restore (with the redefinition of inaccessible containers) and rollforward for a recovery.
#include "recover/dadb2_restore.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "db2/qvrdb2_api.h"
#include "db2/qvrdb2_sqlinfo.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/text/qjyesno.h"
#include "messages/vallist.h"

namespace {

struct coded {
    const char *name;
    uint32_t code;
};

const coded kRestoreActions[] = {
    {"DB2RESTORE_RESTORE", 0},           {"DB2RESTORE_NOINTERRUPT", 3},
    {"DB2RESTORE_CONTINUE", 1},          {"DB2RESTORE_TERMINATE", 2},
    {"DB2RESTORE_DEVICE_TERMINATE", 9},  {"DB2RESTORE_PARM_CHK", 10},
    {"DB2RESTORE_PARM_CHK_ONLY", 11},    {"DB2RESTORE_TERMINATE_INCRE", 13},
    {"DB2RESTORE_RESTORE_STORDEF", 100}, {"DB2RESTORE_STORDEF_NOINTERRUPT", 101}};
const coded kRestoreOptions[] = {{"DB2RESTORE_OFFLINE", 0},
                                 {"DB2RESTORE_ONLINE", 0x40},
                                 {"DB2RESTORE_DB", 0},
                                 {"DB2RESTORE_TABLESPACE", 0x4},
                                 {"DB2RESTORE_HISTORY", 0x5},
                                 {"DB2RESTORE_COMPR_LIB", 0x6},
                                 {"DB2RESTORE_LOGS", 0x7},
                                 {"DB2RESTORE_INCREMENTAL", 0x10},
                                 {"DB2RESTORE_AUTOMATIC", 0x100},
                                 {"DB2RESTORE_DATALINK", 0},
                                 {"DB2RESTORE_NODATALINK", 0x80},
                                 {"DB2RESTORE_ROLLFWD", 0},
                                 {"DB2RESTORE_NOROLLFWD", 0x200},
                                 {"DB2RESTORE_GENERATE_SCRIPT", 0x8000},
                                 {"DB2RESTORE_ALL_TBSP_IN_DB", 0x1000},
                                 {"DB2RESTORE_ALL_TBSP_IN_DB_EXC", 0x5000},
                                 {"DB2RESTORE_ALL_TBSP_IN_IMG", 0x2000},
                                 {"DB2RESTORE_ALL_TBSP_IN_IMG_EXC", 0x6000},
                                 {"DB2RESTORE_ALL_TBSP_IN_LIST", 0x3000}};
const coded kRollforwardActions[] = {
    {"DB2ROLLFORWARD_RFWD", 1},          {"DB2ROLLFORWARD_STOP", 2},
    {"DB2ROLLFORWARD_RFWD_STOP", 3},     {"DB2ROLLFORWARD_QUERY", 4},
    {"DB2ROLLFORWARD_CANCEL", 8},        {"DB2ROLLFORWARD_PARM_CHECK", 10},
    {"DB2ROLLFORWARD_LOADREC_CONT", 11}, {"DB2ROLLFORWARD_LOADREC_TERM", 12},
    {"DB2ROLLFORWARD_DEVICE_TERM", 13}};
const coded kConnectModes[] = {{"DB2ROLLFORWARD_OFFLINE", 0}, {"DB2ROLLFORWARD_ONLINE", 1}};
const coded kRollforwardFlags[] = {{"DB2ROLLFORWARD_LOCAL_TIME", 1},
                                   {"DB2ROLLFORWARD_NO_RETRIEVE", 2},
                                   {"DB2ROLLFORWARD_END_OF_BACKUP", 4}};

tqv_error_t raise(const char *fn, errinfo *rec)
{
    tqv_error_t e = tqv_error_from_errinfo(fn, 0, 16, rec);
    msg_free(rec);
    return e;
}

const char *first(const attr *list, const char *name)
{
    const char *v = attrlist_getvalue(list, name);
    if (!v)
        return nullptr;
    for (const char *c = v; *c; ++c)
        if (*c != ' ' && *c != '\t')
            return v;
    return nullptr;
}

char *copy(const char *text)
{
    return text ? strdup(text) : nullptr;
}

bool first_nonblank(const char *v)
{
    for (const char *c = v; c && *c; ++c)
        if (*c != ' ' && *c != '\t')
            return true;
    return false;
}

// The codes of every value, OR-ed; false when a value is in no row.
template <size_t N>
bool codes(const attr *a, const coded (&table)[N], uint32_t *out, std::vector<uint32_t> *given)
{
    uint32_t code = 0;
    for (const val *v = a ? a->values : nullptr; v; v = v->next) {
        bool found = false;
        for (const coded &row : table)
            if (strcasecmp(v->text, row.name) == 0) {
                code |= row.code;
                given->push_back(row.code);
                found = true;
                break;
            }
        if (!found)
            return false;
    }
    *out = code;
    return true;
}

bool is_given(uint32_t code, const std::vector<uint32_t> &given)
{
    for (uint32_t g : given)
        if (g == code)
            return true;
    return given.empty() && code == 0;
}

void log_keywords(tqv_logger_t logger, const char *fn, const attr *a, uint32_t code)
{
    tqv_logger_msg_level(logger, 5, "%s: Setting DB2 Option %s to:", fn, a->name);
    for (const val *v = a->values; v; v = v->next)
        tqv_logger_msg_level(logger, 5, "\t%s", v->text);
    tqv_logger_msg_level(logger, 5, "\tNumeric value %d", static_cast<int>(code));
}

// DB2_ACTION names the restore's and the rollforward's actions: the
// values of the other operation (their prefix) are left to it.
attr *own_actions(const attr *options, const char *other)
{
    const attr *a = attrlist_find(options, "DB2_ACTION");
    attr *own = nullptr;
    for (const val *v = a ? a->values : nullptr; v; v = v->next)
        if (strncasecmp(v->text, other, strlen(other)) != 0)
            attrlist_add(&own, "DB2_ACTION", v->text);
    return own;
}

tqv_error_t bad_keyword(const char *fn, const char *name)
{
    return raise(fn, msg_create(64667, 53000, "Invalid DB2 Option %s.", ARGDESC_STRING, name));
}

// SQLCA problem as message msgnum with SQLCODE, DB2's text and detail.
errinfo *sqlcode_record(int msgnum, int code, const char *format, const char *a, const char *b,
                        sqlca *ca)
{
    int32_t sqlcode = 0;
    char msg[1024] = "", detail[1024] = "";
    GetSqlInfo(ca, &sqlcode, msg, sizeof msg, detail, sizeof detail);
    if (b)
        return msg_create(msgnum, code, format, ARGDESC_STRING, a, ARGDESC_STRING, b,
                          ARGDESC_STRING, "SQLCODE", ARGDESC_INT, std::to_string(sqlcode).c_str(),
                          ARGDESC_STRING, msg, ARGDESC_STRING, detail);
    return msg_create(msgnum, code, format, ARGDESC_STRING, a, ARGDESC_STRING, "SQLCODE",
                      ARGDESC_INT, std::to_string(sqlcode).c_str(), ARGDESC_STRING, msg,
                      ARGDESC_STRING, detail);
}

errinfo *sqlcode_record4(int msgnum, int code, const char *format, sqlca *ca)
{
    int32_t sqlcode = 0;
    char msg[1024] = "", detail[1024] = "";
    GetSqlInfo(ca, &sqlcode, msg, sizeof msg, detail, sizeof detail);
    return msg_create(msgnum, code, format, ARGDESC_STRING, "SQLCODE", ARGDESC_INT,
                      std::to_string(sqlcode).c_str(), ARGDESC_STRING, msg, ARGDESC_STRING, detail);
}

errinfo *sqlerror_record(int msgnum, const char *format, int rc)
{
    return msg_create(msgnum, 53000, format, ARGDESC_STRING, "SQLERROR", ARGDESC_INT,
                      std::to_string(rc).c_str());
}

void warn(tqv_logger_t logger, errinfo *rec)
{
    tqv_error_t w = tqv_error_from_errinfo("PrintWarningMsg", 0, 16, rec);
    PrintWarningMsg(logger, w);
    tqv_error_destroy(w);
}

// 0 none, else the warning passed on; an error of the SQLCA as *err.
void db2_warning(tqv_logger_t logger, sqlca *ca)
{
    int32_t sqlcode = 0;
    char msg[1024] = "", detail[1024] = "";
    GetSqlInfo(ca, &sqlcode, msg, sizeof msg, detail, sizeof detail);
    warn(logger, msg_create(8743, 52000, "%s %s", ARGDESC_STRING, msg, ARGDESC_STRING, detail));
}

template <typename F>
F api(db2_entry_t entry)
{
    return reinterpret_cast<F>(entry);
}

}  // namespace

void free_db2_operation_options(db2_operation_options *o)
{
    if (!o)
        return;
    free_common_options(&o->common);
    free(o->target_alias);
    free(o->path_or_stop_time);
    free(o->timestamp_or_overflow);
    free(o->new_log_path);
    free(o->log_target);
    if (o->storage_paths) {
        for (uint32_t i = 0; i < o->storage_paths->numStoragePaths; ++i)
            free(o->storage_paths->storagePaths[i]);
        free(o->storage_paths->storagePaths);
        free(o->storage_paths);
    }
    *o = {};
}

bool db2_restore_action(const attr *a, uint32_t *code)
{
    std::vector<uint32_t> given;
    uint32_t c = 0;
    if (!codes(a, kRestoreActions, &c, &given) || !is_given(c, given))
        return false;
    *code = c;
    return true;
}

bool db2_rollforward_action(const attr *a, uint32_t *code)
{
    std::vector<uint32_t> given;
    uint32_t c = 0;
    if (!codes(a, kRollforwardActions, &c, &given) || !is_given(c, given))
        return false;
    *code = c;
    return true;
}

bool db2_restore_options(const attr *a, int alternative, uint32_t *code)
{
    std::vector<uint32_t> given;
    uint32_t c = 0;
    if (!codes(a, kRestoreOptions, &c, &given))
        return false;
    if (alternative && attr_hasval(a, "DB2RESTORE_TABLESPACE")) {
        // The table-space restore of an alternative recovery names its list.
        c &= ~0x4u;
        c |= 0x3000;
        for (uint32_t &g : given)
            if (g == 0x4)
                g = 0x3000;
    }
    // The restore type (low bits) and the table-space set are choices of one.
    std::vector<uint32_t> types, sets;
    for (uint32_t g : given) {
        if (g & 0xF)
            types.push_back(g & 0xF);
        if (g & 0xF000)
            sets.push_back(g & 0xF000);
    }
    auto one_choice = [](const std::vector<uint32_t> &v) {
        for (uint32_t x : v)
            if (x != v.front())
                return false;
        return true;
    };
    if (!one_choice(types) || !one_choice(sets))
        return false;
    *code = c;
    return true;
}

bool getTargetContPaths(tqv_logger_t logger, const attr *paths)
{
    const char *fn = "getTargetContPaths";
    bool usable = false;
    for (const val *v = paths ? paths->values : nullptr; v; v = v->next)
        if (v->text[0]) {
            tqv_logger_msg_level(logger, 5, "%s: Target tablespace container: %s.", fn, v->text);
            usable = true;
        }
    if (!usable)
        tqv_logger_msg_level(logger, 5, "%s: Invalid parameter %s is specified.", fn,
                             "DB2_TARGET_CONTAINER_PATH");
    return usable;
}

tqv_error_t DbRestoreOptValidate(tqv_logger_t logger, db2_operation_options *o, const attr *options,
                                 const attr *vendor_options)
{
    const char *fn = "DbRestoreOptValidate";
    tqv_logger_entry_msg(logger, fn);
    tqv_error_t e = DbCommonOptValidate(logger, &o->common, options, vendor_options, 0);
    auto done = [&](tqv_error_t err) {
        tqv_logger_exit_msg(logger, fn, err);
        return err;
    };
    if (e)
        return done(e);
    const char *alt = first(options, "DB2_ALTERNATIVE_RECOVERY");
    o->alternative_recovery = qj_yesno(alt, QJ_TRUE_ELSE_NO) == QJ_WORD_YES ? 1 : 0;
    tqv_logger_msg_level(logger, 5, "%s: Setting lib Option %s to: %s", fn,
                         "DB2_ALTERNATIVE_RECOVERY", o->alternative_recovery ? "TRUE" : "FALSE");
    for (auto [name, slot] : {std::pair{"DB2_BACKUP_TIMESTAMP", &o->timestamp_or_overflow},
                              std::pair{"DB2_TARGET_DBPATH", &o->path_or_stop_time},
                              std::pair{"DB2_TARGET_ALIAS", &o->target_alias}})
        if (const char *v = first(options, name)) {
            *slot = copy(v);
            tqv_logger_msg_level(logger, 5, "%s: Setting DB2 Option %s to: %s", fn, name, v);
        }
    if (!o->target_alias && o->alternative_recovery)
        return done(raise(fn, msg_create(64645, 53000, "%s must be set for alternative recovery.",
                                         ARGDESC_STRING, "DB2_TARGET_ALIAS")));
    if (const attr *paths = attrlist_find(options, "DB2_TARGET_STORAGE_PATHS");
        paths && paths->values) {
        o->storage_paths = static_cast<db2StoragePathsStruct *>(
            calloc(1, sizeof *o->storage_paths));
        const uint32_t n = static_cast<uint32_t>(vallist_count(paths->values));
        o->storage_paths->storagePaths = static_cast<char **>(calloc(n + 1, sizeof(char *)));
        tqv_logger_msg_level(logger, 5, "%s: Setting DB2 Option %s to:", fn,
                             "DB2_TARGET_STORAGE_PATHS");
        for (const val *v = paths->values; v; v = v->next) {
            o->storage_paths->storagePaths[o->storage_paths->numStoragePaths++] = copy(v->text);
            tqv_logger_msg_level(logger, 5, "\t\"%s\"", v->text);
        }
    } else {
        tqv_logger_msg_level(logger, 5, "%s: DB2 Option %s not set", fn,
                             "DB2_TARGET_STORAGE_PATHS");
    }
    const attr *containers = attrlist_find(options, "DB2_TARGET_CONTAINER_PATH");
    if (containers)
        getTargetContPaths(logger, containers);
    else if (o->alternative_recovery)
        return done(raise(fn, msg_create(64645, 53000, "%s must be set for alternative recovery.",
                                         ARGDESC_STRING, "DB2_TARGET_CONTAINER_PATH")));
    if (const char *v = first(options, "DB2_NEW_LOG_PATH"))
        o->new_log_path = copy(v);
    if (const char *path = first(options, "DB2_LOG_EXTRACT_PATH")) {
        std::string target = path;
        tqv_logger_msg_level(logger, 5, "%s: Setting DB2 Option '%s' to '%s'", fn,
                             "DB2_LOG_EXTRACT_PATH", path);
        const char *unique = first(options, "DB2_LOG_EXTRACT_PATH_UNIQUE_FOLDER");
        if (qj_yesno(unique, QJ_TRUE_FALSE_WORDS) == QJ_WORD_NO) {
            tqv_logger_msg_level(
                logger, 5,
                "%s: Log Extract Path = %s, DB2_LOG_EXTRACT_PATH_UNIQUE_FOLDER_PARM value: %s", fn,
                path, unique);
            const char *instance = first(options, "DB2_NODE_NAME");
            const char *source = first(options, "DB2_ALIAS");
            const std::string folder = std::string(instance ? instance : "") + "_" +
                                       (source ? source : "");
            const size_t at = target.rfind(folder);
            if (at != std::string::npos)
                target.resize(at);
            tqv_logger_msg_level(logger, 5, "%s: Modified Log Extract Path = %s", fn,
                                 target.c_str());
        }
        tqv_logger_msg_level(logger, 5, "%s : Log Extract Path = %s ", fn, target.c_str());
        struct stat st {};
        // Only the instance's own directory: never a world-writable one.
        if (stat(target.c_str(), &st) != 0 && qj_mkdirpath(target.c_str(), 0750) == 0)
            return done(
                raise(fn,
                      msg_create(166250, 53000,
                                 "Unable to create the unique subfolder '%s' to extract the log "
                                 "with the error: %s.",
                                 ARGDESC_STRING, target.c_str(), ARGDESC_STRING, strerror(errno))));
        o->log_target = copy(target.c_str());
    } else if (const char *v = first(options, "DB2_RESTORE_LOGTARGET")) {
        o->log_target = copy(v);
    }
    if (attr *own = own_actions(options, "DB2ROLLFORWARD_")) {
        const bool ok = db2_restore_action(own, &o->caller_action);
        if (ok)
            log_keywords(logger, fn, own, o->caller_action);
        attrlist_free(own);
        if (!ok)
            return done(bad_keyword(fn, "DB2_ACTION"));
    } else {
        tqv_logger_msg_level(logger, 5, "%s: Setting DB2 Option %s to default value: %s", fn,
                             "DB2_ACTION", "DB2RESTORE_RESTORE");
    }
    if (const attr *a = attrlist_find(options, "DB2_OPTIONS"); a && a->values) {
        if (!db2_restore_options(a, o->alternative_recovery, &o->options))
            return done(bad_keyword(fn, "DB2_OPTIONS"));
        log_keywords(logger, fn, a, o->options);
    } else {
        tqv_logger_msg_level(logger, 5, "%s: Setting DB2 Option %s to default value: %s", fn,
                             "DB2_OPTIONS", "DB2RESTORE_DB");
    }
    const char *no_encrypt = first(options, "DB2_NO_ENCRYPT");
    if (qj_yesno(no_encrypt, QJ_TRUE_ELSE_NO) == QJ_WORD_YES) {
        tqv_logger_msg_level(logger, 5, "%s: Setting DB2 No Ecrypt option %s to:", fn,
                             "DB2_NO_ENCRYPT");
        o->options |= 0x10000;
    } else {
        tqv_logger_msg_level(logger, 5, " %s DB2 No Encrypt option is not being set", fn);
    }
    return done(nullptr);
}

void UpdateContWithNewLoc(tqv_logger_t logger, const char *location,
                          SQLB_TBSCONTQRY_DATA *container)
{
    const char *fn = "UpdateContWithNewLoc";
    if (!location) {
        tqv_logger_msg_level(logger, 5,
                             "%s: There is no new location specified for the container: %s.", fn,
                             container->name);
        return;
    }
    if (!first_nonblank(location)) {
        tqv_logger_msg_level(logger, 5, "%s: Invalid new location for the container: %s.", fn,
                             container->name);
        return;
    }
    tqv_logger_msg_level(logger, 5, "%s: The container %s has the new info: %s.", fn,
                         container->name, location);
    std::string parts[3];
    std::string rest = location;
    for (int i = 0; i < 3; ++i) {
        const size_t bar = i < 2 ? rest.find('|') : std::string::npos;
        parts[i] = rest.substr(0, bar);
        rest = bar == std::string::npos ? "" : rest.substr(bar + 1);
        if (bar == std::string::npos) {
            for (int j = i + 1; j < 3; ++j)
                parts[j].clear();
            break;
        }
    }
    if (parts[0].empty())
        tqv_logger_msg_level(logger, 5, "%s: Tablespace is not found.", fn);
    else
        tqv_logger_msg_level(logger, 5, "%s: Tablespace: %s.", fn, parts[0].c_str());
    if (parts[1].empty()) {
        tqv_logger_msg_level(logger, 5, "%s: The new container type is not found.", fn);
    } else {
        tqv_logger_msg_level(logger, 5, "%s: New container type: %s.", fn, parts[1].c_str());
        if (strcasecmp(parts[1].c_str(), "PATH") == 0)
            container->contType = 0;
        else if (strcasecmp(parts[1].c_str(), "FILE") == 0)
            container->contType = 2;
        else if (strcasecmp(parts[1].c_str(), "DEVICE") == 0)
            container->contType = 1;
        else
            tqv_logger_msg_level(logger, 5, "%s: Invalid new container type: %s.", fn,
                                 parts[1].c_str());
    }
    if (parts[2].empty()) {
        tqv_logger_msg_level(logger, 5, "%s: The new container location is not found.", fn);
        return;
    }
    tqv_logger_msg_level(logger, 5, "%s: New container location: %s.", fn, parts[2].c_str());
    snprintf(container->name, sizeof container->name, "%s", parts[2].c_str());
    container->nameLen = static_cast<uint32_t>(strlen(container->name));
}

namespace {

// The first remaining location of the table space, removed from the list.
std::string take_location(val **locations, const char *space)
{
    for (val **link = locations; *link; link = &(*link)->next) {
        char copy256[256];
        snprintf(copy256, sizeof copy256, "%s", (*link)->text);
        if (char *bar = strchr(copy256, '|'))
            *bar = '\0';
        if (strcasecmp(copy256, space) == 0) {
            std::string found = (*link)->text;
            val *gone = *link;
            *link = gone->next;
            gone->next = nullptr;
            vallist_free(gone);
            return found;
        }
    }
    return "";
}

// A table space's name as DB2 gives it, not terminated when full.
std::string space_name(const DA_TBSPQRY_DATA *s)
{
    return std::string(s->name, strnlen(s->name, std::min<size_t>(s->nameLen, sizeof s->name)));
}

tqv_error_t redefine_space(tqv_logger_t logger, const char *fn, DA_TBSPQRY_DATA *space,
                           val **locations)
{
    sqlca ca{};
    uint32_t count = 0;
    SQLB_TBSCONTQRY_DATA *containers = nullptr;
    int rc = api<sqlbtcq_fn>(libdb2_API->sqlbtcq)(&ca, space->id, &count, &containers);
    if (rc != 0)
        return raise(fn, sqlerror_record(64649,
                                         "Unable to redefine table space containers due to table "
                                         "space container query request failure, %s : %d.",
                                         rc));
    const int status = GetDb2SqlInfoStatus(&ca);
    auto free_containers = [&]() {
        sqlca fca{};
        if (containers && api<sqlefmem_fn>(libdb2_API->sqlefmem_api)(&fca, containers) != 0)
            tqv_logger_msg_level(logger, 5, "%s: Unable to free container memory.", fn);
    };
    if (status == 2) {
        free_containers();
        return raise(fn, sqlcode_record4(64650, 53000,
                                         "Unable to redefine table space containers due to table "
                                         "space query request failure, %s : %d, %s %s.",
                                         &ca));
    }
    if (status == 1)
        db2_warning(logger, &ca);
    const std::string name = space_name(space);
    for (uint32_t i = 0; i < count; ++i) {
        SQLB_TBSCONTQRY_DATA *c = &containers[i];
        if (c->ok == 0) {
            tqv_logger_msg_level(logger, 5, "%s: Redefine inaccessable container:", fn);
            tqv_logger_msg_level(logger, 5, "  - table space name: %s", name.c_str());
            tqv_logger_msg_level(logger, 5, "  - default container name: %s", c->name);
        } else {
            tqv_logger_msg_level(logger, 3, "%s: The container %s is accessible.", fn, c->name);
        }
        const std::string location = take_location(locations, name.c_str());
        if (!location.empty())
            UpdateContWithNewLoc(logger, location.c_str(), c);
        else
            warn(logger,
                 msg_create(138122, 52000, "There are no more new locations for the container: %s.",
                            ARGDESC_STRING, c->name));
    }
    sqlca sca{};
    api<sqlbstsc_fn>(libdb2_API->sqlbstsc)(&sca, 1, space->id, count, containers);
    const int set_status = GetDb2SqlInfoStatus(&sca);
    if (set_status != 0) {
        errinfo *rec = sqlcode_record4(64651, 52000,
                                       "Unable to redefine table space containers due to table "
                                       "spaces container set request failure, %s : %d, %s %s.",
                                       &sca);
        warn(logger, rec);
        if (set_status == 2) {
            free_containers();
            return raise(fn, rec);
        }
    }
    sqlca fca{};
    rc = api<sqlefmem_fn>(libdb2_API->sqlefmem_api)(&fca, containers);
    if (rc != 0)
        return raise(fn, sqlerror_record(64652,
                                         "Unable to redefine table space containers due to free "
                                         "container memory request failure, %s : %d.",
                                         rc));
    if (GetDb2SqlInfoStatus(&fca) == 2)
        return raise(fn, sqlcode_record4(64653, 53000,
                                         "Unable to redefine table space containers due to free "
                                         "container memory request failure, %s : %d, %s %s.",
                                         &fca));
    return nullptr;
}

}  // namespace

tqv_error_t InaccessibleContainersRedefine(tqv_logger_t logger, const val *locations)
{
    const char *fn = "InaccessibleContainersRedefine";
    tqv_logger_entry_msg(logger, fn);
    auto done = [&](tqv_error_t err) {
        tqv_logger_exit_msg(logger, fn, err);
        return err;
    };
    if (!locations)
        return done(
            raise(fn, msg_create(64646, 53000, "Invalid new location for data containers.")));
    val *left = vallist_dup(locations);
    if (!left)
        return done(raise(fn, msg_create(138121, 53000,
                                         "Unable to duplicate the new locations for data "
                                         "containers.")));
    sqlca ca{};
    uint32_t count = 0;
    DA_TBSPQRY_DATA **spaces = nullptr;
    using query_fn = int (*)(sqlca *, uint32_t *, DA_TBSPQRY_DATA ***, uint32_t, uint32_t);
    int rc = api<query_fn>(libdb2_API->sqlbmtsq)(&ca, &count, &spaces, 0xfffd, 0xfffe);
    tqv_error_t err = nullptr;
    if (rc != 0) {
        err = raise(fn, sqlerror_record(64647,
                                        "Unable to redefine table space containers due to table "
                                        "spaces query request failure, %s : %d.",
                                        rc));
    } else if (GetDb2SqlInfoStatus(&ca) == 2) {
        err = raise(fn, sqlcode_record4(64648, 53000,
                                        "Unable to redefine table space containers due to table "
                                        "spaces query request failure, %s : %d, %s %s.",
                                        &ca));
    } else {
        if (GetDb2SqlInfoStatus(&ca) == 1)
            db2_warning(logger, &ca);
        tqv_logger_msg_level(logger, 5, "%s: Number of tablespaces to process %d", fn,
                             static_cast<int>(count));
        for (uint32_t i = 0; i < count && !err; ++i) {
            DA_TBSPQRY_DATA *s = spaces[i];
            if ((s->tbsState & 0x2001000u) == 0 || (s->flags & 0x1000u) != 0) {
                tqv_logger_msg_level(logger, 5, "%s: Skipping tablespace: %s", fn,
                                     space_name(s).c_str());
                continue;
            }
            err = redefine_space(logger, fn, s, &left);
        }
    }
    if (spaces) {
        sqlca fca{};
        rc = api<sqlefmem_fn>(libdb2_API->sqlefmem_api)(&fca, spaces);
        if (rc != 0 && !err)
            err = raise(fn, sqlerror_record(64654,
                                            "Unable to redefine table space containers due to "
                                            "free table spaces memory request failure, %s : %d.",
                                            rc));
        else if (rc != 0)
            tqv_logger_msg_level(logger, 5, "%s: Unable to free table spaces memory.", fn);
        else if (GetDb2SqlInfoStatus(&fca) == 2 && !err)
            err = raise(fn, sqlcode_record4(64655, 53000,
                                            "Unable to redefine table space containers due to "
                                            "free table spaces memory request failure, %s : %d, "
                                            "%s %s.",
                                            &fca));
    }
    vallist_free(left);
    return done(err);
}

namespace {

// What is restored, for the start line.
std::string description(const attr *options)
{
    const attr *o = attrlist_find(options, "DB2_OPTIONS");
    if (o && attr_hasval(o, "DB2RESTORE_TABLESPACE")) {
        std::string s = "tablespaces:\n";
        const attr *list = attrlist_find(options, "DB2_TBS_LIST");
        for (const val *v = list ? list->values : nullptr; v; v = v->next)
            s += std::string(v == list->values ? "" : "\n") + v->text;
        return s.substr(0, 1023);
    }
    if (o && attr_hasval(o, "DB2RESTORE_HISTORY"))
        return "the history file";
    if (o && attr_hasval(o, "DB2RESTORE_LOGS"))
        return "the logs";
    return "the database";
}

tqv_error_t restore_loop(tqv_logger_t logger, const char *fn, db2RestoreStruct *r, sqlca *ca,
                         const attr *options, const char *source, const char *target, bool *partial)
{
    for (;;) {
        if (errno != 0) {
            tqv_logger_msg_level(
                logger, 5,
                "%s: Return code from db2Restore is success but errno is set to %s. Clearing errno %d.",
                fn, strerror(errno), errno);
            errno = 0;
        }
        const int32_t code = ca->sqlcode;
        if (code == 2563 && partial)
            *partial = true;
        if (code == 0 || code == 2563)
            return nullptr;
        if (code == 1277) {
            tqv_logger_msg_level(logger, 5, "%s: Redefining inaccessible containers.", fn);
            const attr *paths = attrlist_find(options, "DB2_TARGET_CONTAINER_PATH");
            if (!paths || !getTargetContPaths(logger, paths))
                return raise(fn, msg_create(138120, 53000,
                                            "Unable to get new container information from the "
                                            "parameter %s.",
                                            ARGDESC_STRING, "DB2_TARGET_CONTAINER_PATH"));
            if (tqv_error_t e = InaccessibleContainersRedefine(logger, paths->values)) {
                tqv_logger_msg_level(logger, 5, "%s: Unable to redefine inaccessible containers.",
                                     fn);
                return e;
            }
        }
        r->iCallerAction = 1;
        *ca = {};
        const int rc = api<db2_versioned_fn>(
            libdb2_API->db2Restore)(static_cast<uint32_t>(get_db2_version(logger)), r, ca);
        if (rc != 0)
            return raise(fn,
                         msg_create(64640, 53000,
                                    "Unable to continue restore from %s to %s database due to "
                                    "restore request failure, %s : %d.",
                                    ARGDESC_STRING, source, ARGDESC_STRING, target, ARGDESC_STRING,
                                    "SQLERROR", ARGDESC_INT, std::to_string(rc).c_str()));
        const int status = GetDb2SqlInfoStatus(ca);
        if (status == 2)
            return raise(fn, sqlcode_record(149430, 53000,
                                            "Unable to continue restore from %s to %s database due "
                                            "to restore request failure, %s : %d,\n%s %s",
                                            source, target, ca));
        if (status == 1)
            db2_warning(logger, ca);
    }
}

}  // namespace

tqv_error_t DbRestore(tqv_logger_t logger, const attr *options, const attr *vendor_options,
                      bool *partial)
{
    const char *fn = "DbRestore";
    tqv_logger_entry_msg(logger, fn);
    db2_operation_options o{};
    sqlca ca{};
    db2RestoreStruct r{};
    tqv_error_t err = DbRestoreOptValidate(logger, &o, options, vendor_options);
    const char *source = o.common.alias ? o.common.alias : "";
    const char *target = o.target_alias ? o.target_alias : source;
    if (!err) {
        tqv_logger_errinfo_msg_level(logger, 2,
                                     msg_create(149428, 51000, "Restoring %s from '%s' to '%s'.",
                                                ARGDESC_STRING, description(options).c_str(),
                                                ARGDESC_STRING, source, ARGDESC_STRING, target));
        r.piSourceDBAlias = o.common.alias;
        r.piTargetDBAlias = o.target_alias;
        r.piTimestamp = o.timestamp_or_overflow;
        r.piTargetDBPath = o.path_or_stop_time;
        r.piMediaList = o.common.media;
        r.piUsername = o.common.user;
        r.piPassword = o.common.password;
        r.piNewLogPath = o.new_log_path;
        r.piVendorOptions = o.common.vendor_options;
        r.iVendorOptionsSize = o.common.vendor_options_size;
        r.iParallelism = o.common.parallelism;
        r.iBufferSize = o.common.buffer_size;
        r.iNumBuffers = o.common.num_buffers;
        r.iCallerAction = o.caller_action;
        r.iOptions = o.options;
        r.piLogTarget = o.log_target;
        r.piStoragePaths = o.storage_paths;
        int rc = api<sqleisig_fn>(libdb2_API->sqleisig_api)(&ca);
        if (rc != 0) {
            err = raise(fn,
                        msg_create(64637, 53000,
                                   "Unable to restore from %s to %s database due to signal "
                                   "initialization failure, %s : %d.",
                                   ARGDESC_STRING, source, ARGDESC_STRING, target, ARGDESC_STRING,
                                   "SQLERROR", ARGDESC_INT, std::to_string(rc).c_str()));
        } else {
            r.piTablespaceList = o.common.tablespaces;
            ca = {};
            rc = api<db2_versioned_fn>(
                libdb2_API->db2Restore)(static_cast<uint32_t>(get_db2_version(logger)), &r, &ca);
            const int status = rc == 0 ? GetDb2SqlInfoStatus(&ca) : 0;
            if (rc != 0)
                err = raise(fn, msg_create(64638, 53000,
                                           "Unable to restore from %s to %s database due to "
                                           "restore request failure, %s : %d.",
                                           ARGDESC_STRING, source, ARGDESC_STRING, target,
                                           ARGDESC_STRING, "SQLERROR", ARGDESC_INT,
                                           std::to_string(rc).c_str()));
            else if (status == 2)
                err = raise(fn, sqlcode_record(149429, 53000,
                                               "Unable to restore from %s to %s database due to "
                                               "restore request failure, %s : %d,\n%s %s",
                                               source, target, &ca));
            else {
                if (status == 1)
                    db2_warning(logger, &ca);
                err = restore_loop(logger, fn, &r, &ca, options, source, target, partial);
                if (!err)
                    tqv_logger_errinfo_msg_level(logger, 2,
                                                 msg_create(93437, 51000,
                                                            "Completed the DB2 restore."));
            }
        }
    }
    free_db2_operation_options(&o);
    tqv_logger_exit_msg(logger, fn, err);
    return err;
}

tqv_error_t DbRollforwardOptValidate(tqv_logger_t logger, db2_operation_options *o,
                                     const attr *options)
{
    const char *fn = "DbRollforwardOptValidate";
    tqv_logger_entry_msg(logger, fn);
    auto done = [&](tqv_error_t err) {
        tqv_logger_exit_msg(logger, fn, err);
        return err;
    };
    if (tqv_error_t e = DbCommonOptValidate(logger, &o->common, options, nullptr, 0))
        return done(e);
    if (const char *v = first(options, "DB2_TARGET_ALIAS"))
        o->target_alias = copy(v);
    if (const char *v = first(options, "DB2_ROLLFORWARD_STOP_TIME")) {
        o->path_or_stop_time = copy(strcasecmp(v, "NOW") == 0 ? "9999-12-31-23.59.59.999999" : v);
        tqv_logger_msg_level(logger, 5, "%s: Setting DB2 Option %s to: %s", fn,
                             "DB2_ROLLFORWARD_STOP_TIME", o->path_or_stop_time);
    }
    if (const char *v = first(options, "DB2_OVERFLOW_LOG_PATH"))
        o->timestamp_or_overflow = copy(v);
    std::vector<uint32_t> given;
    if (const attr *a = attrlist_find(options, "DB2_ROLLFORWARD_CONNECT_MODE"); a && a->values) {
        if (!codes(a, kConnectModes, &o->connect_mode, &given))
            return done(bad_keyword(fn, "DB2_ROLLFORWARD_CONNECT_MODE"));
        log_keywords(logger, fn, a, o->connect_mode);
    }
    if (const attr *a = attrlist_find(options, "DB2_ROLLFORWARD_FLAGS"); a && a->values) {
        if (!codes(a, kRollforwardFlags, &o->rollforward_flags, &given))
            return done(bad_keyword(fn, "DB2_ROLLFORWARD_FLAGS"));
        log_keywords(logger, fn, a, o->rollforward_flags);
    }
    o->caller_action = 3;
    if (attr *own = own_actions(options, "DB2RESTORE_")) {
        const bool ok = db2_rollforward_action(own, &o->caller_action);
        if (ok)
            log_keywords(logger, fn, own, o->caller_action);
        attrlist_free(own);
        if (!ok)
            return done(bad_keyword(fn, "DB2_ACTION"));
    } else {
        tqv_logger_msg_level(logger, 5, "%s: Setting DB2 Option %s to default value: %s", fn,
                             "DB2_ACTION", "DB2ROLLFORWARD_RFWD_STOP");
    }
    return done(nullptr);
}

tqv_error_t DbRollforward(tqv_logger_t logger, const attr *options)
{
    const char *fn = "DbRollforward";
    tqv_logger_entry_msg(logger, fn);
    db2_operation_options o{};
    sqlca ca{};
    char application[33] = "";
    int32_t replies = 0;
    tqv_error_t err = DbRollforwardOptValidate(logger, &o, options);
    if (!err) {
        const char *db = o.target_alias ? o.target_alias : (o.common.alias ? o.common.alias : "");
        tqv_logger_errinfo_msg_level(
            logger, 2,
            msg_create(93438, 51000, "Starting the rollforward recovery of the '%s' database.",
                       ARGDESC_STRING, db));
        db2RfwdInputStruct in{};
        in.iVersion = 5;
        in.piDbAlias = const_cast<char *>(db);
        in.iCallerAction = o.caller_action;
        in.piStopTime = o.path_or_stop_time;
        in.piUserName = o.common.user;
        in.piPassword = o.common.password;
        in.piOverflowLogPath = o.timestamp_or_overflow;
        in.iConnectMode = o.connect_mode;
        in.iAllNodeFlag = 1;
        in.iNumNodeInfo = 1;
        in.iRollforwardFlags = o.rollforward_flags;
        db2RfwdOutputStruct out{application, &replies, &o.node_info};
        db2RollforwardStruct request{&in, &out};
        int rc = api<sqleisig_fn>(libdb2_API->sqleisig_api)(&ca);
        if (rc != 0) {
            err = raise(fn, msg_create(64642, 53000,
                                       "Unable to rollforward %s database due to signal "
                                       "initialization failure, %s : %d.",
                                       ARGDESC_STRING, db, ARGDESC_STRING, "SQLERROR", ARGDESC_INT,
                                       std::to_string(rc).c_str()));
        } else {
            ca = {};
            rc = api<db2_versioned_fn>(
                libdb2_API->db2Rollforward)(static_cast<uint32_t>(get_db2_version(logger)),
                                            &request, &ca);
            const db2RfwdNodeInfo &n = o.node_info;
            auto text = [](const char *field, size_t size) {
                return std::string(field, strnlen(field, size));
            };
            tqv_logger_msg_level(logger, 2, "Rollforward status: %d", static_cast<int>(n.state));
            tqv_logger_msg_level(logger, 2, "Next log file to be read: %s",
                                 text(n.nextarclog, sizeof n.nextarclog).c_str());
            tqv_logger_msg_level(logger, 2, "Log files processed: %s - %s ",
                                 text(n.firstarcdel, sizeof n.firstarcdel).c_str(),
                                 text(n.lastarcdel, sizeof n.lastarcdel).c_str());
            tqv_logger_msg_level(logger, 2, "Last committed transaction: %s",
                                 text(n.lastcommit, sizeof n.lastcommit).c_str());
            const int status = rc == 0 ? GetDb2SqlInfoStatus(&ca) : 0;
            if (rc != 0)
                err = raise(fn, msg_create(64643, 53000,
                                           "Unable to rollforward %s database due to rollforward "
                                           "request failure, %s : %d.",
                                           ARGDESC_STRING, db, ARGDESC_STRING, "SQLERROR",
                                           ARGDESC_INT, std::to_string(rc).c_str()));
            else if (status == 2)
                err = raise(fn, sqlcode_record(149431, 53000,
                                               "Unable to rollforward %s database due to "
                                               "rollforward request failure, %s : %d,\n%s %s",
                                               db, nullptr, &ca));
            else {
                if (status == 1)
                    db2_warning(logger, &ca);
                tqv_logger_msg_level(logger, 2, "DB2 rollforward recovery finished.");
            }
        }
    }
    free_db2_operation_options(&o);
    tqv_logger_exit_msg(logger, fn, err);
    return err;
}
