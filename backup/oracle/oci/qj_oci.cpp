// The OCI database handle, its setters, result lists and destruction, and the
// run-time binding of the OCI client library.
#include "backup/oracle/oci/qj_oci.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjencode.h"
#include "messages/debug.h"
#include "module/util/tqv_error.h"

namespace {

constexpr const char *OCI_LIBRARY_NAME = "libclntsh.so";
constexpr int AREA_CLIENT = 3;
constexpr int CODE_BAD_VALUE = 15;

// The library stays loaded for the life of the process: bound entry points
// of earlier handles must stay callable.
void *Oci_library = nullptr;

void replace_text(char **field, const char *text)
{
    free(*field);
    *field = text ? xstrdup(text) : nullptr;
}

// The error's localised text becomes the handle's error text.
void store_error(qj_oci_database *db, tqv_error_t err)
{
    char *text = tqv_error_get_i18n_text(err);
    free(db->error_text);
    db->error_text = text;
    tqv_error_destroy(err);
}

char *env_entry(const char *format, const char *value)
{
    char buf[1024];
    snprintf(buf, sizeof buf, format, value);
    return xstrdup(buf);
}

template <typename Node>
void free_files(Node *n)
{
    while (n) {
        Node *next = n->next;
        free(n->file_name);
        free(n);
        n = next;
    }
}

template <typename Node>
void free_groups(Node *n)
{
    while (n) {
        Node *next = n->next;
        free(n->name);
        free_files(n->datafiles);
        free(n);
        n = next;
    }
}

template <typename Node>
Node **tail_of(Node **list)
{
    while (*list)
        list = &(*list)->next;
    return list;
}

}  // namespace

qj_oci_database *qj_oci_create_database()
{
    auto *db = static_cast<qj_oci_database *>(xcalloc(1, sizeof(qj_oci_database)));
    db->credentials = static_cast<qj_oci_credentials *>(xcalloc(1, sizeof(qj_oci_credentials)));
    db->functions = static_cast<qj_oci_functions *>(xcalloc(1, sizeof(qj_oci_functions)));
    db->handles = static_cast<qj_oci_handles *>(xcalloc(1, sizeof(qj_oci_handles)));
    db->env_strings = static_cast<qj_oci_env_strings *>(xcalloc(1, sizeof(qj_oci_env_strings)));
    db->proxy_copies = 1;
    return db;
}

void qj_oci_add_credentials(qj_oci_database *db, const char *user, const char *password,
                            const char *net_service_name)
{
    DPRINTF(6, "Entering qj_oci_add_credentials(0x%p, 0x%p, 0x%p, 0x%p)\n", static_cast<void *>(db),
            static_cast<const void *>(user), static_cast<const void *>(password),
            static_cast<const void *>(net_service_name));
    if (!db)
        return;
    auto to_locale = [](char **field, const char *utf8) {
        char buf[256];
        size_t len = 0;
        if (qj_utf8s_to_mbs(buf, utf8, sizeof buf, &len) != 0)
            snprintf(buf, sizeof buf, "%s", utf8);
        replace_text(field, buf);
    };
    if (user && *user) {
        to_locale(&db->credentials->user_name, user);
        DPRINTF(9, "username = %s\n", user);
    } else {
        DPRINTF(9, "username = NULL\n");
    }
    if (net_service_name && *net_service_name) {
        to_locale(&db->credentials->net_service_name, net_service_name);
        DPRINTF(5, "net_service_name = %s\n", net_service_name);
    } else {
        DPRINTF(9, "net_service_name = NULL\n");
    }
    if (password && *password) {
        replace_text(&db->credentials->password, password);
        const std::string masked(strlen(password), '*');
        DPRINTF(5, "password = %s\n", masked.c_str());
    } else {
        DPRINTF(9, "password = NULL\n");
    }
    DPRINTF(5, "Leaving qj_oci_add_credentials()\n");
}

