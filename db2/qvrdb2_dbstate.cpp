// DB2 database state operations: quiesce, unquiesce, drop, configuration
// reads and the client level check.
#include "db2/qvrdb2_dbstate.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db2/db2_admin.h"
#include "db2/qvrdb2_api.h"
#include "db2/qvrdb2_sqlinfo.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjstring.h"
#include "messages/debug.h"

namespace {

constexpr size_t kText = 12288;

tqv_error_t raise(const char *fn, errinfo *rec)
{
    tqv_error_t e = tqv_error_from_errinfo(fn, 0, 16, rec);
    msg_free(rec);
    return e;
}

tqv_error_t not_loaded(const char *fn)
{
    return raise(fn, msg_create(0, 53000, "%s: the DB2 API is not loaded.", ARGDESC_STRING, fn));
}

uint32_t version()
{
    return static_cast<uint32_t>(get_db2_version(nullptr));
}

// The SQLCA condition as message msgnum naming the database.
tqv_error_t sqlcode_error(const char *fn, int msgnum, const char *format, const char *database,
                          sqlca *ca)
{
    int32_t code = 0;
    char msg[1024], state[1024];
    GetSqlInfo(ca, &code, msg, sizeof msg, state, sizeof state);
    return raise(fn, msg_create(msgnum, 53000, format, ARGDESC_STRING, database, ARGDESC_STRING,
                                "SQLCODE", ARGDESC_INT, std::to_string(code).c_str(),
                                ARGDESC_STRING, msg, ARGDESC_STRING, state));
}

tqv_error_t sqlerror(const char *fn, int msgnum, const char *format, const char *database, int rc)
{
    return raise(fn, msg_create(msgnum, 53000, format, ARGDESC_STRING, database, ARGDESC_STRING,
                                "SQLERROR", ARGDESC_INT, std::to_string(rc).c_str()));
}

void warn(tqv_logger_t logger, tqv_error_t w)
{
    PrintWarningMsg(logger, w);
    tqv_error_destroy(w);
}

struct state_msgs {
    int unnamed;
    const char *unnamed_text;
    int condition;
    const char *condition_text;
    int failed;
    const char *failed_text;
};

// Quiesce and unquiesce: the request made by the caller, DB2's return code
// and SQLCA judged; a warning is reported and succeeds.
tqv_error_t state_change(tqv_logger_t logger, const char *fn, const char *database,
                         const state_msgs &m, bool quiesce)
{
    tqv_logger_msg_level(logger, 5, "%s: Entering.", fn);
    tqv_error_t e = nullptr;
    if (!database || !*database) {
        e = raise(fn, msg_create(m.unnamed, 53000, m.unnamed_text));
    } else if (!libdb2_API) {
        e = not_loaded(fn);
    } else {
        tqv_logger_msg_level(logger, 5, "db name: %s", database);
        std::string name = database;
        sqlca ca = {};
        int rc;
        if (quiesce) {
            db2DbQuiesceStruct request = {name.data(), 0, 0, 0};
            rc = reinterpret_cast<db2_versioned_fn>(libdb2_API->db2DatabaseQuiesce)(version(),
                                                                                    &request, &ca);
        } else {
            db2DbUnquiesceStruct request = {name.data()};
            rc = reinterpret_cast<db2_versioned_fn>(
                libdb2_API->db2DatabaseUnquiesce)(version(), &request, &ca);
        }
        const int status = GetDb2SqlInfoStatus(&ca);
        if (Debug > 0 && status != 0)
            warn(logger, sqlcode_error(fn, m.condition, m.condition_text, database, &ca));
        if (rc != 0) {
            e = sqlerror(fn, m.failed, m.failed_text, database, rc);
        } else if (status != 0) {
            e = sqlcode_error(fn, m.condition, m.condition_text, database, &ca);
            if (status == 1) {
                warn(logger, e);
                e = nullptr;
            }
        }
        tqv_logger_msg_level(logger, 5, e ? "%s() failed" : "%s() succeeded", fn);
    }
    tqv_logger_exit_msg(logger, fn, e);
    return e;
}

// One configuration read: the items' tokens and buffer sizes; the values
// in *values. A DB2 failure or an SQLCA error is the read's error.
struct cfg_item {
    uint32_t token;
    size_t size;
};

tqv_error_t cfg_read(const char *fn, const char *database, uint32_t flags,
                     const std::vector<cfg_item> &items, std::vector<std::vector<char>> *values,
                     sqlca *ca_out = nullptr)
{
    if (!libdb2_API)
        return not_loaded(fn);
    values->assign(items.size(), {});
    std::vector<db2CfgParam> params(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        (*values)[i].assign(items[i].size + 1, '\0');
        params[i] = {items[i].token, (*values)[i].data(), 0};
    }
    std::string name = database ? database : "";
    db2Cfg request = {static_cast<uint32_t>(params.size()), params.data(), flags, name.data()};
    sqlca ca = {};
    const int rc = reinterpret_cast<db2_versioned_fn>(libdb2_API->db2CfgGet)(version(), &request,
                                                                             &ca);
    if (ca_out)
        *ca_out = ca;
    if (rc != 0)
        return sqlerror(fn, 0, "Unable to read the configuration of the %s database, %s : %d.",
                        name.c_str(), rc);
    if (GetDb2SqlInfoStatus(&ca) == 2)
        return sqlcode_error(fn, 0,
                             "Unable to read the configuration of the %s database, %s : %d, %s %s.",
                             name.c_str(), &ca);
    return nullptr;
}

uint16_t u16(const std::vector<char> &v)
{
    uint16_t x = 0;
    memcpy(&x, v.data(), sizeof x);
    return x;
}

std::string text_of(const std::vector<char> &v)
{
    return std::string(v.data(), strnlen(v.data(), v.size()));
}

tqv_error_t finish(tqv_logger_t logger, const char *fn, tqv_error_t e)
{
    tqv_logger_exit_msg(logger, fn, e);
    return e;
}

}  // namespace

