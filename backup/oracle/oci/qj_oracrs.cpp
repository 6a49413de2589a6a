// Clusterware access: the oratab reader with its path setting, the home and
// SID lists, the Clusterware libraries' location, loading and binding, the
// instance and discovery queries, and the LD_LIBRARY_PATH restart.
#include "backup/oracle/oci/qj_oracrs.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjencode.h"
#include "backup/oracle/oci/qj_oci.h"
#include "messages/debug.h"

namespace {

qj_oracrs_settings_t Settings{{"/etc/oratab", "/var/opt/oracle/oratab"}};

std::string_view trim(std::string_view s)
{
    const size_t first = s.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string_view::npos)
        return {};
    const size_t last = s.find_last_not_of(" \t\r\n\v\f");
    return s.substr(first, last - first + 1);
}

void ignored(int line_no, std::string_view line, const char *why)
{
    DPRINTF(1, "oratab line %d ignored (%s): %.*s\n", line_no, why, static_cast<int>(line.size()),
            line.data());
}

qj_oracrs_home_t *home_of(qj_oracrs_home_t **homes, const std::string &path)
{
    qj_oracrs_home_t **at = homes;
    for (; *at; at = &(*at)->next)
        if (path == (*at)->home)
            return *at;
    *at = static_cast<qj_oracrs_home_t *>(xcalloc(1, sizeof(qj_oracrs_home_t)));
    (*at)->home = xstrdup(path.c_str());
    return *at;
}

}  // namespace

qj_oracrs_settings_t qj_oracrs_get_settings()
{
    return Settings;
}

void qj_oracrs_set_settings(const qj_oracrs_settings_t &settings)
{
    Settings = settings;
}

int qj_oracrs_parse_oratab_line(const char *text, int line_no, qj_oracrs_home_t **homes)
{
    if (!text || !homes)
        return -1;
    std::string_view line = trim(text);
    if (line.empty() || line[0] == '#')
        return 0;
    line = trim(line.substr(0, line.find_first_of("\r\n")));
    const size_t c1 = line.find(':');
    if (c1 == std::string_view::npos) {
        ignored(line_no, line, "no home");
        return -1;
    }
    const size_t c2 = line.find(':', c1 + 1);
    const std::string sid(line.substr(0, c1));
    const std::string home(
        line.substr(c1 + 1, c2 == std::string_view::npos ? std::string_view::npos : c2 - c1 - 1));
    if (sid.empty() || home.empty()) {
        ignored(line_no, line, sid.empty() ? "no SID" : "no home");
        return -1;
    }
    struct stat st {};
    if (stat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        DPRINTF(1, "ORACLE_HOME=%s\n", home.c_str());
        DPRINTF(1, "%s is not a valid directory.\n", home.c_str());
        return -1;
    }
    const std::string_view flag = c2 == std::string_view::npos ? std::string_view{}
                                                               : line.substr(c2 + 1);
    if (flag.substr(0, flag.find(':')).empty()) {
        ignored(line_no, line, "no start flag");
        return -1;
    }
    qj_oracrs_home_t *h = home_of(homes, home);
    if (sid == "*") {
        DPRINTF(5, "ORACLE_HOME=%-30s\n", home.c_str());
        return 1;
    }
    DPRINTF(5, "ORACLE_SID=%-15sORACLE_HOME=%30s\n", sid.c_str(), home.c_str());
    qj_oracrs_sid_t **at = &h->sids;
    for (; *at; at = &(*at)->next)
        if (sid == (*at)->sid)
            return 1;
    *at = static_cast<qj_oracrs_sid_t *>(xcalloc(1, sizeof(qj_oracrs_sid_t)));
    (*at)->sid = xstrdup(sid.c_str());
    return 1;
}

void qj_oracrs_read_oratab_stream(FILE *in, int *line_no, qj_oracrs_home_t **homes)
{
    if (!in || !line_no)
        return;
    char *line = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&line, &cap, in)) >= 0) {
        ++*line_no;
        const size_t len = strnlen(line, static_cast<size_t>(n));
        const bool ends = len > 0 && line[len - 1] == '\n';
        if (len - (ends ? 1 : 0) > QJ_ORATAB_LINE_MAX) {
            // A piece of a longer line must not pass for a line of its own.
            DPRINTF(1, "oratab line %d ignored (longer than %zu characters)\n", *line_no,
                    QJ_ORATAB_LINE_MAX);
            continue;
        }
        DPRINTF(7, "ln[%d]: %s", *line_no, line);
        qj_oracrs_parse_oratab_line(line, *line_no, homes);
    }
    free(line);
}

