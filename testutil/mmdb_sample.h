// Sample media database records filled the way testbed/rapxdr/mmdbxdr.c
// fills its own (every field in wire order takes the next number), and a
// runner for that rpcgen peer, so tests compare our bytes with libtirpc's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/testfiles.h"

namespace mmdbt {

// The peer's command output; *status its exit status.
inline std::string peer(const std::string &program, const std::string &args,
                        const std::string &input, int *status)
{
    std::string cmd = program + " " + args;
    std::string dir;
    if (!input.empty() || args.rfind("decode", 0) == 0) {
        dir = testutil::make_temp_dir("mmdbpeer");
        FILE *fp = std::fopen((dir + "/in").c_str(), "wb");
        std::fwrite(input.data(), 1, input.size(), fp);
        std::fclose(fp);
        cmd += " < " + dir + "/in";
    }
    std::string out = testutil::run_output(cmd, status);
    if (!dir.empty())
        testutil::remove_tree(dir);
    return out;
}

template <typename T>
bool encode(bool_t (*proc)(XDR *, T *), T *obj, std::string *out, size_t room = 1 << 16)
{
    std::vector<char> buf(room);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    if (!proc(&x, obj))
        return false;
    out->assign(buf.data(), XDR_GETPOS(&x));
    return true;
}

// Decodes into zeroed storage; true only when every byte was used.
template <typename T>
bool decode(bool_t (*proc)(XDR *, T *), const std::string &bytes, T *obj)
{
    std::memset(static_cast<void *>(obj), 0, sizeof *obj);
    XDR x;
    __qjmo_xdrmem_create(&x, const_cast<char *>(bytes.data()), static_cast<int>(bytes.size()),
                         XDR_DECODE);
    return proc(&x, obj) && XDR_GETPOS(&x) == bytes.size();
}

class Filler {
public:
    explicit Filler(unsigned seed) : n_(seed * 1000u) {}
    unsigned next() { return ++n_; }
    void id(qjui_t *id)
    {
        unsigned n = next();
        auto *b = reinterpret_cast<unsigned char *>(id);
        for (unsigned i = 0; i < 20; ++i)
            b[i] = static_cast<unsigned char>((n + i) & 0xff);
    }
    int64_t hyper()
    {
        const uint64_t n = next();
        return static_cast<int64_t>((n << 32) | n);
    }
    char *text()
    {
        char *s = static_cast<char *>(std::malloc(16));
        std::snprintf(s, 16, "s%u", next());
        return s;
    }
    attr *attrs()
    {
        unsigned n = next();
        if (n % 2 == 0)
            return nullptr;
        attr *al = nullptr;
        attrlist_set(&al, ("a" + std::to_string(n)).c_str(), ("v" + std::to_string(n)).c_str());
        return al;
    }

    void ss(ss_t *s)
    {
        s->ss_stamp = next();
        id(&s->ss_ssid);
        id(&s->ss_contid);
        s->ss_level = static_cast<int32_t>(next());
        s->ss_time = hyper();
        s->ss_time2 = hyper();
        s->ss_basetime = hyper();
        s->ss_time4 = hyper();
        id(&s->ss_clientid);
        s->ss_flags = next();
        s->ss_host = text();
        s->ss_name = text();
        s->ss_size = static_cast<uint64_t>(hyper());
        s->ss_nfiles = static_cast<uint64_t>(hyper());
        s->ss_browse = next();
        s->ss_retent = next();
        s->ss_al = attrs();
        clones(
            s,
            [this](ssclone_t *k) {
                k->ssc_cloneid = hyper();
                k->ssc_flag = next();
            },
            [this](ssfrag_t *g) {
                g->sf_start = hyper();
                id(&g->sf_volid);
                for (uint32_t &p : g->sf_pos)
                    p = next();
                g->sf_end = hyper();
            });
    }

