// A server-independent index session on the zvlink stand-in for tests: the
// connection attributes of host zv1 (device path /unit1/idx, client "Mars"),
// save sessions with their save set and entries, the record, data and stub
// paths on disk, and Debian's sqlite3 shell on a file.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "qvr/lib/fsys/idx_zv_backend.h"
#include "testutil/direct_standins.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/rap/resencrypt.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt.h"
#include "testutil/testfiles.h"

namespace zvfix {

namespace fs = std::filesystem;

inline std::string sh_quote(const std::string &s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

constexpr int32_t kAppid = 7;
constexpr int64_t kT = 1700000000;

class ZvIndex : public DirectStandins {
protected:
    void SetUp() override
    {
        DirectStandins::SetUp();
        D_ = dir_ + "/zv/hosts/zv1/fs/unit1/idx";
        mkdir(D_.c_str(), 0755);
    }

    // The connection attributes of a server-independent session on zv1.
    attr *attrs(const char *client = "Mars")
    {
        attr *a = nullptr;
        // Scrambled with the key the back end unscrambles with (its own inverse).
        char *pw = rapdecrypt("secret", Rap_builtin_legacy_key);
        attrlist_set(&a, "hosts", "zv1");
        attrlist_set(&a, "Server independent device path", "unit1/idx");
        attrlist_set(&a, "username", "alice");
        attrlist_set(&a, "password", pw);
        free(pw);
        attrlist_set(&a, "Disable DFA-ZV", "False");
        attrlist_set(&a, "auth index", client);
        attrlist_set(&a, "auth ssname long", "/data");
        return a;
    }

    CLIENT *connect(attr *a)
    {
        CLIENT *c = nullptr;
        errinfo *e = zv_pconn(a, &c);
        attrlist_free(a);
        EXPECT_EQ(e, nullptr) << text(e);
        return c;
    }

    // A save session on a new connection, its save set started at t.
    index_handle_t *start_save(int64_t t, attr *a = nullptr)
    {
        attrlist_set(a ? &a : (a = attrs(), &a), "auth sstime 64-bit", std::to_string(t).c_str());
        CLIENT *c = connect(a);
        if (!c)
            return nullptr;
        index_handle_t *h = nullptr;
        errinfo *e = index_start_zv(c, "mars", kAppid, ZV_MODE_SAVE, 0, &h);
        EXPECT_EQ(e, nullptr) << text(e);
        return h;
    }

    // The save set of the session: record with the given entries.
    errinfo *store(index_handle_t *h, int entries, ss_t *ss)
    {
        get_qvr_t_varp()->sc.sc_level = 9;
        if (errinfo *e = index_sst_store(h, ss))
            return e;
        std::string name;
        for (int i = 0; i < entries; ++i) {
            name = "/data/f" + std::to_string(i);
            saverec r{};
            r.sr_id = static_cast<uint64_t>(i);
            r.sr_savetime = ss->ss_time;
            r.sr_appid = kAppid;
            r.sr_filename = name.data();
            r.sr_catype = CATYPE_NONE;
            if (errinfo *e = index_store_zv(h, &r, 0))
                return e;
        }
        return nullptr;
    }

    static ss_t *new_ss()
    {
        auto *ss = static_cast<ss_t *>(calloc(1, sizeof(ss_t)));
        ss->ss_name = strdup("");
        ss->ss_host = strdup("");
        return ss;
    }

    std::string rec(int64_t t, const std::string &sub = "") const
    {
        return D_ + "/mars/7/2.0/meta_rec/" + (sub.empty() ? "" : sub + "/") + "_ts10k_" +
               std::to_string(t / 10000) + "/" + std::to_string(t) + ".rec";
    }
    std::string data(int64_t t) const
    {
        return D_ + "/mars/7/2.0/data_ss/_ts10k_" + std::to_string(t / 10000) + "/" +
               std::to_string(t) + ".ss";
    }
    std::string stub(int64_t t) const { return D_ + "/mars/" + std::to_string(t); }

    static bool exists(const std::string &p) { return access(p.c_str(), F_OK) == 0; }

    static std::string shell(const std::string &file, const std::string &sql)
    {
        return testutil::run_output("sqlite3 -batch " + sh_quote(file) + " " + sh_quote(sql) +
                                    " 2>&1");
    }

    // Everything below D/mars (files and directories).
    std::vector<std::string> tree() const
    {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto &e : fs::recursive_directory_iterator(D_ + "/mars", ec))
            out.push_back(e.path().string().substr(D_.size()));
        return out;
    }

    std::string D_;
};

}  // namespace zvfix