int qj_oracrs_read_oratab(qj_oracrs_home_t **homes)
{
    int rc = -1;
    int line_no = 0;
    for (const std::string &path : Settings.oratab_paths) {
        FILE *f = fopen(path.c_str(), "re");
        if (!f)
            continue;
        DPRINTF(5, "fopen(%s)\n", path.c_str());
        qj_oracrs_read_oratab_stream(f, &line_no, homes);
        DPRINTF(5, "fclose(%s)\n", path.c_str());
        fclose(f);
        rc = 0;
    }
    return rc;
}

void qj_oracrs_free_homes(qj_oracrs_home_t *homes)
{
    while (homes) {
        qj_oracrs_home_t *next = homes->next;
        for (qj_oracrs_sid_t *s = homes->sids; s;) {
            qj_oracrs_sid_t *n = s->next;
            free(s->sid);
            free(s);
            s = n;
        }
        free(homes->home);
        free(homes);
        homes = next;
    }
}

int qj_oracrs_locate_crslibs(const char *home, char (*paths)[QJ_ORACRS_PATH_SIZE], int nbufs,
                             int *found)
{
    DPRINTF(6, "Entering %s.\n", "qj_oracrs_locate_crslibs");
    int n = 0;
    int rc = 0;
    for (const char *name : {"hasgen", "ocr"}) {
        DPRINTF(6, "Locating %s.\n", name);
        if (n >= nbufs || !paths || !home) {
            DPRINTF(6, "Too many libraries.\n");
            rc = -1;
            break;
        }
        bool got = false;
        for (const char *version : {"", "23", "21", "19", "18", "12", "11"}) {
            snprintf(paths[n], QJ_ORACRS_PATH_SIZE, "%s/lib/lib%s%s.%s", home, name, version, "so");
            DPRINTF(6, "qj_access(%s).\n", paths[n]);
            if (qj_access(paths[n], F_OK) == 0) {
                got = true;
                break;
            }
        }
        if (!got) {
            paths[n][0] = 0;
            rc = -1;
            break;
        }
        ++n;
    }
    if (found)
        *found = n;
    DPRINTF(6, "Exiting %s.\n", "qj_oracrs_locate_crslibs");
    return rc;
}

namespace {

void *Crs_handles[2];  // the "hasgen" and "ocr" libraries, process-wide

void trace_message(void *ctx, const char *message, int length)
{
    if (ctx && message && length > 0)
        DPRINTF(6, "CLSCRS trace message:%s\n", message);
}

bool fits(const char *value, const char *what, const char *name)
{
    if (strlen(value) < QJ_ORACRS_FIELD)
        return true;
    DPRINTF(1, "The Clusterware attribute %s of %s is longer than %zu characters.\n", what,
            name ? name : "?", QJ_ORACRS_FIELD - 1);
    return false;
}

bool prefix(const char *name, const char *want)
{
    return strncasecmp(name, want, strlen(want)) == 0;
}

// One Clusterware query: its lists, made and destroyed together.
struct Query {
    const qj_oracrs_functions *f;
    clscrs_ctx *ctx = nullptr;
    clscrs_splist *entities = nullptr;
    clscrs_splist *attrs = nullptr;
    clscrs_reslist *result = nullptr;
    explicit Query(const qj_oracrs_functions *fns) : f(fns) {}
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;
    int open(unsigned flags)
    {
        if (f->clscrs_init_crs(&ctx, trace_message, nullptr, flags) != 0)
            return -1;
        if (f->clscrs_reslist_create(ctx, &result) != 0 ||
            f->clscrs_splist_create(ctx, &attrs) != 0)
            return -1;
        return 0;
    }
    ~Query()
    {
        if (entities)
            f->clscrs_splist_destroy(&entities);
        if (attrs)
            f->clscrs_splist_destroy(&attrs);
        if (result)
            f->clscrs_reslist_destroy(&result);
        // The bound calls hold no release of the context: the library keeps it.
    }
    template <typename Fn>
    void each_resource(Fn fn)
    {
        clscrs_res *r = nullptr;
        for (int rc = f->clscrs_reslist_first(result, &r); rc == 0 && r;
             rc = f->clscrs_reslist_next(result, &r))
            fn(r);
    }
    template <typename Fn>
    void each_attr(clscrs_res *r, Fn fn)
    {
        clscrs_splist *list = nullptr;
        if (f->clscrs_res_get_attr_list(r, &list) != 0 || !list)
            return;
        clscrs_sp *sp = nullptr;
        for (int rc = f->clscrs_splist_first(list, &sp); rc == 0 && sp;
             rc = f->clscrs_splist_next(list, &sp)) {
            const char *name = nullptr, *value = nullptr;
            if (f->clscrs_sp_get(sp, &name, &value) == 0 && name)
                fn(name, value ? value : "");
        }
    }
};

}  // namespace

