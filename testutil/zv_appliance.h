// The zvlink stand-in appliance "zv1" (user alice, device path /unit1/idx)
// for tests of layers that cannot include the appliance layers: its
// directory, the stand-in library bound, the connection attributes of a
// server-independent session, and committed save sets written through the
// appliance index's own save path.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "qvr/lib/fsys/idx_util_zv.h"
#include "qvr/lib/fsys/idx_zv_backend.h"
#include "qvr/lib/fsys/zv_ctable.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/rap/resencrypt.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/fsys/zvcl_lib.h"
#include "rpc/lib/clnt/clnt.h"

namespace testutil {

class ZvAppliance {
public:
    // Lays the appliance out below dir and binds the stand-in library at so
    // (the appliance layers then find it by its plain name); the text of
    // the failure, empty on success.
    std::string start(const std::string &dir, const char *so)
    {
        dir_ = dir;
        setenv("ZVLINK_STANDIN_DIR", (dir_ + "/zv").c_str(), 1);
        for (const char *d : {"/zv", "/zv/hosts", "/zv/hosts/zv1", "/zv/hosts/zv1/fs",
                              "/zv/hosts/zv1/fs/unit1", "/zv/hosts/zv1/fs/unit1/idx"})
            mkdir((dir_ + d).c_str(), 0755);
        std::ofstream(dir_ + "/zv/hosts/zv1/users") << "alice secret rw\n";
        std::ofstream(dir_ + "/zv/hosts/zv1/zvos") << "Stovane OS 7.2.0.1-100\n";
        if (errinfo *e = qx_zvcl_init_ex(so, 0, nullptr)) {
            std::string t = e->text ? e->text : "qx_zvcl_init_ex failed";
            msg_free(e);
            return t;
        }
        msg_free(zv_wrapper_init(255, 1, 0));
        return "";
    }

    void stop()
    {
        msg_free(zv_cleanup());
        for (int i = 0; libzvp.handle && i < 64; ++i)
            msg_free(qx_zvcl_fini());
        unsetenv("ZVLINK_STANDIN_DIR");
    }

    // The connection attributes of client's server-independent session
    // (the password scrambled as the back end expects it).
    static attr *attrs(const char *client)
    {
        attr *a = nullptr;
        char *pw = rapdecrypt("secret", Rap_builtin_legacy_key);
        attrlist_set(&a, "hosts", "zv1");
        attrlist_set(&a, "Server independent device path", "/unit1/idx");
        attrlist_set(&a, "username", "alice");
        attrlist_set(&a, "password", pw);
        attrlist_set(&a, "Disable DFA-ZV", "False");
        attrlist_set(&a, "auth index", client);
        std::free(pw);
        return a;
    }

    // The device directory on disk and a record file in it (current layout).
    std::string disk() const { return dir_ + "/zv/hosts/zv1/fs/unit1/idx"; }
    std::string rec(const std::string &client, int32_t appid, int64_t t) const
    {
        return disk() + "/" + client + "/" + std::to_string(appid) + "/2.0/meta_rec/_ts10k_" +
               std::to_string(t / 10000) + "/" + std::to_string(t) + ".rec";
    }

    // A committed save set of client at t with entries index entries; the
    // session's attributes are the connection's with extra merged over them
    // (its "*" attributes join the record, "snapshot" and "permanent
    // snapshot" true make it a snapshot save set). The thread's index
    // application id is left as it was. The failure text, empty on success.
    static std::string save(const char *client, int32_t appid, int64_t t, const attr *extra,
                            int entries)
    {
        attr *a = attrs(client);
        for (const attr *x = extra; x; x = x->next)
            attrlist_setlist(&a, x->name, x->values);
        attrlist_set(&a, "auth sstime 64-bit", std::to_string(t).c_str());
        qvr_t *q = get_qvr_t_varp();
        const int32_t saved_appid = q->zv_index_appid;
        CLIENT *c = nullptr;
        errinfo *e = zv_pconn(a, &c);
        attrlist_free(a);
        index_handle_t *h = nullptr;
        if (!e)
            e = index_start_zv(c, client, static_cast<uint32_t>(appid), ZV_MODE_SAVE, 0, &h);
        if (e && c && !h)
            CLNT_DESTROY(c);
        ss_t *ss = nullptr;
        if (!e) {
            q->sc.sc_level = 9;
            ss = static_cast<ss_t *>(std::calloc(1, sizeof(ss_t)));
            ss->ss_name = strdup("");
            ss->ss_host = strdup("");
            e = index_sst_store(h, ss);
        }
        for (int i = 0; !e && i < entries; ++i) {
            std::string name = "/db/f" + std::to_string(i);
            saverec r{};
            r.sr_id = static_cast<uint64_t>(i);
            r.sr_savetime = t;
            r.sr_appid = static_cast<uint32_t>(appid);
            r.sr_filename = name.data();
            r.sr_catype = CATYPE_NONE;
            e = index_store_zv(h, &r, 0);
        }
        if (ss)
            zv_free_ss(ss);
        if (h) {
            errinfo *end = index_end_zv(h, e ? 0 : 1);
            if (!e)
                e = end;
            else
                msg_free(end);
        }
        q->zv_index_appid = saved_appid;
        std::string out = e ? (e->text && *e->text ? e->text : "save failed") : "";
        msg_free(e);
        return out;
    }

private:
    std::string dir_;
};

}  // namespace testutil