tqv_error_t DbQuiesce(tqv_logger_t logger, const char *database)
{
    static const state_msgs m = {
        64610, "Unable to quiesce database due to unspecified database name.",
        64611, "Unable to quiesce %s database due to quiesce request failure, %s : %d, %s %s.",
        64612, "Unable to quiesce %s database due to quiesce request failure, %s : %d."};
    return state_change(logger, "DbQuiesce", database, m, true);
}

tqv_error_t DbUnquiesce(tqv_logger_t logger, const char *database)
{
    static const state_msgs m = {
        64613, "Unable to unquiesce database due to unspecified database name.",
        64614, "Unable to unquiesce %s database due to unquiesce request failure, %s : %d, %s %s.",
        64615, "Unable to unquiesce %s database due to unquiesce request failure, %s : %d."};
    return state_change(logger, "DbUnquiesce", database, m, false);
}

tqv_error_t DbDrop(tqv_logger_t logger, const char *database)
{
    const char *fn = "DbDrop";
    tqv_logger_msg_level(logger, 5, "%s: Entering.", fn);
    if (!database || !*database)
        return finish(
            logger, fn,
            raise(fn, msg_create(64616, 53000,
                                 "Unable to drop database due to unspecified database name.")));
    if (!libdb2_API)
        return finish(logger, fn, not_loaded(fn));
    tqv_logger_msg_level(logger, 5, "Dropping the '%s' database.", database);
    std::string name = database;
    sqlca ca = {};
    const int rc = reinterpret_cast<sqledrpd_fn>(libdb2_API->sqledrpd_api)(name.data(), nullptr,
                                                                           &ca);
    tqv_error_t e = nullptr;
    if (rc != 0) {
        e = sqlerror(fn, 64617, "Unable to drop %s database due to drop request failure, %s : %d.",
                     database, rc);
    } else if (const int status = GetDb2SqlInfoStatus(&ca)) {
        e = sqlcode_error(fn, 64618,
                          "Unable to drop %s database due to drop request failure, %s : %d, %s %s.",
                          database, &ca);
        if (status == 1) {
            warn(logger, e);
            e = nullptr;
        }
    }
    return finish(logger, fn, e);
}