qj_oracrs_ctx *qj_oracrs_create()
{
    auto *ctx = static_cast<qj_oracrs_ctx *>(calloc(1, sizeof(qj_oracrs_ctx)));
    if (!ctx)
        return nullptr;
    ctx->functions = static_cast<qj_oracrs_functions *>(calloc(1, sizeof(qj_oracrs_functions)));
    if (!ctx->functions) {
        free(ctx);
        return nullptr;
    }
    return ctx;
}

void qj_oracrs_destroy(qj_oracrs_ctx *ctx)
{
    if (!ctx)
        return;
    free(ctx->functions);
    free(ctx);
}

int load_crs_functions(qj_oracrs_ctx *ctx, char (*paths)[QJ_ORACRS_PATH_SIZE], int npaths)
{
    DPRINTF(6, "Entering %s.\n", "load_crs_functions");
    DPRINTF(6, "Number of libraies:%d.\n", npaths);
    if (!ctx || !ctx->functions || !paths || npaths >= 3) {
        DPRINTF(5, "Too many libraries.\n");
        return -1;
    }
    void *hasgen = nullptr;
    for (int i = 0; i < npaths; ++i) {
        DPRINTF(5, "Loading library: %s\n", paths[i]);
        Crs_handles[i] = dlopen(paths[i], RTLD_GLOBAL | RTLD_LAZY);
        if (!Crs_handles[i]) {
            const char *why = dlerror();
            DPRINTF(5, "dlopen(NULL): failure = %s\n", why ? why : "");
            return -1;
        }
        DPRINTF(5, "dlopen(%s): success\n", paths[i]);
        if (strstr(paths[i], "hasgen"))
            hasgen = Crs_handles[i];
    }
    if (!hasgen) {
        DPRINTF(5, "Unexpected NULL value for hasgen_handle.\n");
        return -1;
    }
    qj_oracrs_functions *f = ctx->functions;
    bool ok = true;
    auto bind = [&](auto &slot, const char *name) {
        if (!ok)
            return;
        void *sym = dlsym(hasgen, name);
        static_assert(sizeof(slot) == sizeof(sym));
        memcpy(&slot, &sym, sizeof sym);
        if (!sym) {
            DPRINTF(1, "Unable to find function %s()\n", name);
            ok = false;
            return;
        }
        DPRINTF(5, "%s = %p\n", name, sym);
    };
#define QJ_CRS_BIND(name) bind(f->name, #name)
    QJ_CRS_BIND(clscrs_reslist_destroy);
    QJ_CRS_BIND(clscrs_splist_destroy);
    QJ_CRS_BIND(clscrs_splist_append);
    QJ_CRS_BIND(clscrs_splist_create);
    QJ_CRS_BIND(clscrs_reslist_create);
    QJ_CRS_BIND(clscrs_init_crs);
    QJ_CRS_BIND(clscrs_reslist_count);
    QJ_CRS_BIND(clscrs_splist_count);
    QJ_CRS_BIND(clscrs_reslist_next);
    QJ_CRS_BIND(clscrs_splist_next);
    QJ_CRS_BIND(clscrs_splist_first);
    QJ_CRS_BIND(clscrs_sp_get);
    QJ_CRS_BIND(clscrs_res_get_attr_list);
    QJ_CRS_BIND(clscrs_res_get_name);
    QJ_CRS_BIND(clscrs_reslist_first);
    QJ_CRS_BIND(clscrs_compfilter_create);
    QJ_CRS_BIND(clscrs_stat2);
#undef QJ_CRS_BIND
    if (!ok)
        *f = qj_oracrs_functions{};
    return ok ? 0 : -1;
}

