// Resource databases for the tests of the layers that read their settings
// from resources: a directory database in the test's own tree (the fixed
// paths pointed there through qj_syspath), and the stand-in server's
// database reached through the RAP client. Header only; needs the rap
// library (and, for StandIn, the program path of qvrsimd_proc.h).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "liblocal/fs/qjdirtree.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/rap_clnt.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resdb_dir.h"
#include "qvr/lib/rap/resdb_net.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "testbed/qvrsimd/rapsvc.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"

namespace resdbt {

using Pairs = std::initializer_list<std::pair<const char *, const char *>>;

// A resource of `type` with the pairs (a name repeated adds values).
inline attr *attrs_of(const char *type, Pairs pairs)
{
    attr *a = nullptr;
    attrlist_set(&a, "type", type);
    for (auto &[name, value] : pairs)
        attrlist_add(&a, name, value);
    return a;
}

inline std::string text_of(const errinfo *e)
{
    return e && e->text ? e->text : "(none)";
}

// A private system root for the test (when none is set yet), so that the
// fixed paths and the database lock directory lie in the test's tree.
class Tree {
public:
    Tree()
    {
        if (qj_sysroot().empty()) {
            root_ = testutil::make_temp_dir("resdbt");
            qj_set_sysroot(root_);
        }
        qj_mkdirpath((std::string(find_appdir("qvr")) + "/tmp").c_str(), 0700);
    }
    ~Tree()
    {
        if (!root_.empty()) {
            qj_set_sysroot("");
            testutil::remove_tree(root_);
        }
    }
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;

private:
    std::string root_;
};

// Opens the directory database `dir` (made when missing) read-write, taking
// the types of `resources` besides those found there.
inline errinfo *open_dir(const std::string &dir, resdb **out, const reslist *resources = nullptr)
{
    attr *list = nullptr;
    attrlist_setlist(&list, dir.c_str(), nullptr);
    for (const reslist *r = resources; r; r = r->next) {
        const attr *type = attrlist_find(r->res.attrs, "type");
        if (!type || !type->values)
            continue;
        bool known = false;
        for (const val *v = list->values; v; v = v->next)
            known = known || std::string(v->text) == type->values->text;
        if (!known)
            attrlist_add(&list, dir.c_str(), type->values->text);
    }
    errinfo *err = resdb_dir(list, O_RDWR | O_CREAT, 0700, out);
    attrlist_free(list);
    return err;
}

// Creates every resource of `resources` (freed) in db, in list order.
inline void create_all(resdb *db, reslist *resources)
{
    for (reslist *r = resources; r; r = r->next) {
        resource res{attrlist_dup(r->res.attrs), {}};
        errinfo *err = db->ops->create(db, &res);
        EXPECT_EQ(err, nullptr) << text_of(err);
        attrlist_free(res.attrs);
    }
    reslist_free(resources);
}

// Writes `resources` (freed) into the directory database `dir`; the files
// are on disk when this returns.
inline void write_dir(const std::string &dir, reslist *resources)
{
    resdb *db = nullptr;
    errinfo *err = open_dir(dir, &db, resources);
    ASSERT_EQ(err, nullptr) << text_of(err);
    create_all(db, resources);
    EXPECT_EQ(db->ops->close(db), nullptr);
}

// A directory database of the test's tree holding `resources` (freed),
// opened read-write; the caller closes it through its close slot.
inline resdb *dir_with(const std::string &dir, reslist *resources)
{
    resdb *db = nullptr;
    errinfo *err = open_dir(dir, &db, resources);
    EXPECT_EQ(err, nullptr) << text_of(err);
    if (db)
        create_all(db, resources);
    else
        reslist_free(resources);
    return db;
}

// A handle over a real database (taken over) whose next query or update can
// be made to fail once, and that counts what went through it: faults and
// observations a healthy directory database does not offer.
struct Faulty {
    struct Counts {
        int updates = 0;  // successful
        int closes = 0;
    };
    resdb handle{};
    resdb *real = nullptr;
    Counts *counts = nullptr;  // optional, outlives the handle
    int query_code = 0;
    std::string query_text;
    int update_code = 0;
    std::string update_text;

