// A direct save session on a temporary file, for tests of code that saves
// records through qvr_save: what was written is decoded back with the
// recover side's reader.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "qvr/lib/asm/recover/asm_recover.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/savestream/direntry.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace save_test {

using Entries = std::vector<std::pair<std::string, uint64_t>>;

struct Record {
    std::string name;
    uint64_t mode;
    uint32_t catype;  // of the decoded attributes
    Entries entries;
};

inline Entries entries_of(void *list)
{
    Entries out;
    for (void *e = list; e; e = Nde_funcs.nde_nextentry_func(e))
        out.emplace_back(Nde_funcs.nde_name_func(e), Nde_funcs.nde_fileid_func(e));
    return out;
}

// A direct save session whose stream is a temporary file (the save calls
// work on copies of the stream record, which share the file); records()
// decodes what they wrote with the recover side's reader.
struct StreamSession {
    FILE *file = tmpfile();
    std::string buf;
    svsess_t sess{};
    svstate_t state{};
    sv_t sv{};
    dirasm da{};
    qvr_t kept = *get_qvr_t_varp();
    StreamSession()
    {
        nde_init();
        qvr_t *t = get_qvr_t_varp();
        t->direct = 1;
        memset(&t->sc.qvr_ssid, 0, sizeof t->sc.qvr_ssid);
        EXPECT_NE(file, nullptr);
        xdrstdio_create(&t->sc.sc_xdr, file, XDR_ENCODE);
        sess.sv_xdr = t->sc.sc_xdr;  // for records written inside a save call
        sess.sv_asmt = get_asm_t_varp();
        sv.sv_sess = &sess;
        sv.sv_state = &state;
        sv.sv_da = &da;
        sv.sv_dirtail = &sv.sv_dirlist;
    }
    ~StreamSession()
    {
        *get_qvr_t_varp() = kept;
        if (file)
            fclose(file);
    }
    std::vector<Record> records()
    {
        std::vector<Record> out;
        fflush(file);
        rewind(file);
        buf.clear();
        char chunk[4096];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, file)) > 0;)
            buf.append(chunk, n);
        fseek(file, 0, SEEK_END);
        const u_int used = static_cast<u_int>(buf.size());
        svsess_t in{};
        in.sv_asmt = get_asm_t_varp();
        __qjmo_xdrmem_create(&in.sv_xdr, buf.data(), used, XDR_DECODE);
        while (XDR_GETPOS(&in.sv_xdr) < used) {
            sfhead h{};
            if (!xdr_sfhead(&in.sv_xdr, &h)) {
                xdr_sfhead(&__xdr, &h);
                ADD_FAILURE() << "undecodable header";
                break;
            }
            if (!h.sf_more) {  // one save call's end
                xdr_sfhead(&__xdr, &h);
                continue;
            }
            Record r{h.sf_saverec.sr_filename, 0, 0, {}};
            uca *o = uca_alloc();
            if (o && uca_get(&h.sf_saverec, o)) {
                r.mode = uca_mode(o);
                r.catype = uca_catype(o);
                r.entries = entries_of(uca_direntry(o));
            }
            uca_free(o);
            out.push_back(r);
            const int consumed = recover_consume(&in, &h);
            xdr_sfhead(&__xdr, &h);
            if (!consumed)
                break;
        }
        return out;
    }
};

}  // namespace save_test