int qj_oracrs_loadlibraries(qj_oracrs_ctx *ctx, const char *home)
{
    DPRINTF(6, "Entering %s.\n", "qj_oracrs_loadlibraries");
    char paths[2][QJ_ORACRS_PATH_SIZE] = {};
    int found = 0;
    int rc = qj_oracrs_locate_crslibs(home, paths, 2, &found);
    if (rc == 0)
        rc = load_crs_functions(ctx, paths, found);
    if (rc != 0)
        DPRINTF(0, "Unable to load Oracle CRS libraries.\n");
    DPRINTF(6, "Exiting %s.\n", "qj_oracrs_loadlibraries");
    return rc;
}

void qj_oracrs_closelibraries()
{
    DPRINTF(6, "Entering %s.\n", "qj_oracrs_closelibraries");
    for (int i = 0; i < 2; ++i) {
        if (Crs_handles[i] && dlclose(Crs_handles[i]) != 0)
            DPRINTF(5, "Failed to release handle %d.\n", i);
        Crs_handles[i] = nullptr;
    }
    DPRINTF(6, "Exiting %s.\n", "qj_oracrs_closelibraries");
}

int qj_oracrs_get_instance(qj_oracrs_ctx *ctx, const char *db_unique_name, char *instance)
{
    DPRINTF(6, "Entering %s.\n", "qj_oracrs_get_instance");
    if (!ctx || !ctx->functions || !ctx->functions->clscrs_stat2 || !db_unique_name || !instance)
        return -1;
    Query q(ctx->functions);
    if (q.open(0) != 0 || q.f->clscrs_splist_create(q.ctx, &q.entities) != 0)
        return -1;
    char host[1024] = "";
    if (gethostname(host, sizeof host - 1) != 0) {
        DPRINTF(6, "qj_gethostname returned unexpected error.\n");
        return -1;
    }
    host[strcspn(host, ".")] = 0;
    DPRINTF(6, "Local hostname is %s.\n", host);
    for (char *c = host; *c; ++c)
        *c = static_cast<char>(tolower(static_cast<unsigned char>(*c)));
    const std::string attr_text = std::string("GEN_USR_ORA_INST_NAME@SERVERNAME(") + host + ")";
    const std::string resource_text = std::string("ora.") + db_unique_name + ".db";
    if (attr_text.size() > 255 || resource_text.size() > 255)
        return -1;
    const char *attr = attr_text.c_str(), *resource = resource_text.c_str();
    DPRINTF(6, "instance_attr=%s\n", attr);
    DPRINTF(6, "db_resource=(%s)\n", resource);
    q.f->clscrs_splist_append(q.entities, resource, nullptr);
    q.f->clscrs_splist_append(q.attrs, attr, nullptr);
    q.f->clscrs_stat2(q.entities, 1, nullptr, nullptr, q.attrs, 0, q.result);
    int rc = -1;
    bool done = false;
    q.each_resource([&](clscrs_res *r) {
        if (done)
            return;
        q.each_attr(r, [&](const char *, const char *value) {
            if (done)
                return;
            done = true;
            // A longer name is no instance name to hand on cut.
            if (strlen(value) < 256) {
                snprintf(instance, 256, "%s", value);
                rc = 0;
            } else {
                DPRINTF(1, "The instance name of %s is longer than 255 characters.\n", resource);
            }
        });
    });
    DPRINTF(6, "extract_instance returned %d.\n", rc);
    DPRINTF(6, "Exiting %s.\n", "qj_oracrs_get_instance");
    return rc;
}

