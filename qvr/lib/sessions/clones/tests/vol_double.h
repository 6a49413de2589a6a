// An in-memory media database for the clone and volume tests: volume
// records by id behind the session seam's volume slots, and save sets
// built from a compact description.
#pragma once

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "liblocal/qjuuid.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"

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
};

inline char *dup(const std::string &s) { return s.empty() ? nullptr : strdup(s.c_str()); }

inline vol_t *make(const Vol &v)
{
    auto *r = static_cast<vol_t *>(calloc(1, sizeof(vol_t)));
    r->v_volid = id(v.n);
    r->v_name = dup(v.name);
    r->v_ftype = dup(v.ftype);
    r->v_pool = dup(v.pool);
    r->v_flags = v.flags;
    r->v_misc2 = v.state;
    r->v_amount = v.amount;
    r->v_ssids.ssids_t_len = static_cast<uint32_t>(v.ssids.size());
    r->v_ssids.ssids_t_val = static_cast<qjui_t *>(calloc(v.ssids.size() + 1, sizeof(qjui_t)));
    for (size_t i = 0; i < v.ssids.size(); ++i)
        r->v_ssids.ssids_t_val[i] = id(v.ssids[i], QJUI_TYPE_SAVESET);
    return r;
}

// The process's one double; install() puts it behind the seam.
struct Db {
    std::map<std::string, Vol> vols;  // by id bytes
    std::map<std::string, vol_t *> cached;
    int fetches = 0;
    ss_t *merged = nullptr;  // what fetchsss_id answers (a copy is not made: taken once)

    static Db &get()
    {
        static Db d;
        return d;
    }
    static std::string key(const qjui_t *q) { return std::string(reinterpret_cast<const char *>(q), 20); }
    void add(const Vol &v)
    {
        qjui_t q = id(v.n);
        vols[key(&q)] = v;
    }
    void clear()
    {
        for (auto &c : cached)
            vol_rec_free(c.second);
        cached.clear();
        vols.clear();
        fetches = 0;
        ss_rec_free(merged);
        merged = nullptr;
    }
    const Vol *find(const qjui_t *q)
    {
        auto it = vols.find(key(q));
        return it == vols.end() ? nullptr : &it->second;
    }
};

inline void install()
{
    static const session_seam_ops ops = [] {
        session_seam_ops o{};
        o.find_vol = [](const qjui_t *q) -> vol_t * {
            Db &d = Db::get();
            const Vol *v = d.find(q);
            if (!v)
                return nullptr;
            vol_t *&slot = d.cached[Db::key(q)];
            if (!slot)
                slot = make(*v);
            return slot;
        };
        o.fetchvol_id = [](const qjui_t *q, int) -> vol_t * {
            const Vol *v = Db::get().find(q);
            return v ? make(*v) : nullptr;
        };
        o.fetchvol_name = [](const char *name, int) -> vol_lst * {
            for (auto &[k, v] : Db::get().vols)
                if (v.name == name) {
                    auto *l = static_cast<vol_lst *>(calloc(1, sizeof(vol_lst)));
                    l->vol = make(v);
                    return l;
                }
            return nullptr;
        };
        o.get_volume = [](const qjui_t *q, vol_t **out, int, int) -> errinfo * {
            Db &d = Db::get();
            ++d.fetches;
            const Vol *v = d.find(q);
            *out = v ? make(*v) : nullptr;
            return nullptr;
        };
        o.fetchsss_id = [](const qjui_t *, int) -> ss_t * {
            ss_t *m = Db::get().merged;
            Db::get().merged = nullptr;
            return m;
        };
        return o;
    }();
    session_seam_set_ops(&ops);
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
    ss->ss_clones.ss_clones_val =
        static_cast<ssclone_t *>(calloc(clones.size() + 1, sizeof(ssclone_t)));
    for (size_t i = 0; i < clones.size(); ++i) {
        ssclone_t &c = ss->ss_clones.ss_clones_val[i];
        c.ssc_cloneid = clones[i].cloneid;
        c.ssc_flag = clones[i].flags;
        c.ssc_frag.ssc_frag_len = static_cast<uint32_t>(clones[i].vols.size());
        c.ssc_frag.ssc_frag_val =
            static_cast<ssfrag_t *>(calloc(clones[i].vols.size() + 1, sizeof(ssfrag_t)));
        for (size_t f = 0; f < clones[i].vols.size(); ++f)
            c.ssc_frag.ssc_frag_val[f].sf_volid = id(clones[i].vols[f]);
    }
    return ss;
}

}  // namespace voldbl
