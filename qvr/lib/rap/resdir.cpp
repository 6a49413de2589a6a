// One directory of a directory database: its files, load, lock and commit.
#include "qvr/lib/rap/resdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "liblocal/fs/qjshared.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/proc/qjthread.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/rap_varp.h"
#include "qvr/lib/rap/rescache.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resdb_dir.h"
#include "qvr/lib/rap/resdb_internal.h"
#include "qvr/lib/rap/restext.h"
#include "liblocal/text/qjtime.h"

namespace {

constexpr int SUBDIRS = 10;
constexpr size_t TYPE_LINE_MAX = 2048;

bool read_only(int flags)
{
    return (flags & O_ACCMODE) == O_RDONLY;
}

errinfo *sys_error(int e)
{
    return err_set(ERR_TYPE_SYSTEM, e);
}

const char *errtext(int e)
{
    return std::strerror(e);
}

std::string subdir_path(const std::string &dir, int n)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "/%02d", n);
    return dir + buf;
}

std::string base_name(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string lock_path(const dirdb_dir *entry)
{
    const char *app = find_appdir("qvr");
    return std::string(app ? app : "") + "/tmp/" + base_name(entry->path) + ".lck";
}

void unlock_entry(dirdb_dir *entry)
{
    if (entry->lockfd >= 0)
        qj_unlockfile(entry->lockfd);
}

// --- one resource file ---------------------------------------------------
// The resource text reader and writer are reached only through these two.

// The resources of the file at path (caller frees); `writable` lets the
// reader mark a parse error in the file.
errinfo *read_resource_file(const std::string &path, bool writable, int keep_going, reslist **out)
{
    *out = nullptr;
    int fd = open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        return resdb_open_failed(path.c_str(), e, 15000 + e);
    }
    errinfo *err = reslist_parsefd(path.c_str(), fd, keep_going, out);
    close(fd);
    if (!err)
        for (reslist *r = *out; r; r = r->next)
            if (r->res.id.seq == 0)
                resid_set(&r->res.id);
    return err;
}

// The text of one resource as stored in its file: the resource, then one
// empty line. False on a formatting failure.
bool format_resource(const resource *res, std::string &text)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&buf, &len);
    if (!mem)
        return false;
    bool ok = res_store(mem, res) == 0 && std::fputs("\n", mem) >= 0;
    ok = std::fclose(mem) == 0 && ok;
    if (ok)
        text.assign(buf, len);
    std::free(buf);
    return ok;
}

// Writes res into a new temporary file tmp (never following a link, never
// reusing a file someone else made); the file is synced before it is closed.
errinfo *write_temp_file(const std::string &tmp, int mode, const resource *res)
{
    if (unlink(tmp.c_str()) != 0 && errno != ENOENT) {
        return resdb_open_failed(tmp.c_str(), errno, 35017);
    }
    mode_t fmode = static_cast<mode_t>(((mode & ~0111) | 0600) & ~0022);
    int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fmode);
    if (fd < 0) {
        return resdb_open_failed(tmp.c_str(), errno, 35017);
    }
    std::string text;
    if (!format_resource(res, text)) {
        close(fd);
        return sys_error(ENOMEM);
    }
    size_t done = 0;
    int e = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            e = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (!e && fsync(fd) != 0)
        e = errno;
    if (close(fd) != 0 && !e)
        e = errno;
    if (e)
        return msg_create(82385, 35017, "Unable to write out resource file: %s", ARGDESC_ERRSTR,
                          errtext(e));
    return nullptr;
}

// A temporary file is usable when it holds exactly the resource its name
// encodes: the identifier line is written last, so a cut file fails this.
reslist *valid_temp(const std::string &tmp, const std::string &name)
{
    unsigned char number[32];
    if (!dirdb_name_to_resnum(name.c_str(), number))
        return nullptr;
    reslist *list = nullptr;
    errinfo *err = read_resource_file(tmp, false, 0, &list);
    if (err) {
        err_free(err);
        return nullptr;
    }
    resid want{};
    std::memcpy(want.identity, number, sizeof number);
    if (!list || list->next || resnum_cmp(&list->res.id, &want) != 0) {
        reslist_free(list);
        return nullptr;
    }
    return list;
}