    void vol(vol_t *v)
    {
        v->v_stamp = next();
        id(&v->v_volid);
        for (char **t :
             {&v->v_name, &v->v_family, &v->v_ftype, &v->v_location, &v->v_pool, &v->v_text6})
            *t = text();
        v->v_counter1 = static_cast<uint64_t>(hyper());
        v->v_amount = static_cast<uint64_t>(hyper());
        v->v_counter2 = static_cast<uint64_t>(hyper());
        v->v_pos1 = next();
        v->v_pos2 = next();
        for (int64_t *t : {&v->v_mtime, &v->v_time1, &v->v_time2, &v->v_time3, &v->v_retent})
            *t = hyper();
        for (uint32_t *w : {&v->v_flags, &v->v_uses, &v->v_misc1, &v->v_misc2, &v->v_misc3})
            *w = next();
        v->v_al = attrs();
        ids(&v->v_ssids, [this](qjui_t *i) { id(i); });
    }

    // The old forms; widen turns a short id into the full one.
    template <typename Widen>
    void ss5(ss_t *s, Widen widen)
    {
        s->ss_stamp = next();
        s->ss_time = next();
        widen(&s->ss_ssid, next());
        widen(&s->ss_contid, next());
        s->ss_host = text();
        s->ss_name = text();
        s->ss_level = static_cast<int32_t>(next());
        s->ss_flags = next();
        s->ss_size = next();
        s->ss_nfiles = next();
        s->ss_retent = next();  // the peer sends save time + this
        s->ss_al = attrs();
        clones(
            s,
            [this](ssclone_t *k) {
                k->ssc_cloneid = next();
                k->ssc_flag = next();
            },
            [&](ssfrag_t *g) {
                g->sf_start = next();
                widen(&g->sf_volid, next());
                for (uint32_t &p : g->sf_pos)
                    p = next();
                g->sf_end = -static_cast<int64_t>(next());
            });
    }

    template <typename Widen>
    void vol5(vol_t *v, Widen widen)
    {
        v->v_stamp = next();
        widen(&v->v_volid, next());
        for (char **t :
             {&v->v_name, &v->v_family, &v->v_ftype, &v->v_location, &v->v_pool, &v->v_text6})
            *t = text();
        v->v_counter1 = next();
        v->v_amount = next();
        v->v_counter2 = next();
        v->v_pos1 = next();
        v->v_pos2 = next();
        v->v_mtime = -static_cast<int64_t>(next());
        v->v_time1 = next();
        v->v_flags = next();
        v->v_time2 = next();
        v->v_time3 = next();
        for (uint32_t *w : {&v->v_uses, &v->v_misc1, &v->v_misc2, &v->v_misc3})
            *w = next();
        ids(&v->v_ssids, [&](qjui_t *i) { widen(i, next()); });
    }

private:
    template <typename C, typename F>
    void clones(ss_t *s, C clone, F frag)
    {
        s->ss_clones.ss_clones_len = 2;
        s->ss_clones.ss_clones_val = static_cast<ssclone_t *>(std::calloc(2, sizeof(ssclone_t)));
        for (uint32_t c = 0; c < 2; ++c) {
            ssclone_t *k = &s->ss_clones.ss_clones_val[c];
            clone(k);
            k->ssc_frag.ssc_frag_len = 2;
            k->ssc_frag.ssc_frag_val = static_cast<ssfrag_t *>(std::calloc(2, sizeof(ssfrag_t)));
            for (uint32_t f = 0; f < 2; ++f)
                frag(&k->ssc_frag.ssc_frag_val[f]);
        }
    }
    template <typename F>
    void ids(ssids_t *ids, F one)
    {
        ids->ssids_t_len = 2;
        ids->ssids_t_val = static_cast<qjui_t *>(std::calloc(2, sizeof(qjui_t)));
        one(&ids->ssids_t_val[0]);
        one(&ids->ssids_t_val[1]);
    }
    unsigned n_;
};

// The peer's three-node list: a record, a node without one, a record.
template <typename Node, typename Rec, typename Fill>
Node *list3(Rec *Node::*field, Fill fill)
{
    auto *a = static_cast<Node *>(std::calloc(1, sizeof(Node)));
    a->*field = static_cast<Rec *>(std::calloc(1, sizeof(Rec)));
    fill(a->*field);
    a->next = static_cast<Node *>(std::calloc(1, sizeof(Node)));
    a->next->next = static_cast<Node *>(std::calloc(1, sizeof(Node)));
    a->next->next->*field = static_cast<Rec *>(std::calloc(1, sizeof(Rec)));
    fill(a->next->next->*field);
    return a;
}

}  // namespace mmdbt
