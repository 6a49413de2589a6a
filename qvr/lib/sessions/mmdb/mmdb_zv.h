// The appliance-resident media database (server-independent mode, the
// appliance index's media-index answers of m_iface_zv.h) and the
// process-wide client-name database (the client set-up layer's slot), as
// the media database client reaches them. The appliance's meta keys are
// m_iface_zv.h's.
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