tqv_error_t DbGetRegion(tqv_logger_t logger, const char *database, attr **out)
{
    const char *fn = "DbGetRegion";
    tqv_logger_msg_level(logger, 5, "%s: Entering.", fn);
    if (out)
        *out = nullptr;
    std::vector<std::vector<char>> v;
    if (tqv_error_t e = cfg_read(fn, database, 9, {{101, 2}, {120, 20}}, &v))
        return finish(logger, fn, e);
    attr *list = nullptr;
    attrlist_add(&list, "type", "KXWIZ_RESULTS_DB2_REGION");
    attrlist_add(&list, "CODESET", text_of(v[1]).c_str());
    attrlist_add(&list, "CODEPAGE", std::to_string(u16(v[0])).c_str());
    if (out)
        *out = list;
    else
        attrlist_free(list);
    return finish(logger, fn, nullptr);
}

tqv_error_t DbGetActiveLog(tqv_logger_t logger, const char *database, attr **list)
{
    const char *fn = "DbGetActiveLog";
    tqv_logger_msg_level(logger, 5, "%s: Entering.", fn);
    std::vector<std::vector<char>> v;
    if (tqv_error_t e = cfg_read(fn, database, 9, {{105, kText}, {103, kText}, {806, kText}}, &v))
        return finish(logger, fn, e);
    if (list) {
        attrlist_add(list, "LOGHEAD", text_of(v[0]).c_str());
        attrlist_add(list, "LOGPATH", text_of(v[1]).c_str());
        attrlist_add(list, "MIRRORLOGPATH", text_of(v[2]).c_str());
    }
    return finish(logger, fn, nullptr);
}

tqv_error_t DbGetTrackMod(tqv_logger_t logger, const char *database, attr **out)
{
    const char *fn = "DbGetTrackMod";
    tqv_logger_msg_level(logger, 5, "%s: Entering.", fn);
    if (out)
        *out = nullptr;
    std::vector<std::vector<char>> v;
    if (tqv_error_t e = cfg_read(fn, database, 9, {{703, kText}}, &v))
        return finish(logger, fn, e);
    attr *list = nullptr;
    attrlist_add(&list, "type", "KXWIZ_RESULTS_DB2_TRACKMOD");
    attrlist_add(&list, "TRACKMOD", v[0][0] == 1 ? "ON" : "OFF");
    if (out)
        *out = list;
    else
        attrlist_free(list);
    return finish(logger, fn, nullptr);
}

tqv_error_t DbGetState(tqv_logger_t logger, const char *database, attr **out)
{
    const char *fn = "DbGetState";
    tqv_logger_msg_level(logger, 5, "%s: Entering.", fn);
    if (out)
        *out = nullptr;
    const std::vector<cfg_item> items = {{112, 2}, {111, 2}, {113, 2}, {503, 2},
                                         {114, 2}, {115, 2}, {703, 2}};
    std::vector<std::vector<char>> v;
    if (tqv_error_t e = cfg_read(fn, database, 9, items, &v))
        return finish(logger, fn, e);
    attr *list = nullptr;
    attrlist_add(&list, "type", "KXWIZ_RESULTS_DB2_PARTITIONSTATE");
    for (size_t i = 0; i < items.size(); ++i) {
        const bool set = u16(v[i]) != 0;
        attrlist_add(&list, "STATE", i < 4 ? (set ? "YES" : "NO") : (set ? "ON" : "OFF"));
    }
    if (out)
        *out = list;
    else
        attrlist_free(list);
    return finish(logger, fn, nullptr);
}

