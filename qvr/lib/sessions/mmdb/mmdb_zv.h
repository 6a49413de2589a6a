// The appliance-resident media database (server-independent mode, the
// appliance index's media-index answers of m_iface_zv.h) and the
// process-wide client-name database (the client set-up layer's slot), as
// the media database client reaches them.
//
// The meta-key calls work only in server-independent mode and on the
// thread's connection (mmdb_client.h); they return an error-ring record,
// absent on success.
#pragma once

#include <cstdint>

#include "messages/msgrec.h"
#include "qvr/lib/protocols/mmdb_rec.h"

struct attr;
struct CLIENT;
struct resdb;

// The appliance's answers, which Client Direct installs (it sits above this
// layer): a pseudo RPC handle in *clnt, owned by the caller's state; lists
// and records the caller's, absent when nothing is found.
struct mmdb_zv_calls {
    errinfo *(*pconn)(const attr *attributes, CLIENT **clnt);
    void (*set_subspace)(CLIENT *clnt, const char *subspace);
    ss_lst *(*fetchss_ids)(CLIENT *clnt, uint32_t count, const qjui_t *ids);
    ss_lst *(*fetchss_times)(CLIENT *clnt, const char *client, uint32_t count,
                             const int64_t *times);
    ssr_rslt *(*fetchss_range)(CLIENT *clnt, const char *client, const char *name,
                               const attr *attributes, const mmdb_range *range);
    errinfo *(*move_sst)(CLIENT *clnt, const void *request);
    errinfo *(*recall_sst)(CLIENT *clnt, const void *request);
    errinfo *(*write_key)(CLIENT *clnt, int32_t type, const char *key, const char *value);
    errinfo *(*read_key)(CLIENT *clnt, int32_t type, const char *key, char *buffer,
                         uint32_t size, uint32_t *length_out);
    errinfo *(*remove_key)(CLIENT *clnt, int32_t type, const char *key);
};
// Installs the calls (absent: none); the table is kept, not copied, and must
// outlive the process's sessions. Safe from any thread.
void mmdb_set_zv_calls(const mmdb_zv_calls *calls);

// What the media database client calls. Without installed calls nothing is
// found and the rest fails with ENOTSUP.
errinfo *mmdb_zv_pconn(const attr *attributes, CLIENT **clnt);
void mmdb_set_clientname_db(resdb *db);
void mmdb_zv_set_subspace(CLIENT *clnt, const char *subspace);
ss_lst *mmdb_zv_fetchss_ids(CLIENT *clnt, uint32_t count, const qjui_t *ids);
ss_lst *mmdb_zv_fetchss_times(CLIENT *clnt, const char *client, uint32_t count,
                              const int64_t *times);
// A new record the caller frees (xdr_ssr_rslt, then free), or absent.
ssr_rslt *mmdb_zv_fetchss_range(CLIENT *clnt, const char *client, const char *name,
                                const attr *attributes, const mmdb_range *range);
errinfo *mmdb_zv_move_sst(CLIENT *clnt, const void *request);
errinfo *mmdb_zv_recall_sst(CLIENT *clnt, const void *request);

// Meta keys of the appliance-resident media database. Outside
// server-independent mode: message 165172 / 165174 (code 5) without
// contacting anything; without a connection: 165171 / 165173 / 165175.
errinfo *mmdb_write_key(int32_t type, const char *key, const char *value);
// buffer gets at most length - 1 bytes and a terminator; *length_out their number.
errinfo *mmdb_read_key(int32_t type, const char *key, char *buffer, uint32_t length,
                       uint32_t *length_out);
errinfo *mmdb_remove_key(int32_t type, const char *key);