void qj_oci_set_oracle_home(qj_oci_database *db, const char *home)
{
    DPRINTF(6, "Entering qj_oci_set_oracle_home(0x%p, 0x%p)\n", static_cast<void *>(db),
            static_cast<const void *>(home));
    if (!db) {
        DPRINTF(5, "Call qj_oci_create_database() before qj_oci_set_oracle_home()\n");
        return;
    }
    if (home && *home) {
        replace_text(&db->oracle_home, home);
        free(db->env_strings->oracle_home);
        db->env_strings->oracle_home = env_entry("ORACLE_HOME=%s", home);
        DPRINTF(5, "qj_putenv(%s)\n", db->env_strings->oracle_home);
        // The environment keeps its own copy: the handle's entry goes with it.
        setenv("ORACLE_HOME", home, 1);
    }
    DPRINTF(6, "Leaving qj_oci_set_oracle_home()\n");
}

void qj_oci_set_oracle_sid(qj_oci_database *db)
{
    DPRINTF(6, "Entering qj_oci_set_oracle_sid(0x%p)\n", static_cast<void *>(db));
    if (!db) {
        DPRINTF(5, "Call qj_oci_create_database() before qj_oci_rac_set_oracle_sid()\n");
        return;
    }
    char sid[256];
    snprintf(sid, sizeof sid, "%s", db->instance_name ? db->instance_name : "");
    free(db->env_strings->oracle_sid);
    db->env_strings->oracle_sid = env_entry("ORACLE_SID=%s", sid);
    DPRINTF(5, "qj_putenv(%s)\n", db->env_strings->oracle_sid);
    setenv("ORACLE_SID", sid, 1);
    DPRINTF(6, "Leaving qj_oci_set_oracle_sid()\n");
}

void qj_oci_qvr_oci_library(qj_oci_database *db, const char *path)
{
    DPRINTF(6, "Entering qj_oci_qvr_oci_library(0x%p, 0x%p)\n", static_cast<void *>(db),
            static_cast<const void *>(path));
    if (!db) {
        DPRINTF(5, "Call qj_oci_create_database() before qj_oci_qvr_oci_library()\n");
        return;
    }
    if (path && *path) {
        DPRINTF(5, "qj_oci_qvr_oci_library(): %s\n", path);
        replace_text(&db->oci_library, path);
    }
    DPRINTF(6, "Leaving qj_oci_qvr_oci_library()\n");
}

void qj_oci_set_debug(int level)
{
    DPRINTF(5, "Entering qj_oci_set_debug(%d)\n", level);
    Debug = level;
    DPRINTF(5, "Leaving qj_oci_set_debug()\n");
}

int qj_oci_loadlib(qj_oci_database *db)
{
    if (!db)
        return -1;
    if (db->functions_loaded == 1) {
        DPRINTF(7, "OCI library functions are already loaded.\n");
        return 0;
    }
    if (!db->oracle_home || !*db->oracle_home) {
        tqv_error_t err = tqv_error_raise("qj_oci_loadlib", AREA_CLIENT, CODE_BAD_VALUE, 109678,
                                          "ORACLE_HOME is not set.");
        char *c_text = tqv_error_get_ascii_text(err);
        DPRINTF(1, "%s\n", c_text ? c_text : "");
        free(c_text);
        store_error(db, err);
        return -1;
    }
    return load_oci_library(db);
}

