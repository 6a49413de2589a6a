// The snapshot-service metadata kept in the client file index for a cover save time.
#include "qvr/lib/snap/snap_subr_ruv.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/direct/index_route.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/snap/snap_subr_catalog.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/clnt/clnt.h"

namespace {

std::mutex Key_mu;
// The built-in key: the one place it lives.
unsigned char Key[32] = {0x5b, 0x1e, 0x93, 0x07, 0xc4, 0x2a, 0x68, 0xf1, 0x0d, 0xb7, 0x3c,
                         0x85, 0x46, 0xe9, 0x12, 0x7a, 0xd0, 0x61, 0x2f, 0x98, 0xab, 0x34,
                         0x57, 0xce, 0x19, 0x80, 0x6d, 0xf4, 0x23, 0xba, 0x4e, 0x95};

constexpr int kBatch = 100;
constexpr size_t kSlot = 8192;

// An index failure: the message with the index error's code, printed and
// handed to the caller.
int index_failure(errinfo *cause, int num, const char *fmt, const char *server, errinfo **err)
{
    errinfo *e = msg_create(num, cause ? cause->code : 0, fmt, ARGDESC_HOST, server);
    err_free(cause);
    err_print(e);
    if (err)
        *err = e;
    else
        err_free(e);
    return -1;
}

}  // namespace

const unsigned char *snap_index_appkey()
{
    std::lock_guard<std::mutex> g(Key_mu);
    return Key;
}

void snap_set_index_appkey(const unsigned char key[32])
{
    std::lock_guard<std::mutex> g(Key_mu);
    memcpy(Key, key, sizeof Key);
}

int get_ruv_meta_for_save_time(int64_t savetime, const char *server, const char *client, char **out,
                               uint64_t *outsize, errinfo **err)
{
    if (err)
        *err = nullptr;
    ss_t *pit = fetchpit_given_time(server, client, savetime, 1);
    if (!pit) {
        DPRINTF(0, "No PIT saveset found with the specified time\n");
        return -1;
    }
    const int64_t pit_time = pit->ss_time;
    const attr *a = attrlist_find(pit->ss_al, "*appid");
    const uint32_t appid = a && a->values
                               ? static_cast<uint32_t>(strtoul(a->values->text, nullptr, 10))
                               : 1;
    ss_rec_free(pit);
    {
        unsigned char key[32];
        memcpy(key, snap_index_appkey(), sizeof key);
        qjmo_authinit(server, "qvrindexd", 5, key);
    }
    CLIENT *conn = nullptr;
    if (errinfo *e = index_connect(server, &conn, 3))
        return index_failure(e, 87011, "Cannot connect to server \"%s\".\n", server, err);
    index_handle_t *session = nullptr;
    if (errinfo *e = index_start(conn, client, appid, 0, 1, &session)) {
        clnt_destroy_with_auth(&conn);
        return index_failure(e, 87012, "Unable to start session with server \"%s\".\n", server,
                             err);
    }
    qvrfx_query q{};
    char empty[] = "";
    index_init_query(&q, empty, pit_time, QVRFX_TM_EQUAL);
    qvrfx_last *cursor = nullptr;
    std::string data;
    int objects = 0;
    int rc = 0;
    // One batch's metadata by position; emptied for every batch so that
    // nothing of an earlier one is appended again.
    std::vector<std::string> slots(kBatch);
    for (;;) {
        uint32_t count = kBatch;
        idxrec6 **recs = nullptr;
        if (errinfo *e = index_lookup(session, &cursor, &q, &count, &recs)) {
            rc = index_failure(e, 87013, "Lookup to server \"%s\" failed.\n", server, err);
            break;
        }
        if (count == 0) {
            index_free_records(count, recs);
            break;
        }
        for (std::string &s : slots)
            s.clear();
        for (uint32_t i = 0; i < count && i < kBatch; ++i) {
            const idxrec6 *r = recs[i];
            if (!r || r->sr_savetime == 0)
                continue;
            if (r->sr_catype != 200) {
                DPRINTF(5, "Skipped over %d media record\n", static_cast<int>(i));
                continue;
            }
            ++objects;
            DPRINTF(5, "found record: %s\n", r->sr_filename ? r->sr_filename : "");
            const char *m = r->sr_filename ? strstr(r->sr_filename, "/brcmeta/") : nullptr;
            if (!m)
                continue;
            DPRINTF(5, "buf_count : %d\n", atoi(m + 9));
            slots[i].reserve(kSlot);
            slots[i].assign(r->sr_cattr.clientattr_val ? r->sr_cattr.clientattr_val : "",
                            r->sr_cattr.clientattr_len);
        }
        index_free_records(count, recs);
        for (const std::string &s : slots)
            data += s;
        if (!cursor)
            break;
    }
    free(cursor);
    errinfo *end = index_end(session, 1);
    err_free(end);
    clnt_destroy_with_auth(&conn);
    if (rc != 0)
        return rc;
    char *buf = static_cast<char *>(calloc(1, data.size() + 10));
    if (!buf) {
        DPRINTF(0, "Internal error could not allocate memory.\n");
        return -1;
    }
    memcpy(buf, data.data(), data.size());
    DPRINTF(1, "get_ruv_meta_for_save_time processed %d objects total size of %d.\n", objects,
            static_cast<int>(data.size()));
    *out = buf;
    *outsize = data.size() + 10;
    return 0;
}