    static resdb *real_of(resdb *db) { return static_cast<Faulty *>(db->priv)->real; }
    static const resdb_ops &ops()
    {
        static const resdb_ops table = {
            [](resdb *db, resource *r) { return real_of(db)->ops->create(real_of(db), r); },
            [](resdb *db, resource *r) { return real_of(db)->ops->del(real_of(db), r); },
            [](resdb *db, resource *r) {
                auto *f = static_cast<Faulty *>(db->priv);
                if (int code = std::exchange(f->update_code, 0))
                    return msg_create(0, code, "%s", ARGDESC_ERRSTR, f->update_text.c_str());
                errinfo *err = f->real->ops->update(f->real, r);
                if (!err && f->counts)
                    ++f->counts->updates;
                return err;
            },
            [](resdb *db, resource *r) { return real_of(db)->ops->append(real_of(db), r); },
            [](resdb *db, resource *r) { return real_of(db)->ops->retrieve(real_of(db), r); },
            [](resdb *db, residlist *ids, attr *sel, reslist **out) {
                return real_of(db)->ops->retrieve_list(real_of(db), ids, sel, out);
            },
            [](resdb *db, attr *q, int max, residlist **out) {
                auto *f = static_cast<Faulty *>(db->priv);
                if (int code = std::exchange(f->query_code, 0)) {
                    *out = nullptr;
                    return msg_create(0, code, "%s", ARGDESC_ERRSTR, f->query_text.c_str());
                }
                return f->real->ops->getids(f->real, q, max, out);
            },
            [](resdb *db, time_t *t) { return real_of(db)->ops->latest_mtime(real_of(db), t); },
            [](resdb *db) {
                auto *f = static_cast<Faulty *>(db->priv);
                errinfo *err = f->real->ops->close(f->real);
                if (f->counts)
                    ++f->counts->closes;
                delete f;
                return err;
            },
            [](resdb *db, int on) { return real_of(db)->ops->disable_io(real_of(db), on); },
            [](resdb *db) { return real_of(db)->ops->begin_update(real_of(db)); },
            [](resdb *db) { return real_of(db)->ops->end_update(real_of(db)); },
            [](resdb *db) { return real_of(db)->ops->flush(real_of(db)); },
            [](resdb *db) { return real_of(db)->ops->reserved(real_of(db)); },
            [](resdb *db) { return real_of(db)->ops->kind(real_of(db)); },
        };
        return table;
    }
    // The wrapping handle (absent for an absent database); close it through
    // its close slot, which closes the real one.
    static resdb *wrap(resdb *real, Counts *counts = nullptr)
    {
        if (!real)
            return nullptr;
        auto *f = new Faulty;
        f->handle = {&ops(), f};
        f->real = real;
        f->counts = counts;
        return &f->handle;
    }
    static Faulty *of(resdb *db) { return static_cast<Faulty *>(db->priv); }
    static void fail_next_query(resdb *db, int code, const char *text)
    {
        of(db)->query_code = code;
        of(db)->query_text = text;
    }
    static void fail_next_update(resdb *db, int code, const char *text)
    {
        of(db)->update_code = code;
        of(db)->update_text = text;
    }
};

// The stand-in server with its resource database, its programs routed for
// "localhost", and this process authenticating with its credentials.
class StandIn {
public:
    static constexpr int32_t kAppid = 43;

    // False (with the reason in error()) when the program does not start;
    // its port mapper on pmap_port (0: a free one), the program's options
    // after its own.
    bool start(int pmap_port = 0, const std::vector<std::string> &options = {})
    {
        static const unsigned char key[QJMO_KEY_SIZE] = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4,
                                                         5, 9, 0, 4, 5, 2, 3, 5, 3, 6, 0,
                                                         2, 8, 7, 4, 7, 1, 3, 5, 2, 6};
        if (!proc.write_file("appkey." + std::to_string(kAppid),
                             std::string(reinterpret_cast<const char *>(key), QJMO_KEY_SIZE)))
            return false;
        if (!proc.start(options, pmap_port) || !proc.route(390109, 2) || !proc.route(390113, 1))
            return false;
        qjmo_authinit(nullptr, "qvrstat", kAppid, key);
        return true;
    }
    std::string error() { return proc.error(); }

    // A client bound to the server's resource program (CLNT_DESTROY it).
    CLIENT *bind()
    {
        attr *b = binding();
        CLIENT *clnt = nullptr;
        errinfo *err = rap_bind(b, &clnt, 0);
        attrlist_free(b);
        EXPECT_EQ(err, nullptr) << text_of(err);
        return clnt;
    }
    // Creates `resources` (freed) on the server through its network database.
    void put(reslist *resources)
    {
        attr *b = binding();
        resdb *db = nullptr;
        errinfo *err = resdb_net(b, 1, 0, &db);
        attrlist_free(b);
        ASSERT_EQ(err, nullptr) << text_of(err);
        create_all(db, resources);
        EXPECT_EQ(db->ops->close(db), nullptr);
    }

    // Deletes every resource the server holds.
    void clear()
    {
        attr *b = binding();
        resdb *db = nullptr;
        errinfo *err = resdb_net(b, 1, 0, &db);
        attrlist_free(b);
        ASSERT_EQ(err, nullptr) << text_of(err);
        for (const std::string &type : QVRSIMD_RAP_TYPES) {
            attr *q = attrlist_build("type", type.c_str(), nullptr, nullptr);
            reslist *found = nullptr;
            err = resdb_query(db, q, nullptr, RAP_ALL_IDS, &found);
            attrlist_free(q);
            EXPECT_EQ(err, nullptr) << text_of(err);
            for (reslist *r = found; r; r = r->next) {
                err = db->ops->del(db, &r->res);
                EXPECT_EQ(err, nullptr) << text_of(err);
            }
            reslist_free(found);
        }
        EXPECT_EQ(db->ops->close(db), nullptr);
    }

    qvrsimd_test::Proc proc;

private:
    static attr *binding()
    {
        return attrlist_build("hostname", "localhost", nullptr, "ONC program number", "390109",
                              nullptr, "ONC version number", "2", nullptr, nullptr);
    }
};

}  // namespace resdbt