int load_oci_library(qj_oci_database *db)
{
    if (!db)
        return -1;
    std::string path;
    if (const char *named = getenv("QVR_OCI_LIBRARY"); named && *named) {
        if (qj_access(named, F_OK) != 0) {
            DPRINTF(8, "Could not find QVR_OCI_LIBRARY=%s\n", named);
            return -1;
        }
        path = named;
    } else {
        if (!db->oracle_home || !*db->oracle_home)
            return -1;
        DPRINTF(1, "load_oci_library: Linux x86_64\n");
        for (const char *sub : {"lib64", "lib"}) {
            std::string candidate = std::string(db->oracle_home) + "/" + sub + "/" +
                                    OCI_LIBRARY_NAME;
            DPRINTF(6, "load_oci_library: qj_access(%s).\n", candidate.c_str());
            if (qj_access(candidate.c_str(), R_OK) == 0) {
                path = candidate;
                break;
            }
            DPRINTF(sub[3] ? 8 : 0, "Oracle library: %s not found.\n", candidate.c_str());
        }
        if (path.empty()) {
            DPRINTF(0, "Please verify correct ORACLE_HOME.\n");
            tqv_error_t err = tqv_error_raise("load_oci_library", AREA_CLIENT, CODE_BAD_VALUE,
                                              206088,
                                              "Unable to find Oracle client library under %s/lib",
                                              ARGDESC_STRING, db->oracle_home);
            char *c_text = tqv_error_get_ascii_text(err);
            DPRINTF(1, "%s: %s\n", "load_oci_library", c_text ? c_text : "");
            free(c_text);
            store_error(db, err);
            return -1;
        }
    }
    if (load_oci_functions(db, path.c_str()) != 0) {
        DPRINTF(0, "Unable to load Oracle OCI library.\n");
        return -1;
    }
    return 0;
}

int load_oci_functions(qj_oci_database *db, const char *path)
{
    if (!db || !path)
        return -1;
    DPRINTF(5, "Loading library: %s\n", path);
    dlerror();
    void *lib = dlopen(path, RTLD_LAZY | RTLD_GLOBAL);
    if (!lib) {
        const char *why = dlerror();
        if (!why)
            return -1;
        DPRINTF(5, "dlopen(NULL): failure = %s\n", why);
        store_error(db, tqv_error_raise("load_oci_functions", AREA_CLIENT, CODE_BAD_VALUE, 206087,
                                        "Could not load library(\"%s\")", ARGDESC_STRING, path));
        return -1;
    }
    // An earlier library stays open: handles bound to it may still call it.
    Oci_library = lib;
    DPRINTF(5, "dlopen(%s): success\n", path);
    qj_oci_functions *f = db->functions;
    *f = qj_oci_functions{};
    auto bind = [lib](auto &slot, const char *name) {
        void *sym = dlsym(lib, name);
        // The table's slots are function pointers of the entry points' types.
        static_assert(sizeof(slot) == sizeof(sym));
        memcpy(&slot, &sym, sizeof sym);
        DPRINTF(5, "%s = %p\n", name, sym);
    };
#define QJ_OCI_BIND(name) bind(f->name, #name)
    QJ_OCI_BIND(OCIEnvCreate);
    QJ_OCI_BIND(OCIEnvNlsCreate);
    QJ_OCI_BIND(OCIDescriptorAlloc);
    QJ_OCI_BIND(OCIHandleAlloc);
    QJ_OCI_BIND(OCIServerAttach);
    QJ_OCI_BIND(OCIServerDetach);
    QJ_OCI_BIND(OCIAttrSet);
    QJ_OCI_BIND(OCISessionBegin);
    QJ_OCI_BIND(OCISessionEnd);
    QJ_OCI_BIND(OCILogon);
    QJ_OCI_BIND(OCIErrorGet);
    QJ_OCI_BIND(OCIStmtPrepare);
    QJ_OCI_BIND(OCIBindByPos);
    QJ_OCI_BIND(OCIDefineByPos);
    QJ_OCI_BIND(OCIStmtExecute);
    QJ_OCI_BIND(OCIStmtFetch);
    QJ_OCI_BIND(OCILogoff);
    QJ_OCI_BIND(OCIDescriptorFree);
    QJ_OCI_BIND(OCIHandleFree);
    QJ_OCI_BIND(OCIDateTimeToText);
    QJ_OCI_BIND(OCIDateToText);
    QJ_OCI_BIND(OCINumberToInt);
    QJ_OCI_BIND(OCINumberIsInt);
    QJ_OCI_BIND(OCINumberToText);
    QJ_OCI_BIND(OCINlsGetInfo);
    QJ_OCI_BIND(OCITerminate);
    QJ_OCI_BIND(OCICacheFree);
#undef QJ_OCI_BIND
    for (auto [present, name] : {std::pair{f->OCIEnvCreate != nullptr, "OCIEnvCreate"},
                                 std::pair{f->OCIEnvNlsCreate != nullptr, "OCIEnvNlsCreate"}}) {
        if (!present) {
            const std::string text = std::string("Unable to find function ") + name + "()";
            DPRINTF(1, "%s", text.c_str());
            replace_text(&db->error_text, text.c_str());
            return -1;
        }
    }
    return 0;
}

