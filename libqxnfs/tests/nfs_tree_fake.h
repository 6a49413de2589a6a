// An NFSv3 connection on a scripted server for the path-call and directory
// tests: a real connection record and descriptor, the handle tree holding
// the export root /export and its directory /export/d (fresh, so resolving
// them sends nothing), and a server that answers GETATTR (a regular file
// for handles starting "FILE", else a directory), ACCESS, READDIR
// (the listing `names` of /export/d, `per_reply` entries a reply), LOOKUP
// (of d in /export; "denied" is ACCES, anything else NOENT), MKDIR (handles NEW1, NEW2, ...
// with file ids 101, 102, ...), REMOVE and RMDIR, recording what it was asked.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libqxnfs/nfs3_prot.h"
#include "libqxnfs/nfs_connect.h"
#include "libqxnfs/nfs_fhtree.h"
#include "libqxnfs/nfs_state.h"
#include "libqxnfs/tests/fake_clnt.h"
#include "liblocal/text/qjtime.h"

namespace testnfs {

inline nfs_fh3 *make_fh(const std::string &bytes)
{
    auto *fh = static_cast<nfs_fh3 *>(std::calloc(1, sizeof(nfs_fh3)));
    fh->data.data_len = static_cast<uint32_t>(bytes.size());
    fh->data.data_val = static_cast<char *>(std::malloc(bytes.size()));
    std::memcpy(fh->data.data_val, bytes.data(), bytes.size());
    return fh;
}

inline std::string fh_bytes(const nfs_fh3 &fh)
{
    return std::string(fh.data.data_val, fh.data.data_len);
}

inline fattr3 dir_attrs(uint64_t fileid)
{
    fattr3 a{};
    a.type = NF3DIR;
    a.mode = 0755;
    a.nlink = 2;
    a.size = 4096;
    a.fileid = fileid;
    return a;
}

inline int errno_of(const errinfo *err)
{
    return err ? err->code % 1000 : 0;
}

// One READDIR as it was asked.
struct ReaddirAsk {
    uint64_t cookie;
    std::string verifier;
};

class V3Tree : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(nfs_lib_init(), nullptr);
        conn = nfs_conn_create();
        ASSERT_NE(conn, nullptr);
        conn->host = strdup("server");
        conn->version = 3;
        conn->read_size = conn->write_size = 32768;
        conn->client = &fake.handle;
        auto *exp = static_cast<nfs_export_node *>(std::calloc(1, sizeof(nfs_export_node)));
        exp->name = strdup("/export");
        conn->exports = exp;
        conn->exports_time = qj_time(nullptr);
        fake.script = [this](unsigned long proc, void *args, void *res) {
            return serve(proc, args, res);
        };
        qj_guard g(conn->record_mutex);
        nfs_timed_attr3 a{qj_time(nullptr), dir_attrs(1)};
        ASSERT_EQ(nfs_fh_add(conn, nullptr, "/export", make_fh("ROOT"), &a, &root), nullptr);
        qj_mutex_unlock(root->mutex);
        a.attrs = dir_attrs(2);
        ASSERT_EQ(nfs_fh_add(conn, root, "/export/d", make_fh("DIR1"), &a, &dir), nullptr);
        qj_mutex_unlock(dir->mutex);
        ASSERT_EQ(nfs_cd_new(conn, &cd), nullptr);
    }
    void TearDown() override
    {
        nfs_fd_close_all();
        nfs_cd_remove(cd);
        conn->client = nullptr;
        // No UMNT of the root to a server that does not exist.
        std::free(conn->host);
        conn->host = nullptr;
        nfs_conn_destroy(conn);
        Nfs_state_ops = {};
    }

    clnt_stat serve(unsigned long proc, void *args, void *res)
    {
        switch (proc) {
        case NFSPROC3_GETATTR: {
            auto *r = static_cast<GETATTR3res *>(res);
            const std::string fh = fh_bytes(static_cast<GETATTR3args *>(args)->object);
            r->status = NFS3_OK;
            fattr3 a = dir_attrs(fh == "ROOT" ? 1 : 2);
            if (fh.rfind("NEW", 0) == 0)
                a.fileid = 100 + std::stoul(fh.substr(3));
            if (fh.rfind("FILE", 0) == 0) {
                a.type = NF3REG;
                a.nlink = 1;
                a.size = 10;
            }
            r->GETATTR3res_u.resok.obj_attributes = a;
            return RPC_SUCCESS;
        }
        case NFSPROC3_ACCESS: {
            auto *r = static_cast<ACCESS3res *>(res);
            r->status = NFS3_OK;
            r->ACCESS3res_u.resok.access = static_cast<ACCESS3args *>(args)->access;
            return RPC_SUCCESS;
        }
        case NFSPROC3_READDIR:
            return readdir(static_cast<READDIR3args *>(args), static_cast<READDIR3res *>(res));
        case NFSPROC3_LOOKUP: {
            auto *a = static_cast<LOOKUP3args *>(args);
            auto *r = static_cast<LOOKUP3res *>(res);
            looked_up.emplace_back(a->what.name);
            if (fh_bytes(a->what.dir) != "ROOT" || std::strcmp(a->what.name, "d") != 0) {
                r->status = std::strcmp(a->what.name, "denied") == 0 ? NFS3ERR_ACCES
                                                                     : NFS3ERR_NOENT;
                return RPC_SUCCESS;
            }
            r->status = NFS3_OK;
            nfs_fh3 *fh = make_fh("DIR1");
            r->LOOKUP3res_u.resok.object = *fh;
            std::free(fh);
            r->LOOKUP3res_u.resok.obj_attributes.attributes_follow = 1;
            r->LOOKUP3res_u.resok.obj_attributes.post_op_attr3_u.attributes = dir_attrs(2);
            return RPC_SUCCESS;
        }
        case NFSPROC3_MKDIR: {
            auto *r = static_cast<MKDIR3res *>(res);
            made.emplace_back(static_cast<MKDIR3args *>(args)->where.name);
            r->status = NFS3_OK;
            r->MKDIR3res_u.resok.obj.handle_follows = 1;
            nfs_fh3 *fh = make_fh("NEW" + std::to_string(made.size()));
            r->MKDIR3res_u.resok.obj.post_op_fh3_u.handle = *fh;
            std::free(fh);
            r->MKDIR3res_u.resok.obj_attributes.attributes_follow = 1;
            r->MKDIR3res_u.resok.obj_attributes.post_op_attr3_u.attributes = dir_attrs(100 +
                                                                                       made.size());
            return RPC_SUCCESS;
        }
        case NFSPROC3_REMOVE:
            removed.emplace_back(static_cast<REMOVE3args *>(args)->object.name);
            static_cast<REMOVE3res *>(res)->status = NFS3_OK;
            return RPC_SUCCESS;
        case NFSPROC3_RMDIR:
            removed.emplace_back(std::string("dir:") +
                                 static_cast<RMDIR3args *>(args)->object.name);
            static_cast<RMDIR3res *>(res)->status = rmdir_status;
            return RPC_SUCCESS;
        default:
            return RPC_PROCUNAVAIL;
        }
    }

    clnt_stat readdir(READDIR3args *args, READDIR3res *res)
    {
        asked.push_back({args->cookie, std::string(args->cookieverf, NFS3_COOKIEVERFSIZE)});
        res->status = NFS3_OK;
        READDIR3resok &ok = res->READDIR3res_u.resok;
        std::memcpy(ok.cookieverf, "VERF0001", NFS3_COOKIEVERFSIZE);
        entry3 **tail = &ok.reply.entries;
        size_t i = args->cookie;
        for (int n = 0; i < names.size() && n < per_reply; ++i, ++n) {
            auto *e = static_cast<entry3 *>(std::calloc(1, sizeof(entry3)));
            e->fileid = 1000 + i;
            e->name = static_cast<char *>(std::malloc(names[i].size() + 1));
            std::memcpy(e->name, names[i].c_str(), names[i].size() + 1);
            e->cookie = i + 1;
            *tail = e;
            tail = &e->nextentry;
        }
        ok.reply.eof = i >= names.size();
        return RPC_SUCCESS;
    }

    FakeClient fake;
    nfs_conn *conn = nullptr;
    int32_t cd = -1;
    nfs_fh_node *root = nullptr;
    nfs_fh_node *dir = nullptr;
    std::vector<std::string> names;
    int per_reply = 2;
    nfsstat3 rmdir_status = NFS3_OK;
    std::vector<ReaddirAsk> asked;
    std::vector<std::string> looked_up;
    std::vector<std::string> made;
    std::vector<std::string> removed;
};

}  // namespace testnfs
