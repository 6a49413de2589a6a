// Single-shot server queries and administration calls of the session layer:
// product versions, installed products and client facts from resources,
// retention ids, client purge and merge, privileges, allowed actions,
// restricted data zones, the temporary directory and the data-zone key.
// Each runs on the calling thread and uses its qvr_clnt unless it says
// otherwise; a server-independent session answers without a call.
#pragma once

#include <cstddef>
#include <cstdint>

struct attr;
struct errinfo;
struct qjmoauth_parms;
struct qvr_res_stat_request_t;
struct rdzinfo;
struct resdb;
struct val;
struct CLIENT;

// major, minor, third, fourth, build, client operating-system type.
struct qvr_version_t {
    int32_t major;
    int32_t minor;
    int32_t third;
    int32_t fourth;
    int32_t build;
    int32_t os_type;
};

// The version of host's local agent ("QVRLA" "Corvane version", else
// "version"; the local host when absent or empty). Zeroed first; a
// server-independent session leaves it untouched and succeeds.
errinfo *qvr_get_version(const char *host, qvr_version_t *version);
// *out (cleared first) receives a copy of the local agent's "installed
// products" (vallist_free) / its whole attribute list (attrlist_free).
errinfo *qvr_get_installed_products(const char *host, val **out);
errinfo *qvr_get_clientinfo(const char *host, attr **out);
// The first "name" of the database's "QVR" resource into buf (at most
// size bytes, terminated): 0 when found, -1 otherwise. db is not closed.
int qvr_get_resdb_server(resdb *db, char *buf, size_t size);
// 1 when server's database has a "QVR client" named or aliased client;
// failures are debug lines and 0.
int qvr_is_valid_client(const char *server, const char *client);
// 1 with *out a copy (free()) of the host's "client OS type" ("unknown"
// when the attribute is missing); 0 when not found (debug line only).
int qvr_get_client_os(const char *server, const char *host, char **out);
// Procedure 29; *out (cleared first) takes the result's list.
errinfo *qvr_status_info(qvr_res_stat_request_t *request, attr **out);

// Parses a product version text into the first five words of *v (os_type
// untouched); a text of four words uses the third. Unreadable texts leave
// the numbers 0.
void qvr_parse_version(const char *text, qvr_version_t *v);

// Sets "retention id" to "<local host>:<text, at most 128 chars>:<pid low
// 16 bits>:<now as 32-bit time>", at most 409 characters.
errinfo *qvr_generate_retention_id(attr **list, const char *text);

// Procedures 32, 33 and 85 on the thread's qvr_clnt; without one, purge and
// merge return "No current connection". A server error comes back as a copy.
errinfo *qvr_purge_client(const char *request);
errinfo *qvr_merge_clients(const char *a, val *b, const char *c);
errinfo *qvr_action_allowed(uint32_t action);

// Procedure 18 on clnt, else the thread's qvr_clnt, else a new client to
// "localhost" kept as qvr_clnt. *out (attrlist_free) the privileges.
errinfo *qvr_retrieve_user_privs(CLIENT *clnt, qjmoauth_parms *user, attr **out);
// Procedure 75; *out takes the reply's zone record (zones: vallist_free).
errinfo *qvr_get_rdz_info(rdzinfo *out);
// Procedure 76 on the thread's qvr_clnt.
errinfo *qvr_valid_rdz_selection(attr *selection, int flag);
// Adds value to the zone's attribute when the resource has that attribute
// and lacks the value; a value already there changes nothing.
errinfo *add_res_to_rdz(const char *server, const char *zone, const char *attribute,
                        const char *value);

// The installation's temporary directory, made (mode 03333) on the first
// call that finds it missing; absent when it cannot be made (the next call
// tries again). Borrowed, process-wide.
const char *getQvrTmp();

// The server's data-zone key into key over a client of its own (qvr_clnt
// untouched); a server-independent session leaves key alone. The key is
// never written to any log; wipe it after use.
errinfo *qvr_datazone_key(unsigned char key[32]);
// The constant the server obscures the key with (a setting; a built-in
// default). The copy is process-wide; set it before threads fetch keys.
void qvr_set_datazone_obscurer(const unsigned char constant[32]);
const unsigned char *qvr_datazone_obscurer();