const char *qj_oci_get_error_message(const qj_oci_database *db)
{
    if (!db || !db->credentials)
        return nullptr;
    return db->credentials->connect_error;
}

void qj_oci_store_error_text(char **field, const char *text, const char *advice)
{
    if (!field)
        return;
    std::string all = text ? text : "";
    if (advice)
        all += advice;
    std::string utf8(all.size() * 4 + 1, '\0');
    size_t len = 0;
    if (qj_mbs_to_utf8s(utf8.data(), all.c_str(), utf8.size(), &len) != 0)
        utf8 = all;
    else
        utf8.resize(strlen(utf8.c_str()));
    replace_text(field, utf8.c_str());
}

void qj_oci_destroy_db_in_catalog(qj_oci_database *db)
{
    if (!db)
        return;
    DPRINTF(6, "qj_oci_destroy_db_in_catalog(): free dbs in catalog database\n");
    for (qj_oci_catalog_db *n = db->catalog_databases; n;) {
        qj_oci_catalog_db *next = n->next;
        free(n->name);
        free(n);
        n = next;
    }
    db->catalog_databases = nullptr;
}

void qj_oci_free_db_lists(qj_oci_database *db)
{
    if (!db)
        return;
    for (qj_oci_log_member *n = db->log_members; n;) {
        qj_oci_log_member *next = n->next;
        free(n->file_name);
        free(n);
        n = next;
    }
    for (qj_oci_log_group *n = db->log_groups; n;) {
        qj_oci_log_group *next = n->next;
        free(n->size);
        free(n);
        n = next;
    }
    free_files(db->temp_files);
    free_groups(db->tablespaces);
    free_groups(db->containers);
    db->log_members = nullptr;
    db->log_groups = nullptr;
    db->temp_files = nullptr;
    db->tablespaces = nullptr;
    db->containers = nullptr;
}

void qj_oci_destroy_database(qj_oci_database **pdb)
{
    DPRINTF(6, "Entering qj_oci_destroy_database(0x%p)\n", static_cast<void *>(pdb));
    if (!pdb || !*pdb)
        return;
    qj_oci_database *db = *pdb;
    DPRINTF(6, "qj_oci_destroy_database(): free visibility\n");
    qj_oci_free_db_lists(db);
    qj_oci_destroy_db_in_catalog(db);
    free_files(db->control_files);
    DPRINTF(6, "qj_oci_destroy_database(): free credentials\n");
    if (db->credentials) {
        free(db->credentials->user_name);
        if (db->credentials->password) {
            // Not left behind in freed memory.
            explicit_bzero(db->credentials->password, strlen(db->credentials->password));
            free(db->credentials->password);
        }
        free(db->credentials->net_service_name);
        free(db->credentials->connect_error);
        free(db->credentials);
    }
    if (db->env_strings) {
        free(db->env_strings->oracle_home);
        free(db->env_strings->oracle_sid);
        free(db->env_strings->other);
        free(db->env_strings);
    }
    DPRINTF(6, "qj_oci_destroy_database(): free oci function pointers\n");
    free(db->functions);
    DPRINTF(6, "qj_oci_destroy_database(): free oci handle pointers\n");
    free(db->handles);
    DPRINTF(6, "qj_oci_destroy_database(): free database name\n");
    free(db->database_name);
    DPRINTF(6, "qj_oci_destroy_database(): free ORACLE_HOME\n");
    free(db->oracle_home);
    DPRINTF(6, "qj_oci_destroy_database(): free oci library\n");
    free(db->oci_library);
    DPRINTF(6, "qj_oci_destroy_database(): free error message\n");
    free(db->error_text);
    DPRINTF(6, "qj_oci_destroy_database(): free max resetlogs time");
    free(db->max_resetlogs_time);
    DPRINTF(6, "qj_oci_destroy_database(): free db status\n");
    free(db->status);
    DPRINTF(6, "qj_oci_destroy_database(): free db arch_dest\n");
    free(db->archive_destination);
    DPRINTF(6, "qj_oci_destroy_database(): free db version\n");
    free(db->version);
    DPRINTF(6, "qj_oci_destroy_database(): free db instance name\n");
    free(db->instance_name);
    DPRINTF(6, "qj_oci_destroy_database(): free remaining database structure\n");
    free(db);
    *pdb = nullptr;
    DPRINTF(7, "Leaving qj_oci_destroy_database()\n");
}