off_t file_size(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

bool is_regular_entry(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::vector<std::string> list_names(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return names;
    while (dirent *de = readdir(d)) {
        if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0)
            continue;
        names.emplace_back(de->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Left-over temporary files of one subdirectory. An empty one is removed.
// A complete one takes its file's place when the file is missing or the
// marker says the last commit was renaming (every temporary file of that
// commit was complete); in a read-only load its resource is only served.
// Any other is kept aside.
void recover_temps(dirdb_dir *entry, const std::string &sub, bool writable, bool renaming,
                   reslist **served)
{
    for (const std::string &name : list_names(sub)) {
        if (name.empty() || name.back() != '~' || name.find('~') != name.size() - 1)
            continue;
        std::string tmp = sub + "/" + name;
        std::string main_name = name.substr(0, name.size() - 1);
        std::string main_path = sub + "/" + main_name;
        if (!is_regular_entry(tmp))
            continue;
        if (file_size(tmp) == 0) {
            if (writable) {
                msg_print(207500, 32020, MSG_STDOUT,
                          "Deleting stale zero length temporary resource \"%s\"\n", ARGDESC_STRING,
                          tmp.c_str());
                unlink(tmp.c_str());
            }
            continue;
        }
        bool main_missing = file_size(main_path) < 0;
        if (main_missing || renaming) {
            if (reslist *res = valid_temp(tmp, main_name)) {
                if (writable) {
                    reslist_free(res);
                    if (rename(tmp.c_str(), main_path.c_str()) == 0) {
                        DPRINTF(1, "Completed interrupted update of resource \"%s\"\n",
                                main_path.c_str());
                        continue;
                    }
                } else {
                    if (main_missing) {
                        res->next = *served;
                        *served = res;
                    } else {
                        reslist_free(res);
                    }
                    continue;
                }
            }
        }
        if (writable) {
            msg_print(207501, 32020, MSG_STDOUT, "Preserving stale temporary resource \"%s\"\n",
                      ARGDESC_STRING, tmp.c_str());
            dirdb_save_invalid(entry->path.c_str(), tmp.c_str());
        }
    }
}

bool is_old_layout_name(const std::string &name)
{
    return qj_stristr(name.c_str(), "res") != nullptr;
}

int check_one_dir(const std::string &path, int flags, int mode)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (read_only(flags) || errno != ENOENT)
            return errno;
        if (!qj_mkdirpath(path.c_str(), static_cast<mode_t>(mode)))
            return errno ? errno : EIO;
        return 0;
    }
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

std::string dirdb_res_path(const dirdb_dir *entry, const resid *id)
{
    char hex[49];
    resid_to_hexstring(id, hex);
    char sub[8];
    std::snprintf(sub, sizeof sub, "/%02d/", (id->identity[0] ^ id->identity[1]) % 10);
    return entry->path + sub + hex;
}

int dirdb_name_to_resnum(const char *name, unsigned char *number)
{
    if (!name || !number)
        return 0;
    const char *base = std::strrchr(name, '/');
    base = base ? base + 1 : name;
    size_t len = std::strlen(base);
    std::memset(number, 0, 32);
    if (len % 2 != 0 || len > 48)
        return 0;
    for (size_t i = 0; i < len; i += 2) {
        int hi = qj_hex_digit(static_cast<unsigned char>(base[i]));
        int lo = qj_hex_digit(static_cast<unsigned char>(base[i + 1]));
        if (hi < 0 || lo < 0)
            return 0;
        number[i / 2] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return 1;
}

int dirdb_lock(dirdb_dir *entry)
{
    const int64_t start = qj_monotonic_us();
    const int64_t limit = int64_t{DIRDB_LOCK_WAIT_S} * 1000000;
    int failed = 0;
    int err = 0;
    bool locked = false;
    do {
        if (entry->lockfd < 0) {
            std::string path = lock_path(entry);
            // The lock lies in the temporary directory: root's or this user's
            // own file, never a name another user planted.
            int fd = -1;
            if (qj_shared_open(path.c_str(), O_RDWR | O_CREAT, 0600, 0, &fd) != 0) {
                err = errno;
                msg_print(205270, 32017, MSG_STDERR, "Unable to open qvrdb lock file \"%s\": %s\n",
                          ARGDESC_STRING, path.c_str(), ARGDESC_ERRSTR, errtext(err));
                errno = err;
                return -1;
            }
            fchmod(fd, 0600);
            entry->lockfd = fd;
        }
        if (qj_lockfile(entry->lockfd, 0) == 0) {
            locked = true;
            break;
        }
        err = errno;
        close(entry->lockfd);
        entry->lockfd = -1;
        if (err != EAGAIN && err != EACCES)
            break;
        ++failed;
        DPRINTF(2, "Failed to get qvrdb lock due to EAGAIN, attempt %d\n", failed);
        qj_thread_sleep(100);
    } while (qj_monotonic_us() - start < limit);

    const int64_t seconds = (qj_monotonic_us() - start) / 1000000;
    if (!locked) {
        msg_print(205271, 32017, MSG_STDERR, "Failed to get qvrdb lock: %s\n", ARGDESC_ERRSTR,
                  errtext(err));
        errno = err;
        return -1;
    }
    if (failed > 0 && seconds > 7)
        msg_print(205272, 32017, MSG_STDERR,
                  "qvrdb lock obtained on attempt %d, seconds required: %d\n", ARGDESC_INT,
                  inttostr(failed), ARGDESC_INT, inttostr(static_cast<int>(seconds)));
    return entry->lockfd;
}

errinfo *dirdb_check_dirs(dirdb_dir *entry)
{
    if (entry->path.size() >= RESDIR_PATH_MAX)
        return sys_error(ENAMETOOLONG);
    if (int e = check_one_dir(entry->path, entry->flags, entry->mode))
        return sys_error(e);
    for (int i = 0; i < SUBDIRS; ++i)
        if (int e = check_one_dir(subdir_path(entry->path, i), entry->flags, entry->mode))
            return sys_error(e);
    entry->mtime = 0;
    return nullptr;
}

void dirdb_save_invalid(const char *dir, const char *file)
{
    if (!get_save_invalid_file()) {
        unlink(file);
        return;
    }
    std::string dbg = std::string(dir) + "/dbg";
    if (!qj_mkdirpath(dbg.c_str(), 0700)) {
        unlink(file);
        return;
    }
    // Never overwrite what an earlier load set aside.
    std::string dest = dbg + "/" + base_name(file);
    for (int n = 1; file_size(dest) >= 0 && n < 1000; ++n)
        dest = dbg + "/" + base_name(file) + "." + std::to_string(n);
    bool moved = rename(file, dest.c_str()) == 0;
    msg_print(85115, 31021, MSG_STDERR, "Found invalid resource %s in RAP database\n",
              ARGDESC_STRING, file);
    if (moved)
        msg_print(82368, 31000, MSG_STDERR, "Invalid resource saved at %s\n", ARGDESC_STRING,
                  dest.c_str());
}

int resdir_file_to_ignore(const dirdb_dir *entry, const std::string &path, int no_prefilter,
                          const val *types)
{
    if (no_prefilter || !entry || path.empty() || !types)
        return 0;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return 0;
    std::unique_ptr<FILE, int (*)(FILE *)> fp(std::fopen(path.c_str(), "re"), std::fclose);
    if (!fp)
        return 0;
    char line[2176];
    bool continued = false;
    for (int lineno = 1; std::fgets(line, sizeof line, fp.get()); ++lineno) {
        size_t len = std::strlen(line);
        if (len > TYPE_LINE_MAX) {
            DPRINTF(1, "resdir_file_to_ignore: Too long line at line %d in \"%s\"\n", lineno,
                    path.c_str());
            return 0;
        }
        bool was_continued = continued;
        size_t end = len;
        if (end > 0 && line[end - 1] == '\n')
            --end;
        continued = end > 0 && line[end - 1] == '\\';
        if (was_continued || len < 6 || std::strncmp(line, "type: ", 6) != 0)
            continue;
        std::string_view rest(line + 6, end > 6 ? end - 6 : 0);
        size_t first = rest.find_first_not_of(' ');
        size_t semi = first == std::string_view::npos ? std::string_view::npos
                                                      : rest.find(';', first);
        if (semi == std::string_view::npos) {
            DPRINTF(1, "resdir_file_to_ignore: invalid resource type found in \"%s\" at line %d\n",
                    path.c_str(), lineno);
            return 0;
        }
        std::string type(rest.substr(first, semi - first));
        while (!type.empty() && type.back() == ' ')
            type.pop_back();
        std::string bytes = std::to_string(static_cast<long long>(st.st_size));
        if (!vallist_find(types, type.c_str())) {
            DPRINTF(1,
                    "resdir_file_to_ignore: Ignoring resource type \"%s\" in \"%s\" at line %d (%s "
                    "bytes)\n",
                    type.c_str(), path.c_str(), lineno, bytes.c_str());
            return 1;
        }
        DPRINTF(1,
                "resdir_file_to_ignore: Paying attention to desired resource type \"%s\" in "
                "\"%s\" at line %d (%s bytes)\n",
                type.c_str(), path.c_str(), lineno, bytes.c_str());
        return 0;
    }
    return 0;
}

errinfo *dirdb_load_dir(dirdb_dir *entry, int no_prefilter, const val *types)
{
    if (entry->resources || entry->path.empty())
        return nullptr;
    if (dirdb_lock(entry) < 0) {
        int e = errno;
        return msg_create(82374, 30017, "Unable to acquire lock for RAP database retrieve: %s",
                          ARGDESC_ERRSTR, errtext(e));
    }
    if (errinfo *err = dirdb_check_dirs(entry)) {
        unlock_entry(entry);
        return err;
    }
    const bool writable = !read_only(entry->flags);
    struct stat mst;
    const bool marker = stat(entry->marker.c_str(), &mst) == 0 && (mst.st_mode & 0600) != 0;
    const bool renaming = marker && (mst.st_mode & 0200) != 0;

    resdb_held_error first_failure;
    auto remember = [&](const std::string &path, const errinfo *err) {
        if (first_failure.held())
            return;
        int code = err->code / 10000 * 10000 + err->code % 1000;
        first_failure.keep(msg_create(82375, code, "Unable to load resources from file %s: %s",
                                      ARGDESC_STRING, path.c_str(), ARGDESC_ERRSTR,
                                      err->text ? err->text : ""));
    };
    auto prepend = [&](reslist *list) {
        if (!list)
            return;
        reslist *last = list;
        while (last->next)
            last = last->next;
        last->next = entry->resources;
        entry->resources = list;
    };
    auto set_aside = [&](const std::string &path) {
        if (writable)
            dirdb_save_invalid(entry->path.c_str(), path.c_str());
    };

    for (int i = 0; i < SUBDIRS; ++i) {
        std::string sub = subdir_path(entry->path, i);
        reslist *served = nullptr;
        recover_temps(entry, sub, writable, renaming, &served);
        prepend(served);
        std::vector<std::string> names = list_names(sub);
        // The older layout: files named with "res" in 00 hold many resources.
        bool old_layout = i == 0 && std::any_of(names.begin(), names.end(), [&](auto &n) {
                              return is_old_layout_name(n) && is_regular_entry(sub + "/" + n);
                          });
        if (old_layout) {
            reslist_free(entry->resources);
            entry->resources = nullptr;
        }
        for (const std::string &name : names) {
            std::string path = sub + "/" + name;
            if (!is_regular_entry(path))
                continue;
            if (name.back() == '~')
                continue;  // kept by recover_temps: never read as a resource
            unsigned char number[32];
            bool old_file = old_layout && is_old_layout_name(name);
            if (old_layout && !old_file) {
                set_aside(path);
                continue;
            }
            if (!old_file && !dirdb_name_to_resnum(name.c_str(), number)) {
                set_aside(path);
                continue;
            }
            if (resdir_file_to_ignore(entry, path, no_prefilter, types))
                continue;
            reslist *list = nullptr;
            errinfo *err = read_resource_file(path, writable, entry->tolerant, &list);
            if (err)
                remember(path, err);
            bool bad = err || !list;
            if (!bad && !old_file) {
                resid want{};
                std::memcpy(want.identity, number, sizeof number);
                bad = list->next || resnum_cmp(&list->res.id, &want) != 0;
            }
            if (err)
                err_free(err);
            if (bad) {
                reslist_free(list);
                set_aside(path);
                continue;
            }
            if (old_file) {
                for (reslist *r = list; r; r = r->next)
                    resdir_mark(r->res.id, true);
                if (writable)
                    entry->oldfiles.push_back(path);
            }
            prepend(list);
        }
        if (old_layout)
            break;
    }
    if (writable && renaming)
        chmod(entry->marker.c_str(), 0400);
    unlock_entry(entry);
    return first_failure.take();
}

errinfo *dirdb_write_dir(dirdb *db, dirdb_dir *entry, int all)
{
    (void)all;  // every marked resource is written: marks can outlive a commit
    if (db->depth >= 1) {
        entry->mtime = RESDIR_DEFERRED;
        return nullptr;
    }
    if (entry->path.empty()) {
        for (reslist *r = entry->resources; r; r = r->next)
            resdir_mark(r->res.id, false);
        entry->mtime = qj_time(nullptr);
        return nullptr;
    }
    if (db->io_disabled)
        return msg_create(2524, 35020, "Resource database I/O is disabled");
    if (dirdb_lock(entry) < 0) {
        int e = errno;
        return msg_create(82370, 35017, "Unable to acquire lock for RAP database update: %s",
                          ARGDESC_ERRSTR, errtext(e));
    }

    struct pending {
        std::string final_path, temp_path;
        reslist *node;
        bool renamed;
    };
    std::vector<pending> pend;
    errinfo *err = nullptr;
    for (reslist *r = entry->resources; r && !err; r = r->next) {
        if (!resdir_marked(r->res.id))
            continue;
        resdir_mark(r->res.id, false);
        std::string path = dirdb_res_path(entry, &r->res.id);
        pend.push_back({path, path + "~", r, false});
        err = write_temp_file(pend.back().temp_path, entry->mode, &r->res);
    }
    if (!err && chmod(entry->marker.c_str(), 0600) != 0) {
        int e = errno;
        if (e != ENOENT) {
            err = msg_create(82372, 35017,
                             "Unable to set permissions on RAP transaction file %s: %s",
                             ARGDESC_STRING, entry->marker.c_str(), ARGDESC_ERRSTR, errtext(e));
        } else {
            int fd = open(entry->marker.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                e = errno;
                err = msg_create(82371, 35017, "Unable to create RAP transaction file %s: %s",
                                 ARGDESC_STRING, entry->marker.c_str(), ARGDESC_ERRSTR, errtext(e));
            } else {
                close(fd);
            }
        }
    }
    if (!err) {
        std::vector<pending *> order;
        for (auto &p : pend)
            order.push_back(&p);
        std::stable_sort(order.begin(), order.end(), [](const pending *a, const pending *b) {
            return qj_straicmp(a->final_path.c_str(), b->final_path.c_str()) < 0;
        });
        for (pending *p : order) {
            if (rename(p->temp_path.c_str(), p->final_path.c_str()) != 0) {
                int e = errno;
                err = msg_create(82373, 35017,
                                 "Unable to rename resource file \"%s\" for update: %s",
                                 ARGDESC_STRING, p->temp_path.c_str(), ARGDESC_ERRSTR, errtext(e));
                break;
            }
            p->renamed = true;
        }
    }
    if (err) {
        for (auto &p : pend) {
            if (p.renamed)
                continue;
            unlink(p.temp_path.c_str());
            resdir_mark(p.node->res.id, true);
        }
        unlock_entry(entry);
        return err;
    }
    chmod(entry->marker.c_str(), 0400);
    unlock_entry(entry);
    entry->mtime = qj_time(nullptr);
    return nullptr;
}

int dirdb_unlink_res(dirdb_dir *entry, const reslist *node)
{
    if (entry->path.empty())
        return 0;
    return unlink(dirdb_res_path(entry, &node->res.id).c_str());
}

void dirdb_free_dir(dirdb_dir *entry)
{
    if (!entry)
        return;
    reslist_free(entry->resources);
    vallist_free(entry->types);
    if (entry->lockfd >= 0)
        close(entry->lockfd);
    delete entry;
}

errinfo *dirdb_add_dir(dirdb *db, int flags, int mode, const char *path, int no_prefilter,
                       const val *types)
{
    auto *entry = new dirdb_dir;
    entry->tolerant = (flags & RESDB_TOLERANT) != 0;
    entry->flags = flags & ~RESDB_TOLERANT;
    entry->mode = mode;
    if (path) {
        entry->path = path;
        entry->marker = entry->path + "/etrans";
    }

    dirdb_dir **slot = &db->dirs;
    while (*slot && qj_straicmp((*slot)->path.c_str(), entry->path.c_str()) < 0)
        slot = &(*slot)->next;
    if (*slot && qj_straicmp((*slot)->path.c_str(), entry->path.c_str()) == 0) {
        delete entry;
        return err_set(ERR_TYPE_RAP, 3);
    }
    entry->next = *slot;
    *slot = entry;

    if (db->io_disabled)
        return msg_create(2524, 31020, "Resource database I/O is disabled");

    errinfo *err = dirdb_load_dir(entry, no_prefilter, types);
    if (err && !(entry->tolerant && rap_errnum_is(err, 21)))
        return err;
    resdb_held_error load_err;
    load_err.keep(err);

    val *found = nullptr;
    for (reslist **link = &entry->resources; *link;) {
        reslist *r = *link;
        const char *type = attrlist_type(r->res.attrs);
        if (type && types && !vallist_find(types, type)) {
            *link = r->next;
            r->next = nullptr;
            if (!(entry->flags & RESDB_KEEPFILES) && !entry->path.empty() &&
                !read_only(entry->flags)) {
                std::string file = dirdb_res_path(entry, &r->res.id);
                dirdb_save_invalid(entry->path.c_str(), file.c_str());
            }
            reslist_free(r);
            continue;
        }
        if (type && !types)
            vallist_addsort(&found, type);
        addto_rescache(db->cache, r);
        link = &r->next;
    }
    entry->types = types ? vallist_dup(types) : found;
    if (types)
        vallist_free(found);

    if (!entry->oldfiles.empty()) {
        entry->mtime = 0;
        for (reslist *r = entry->resources; r; r = r->next)
            resdir_mark(r->res.id, true);
        if (errinfo *werr = dirdb_write_dir(db, entry, 1))
            return werr;
        for (const std::string &old : entry->oldfiles) {
            unlink(old.c_str());
            if (access(old.c_str(), F_OK) == 0)
                return msg_create(85130, 35020, "Cannot upgrade resource file");
        }
        entry->oldfiles.clear();
        return nullptr;
    }
    return load_err.take();
}
