// What the walker's tests of the client file index share: the stand-in
// server's index (qvrsimd), entries committed to it as a save stores them,
// and the thread's index session on it as the save program leaves it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qvr/lib/direct/index_route.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/savestream/direntry.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testbed/qvrsimd/indexd.h"
#include "testutil/resdb_fixture.h"

namespace asmindex {

// The stand-in server's client file index (qvrsimd) and the thread's index
// session on it, as the save program leaves it.
struct IndexStandIn {
    // One entry as a save stores it: a directory's carries UNIX attributes
    // with its file id, a file's none.
    struct record {
        std::string path, cattr;
        idxrec6 r{};
        record(std::string p, int64_t savetime, uint64_t dir_fileid = 0) : path(std::move(p))
        {
            r.sr_savetime = savetime;
            r.sr_appid = 1;
            r.sr_filename = path.data();
            r.sr_catype = CATYPE_NONE;
            if (!dir_fileid)
                return;
            uca o{};
            o.uca_catype = UCA_UNIX;
            o.u.ux.ua.ua_type = 0x80000002u;
            o.u.ux.ua.ua_fileid = static_cast<uint32_t>(dir_fileid & 0xFFFFFFFFu);
            o.u.ux.ext.exttype = EXT_NDIR;
            cattr.resize(512);
            XDR x{};
            __qjmo_xdrmem_create(&x, cattr.data(), 512, XDR_ENCODE);
            EXPECT_TRUE(xdr_qvrattr(&x, &o));
            cattr.resize(XDR_GETPOS(&x));
            XDR_DESTROY(&x);
            r.sr_catype = 0x92051804u;
            r.sr_cattr = {static_cast<uint32_t>(cattr.size()), cattr.data()};
        }
        record(const record &) = delete;
    };

    resdbt::Tree tree;
    resdbt::StandIn server;
    CLIENT *client = nullptr;
    index_handle_t *query = nullptr;

    void start()
    {
        ASSERT_TRUE(server.start()) << server.error();
        ASSERT_TRUE(server.proc.route(QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS));
        errinfo *e = index_connect("localhost", &client, 0);
        ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
    }
    // Commits the entries, as a save session's end does.
    void store(const std::vector<record *> &records)
    {
        index_handle_t *h = nullptr;
        errinfo *e = index_start(client, "walkhost", 1, QVRFX_STYPE_SAVE, 0, &h);
        ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
        for (record *x : records)
            ASSERT_EQ(index_store(h, &x->r, 0), nullptr);
        ASSERT_EQ(index_xdr_flush(h), nullptr);
        e = index_end(h, QVRFX_COMMIT);
        ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
    }
    // The thread's index session.
    void open()
    {
        errinfo *e = index_start(client, "walkhost", 1, QVRFX_STYPE_QUERY, 0, &query);
        ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
        get_qvr_t_varp()->sc.index_handle = query;
    }
    // The lookups the index daemon answered so far.
    size_t lookups()
    {
        const std::string log = server.proc.read_file(QVRSIMD_INDEXD_LOG);
        size_t n = 0;
        for (size_t at = log.find("lookup\n"); at != std::string::npos;
             at = log.find("lookup\n", at + 1))
            n += at == 0 || log[at - 1] == '\n';
        return n;
    }
    ~IndexStandIn()
    {
        get_qvr_t_varp()->sc.index_handle = nullptr;
        if (query) {
            EXPECT_EQ(index_end(query, QVRFX_ABORT), nullptr);
        }
        if (client)
            clnt_destroy_with_auth(&client);
    }
};

}  // namespace asmindex