int DbGetHadrRole(tqv_logger_t logger, const char *database)
{
    const char *fn = "DbGetHadrRole";
    tqv_logger_msg_level(logger, 5, "%s: Entering.", fn);
    std::vector<std::vector<char>> v;
    int32_t role = -1;
    if (tqv_error_t e = cfg_read(fn, database, 1, {{810, 4}}, &v)) {
        if (e->err)
            tqv_logger_errinfo_msg_level(logger, 1, e->err);
        tqv_error_destroy(e);
    } else {
        memcpy(&role, v[0].data(), sizeof role);
    }
    const char *word = role == 0   ? "Standard"
                       : role == 1 ? "Primary"
                       : role == 2 ? "Standby"
                                   : " * ERROR * ";
    tqv_logger_msg_level(logger, 5, "%s: Role # %d - %s.", fn, role, word);
    tqv_logger_exit_msg(logger, fn, nullptr);
    return role;
}

tqv_error_t DbGetLogarchopt(tqv_logger_t logger, const char *database, int appliance,
                            char **option1, char **option2)
{
    const char *fn = "DbGetLogarchopt";
    tqv_logger_msg_level(logger, 5, "%s: Entering.", fn);
    std::vector<std::vector<char>> v;
    sqlca ca = {};
    tqv_error_t e = cfg_read(fn, database, 9, {{822, 252}, {824, 243}, {823, 252}, {825, 243}}, &v,
                             &ca);
    if (e && !libdb2_API)
        return finish(logger, fn, e);
    if (!e)
        e = CheckSqlca(&ca);
    const char *library = appliance ? "libzvlinkdb2" : "libkrixdb2";
    const char *db = database ? database : "";
    struct {
        size_t method, option;
        char **out;
        const char *method_line, *option_line;
    } pairs[] = {{0, 1, option1, "%s: Database %s configuration LOGARCHMETH1: %s.",
                  "%s: Database %s configuration LOGARCHOPT1: %s."},
                 {2, 3, option2, "%s: Database %s configuration LOGARCHMETH2: %s.",
                  "%s: Database %s configuration LOGARCHOPT2: %s."}};
    for (const auto &p : pairs) {
        const std::string method = text_of(v[p.method]), option = text_of(v[p.option]);
        if (!p.out || !qj_stristr(method.c_str(), library))
            continue;
        tqv_logger_msg_level(logger, 5, p.method_line, fn, db, method.c_str());
        if (!option.empty()) {
            *p.out = xstrdup(option.c_str());
            tqv_logger_msg_level(logger, 5, p.option_line, fn, db, option.c_str());
        } else {
            *p.out = nullptr;
        }
    }
    return finish(logger, fn, e);
}

int IsDedupDeviceOptionSupported(int *status)
{
    if (!libdb2_API) {
        if (status)
            *status = -1;
        return 0;
    }
    std::vector<char> value(kText, '\0');
    sqle_client_info item = {3, 0, value.data()};
    sqlca ca = {};
    char alias[1] = {'\0'};
    const int rc = reinterpret_cast<sqleqryi_fn>(libdb2_API->sqleqryi_api)(0, alias, 1, &item, &ca);
    if (rc != 0) {
        if (status)
            *status = -1;
        return 0;
    }
    const std::string product(ca.sqlerrp, strnlen(ca.sqlerrp, sizeof ca.sqlerrp));
    if (product.size() != 8)
        return 0;
    if (product.compare(0, 3, "SQL") != 0 || !isdigit(static_cast<unsigned char>(product[3])) ||
        !isdigit(static_cast<unsigned char>(product[4])) ||
        !isdigit(static_cast<unsigned char>(product[5])) ||
        !isdigit(static_cast<unsigned char>(product[6]))) {
        if (status)
            *status = -1;
        return 0;
    }
    const int v = std::stoi(product.substr(3, 4));
    const char m = product[7];
    const int level = isdigit(static_cast<unsigned char>(m)) ? m - '0'
                      : (m >= 'A' && m <= 'Z')               ? 10 + (m - 'A')
                      : (m >= 'a' && m <= 'z')               ? 10 + (m - 'a')
                                                             : 0;
    return v > 1000 || (v == 907 && level > 2) || (v == 905 && level > 7) ? 1 : 0;
}
