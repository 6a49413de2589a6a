// Helpers the client-cache, index-path and check tests share: the thread's
// client resources in a directory database of the test's tree, and the
// stand-in media database.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "liblocal/core/qjalloc.h"
#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "qvr/lib/client/clientcache.h"
#include "qvr/lib/protocols/mdb_xdr.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessions/mmdb/mdb_services.h"
#include "qvr/lib/sessions/mmdb/mmdb_byvol.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"
#include "rpc/lib/xdr/xdr.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace clienttest {

// A list of resources, each a type and pairs.
inline reslist *resources(std::initializer_list<std::pair<const char *, resdbt::Pairs>> list)
{
    reslist *head = nullptr;
    for (auto &[type, pairs] : list) {
        reslist *node = reslist_new(nullptr, resdbt::attrs_of(type, pairs));
        reslist **tail = &head;
        while (*tail)
            tail = &(*tail)->next;
        *tail = node;
    }
    return head;
}

// A directory database in a fresh directory of the test's tree, made the
// thread's index database while it lives.
class ThreadDb {
public:
    explicit ThreadDb(reslist *list, bool faulty = false)
    {
        dir_ = testutil::make_temp_dir("clientdb");
        db_ = resdbt::dir_with(dir_ + "/db", list);
        if (faulty)
            db_ = resdbt::Faulty::wrap(db_);
        set_indexpath_db(db_);
    }
    ~ThreadDb()
    {
        set_indexpath_db(nullptr);
        if (db_) {
            EXPECT_EQ(db_->ops->close(db_), nullptr);
        }
        testutil::remove_tree(dir_);
    }
    ThreadDb(const ThreadDb &) = delete;
    ThreadDb &operator=(const ThreadDb &) = delete;
    resdb *get() const { return db_; }

private:
    resdbt::Tree tree_;
    std::string dir_;
    resdb *db_ = nullptr;
};

inline qjui_t client_id(uint32_t n)
{
    qjui_t id{};
    qjui_create(&id, 4, n);
    return id;
}

inline std::string id_text(const qjui_t &id)
{
    char buf[QJUI_STRING_SIZE] = {};
    return qjui_to_string(&id, buf, 2);
}

// The stand-in media database holding the client ids and save sets a test
// gives it; the calling thread's media-database client asks it.
class Mdb {
public:
    struct Saveset {
        std::string name;
        int64_t time;
        int level;
        uint32_t flags;
        uint32_t retent;
    };
    std::map<std::string, qjui_t> clients;  // as given to add_client

    Mdb()
    {
        EXPECT_TRUE(server_.start()) << server_.error();
        EXPECT_TRUE(server_.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        mif_t_reset();
        mmdb_client_id_cache_clear();
        mmdb_server("localhost");
        mmdb_control(1);
    }
    ~Mdb()
    {
        mif_t_reset();
        mmdb_client_id_cache_clear();
        mmdb_control(0);
    }
    Mdb(const Mdb &) = delete;
    Mdb &operator=(const Mdb &) = delete;

    void add_client(const std::string &name, const qjui_t &id)
    {
        clients[name] = id;
        client_id_map map{id, const_cast<char *>(name.c_str())};
        client_id_map *made = nullptr;
        errinfo *e = mmdb_set_client_id_map(&map, 0, &made);
        EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
        if (made) {
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_client_id_map), made);
            std::free(made);
        }
        mmdb_client_id_cache_clear();
    }
    // Replaces the save sets of client "c" with these.
    void set_savesets(const std::vector<Saveset> &sets)
    {
        for (const qjui_t &id : stored_) {
            errinfo *e = delete_ss(&id);
            EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
        }
        stored_.clear();
        ss_lst *head = nullptr;
        for (const Saveset &s : sets) {
            auto *n = static_cast<ss_lst *>(xcalloc(1, sizeof(ss_lst)));
            n->ss = static_cast<ss_t *>(xcalloc(1, sizeof(ss_t)));
            qjui_create(&n->ss->ss_ssid, QJUI_TYPE_SAVESET, ++serial_);
            stored_.push_back(n->ss->ss_ssid);
            n->ss->ss_host = xstrdup("c");
            n->ss->ss_name = xstrdup(s.name.c_str());
            n->ss->ss_time = s.time;
            n->ss->ss_level = s.level;
            n->ss->ss_flags = s.flags;
            n->ss->ss_retent = s.retent;
            n->next = head;
            head = n;
        }
        const qjui_t none{};
        errinfo *e = head ? insert_sslist(head, &none) : nullptr;
        EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
        ss_lst_free_all(head);
        clear_log();
    }
    // Save-set queries by name (procedure 54) since the last clear_log.
    int fetches()
    {
        int n = 0;
        std::istringstream in(server_.proc.read_file(QVRSIMD_MMDBD_LOG));
        for (std::string l; std::getline(in, l);)
            n += l == "54";
        return n;
    }
    void clear_log() { EXPECT_TRUE(server_.proc.write_file(QVRSIMD_MMDBD_LOG, "")); }

private:
    resdbt::StandIn server_;
    std::vector<qjui_t> stored_;
    uint32_t serial_ = 0;
};

}  // namespace clienttest
