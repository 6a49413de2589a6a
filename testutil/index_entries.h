// Client-file-index entries as a UNIX save stores them (UNIX client
// attributes with the file's numbers, the new-form file id of device and
// inode), and the stand-in index daemon's sessions that store and read them:
// a save session that commits, and the query session a save program holds
// as its thread's direct session.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qvr/lib/direct/index_route.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/fake_clnt.h"
#include "testutil/resdb_fixture.h"

namespace idxt {

// The attribute type of a UNIX record (the walker's).
constexpr uint64_t kUnixCatype = 0x92051804u;

// One entry. The record points into the object: keep it alive while the
// record is used. dirlist names old-style entries (name, inode) of a
// directory; without one a directory carries an empty current list.
struct Entry {
    std::string path, cattr, fid;
    std::vector<std::pair<std::string, uint64_t>> dirlist;
    std::vector<odirentry> odir;
    idxrec6 r{};
    // An empty name in olddir is a continuation: its inode names the record
    // (by the old-form file id) that holds the rest of the list.
    Entry(std::string p, int64_t savetime, uint64_t inode, uint64_t dev, bool dir,
          uint64_t nlink = 1, std::vector<std::pair<std::string, uint64_t>> olddir = {})
        : path(std::move(p)), dirlist(std::move(olddir))
    {
        uca o{};
        o.uca_catype = UCA_UNIX;
        o.u.ux.ua.ua_type = dir ? 0x80000002u : 0x80000001u;
        o.u.ux.ua.ua_mode = dir ? 040755 : 0100644;
        o.u.ux.ua.ua_nlink = nlink;
        o.u.ux.ua.ua_fileid = inode;
        o.u.ux.ua.ua_fsid = dev;
        if (!dirlist.empty()) {
            odir.resize(dirlist.size());
            for (size_t i = 0; i < dirlist.size(); ++i) {
                odir[i].od_name = dirlist[i].first.data();
                odir[i].od_fileid.w[1] = dev;
                odir[i].od_fileid.w[2] = dirlist[i].second;
                odir[i].od_next = i + 1 < dirlist.size() ? &odir[i + 1] : nullptr;
            }
            o.u.ux.ext.exttype = EXT_ODIR;
            o.u.ux.ext.ea.odir = odir.data();
        } else if (dir) {
            o.u.ux.ext.exttype = EXT_NDIR;
        }
        cattr.resize(4096);
        XDR x{};
        __qjmo_xdrmem_create(&x, cattr.data(), static_cast<int>(cattr.size()), XDR_ENCODE);
        EXPECT_TRUE(xdr_qvrattr(&x, &o));
        cattr.resize(XDR_GETPOS(&x));
        XDR_DESTROY(&x);
        fid.resize(8);
        nunixfileid id{static_cast<uint32_t>(dev), static_cast<uint32_t>(inode)};
        __qjmo_xdrmem_create(&x, fid.data(), 8, XDR_ENCODE);
        EXPECT_TRUE(xdr_nunixfileid(&x, &id));
        XDR_DESTROY(&x);
        r.sr_savetime = savetime;
        r.sr_appid = 1;
        r.sr_filename = path.data();
        r.sr_catype = kUnixCatype;
        r.sr_cattr = {static_cast<uint32_t>(cattr.size()), cattr.data()};
        r.sr_fid = {static_cast<uint32_t>(fid.size()), fid.data()};
    }
    // Keys the entry by the old file-id form (0, device, inode, 0), as a
    // continuation record of an old directory list is keyed.
    void old_fileid(uint64_t inode, uint64_t dev)
    {
        ounixfileid id{};
        id.w[1] = dev;
        id.w[2] = inode;
        fid.assign(64, '\0');
        XDR x{};
        __qjmo_xdrmem_create(&x, fid.data(), 64, XDR_ENCODE);
        EXPECT_TRUE(xdr_ounixfileid(&x, &id));
        fid.resize(XDR_GETPOS(&x));
        XDR_DESTROY(&x);
        r.sr_fid = {static_cast<uint32_t>(fid.size()), fid.data()};
    }
    Entry(const Entry &) = delete;
};

// The stand-in's index daemon (its route must be set) as a client's index.
class Index {
public:
    explicit Index(std::string client) : client_(std::move(client)) {}
    ~Index() { close(); }
    bool connect()
    {
        errinfo *e = index_connect("localhost", &clnt_, 0);
        EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
        return e == nullptr;
    }
    // One committed save session storing the entries.
    void save(const std::vector<const Entry *> &entries)
    {
        index_handle_t *h = nullptr;
        errinfo *e = index_start(clnt_, client_.c_str(), 1, QVRFX_STYPE_SAVE, 0, &h);
        ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
        for (const Entry *x : entries)
            ASSERT_EQ(index_store(h, const_cast<idxrec6 *>(&x->r), 0), nullptr);
        ASSERT_EQ(index_xdr_flush(h), nullptr);
        e = index_end(h, QVRFX_COMMIT);
        ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
    }
    // A query session left as the thread's session's index handle.
    void open_query()
    {
        errinfo *e = index_start(clnt_, client_.c_str(), 1, QVRFX_STYPE_QUERY, 0, &query_);
        ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
        get_qvr_t_varp()->sc.index_handle = query_;
    }
    // The query session as the thread's direct save session: lookups of the
    // session (qvr_lookup) go to this index; the master daemon is never asked.
    void open_direct_session()
    {
        open_query();
        qvr_t *t = get_qvr_t_varp();
        was_clnt_ = t->qvr_clnt;
        was_direct_ = t->direct;
        t->qvr_clnt = &master_.clnt;
        t->direct = 1;
        direct_ = true;
    }
    void close()
    {
        qvr_t *t = get_qvr_t_varp();
        if (direct_) {
            t->qvr_clnt = was_clnt_;
            t->direct = was_direct_;
            direct_ = false;
        }
        if (t->sc.index_handle == query_)
            t->sc.index_handle = nullptr;
        if (query_) {
            EXPECT_EQ(index_end(query_, QVRFX_ABORT), nullptr);
        }
        query_ = nullptr;
        if (clnt_)
            clnt_destroy_with_auth(&clnt_);
    }

private:
    std::string client_;
    CLIENT *clnt_ = nullptr;
    index_handle_t *query_ = nullptr;
    testutil::FakeClnt master_{[](unsigned long, void *, void *) { return RPC_PROCUNAVAIL; }};
    CLIENT *was_clnt_ = nullptr;
    int32_t was_direct_ = 0;
    bool direct_ = false;
};

}  // namespace idxt
