// Helpers the client-cache, index-path and check tests share: the thread's
// client resources in a directory database of the test's tree, and doubles
// for the media database behind the session seam.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "liblocal/qjalloc.h"
#include "liblocal/qjuuid.h"
#include "messages/attrlist.h"
#include "qvr/lib/client/clientcache.h"
#include "qvr/lib/protocols/mdb_xdr.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace clienttest
{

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
class ThreadDb
{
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

// The media database as the tests need it: client ids by name and save sets.
struct Mdb {
    std::map<std::string, qjui_t> clients;
    struct Saveset {
        std::string name;
        int64_t time;
        int level;
        uint32_t flags;
        uint32_t retent;
    };
    std::vector<Saveset> savesets;
    int fetches = 0;

    static Mdb *&current()
    {
        static Mdb *m = nullptr;
        return m;
    }
    Mdb()
    {
        current() = this;
        static const session_seam_ops ops = {
            [](int, const char *, const char *ssname, int64_t time, int, int) -> ss_lst * {
                Mdb *m = current();
                ++m->fetches;
                const Saveset *best = nullptr;
                for (const Saveset &s : m->savesets)
                    if (s.name == ssname && s.time < time && (!best || s.time > best->time))
                        best = &s;
                if (!best)
                    return nullptr;
                auto *l = static_cast<ss_lst *>(xcalloc(1, sizeof(ss_lst)));
                l->ss = static_cast<ss_t *>(xcalloc(1, sizeof(ss_t)));
                l->ss->ss_name = xstrdup(best->name.c_str());
                l->ss->ss_time = best->time;
                l->ss->ss_level = best->level;
                l->ss->ss_flags = best->flags;
                l->ss->ss_retent = best->retent;
                return l;
            },
            [](const client_id_map *q, client_id_map **out) -> errinfo * {
                *out = nullptr;
                for (auto &[name, id] : current()->clients) {
                    const bool hit =
                        q->client_name ? name == q->client_name : qjui_cmp(&id, &q->client_id) == 0;
                    if (!hit)
                        continue;
                    *out = static_cast<client_id_map *>(xcalloc(1, sizeof(client_id_map)));
                    (*out)->client_id = id;
                    (*out)->client_name = xstrdup(name.c_str());
                    break;
                }
                return nullptr;
            },
            nullptr,
        };
        session_seam_set_ops(&ops);
    }
    ~Mdb()
    {
        session_seam_set_ops(nullptr);
        current() = nullptr;
    }
    Mdb(const Mdb &) = delete;
    Mdb &operator=(const Mdb &) = delete;
};

} // namespace clienttest
