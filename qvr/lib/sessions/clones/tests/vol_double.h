// The stand-in media database for the clone and volume tests: volume
// records by number, and save sets built from a compact description.
#pragma once

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/mmdb_byvol.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/resdb_fixture.h"

namespace voldbl {

// The same number always gives the same id (created ids are unique).
inline qjui_t id(uint32_t n, uint32_t type = QJUI_TYPE_VOLUME)
{
    qjui_t q{};
    q.idtype = htonl(type);
    q.private_ = htonl(n);
    q.created = htonl(1700000000u);
    q.sequence = htonl(n * 7u);
    return q;
}

struct Vol {
    uint32_t n;
    std::string name, ftype, pool;
    uint32_t flags = 0, state = 0;
    uint64_t amount = 0;
    std::vector<uint32_t> ssids = {};  // save-set numbers on the volume
    std::string family = {};
};

inline char *dup(const std::string &s)
{
    return s.empty() ? nullptr : strdup(s.c_str());
}

inline vol_t *make(const Vol &v)
{
    auto *r = static_cast<vol_t *>(calloc(1, sizeof(vol_t)));
    r->v_volid = id(v.n);
    r->v_name = dup(v.name);
    r->v_ftype = dup(v.ftype);
    r->v_pool = dup(v.pool);
    r->v_family = dup(v.family);
    r->v_flags = v.flags;
    r->v_misc2 = v.state;
    r->v_amount = v.amount;
    r->v_ssids.ssids_t_len = static_cast<uint32_t>(v.ssids.size());
    r->v_ssids.ssids_t_val = static_cast<qjui_t *>(calloc(v.ssids.size() + 1, sizeof(qjui_t)));
    for (size_t i = 0; i < v.ssids.size(); ++i)
        r->v_ssids.ssids_t_val[i] = id(v.ssids[i], QJUI_TYPE_SAVESET);
    return r;
}

// The stand-in media database the tests' volumes and save sets live in: one
// program for the process (threads started after a restart of it would not
// reach the new one); uninstall() deletes what the test stored.
struct Db {
    std::unique_ptr<resdbt::StandIn> server;
    std::vector<qjui_t> vols, sets;  // stored since install()

    static Db &get()
    {
        static Db d;
        return d;
    }
    // Stores the volume, replacing a record of the same id.
    void add(const Vol &v)
    {
        vol_t *r = make(v);
        if (vol_t *old = mdb_fetchvol_id(&r->v_volid, 0)) {
            r->v_stamp = old->v_stamp;
            vol_rec_free(old);
        }
        errinfo *e = update_volume(r);
        EXPECT_EQ(e, nullptr) << (e && e->text ? e->text : "");
        vols.push_back(r->v_volid);
        vol_rec_free(r);
        clear_log();
    }
    // Stores the records as given (freed), replacing those of the same ids.
    void store(std::vector<ss_t *> records)
    {
        ss_lst *head = nullptr;
        for (ss_t *ss : records) {
            sets.push_back(ss->ss_ssid);
            auto *n = static_cast<ss_lst *>(calloc(1, sizeof(ss_lst)));
            n->ss = ss;
            n->next = head;
            head = n;
        }
        const qjui_t none{};
        errinfo *e = insert_sslist(head, &none);
        EXPECT_EQ(e, nullptr) << (e && e->text ? e->text : "");
        ss_lst_free_all(head);
        clear_log();
    }
    // Points the calling thread's client at the stand-in, its volume cache
    // dropped; the stored records stay.
    void clear()
    {
        mif_t_reset();
        mmdb_server("localhost");
        mmdb_control(1);
    }
    // Volume fetches by id (procedure 64) since the last store.
    int fetches()
    {
        int n = 0;
        std::istringstream in(server->proc.read_file(QVRSIMD_MMDBD_LOG));
        for (std::string l; std::getline(in, l);)
            n += l == "64";
        return n;
    }
    void clear_log() { EXPECT_TRUE(server->proc.write_file(QVRSIMD_MMDBD_LOG, "")); }
};

inline void install()
{
    Db &d = Db::get();
    if (!d.server) {
        d.server = std::make_unique<resdbt::StandIn>();
        ASSERT_TRUE(d.server->start()) << d.server->error();
    }
    // Other tests of the process route the programs to their own servers.
    ASSERT_TRUE(d.server->proc.route(390109, 2));
    ASSERT_TRUE(d.server->proc.route(390113, 1));
    ASSERT_TRUE(d.server->proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
    d.clear();
}

// Deletes what the test stored; the thread's client forgets the stand-in.
inline void uninstall()
{
    Db &d = Db::get();
    d.clear();
    for (const qjui_t &id : d.vols)
        EXPECT_EQ(delete_volume(&id), nullptr);
    for (const qjui_t &id : d.sets)
        EXPECT_EQ(delete_ss(&id), nullptr);
    d.vols.clear();
    d.sets.clear();
    mif_t_reset();
    mmdb_control(0);
}

// A clone: id, flags and the volume numbers of its fragments.
struct Clone {
    int64_t cloneid;
    uint32_t flags;
    std::vector<uint32_t> vols;
};

inline ss_t *make_ss(uint32_t n, uint32_t flags, const std::vector<Clone> &clones)
{
    auto *ss = static_cast<ss_t *>(calloc(1, sizeof(ss_t)));
    ss->ss_ssid = id(n, QJUI_TYPE_SAVESET);
    ss->ss_flags = flags;
    ss->ss_clones.ss_clones_len = static_cast<uint32_t>(clones.size());
    ss->ss_clones.ss_clones_val = static_cast<ssclone_t *>(
        calloc(clones.size() + 1, sizeof(ssclone_t)));
    for (size_t i = 0; i < clones.size(); ++i) {
        ssclone_t &c = ss->ss_clones.ss_clones_val[i];
        c.ssc_cloneid = clones[i].cloneid;
        c.ssc_flag = clones[i].flags;
        c.ssc_frag.ssc_frag_len = static_cast<uint32_t>(clones[i].vols.size());
        c.ssc_frag.ssc_frag_val = static_cast<ssfrag_t *>(
            calloc(clones[i].vols.size() + 1, sizeof(ssfrag_t)));
        for (size_t f = 0; f < clones[i].vols.size(); ++f)
            c.ssc_frag.ssc_frag_val[f].sf_volid = id(clones[i].vols[f]);
    }
    return ss;
}

}  // namespace voldbl
