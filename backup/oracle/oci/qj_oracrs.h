// Clusterware access: Oracle homes from the oratab files, the Clusterware
// client libraries found under a home, loaded and bound at run time, the
// local instance of a RAC database, the cluster's databases and servers,
// and LD_LIBRARY_PATH set with one restart of the program. The oratab paths
// are a process-wide setting (set before use); the two library handles are
// process-wide and unguarded: one load, lookup and release at a time.
#pragma once

#include "module/log/tqv_logger.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

struct qj_oracrs_sid_t {
    qj_oracrs_sid_t *next;
    char *sid;
};

struct qj_oracrs_home_t {
    qj_oracrs_home_t *next;
    char *home;
    qj_oracrs_sid_t *sids;  // each SID once
};

struct qj_oracrs_settings_t {
    std::vector<std::string> oratab_paths;  // read in this order
};
// "/etc/oratab", "/var/opt/oracle/oratab" unless set.
qj_oracrs_settings_t qj_oracrs_get_settings();
void qj_oracrs_set_settings(const qj_oracrs_settings_t &settings);

constexpr size_t QJ_ORATAB_LINE_MAX = 255;
constexpr size_t QJ_ORACRS_PATH_SIZE = 12288;

// Reads every oratab file of the setting that opens into *homes (new homes
// and SIDs appended at the tail, each once). 0 when one was read, else -1.
int qj_oracrs_read_oratab(qj_oracrs_home_t **homes);
// One oratab stream; *line_no counts lines across streams. A line longer
// than QJ_ORATAB_LINE_MAX is ignored whole, never read in pieces.
void qj_oracrs_read_oratab_stream(FILE *in, int *line_no, qj_oracrs_home_t **homes);
// One line "SID:HOME:FLAG": 1 when it names an existing home (added unless
// known), 0 for a blank or comment line, -1 when it is ignored as malformed
// (logged with the reason).
int qj_oracrs_parse_oratab_line(const char *line, int line_no, qj_oracrs_home_t **homes);
void qj_oracrs_free_homes(qj_oracrs_home_t *homes);

// The "hasgen" and "ocr" libraries under HOME/lib (versions none, 23, 21,
// 19, 18, 12, 11, the first that exists) into paths[0..nbufs); *found is
// how many were found. 0 when both were, else -1.
int qj_oracrs_locate_crslibs(const char *home, char (*paths)[QJ_ORACRS_PATH_SIZE], int nbufs,
                             int *found);

// Clusterware's own handles, as the bound calls pass them.
struct clscrs_ctx;
struct clscrs_splist;
struct clscrs_reslist;
struct clscrs_res;
struct clscrs_sp;
struct clscrs_filter;
typedef void (*clscrs_trace_fn)(void *ctx, const char *message, int length);

// The 17 bound calls, in the table's order.
struct qj_oracrs_functions {
    int (*clscrs_stat2)(clscrs_splist *entities, int type, clscrs_filter *filter, void *unused,
                        clscrs_splist *attrs, unsigned flags, clscrs_reslist *out);
    int (*clscrs_reslist_first)(clscrs_reslist *list, clscrs_res **res);
    int (*clscrs_res_get_attr_list)(clscrs_res *res, clscrs_splist **attrs);
    int (*clscrs_res_get_name)(clscrs_res *res, const char **name);
    int (*clscrs_sp_get)(clscrs_sp *sp, const char **name, const char **value);
    int (*clscrs_splist_first)(clscrs_splist *list, clscrs_sp **sp);
    int (*clscrs_splist_next)(clscrs_splist *list, clscrs_sp **sp);
    int (*clscrs_reslist_next)(clscrs_reslist *list, clscrs_res **res);
    int (*clscrs_reslist_count)(clscrs_reslist *list, unsigned *count);
    int (*clscrs_splist_count)(clscrs_splist *list, unsigned *count);
    int (*clscrs_init_crs)(clscrs_ctx **ctx, clscrs_trace_fn trace, void *trace_ctx,
                           unsigned flags);
    int (*clscrs_reslist_create)(clscrs_ctx *ctx, clscrs_reslist **list);
    int (*clscrs_splist_create)(clscrs_ctx *ctx, clscrs_splist **list);
    int (*clscrs_splist_append)(clscrs_splist *list, const char *name, const char *value);
    int (*clscrs_splist_destroy)(clscrs_splist **list);
    int (*clscrs_reslist_destroy)(clscrs_reslist **list);
    int (*clscrs_compfilter_create)(clscrs_ctx *ctx, const char *attr, int op, const char *value,
                                    clscrs_filter **filter);
};

struct qj_oracrs_ctx {
    qj_oracrs_functions *functions;  // owned
};

constexpr size_t QJ_ORACRS_FIELD = 255;  // values of at most 254 characters fit

struct qj_oracrs_db_t {
    char db_unique_name[QJ_ORACRS_FIELD];
    char oracle_home[QJ_ORACRS_FIELD];
    char version[QJ_ORACRS_FIELD];
    char state[QJ_ORACRS_FIELD];
    qj_oracrs_db_t *next;
};

struct qj_oracrs_server_t {
    char name[QJ_ORACRS_FIELD];
    char server_state[QJ_ORACRS_FIELD];
    qj_oracrs_server_t *next;
};

// A context with a zeroed table; none when memory runs out.
qj_oracrs_ctx *qj_oracrs_create();
void qj_oracrs_destroy(qj_oracrs_ctx *ctx);
// Locates both libraries under the home and binds them. 0 or -1.
int qj_oracrs_loadlibraries(qj_oracrs_ctx *ctx, const char *home);
// Opens the paths (the one holding "hasgen" supplies the calls) and binds
// the 17 calls; the first one missing fails naming it.
int load_crs_functions(qj_oracrs_ctx *ctx, char (*paths)[QJ_ORACRS_PATH_SIZE], int npaths);
void qj_oracrs_closelibraries();
// The instance of the database on this host (GEN_USR_ORA_INST_NAME for the
// short, lower-cased host name) into instance[256]. 0 or -1; a value that
// does not fit fails rather than being cut.
int qj_oracrs_get_instance(qj_oracrs_ctx *ctx, const char *db_unique_name, char *instance);
// The cluster's databases (last resource first) and servers; the caller
// frees the lists. A value too long for its field drops that entry, named.
int qj_oracrs_discovery(qj_oracrs_ctx *ctx, unsigned *db_count, qj_oracrs_db_t **dbs,
                        unsigned *server_count, qj_oracrs_server_t **servers);
void qj_oracrs_free_dblist(qj_oracrs_db_t *list);
void qj_oracrs_free_server_list(qj_oracrs_server_t *list);
// The instance name as a new string, or none: the home's OCI library and
// Clusterware libraries are loaded and released around the lookup.
char *qxoracrs_get_racdb_instance(tqv_logger_t logger, const char *db_unique_name,
                                  const char *oracle_home);
// Without LD_LIBRARY_PATH: sets it to the lib directory of the given home
// (or of the first oratab home with the Clusterware libraries) and starts
// argv[0] again with argv; returns only when nothing was to be done or the
// restart failed.
void qj_oracrs_set_ldlib_path(char **argv, const char *oracle_home);
void oracrsutil_set_libpath(tqv_logger_t logger, char **argv, const char *oracle_home);