namespace {

int stat_rac_databases(qj_oracrs_ctx *ctx, unsigned *count, qj_oracrs_db_t **list)
{
    DPRINTF(6, "Entering %s.\n", "stat_rac_databases");
    Query q(ctx->functions);
    const unsigned flags = qj_debug_on(3) ? 4 : 0;
    if (q.open(flags) != 0) {
        DPRINTF(6, "qjCRSInit_crs returned unexpected error: %d.\n", -1);
        return -1;
    }
    clscrs_filter *filter = nullptr;
    q.f->clscrs_compfilter_create(q.ctx, "TYPE", 1, "ora.database.type", &filter);
    for (const char *a : {"DB_UNIQUE_NAME", "ORACLE_HOME", "VERSION", "STATE"})
        q.f->clscrs_splist_append(q.attrs, a, nullptr);
    // The filter stays the library's: the bound calls hold no release of it.
    const int rc = q.f->clscrs_stat2(nullptr, 1, filter, nullptr, q.attrs, 0, q.result);
    if (rc != 0) {
        DPRINTF(6, "qjCRSStat2 returned unexpected error: %d.\n", rc);
        return -1;
    }
    unsigned n = 0;
    q.f->clscrs_reslist_count(q.result, &n);
    *count = n;
    q.each_resource([&](clscrs_res *r) {
        const char *rname = nullptr;
        q.f->clscrs_res_get_name(r, &rname);
        qj_oracrs_db_t e{};
        bool ok = true;
        q.each_attr(r, [&](const char *name, const char *value) {
            char *field = prefix(name, "DB_UNIQUE_NAME") ? e.db_unique_name
                          : prefix(name, "ORACLE_HOME")  ? e.oracle_home
                          : prefix(name, "STATE")        ? e.state
                          : prefix(name, "VERSION")      ? e.version
                                                         : nullptr;
            if (!field)
                return;
            if (!fits(value, name, rname))
                ok = false;
            else
                snprintf(field, QJ_ORACRS_FIELD, "%s", value);
        });
        if (!ok) {
            --*count;
            return;
        }
        auto *node = static_cast<qj_oracrs_db_t *>(xcalloc(1, sizeof(qj_oracrs_db_t)));
        *node = e;
        node->next = *list;
        *list = node;
    });
    DPRINTF(6, "Exiting %s.\n", "stat_rac_databases");
    return 0;
}

int stat_servers(qj_oracrs_ctx *ctx, unsigned *count, qj_oracrs_server_t **list)
{
    Query q(ctx->functions);
    if (q.open(0) != 0) {
        DPRINTF(6, "qjCRSInit_crs returned unexpected error: %d.\n", -1);
        return -1;
    }
    for (const char *a : {"NAME", "ACTIVE_POOLS", "STATE"})
        q.f->clscrs_splist_append(q.attrs, a, nullptr);
    const int rc = q.f->clscrs_stat2(nullptr, 4, nullptr, nullptr, q.attrs, 0, q.result);
    if (rc != 0) {
        DPRINTF(6, "qjCRSStat2 returned unexpected error: %d.\n", rc);
        return -1;
    }
    unsigned n = 0;
    q.f->clscrs_reslist_count(q.result, &n);
    *count = n;
    qj_oracrs_server_t **tail = list;
    while (*tail)
        tail = &(*tail)->next;
    q.each_resource([&](clscrs_res *r) {
        const char *rname = nullptr;
        q.f->clscrs_res_get_name(r, &rname);
        qj_oracrs_server_t e{};
        bool ok = true;
        q.each_attr(r, [&](const char *name, const char *value) {
            // The query asks for STATE: a server's state arrives under it.
            char *field = prefix(name, "NAME")                                    ? e.name
                          : prefix(name, "SERVER_STATE") || prefix(name, "STATE") ? e.server_state
                                                                                  : nullptr;
            if (!field)
                return;
            if (!fits(value, name, rname))
                ok = false;
            else
                snprintf(field, QJ_ORACRS_FIELD, "%s", value);
        });
        if (!ok) {
            --*count;
            return;
        }
        *tail = static_cast<qj_oracrs_server_t *>(xcalloc(1, sizeof(qj_oracrs_server_t)));
        **tail = e;
        (*tail)->next = nullptr;
        tail = &(*tail)->next;
    });
    return 0;
}

}  // namespace

int qj_oracrs_discovery(qj_oracrs_ctx *ctx, unsigned *db_count, qj_oracrs_db_t **dbs,
                        unsigned *server_count, qj_oracrs_server_t **servers)
{
    DPRINTF(6, "Entering %s.\n", "qj_oracrs_discovery");
    if (!ctx || !ctx->functions || !ctx->functions->clscrs_stat2 || !db_count || !dbs ||
        !server_count || !servers)
        return -1;
    int rc = stat_rac_databases(ctx, db_count, dbs);
    if (rc == 0)
        rc = stat_servers(ctx, server_count, servers);
    DPRINTF(6, "Exiting %s.\n", "qj_oracrs_discovery");
    return rc;
}

