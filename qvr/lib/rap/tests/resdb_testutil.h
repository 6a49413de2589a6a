// Shared by the resource database tests: building attribute lists and
// resources, opening memory and directory databases in a scratch tree, and
// reading results back as sorted names.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "liblocal/fs/qjdirtree.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resdb_dir.h"
#include "qvr/lib/rap/resdb_mem.h"
#include "qvr/lib/rap/resource.h"
#include "testutil/testfiles.h"

namespace rdbt {

using Attrs = std::vector<std::pair<std::string, std::vector<std::string>>>;

inline attr *build(const Attrs &attrs)
{
    attr *list = nullptr;
    for (auto &[name, values] : attrs) {
        attrlist_setlist(&list, name.c_str(), nullptr);
        for (auto &v : values)
            attrlist_add(&list, name.c_str(), v.c_str());
    }
    return list;
}

inline val *values(std::initializer_list<const char *> texts)
{
    val *list = nullptr;
    for (const char *t : texts)
        vallist_add(&list, t);
    return list;
}

// Owns a resource built on the stack.
struct Res {
    resource r{};
    explicit Res(const Attrs &attrs) { r.attrs = build(attrs); }
    Res(const Res &) = delete;
    ~Res() { attrlist_free(r.attrs); }
    resource *get() { return &r; }
};

inline std::vector<std::string> names_of(const reslist *list, bool sorted = true)
{
    std::vector<std::string> out;
    for (; list; list = list->next) {
        const char *n = attrlist_getvalue(list->res.attrs, "name");
        out.emplace_back(n ? n : "<none>");
    }
    if (sorted)
        std::sort(out.begin(), out.end());
    return out;
}

// The code of err (0 for none); err is released.
inline int code_of(errinfo *err)
{
    int code = err ? err->code : 0;
    err_free(err);
    return code;
}

// The message number of err (0 for none); err is released.
inline int msgnum_of(errinfo *err)
{
    int id = err ? err->structext.id : 0;
    err_free(err);
    return id;
}

inline void close_db(resdb *db)
{
    if (db) {
        EXPECT_EQ(code_of(db->ops->close(db)), 0);
    }
}

// Points the fixed system paths at a scratch tree before anything asks for
// the application directory (the lock files live in its "tmp").
class SysrootEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (qj_sysroot().empty()) {
            root_ = testutil::make_temp_dir("rdbroot");
            qj_set_sysroot(root_);
        }
        qj_mkdirpath((std::string(find_appdir("qvr")) + "/tmp").c_str(), 0700);
    }
    void TearDown() override
    {
        if (!root_.empty())
            testutil::remove_tree(root_);
    }

private:
    std::string root_;
};

inline void ensure_lockdir()
{
    qj_mkdirpath((std::string(find_appdir("qvr")) + "/tmp").c_str(), 0700);
}

// Whether anything (a dangling link too) stands at path.
inline bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Another process holds the lock file of `path` (a database file or
// directory) in the application's "tmp" for hold_ms, or until killed when
// hold_ms is negative; its pid, -1 when it could not take the lock.
inline pid_t hold_lock_of(const std::string &path, int hold_ms)
{
    std::string lock = std::string(find_appdir("qvr")) + "/tmp/" +
                       path.substr(path.rfind('/') + 1) + ".lck";
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0600);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_len = 0;
        char ok = fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? '1' : '0';
        (void)!write(ready[1], &ok, 1);
        if (hold_ms < 0)
            pause();
        else
            usleep(static_cast<useconds_t>(hold_ms) * 1000);
        _exit(0);
    }
    char ok = '0';
    (void)!read(ready[0], &ok, 1);
    close(ready[0]);
    close(ready[1]);
    return ok == '1' ? pid : -1;
}

// A scratch directory removed at the end of the test.
struct TempDir {
    std::string path = testutil::make_temp_dir("rdb");
    ~TempDir() { testutil::remove_tree(path); }
};

// Opens one directory holding `types` (none: what is found) read-write.
inline errinfo *open_dir(const std::string &dir, std::initializer_list<const char *> types,
                         resdb **out, int flags = O_RDWR, bool prefilter = false)
{
    ensure_lockdir();
    attr *list = nullptr;
    attrlist_setlist(&list, dir.c_str(), nullptr);
    for (const char *t : types)
        attrlist_add(&list, dir.c_str(), t);
    errinfo *err = prefilter ? dirdb_open_prefiltered(list, flags, 0700, out)
                             : resdb_dir(list, flags, 0700, out);
    attrlist_free(list);
    return err;
}

inline errinfo *open_mem(std::initializer_list<const char *> types, resdb **out)
{
    val *v = values(types);
    errinfo *err = resdb_mem(v, out);
    vallist_free(v);
    return err;
}

// Creates a resource of `type` named `name` with extra attributes; its id.
inline resid add(resdb *db, const char *type, const char *name, const Attrs &extra = {})
{
    Attrs all = extra;
    all.push_back({"type", {type}});
    all.push_back({"name", {name}});
    Res res(all);
    EXPECT_EQ(code_of(db->ops->create(db, res.get())), 0) << type << "/" << name;
    return res.r.id;
}

}  // namespace rdbt