void qj_oci_add_log_member(qj_oci_log_member **list, const char *name, int32_t group)
{
    if (!list || !name || !*name)
        return;
    auto *n = static_cast<qj_oci_log_member *>(xcalloc(1, sizeof(qj_oci_log_member)));
    n->file_name = xstrdup(name);
    n->group = group;
    *tail_of(list) = n;
}

void qj_oci_add_log_group(qj_oci_log_group **list, int32_t group, const char *size)
{
    if (!list || !size || !*size)
        return;
    for (qj_oci_log_group *g = *list; g; g = g->next)
        if (g->group == group)
            return;
    auto *n = static_cast<qj_oci_log_group *>(xcalloc(1, sizeof(qj_oci_log_group)));
    n->group = group;
    n->size = xstrdup(size);
    *tail_of(list) = n;
}

void qj_oci_add_file_node(qj_oci_file_node **list, const char *name)
{
    if (!list || !name || !*name)
        return;
    auto *n = static_cast<qj_oci_file_node *>(xcalloc(1, sizeof(qj_oci_file_node)));
    n->file_name = xstrdup(name);
    *tail_of(list) = n;
}

void qj_oci_add_tablespace(qj_oci_tablespace **list, const char *name, int32_t ts_number)
{
    if (!list)
        return;
    auto *n = static_cast<qj_oci_tablespace *>(xcalloc(1, sizeof(qj_oci_tablespace)));
    n->name = xstrdup(name ? name : "");
    n->ts_number = ts_number;
    *tail_of(list) = n;
}

namespace {

void add_datafile(qj_oci_datafile **files, const char *file)
{
    auto *d = static_cast<qj_oci_datafile *>(xcalloc(1, sizeof(qj_oci_datafile)));
    d->file_name = xstrdup(file);
    *tail_of(files) = d;
}

}  // namespace

void qj_oci_add_tablespace_datafile(qj_oci_tablespace **list, const char *tablespace,
                                    const char *file)
{
    if (!list || !tablespace || !*tablespace || !file || !*file)
        return;
    qj_oci_tablespace **at = list;
    while (*at && strcmp((*at)->name, tablespace) != 0)
        at = &(*at)->next;
    if (!*at)
        qj_oci_add_tablespace(at, tablespace, 0);
    add_datafile(&(*at)->datafiles, file);
}

void qj_oci_add_container_datafile(qj_oci_container **list, const char *container,
                                   int32_t container_id, const char *file)
{
    if (!list || !container || !*container || !file || !*file)
        return;
    qj_oci_container **at = list;
    while (*at && strcmp((*at)->name, container) != 0)
        at = &(*at)->next;
    if (!*at) {
        *at = static_cast<qj_oci_container *>(xcalloc(1, sizeof(qj_oci_container)));
        (*at)->name = xstrdup(container);
        (*at)->container_id = container_id;
    }
    add_datafile(&(*at)->datafiles, file);
}

void qj_oci_add_catalog_db(qj_oci_catalog_db **list, const char *name, uint64_t db_key,
                           uint64_t dbinc_key, uint64_t dbid)
{
    if (!list || !name || !*name)
        return;
    auto *n = static_cast<qj_oci_catalog_db *>(xcalloc(1, sizeof(qj_oci_catalog_db)));
    n->name = xstrdup(name);
    n->db_key = db_key;
    n->dbinc_key = dbinc_key;
    n->dbid = dbid;
    *tail_of(list) = n;
}
