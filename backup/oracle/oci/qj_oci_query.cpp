// The two query patterns shared by the instance and catalogue queries.
#include "backup/oracle/oci/qj_oci_query.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "liblocal/text/qjencode.h"
#include "messages/debug.h"

namespace {

std::string oracle_text(const qj_oci_database *db)
{
    char text[256] = "";
    sb4 code = 0;
    qj_oci_get_error(db, &code, text, sizeof text);
    return text;
}

}  // namespace

void qj_oci_query_failure(const qj_oci_database *db, const char *call, int site, int level)
{
    const std::string text = oracle_text(db);
    DPRINTF(level, "%s(): failure %d\n", call, site);
    DPRINTF(1, "Error - %.*s\n", static_cast<int>(text.size()), text.c_str());
}

namespace {

// The entry points the queries call; a library without one fails naming it.
bool bound(qj_oci_database *db)
{
    if (!db || !db->functions || !db->handles)
        return false;
    const qj_oci_functions *f = db->functions;
    const std::pair<const void *, const char *> need[] = {
        {reinterpret_cast<const void *>(f->OCIStmtPrepare), "OCIStmtPrepare"},
        {reinterpret_cast<const void *>(f->OCIDefineByPos), "OCIDefineByPos"},
        {reinterpret_cast<const void *>(f->OCIStmtExecute), "OCIStmtExecute"},
        {reinterpret_cast<const void *>(f->OCIStmtFetch), "OCIStmtFetch"},
        {reinterpret_cast<const void *>(f->OCIErrorGet), "OCIErrorGet"},
    };
    for (const auto &[entry, name] : need)
        if (!entry) {
            const std::string text = std::string(name) + " is missing from the OCI library";
            DPRINTF(1, "%s\n", text.c_str());
            qj_oci_store_error_text(&db->error_text, text.c_str(), nullptr);
            return false;
        }
    return true;
}

void clear_texts(std::initializer_list<qj_oci_column> cols)
{
    for (const qj_oci_column &c : cols)
        if (c.type == SQLT_STR)
            memset(c.buffer, 0, static_cast<size_t>(c.width));
}

}  // namespace

int qj_oci_pattern_a(qj_oci_database *db, const char *sql,
                     std::initializer_list<qj_oci_column> cols, qj_oci_accept accept,
                     bool keep_text, bool first_only, const std::function<int()> &row,
                     const char *heading, int define_level)
{
    if (!bound(db))
        return -1;
    const qj_oci_functions *f = db->functions;
    qj_oci_handles *h = db->handles;
    DPRINTF(5, "Calling OCIStmtPrepare(%s)\n", sql);
    if (f->OCIStmtPrepare(h->stmt, h->error, reinterpret_cast<const OraText *>(sql),
                          static_cast<ub4>(strlen(sql)), OCI_NTV_SYNTAX,
                          OCI_DEFAULT) != OCI_SUCCESS) {
        qj_oci_query_failure(db, "OCIStmtPrepare", 1);
        return -1;
    }
    ub4 position = 1;
    for (const qj_oci_column &c : cols) {
        DPRINTF(define_level, "Calling OCIDefineByPos()\n");
        if (f->OCIDefineByPos(h->stmt, &h->define, h->error, position++, c.buffer, c.width, c.type,
                              nullptr, nullptr, nullptr, OCI_DEFAULT) != OCI_SUCCESS) {
            qj_oci_query_failure(db, "OCIDefineByPos", 2);
            return -1;
        }
    }
    DPRINTF(define_level, "Calling OCIStmtExecute()\n");
    sword rc = f->OCIStmtExecute(h->svcctx, h->stmt, h->error, 1, 0, nullptr, nullptr, OCI_DEFAULT);
    if (rc == OCI_NO_DATA && accept == QJ_OCI_ACCEPT_NO_DATA)
        return 0;
    if (rc != OCI_SUCCESS && !(rc == OCI_SUCCESS_WITH_INFO && accept == QJ_OCI_ACCEPT_INFO)) {
        const std::string text = oracle_text(db);
        qj_oci_query_failure(db, "OCIStmtExecute", 3);
        if (keep_text)
            qj_oci_store_error_text(&db->error_text, text.c_str(), nullptr);
        return -1;
    }
    if (heading)
        DPRINTF(5, "%s", heading);
    for (;;) {
        if (int r = row())
            return r;
        if (first_only)
            return 0;
        clear_texts(cols);
        rc = f->OCIStmtFetch(h->stmt, h->error, 1, OCI_FETCH_NEXT, OCI_DEFAULT);
        if (rc == OCI_NO_DATA)
            return 0;
        if (rc != OCI_SUCCESS) {
            qj_oci_query_failure(db, "OCIStmtFetch", 4);
            return -1;
        }
    }
}

int qj_oci_pattern_b(qj_oci_database *db, const char *log_name, const char *sql,
                     std::vector<qj_oci_column> cols, bool first_only,
                     const std::function<int()> &row, bool with_text)
{
    DPRINTF(6, "%s: Calling qj_oci_run_sql_stmt(%s).\n", log_name, sql);
    cols.push_back({nullptr, 0, 0});
    int32_t code = 0;
    tqv_error_t err = qj_oci_run_sql_stmt(nullptr, db, sql, nullptr, cols.data(), &code);
    if (err) {
        char *text = with_text ? tqv_error_get_ascii_text(err) : nullptr;
        if (text)
            DPRINTF(6, "%s: qj_oci_run_sql_stmt query failed.\nError: %s", log_name, text);
        else
            DPRINTF(6, "%s: qj_oci_run_sql_stmt query failed.\n", log_name);
        free(text);
        tqv_error_destroy(err);
        return -1;
    }
    if (!bound(db))
        return -1;
    while (code != OCI_NO_DATA) {
        if (int r = row())
            return r;
        if (first_only)
            break;
        for (const qj_oci_column &c : cols)
            if (c.buffer && c.type == SQLT_STR)
                memset(c.buffer, 0, static_cast<size_t>(c.width));
        code = db->functions->OCIStmtFetch(db->handles->stmt, db->handles->error, 1, OCI_FETCH_NEXT,
                                           OCI_DEFAULT);
        if (code != OCI_SUCCESS && code != OCI_NO_DATA) {
            qj_oci_query_failure(db, "OCIStmtFetch", 5);
            return -1;
        }
    }
    return 0;
}

bool qj_oci_query_number(const qj_oci_database *db, const unsigned char *num, uword size, void *out)
{
    if (qj_oci_number_to_int(db, reinterpret_cast<const OCINumber *>(num), size, 0, out) == 0)
        return true;
    qj_oci_query_failure(db, "OCINumberToInt", 6);
    return false;
}

std::string qj_oci_query_utf8(const char *text)
{
    std::string out(strlen(text) * 4 + 1, '\0');
    size_t len = 0;
    if (qj_mbs_to_utf8s(out.data(), text, out.size(), &len) != 0)
        return text;
    out.resize(strlen(out.c_str()));
    return out;
}