void qj_oracrs_free_dblist(qj_oracrs_db_t *list)
{
    while (list) {
        qj_oracrs_db_t *next = list->next;
        free(list);
        list = next;
    }
}

void qj_oracrs_free_server_list(qj_oracrs_server_t *list)
{
    while (list) {
        qj_oracrs_server_t *next = list->next;
        free(list);
        list = next;
    }
}

char *qxoracrs_get_racdb_instance(tqv_logger_t logger, const char *db_unique_name,
                                  const char *oracle_home)
{
    static const char fn[] = "qxoracrs_get_racdb_instance";
    tqv_logger_entry_msg(logger, fn);
    char *result = nullptr;
    qj_oci_database *db = qj_oci_create_database();
    qj_oci_set_oracle_home(db, oracle_home);
    if (qj_oci_loadlib(db) != 0) {
        tqv_logger_msg(logger, "Unable to load the OCI library.");
    } else if (qj_oracrs_ctx *ctx = qj_oracrs_create(); !ctx) {
        tqv_logger_msg(logger, "An unexpected error occurred during the retrieval of the "
                               "Oracle RAC database instance.");
    } else {
        char instance[256] = "";
        if (qj_oracrs_loadlibraries(ctx, oracle_home) == 0 &&
            qj_oracrs_get_instance(ctx, db_unique_name, instance) == 0) {
            tqv_logger_msg(logger, "Found the instance '%s'.", instance);
            result = xstrdup(instance);
        }
        qj_oracrs_closelibraries();
        qj_oracrs_destroy(ctx);
    }
    qj_oci_destroy_database(&db);
    tqv_logger_exit_msg(logger, fn, nullptr);
    return result;
}

void qj_oracrs_set_ldlib_path(char **argv, const char *oracle_home)
{
    DPRINTF(5, "Entering qj_oracrs_set_ldlib_path.\n");
    static const char var[] = "LD_LIBRARY_PATH";
    if (const char *set = getenv(var)) {
        DPRINTF(5, "'%s' has been set as '%s'.\n", var, set);
        DPRINTF(5, "Exiting qj_oracrs_set_ldlib_path.\n");
        return;
    }
    DPRINTF(5, "'%s' has not been set.\n", var);
    qj_oracrs_home_t *homes = nullptr;
    if (oracle_home && *oracle_home) {
        homes = static_cast<qj_oracrs_home_t *>(xcalloc(1, sizeof(qj_oracrs_home_t)));
        homes->home = xstrdup(oracle_home);
    } else {
        qj_oracrs_read_oratab(&homes);
    }
    bool found = false;
    for (const qj_oracrs_home_t *h = homes; h && argv && argv[0]; h = h->next) {
        char paths[2][QJ_ORACRS_PATH_SIZE] = {};
        int n = 0;
        const bool libs = qj_oracrs_locate_crslibs(h->home, paths, 2, &n) == 0;
        if (!libs && !(oracle_home && *oracle_home))
            continue;
        found = true;
        const std::string lib = std::string(h->home) + "/lib";
        setenv(var, lib.c_str(), 1);
        DPRINTF(5, "'%s' must be set.\n", (std::string(var) + "=" + lib).c_str());
        execv(argv[0], argv);
        DPRINTF(0, "The command execv failed unexpectedly with errno=%d.\n", errno);
        break;
    }
    qj_oracrs_free_homes(homes);
    if (!found)
        DPRINTF(5, "Unable to obtain Clusterware libraries, which indicates that this is a "
                   "non-RAC system.\n");
    DPRINTF(5, "Exiting qj_oracrs_set_ldlib_path.\n");
}

void oracrsutil_set_libpath(tqv_logger_t logger, char **argv, const char *oracle_home)
{
    static const char fn[] = "oracrsutil_set_libpath";
    tqv_logger_entry_msg(logger, fn);
    qj_oracrs_set_ldlib_path(argv, oracle_home);
    tqv_logger_exit_msg(logger, fn, nullptr);
}
