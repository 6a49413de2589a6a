// Media-database answers of a server-independent session from the appliance index, and meta keys.
#include "qvr/lib/fsys/m_iface_zv.h"

#include <fcntl.h>
#include <sqlite3.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/net/qjsocket.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/fsys/fsys.h"
#include "qvr/lib/fsys/fsys_copy.h"
#include "qvr/lib/fsys/idx_zv_delete.h"
#include "qvr/lib/fsys/idx_zv_lookup.h"
#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/protocols/mmdb_rec.h"

namespace {

constexpr uint32_t kIncomplete = 0x10000;
constexpr uint32_t kInCloud = 0x2000000;
constexpr uint32_t kSnapshot = 0x4000000;

const char *etext(const errinfo *e)
{
    return e && e->text ? e->text : "";
}
const char *or_empty(const char *s)
{
    return s ? s : "";
}

bool is_code(const errinfo *e, int cls, int number)
{
    return e && e->code / 10000 == cls && e->code % 1000 == number;
}

std::string dec(int64_t v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%" PRId64, v);
    return buf;
}

// The host name as compared with the handle's client: at most 255
// characters, lower-cased.
std::string host_key(const char *client)
{
    std::string s(or_empty(client));
    if (s.size() > 255)
        s.resize(255);
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool same_client(const zv_index_t *zh, const char *client)
{
    return host_key(client) == or_empty(get_client_name(zh));
}

ss_t *new_ss()
{
    return static_cast<ss_t *>(std::calloc(1, sizeof(ss_t)));
}

ss_lst *push_front(ss_lst *list, ss_t *ss)
{
    auto *n = static_cast<ss_lst *>(std::calloc(1, sizeof(ss_lst)));
    n->ss = ss;
    n->next = list;
    return n;
}

ss_t *incomplete_ss(const zv_index_t *zh, uint64_t t)
{
    ss_t *ss = new_ss();
    ss->ss_host = xstrdup(or_empty(get_client_name(zh)));
    ss->ss_name = xstrdup("");
    ss->ss_time = static_cast<int64_t>(t);
    ss->ss_flags = kIncomplete;
    return ss;
}

ss_t *cloud_ss(uint64_t t, const char *recpath)
{
    ss_t *ss = new_ss();
    ss->ss_host = xstrdup("");
    ss->ss_name = xstrdup("");
    ss->ss_time = static_cast<int64_t>(t);
    ss->ss_flags = kInCloud;
    attrlist_set(&ss->ss_al, "record file name", recpath);
    return ss;
}

bool rec_in_range(const qvrfx6_query *q, int64_t t)
{
    return t >= q->qtime.range.begin && t <= q->qtime.range.end;
}

bool bucket_in_range(const qvrfx6_query *q, int64_t b)
{
    return b >= q->qtime.range.begin / ZV_TS_BUCKET && b <= q->qtime.range.end / ZV_TS_BUCKET;
}

// The record passes every filter attribute in order.
bool passes(const ss_t *ss, const attr *filter)
{
    if (!filter || !ss->ss_al)
        return true;
    for (const attr *f = filter; f; f = f->next) {
        const char *want = f->values ? f->values->text : "";
        bool ok;
        if (!std::strcmp(f->name, "fetch snapshots only"))
            ok = (ss->ss_flags & kSnapshot) != 0;
        else
            ok = attrlist_hasattr(ss->ss_al, f->name, want) != 0;
        if (!ok) {
            DPRINTF(9,
                    "m_iface_zv::is_record_filtered: no match for ssname '%s', savetime '%s', "
                    "attrname '%s', attrvalue '%s'\n",
                    or_empty(ss->ss_name), dec(ss->ss_time).c_str(), f->name, want);
            return false;
        }
    }
    return true;
}

// The data file of a record as the range answer annotated it.
errinfo *data_path_of(const zv_index_t *zh, const ss_t *ss, char *buf, size_t size)
{
    const char *sub = attrlist_getvalue(ss->ss_al, "index subspace");
    const uint64_t t = static_cast<uint64_t>(ss->ss_time);
    if (attrlist_hasattr(ss->ss_al, "index record version", "2.0"))
        return zv_get_ss_path3(zh, or_empty(sub), t, buf, size);
    return get_ss_pathname3_v1(zh, or_empty(sub), t, buf, size);
}

errinfo *annotate(zv_index_t *zh, ss_t *ss, const char *recpath, bool v1, const char *sfn)
{
    char sub[ZV_PATH_MAX] = "";
    if (!v1)
        attrlist_set(&ss->ss_al, "index record version", "2.0");
    errinfo *e = v1 ? get_subspace_from_recpath_v1(zh, recpath, sub, sizeof sub)
                    : get_subspace_from_recpath(zh, recpath, sub, sizeof sub);
    if (e)
        return e;
    if (*sub)
        attrlist_set(&ss->ss_al, "index subspace", sub);
    if (attrlist_hasattr(zh->attrs, "index get tier location for record", "Yes") &&
        ss->ss_flags != kIncomplete) {
        char data[ZV_PATH_MAX];
        int32_t where = 0;
        if ((e = data_path_of(zh, ss, data, sizeof data)) ||
            (e = fsys_get_file_storage_tier_location(&zh->fsys, data, &where)))
            return e;
        attrlist_set(&ss->ss_al, "index record cloud tier location", where == 2 ? "True" : "False");
    }
    if (sfn && *sfn) {
        char key[ZV_PATH_MAX];
        if ((e = index_get_savefilename_path(zh, sfn, sub, v1 ? 1 : 0, key, sizeof key)))
            return e;
        attrlist_set(&ss->ss_al, "save file name", key);
    }
    return nullptr;
}

// The entries of one layout, newest first.
errinfo *entries_of(zv_index_t *zh, const qvrfx6_query *q, bool v1, bool uncommitted,
                    zv_file_entry **out)
{
    *out = nullptr;
    const int64_t lo = q->qtime.range.begin, hi = q->qtime.range.end;
    char path[ZV_PATH_MAX];
    if (lo == hi && !is_index_subspace_lookup_nested(zh)) {
        const uint64_t t = static_cast<uint64_t>(lo);
        if (v1) {
            if (errinfo *e = get_index_pathname2_v1(zh, t, path, sizeof path))
                return e;
            *out = new_file_entry(t, path, 0, 1);
            return nullptr;
        }
        if (errinfo *e = zv_get_rec_path2(zh, t, path, sizeof path))
            return e;
        int locked = 0;
        if (errinfo *e = check_lock(zh, path, &locked))
            return e;
        *out = new_file_entry(t, path, locked, 0);
        return nullptr;
    }
    if (v1) {
        char *root = get_index_recpath2_v1(zh);
        if (!root)
            return err_set(1, ENOMEM);
        errinfo *e = get_dir_entries_v1(zh, root, out, uncommitted ? 1 : 0);
        std::free(root);
        return e;
    }
    if (errinfo *e = zv_get_meta_qx_sub_path2(zh, path, sizeof path))
        return e;
    zv_file_entry *buckets = nullptr;
    if (errinfo *e = zv_get_ts10k_dir_entries(zh, path, &buckets, q, bucket_in_range))
        return is_code(e, 1, ENOENT) ? nullptr : e;
    zv_file_entry **tail = out;
    errinfo *e = nullptr;
    for (zv_file_entry *b = buckets; b && !e; b = b->next) {
        zv_file_entry *recs = nullptr;
        e = zv_get_dir_rec_entries_range(zh, b->path, &recs, q, rec_in_range);
        *tail = recs;
        while (*tail)
            tail = &(*tail)->next;
    }
    free_file_entries(buckets);
    if (e) {
        free_file_entries(*out);
        *out = nullptr;
    }
    return e;
}

// Adds the layout's matching save sets to *list (newest at the front end
// of what is added last) until *count reaches the wanted number.
errinfo *collect(zv_index_t *zh, const char *name, const attr *filter, const mmdb_range *range,
                 bool v1, ss_lst **list, uint64_t *count)
{
    const bool uncommitted = attrlist_hasattr(zh->attrs, "index enable get uncommitted rec",
                                              "True") != 0;
    qvrfx6_query q{};
    q.qtime.match = QVRFX_TM_RANGE;
    q.qtime.range.begin = range->mr_low;
    q.qtime.range.end = range->mr_high;
    zv_file_entry *entries = nullptr;
    if (errinfo *e = entries_of(zh, &q, v1, uncommitted, &entries))
        return e;
    sqlite3 *mem = nullptr;
    if (errinfo *e = create_sqlite_mem_db(&mem)) {
        free_file_entries(entries);
        return e;
    }
    errinfo *fail = nullptr;
    for (zv_file_entry *en = entries; en && !fail; en = en->next) {
        const int64_t t = static_cast<int64_t>(en->savetime);
        if (v1 && (t < range->mr_low || t > range->mr_high))
            continue;
        ss_t *ss = nullptr;
        char sfn[ZV_PATH_MAX] = "";
        if (v1 || !en->incomplete) {
            errinfo *e = load_file_db_into_memory_db(zh, en->path, 0, v1 ? en->check_lock : 0, mem);
            if (is_code(e, 5, 1)) {
                ss = incomplete_ss(zh, en->savetime);
            } else if (is_code(e, 29, 34)) {
                ss = cloud_ss(en->savetime, en->path);
            } else if (is_code(e, 1, ENOENT)) {
                // A save time without a record (the single-time entry) is no fault.
                continue;
            } else if (e) {
                zv_log_rec_error(zh, en->savetime, en->path, e);
                continue;
            } else {
                ss_lst *found = nullptr;
                if ((fail = lookup_ss_db(mem, name, en->savetime, en->path, &found, nullptr)))
                    break;
                if (!found)
                    continue;
                ss = found->ss;
                found->ss = nullptr;
                zv_free_ss_list(found);
                if (uncommitted &&
                    (fail = index_get_savefilename_from_recdb(zh, mem, sfn, sizeof sfn))) {
                    zv_free_ss(ss);
                    break;
                }
            }
        } else if (uncommitted) {
            ss = incomplete_ss(zh, en->savetime);
        } else {
            continue;
        }
        if (!passes(ss, filter)) {
            zv_free_ss(ss);
            continue;
        }
        if (errinfo *e = annotate(zh, ss, en->path, v1, sfn)) {
            DPRINTF(1, "zv_fetchss_range: add_subspace_to_ss for ('%s', '%s') failed: '%s'\n",
                    or_empty(ss->ss_name), dec(t).c_str(), etext(e));
            zv_free_ss(ss);
            continue;
        }
        *list = push_front(*list, ss);
        if (range->mr_count && ++*count >= range->mr_count)
            break;
        if (!range->mr_count)
            ++*count;
    }
    destroy_sqlite_db(mem);
    free_file_entries(entries);
    return fail;
}

ss_lst *append(ss_lst *front, ss_lst *back)
{
    if (!front)
        return back;
    ss_lst *n = front;
    while (n->next)
        n = n->next;
    n->next = back;
    return front;
}

// The key file's path; with make, its directory is created.
errinfo *key_path(zv_index_t *zh, int32_t type, const char *key, bool make, char *buf, size_t size)
{
    if (type != 0)
        return msg_create(165176, 5,
                          "The key type '%d' supplied to mmdb_read_key, mmdb_write_key, or "
                          "mmdb_remove_key is invalid.\n",
                          ARGDESC_INT, inttostr(type));
    auto too_long = [&] {
        return msg_create(165177, 5,
                          "The Stovane index path exceeds the maximum allowed for the index key "
                          "'%s'.\n",
                          ARGDESC_STRING, or_empty(key));
    };
    char root[ZV_PATH_MAX];
    if (errinfo *e = zv_get_root_path2(zh, root, sizeof root))
        return is_code(e, 1, ENAMETOOLONG) ? too_long() : e;
    std::string dir = std::string(root) + "/meta_keys/savesetname";
    if (dir.size() >= ZV_PATH_MAX || dir.size() >= size)
        return too_long();
    if (make)
        if (errinfo *e = fsys_mkdirpath(&zh->fsys, dir.c_str(), zv_dir_mode()))
            return e;
    char *encoded = nullptr;
    url_encode(or_empty(key), &encoded);
    if (!encoded || !*encoded) {
        std::free(encoded);
        return msg_create(165178, 5, "Memory allocation error when accessing the index key '%s'.\n",
                          ARGDESC_STRING, or_empty(key));
    }
    const std::string full = dir + "/" + encoded;
    std::free(encoded);
    if (full.size() >= ZV_PATH_MAX || full.size() >= size)
        return too_long();
    std::memcpy(buf, full.c_str(), full.size() + 1);
    return nullptr;
}

}  // namespace

void zv_mmdb_set_subspace(CLIENT *clnt, const char *subspace)
{
    if (zv_index_t *zh = zv_client_index(clnt))
        attrlist_set(&zh->attrs, "index subspace", or_empty(subspace));
}

ssr_rslt *zv_fetchss_range(CLIENT *clnt, const char *client, const char *name, const attr *filter,
                           const mmdb_range *range)
{
    auto *r = static_cast<ssr_rslt *>(std::calloc(1, sizeof(ssr_rslt)));
    r->status = 4;
    zv_index_t *zh = zv_client_index(clnt);
    if (!zh)
        return r;
    errinfo *e = nullptr;
    ss_lst *list = nullptr;
    uint64_t count = 0;
    if (!range)
        e = msg_create(149183, 55000,
                       "The '%s' range parameter was not specified for this Stovane query "
                       "session.\n",
                       ARGDESC_ATTRIBUTE, "Server independent device path");
    else if (!same_client(zh, client))
        e = msg_create(149184, 55000,
                       "The '%s' client host name parameter was specified incorrectly for this "
                       "Stovane range query session.\n",
                       ARGDESC_HOST, or_empty(client));
    if (!e)
        e = collect(zh, name, filter, range, false, &list, &count);
    if (!e && (range->mr_count == 0 || count < range->mr_count)) {
        errinfo *v1 = collect(zh, name, filter, range, true, &list, &count);
        if (v1 && !list)
            e = v1;
        else if (v1) {
            DPRINTF(1, "zv_fetchss_range: version 1 records: %s\n", etext(v1));
            msg_free(v1);
        }
    }
    if (e) {
        zv_free_ss_list(list);
        DPRINTF(1, "zv_fetchss_range: %s\n", etext(e));
        err_dup2(e, &r->err);
        msg_free(e);
        return r;
    }
    r->status = list ? MMDB_OK : MMDB_NODATA;
    r->list = list;
    return r;
}

ss_lst *zv_fetchss_times(CLIENT *clnt, const char *client, uint32_t count, const int64_t *times)
{
    zv_index_t *zh = zv_client_index(clnt);
    if (!zh)
        return nullptr;
    if (!same_client(zh, client)) {
        errinfo *e = msg_create(149185, 55000,
                                "The '%s' client host name parameter was specified incorrectly "
                                "for this Stovane time query session.\n",
                                ARGDESC_HOST, or_empty(client));
        DPRINTF(1, "%s", etext(e));
        msg_free(e);
        return nullptr;
    }
    sqlite3 *mem = nullptr;
    if (errinfo *e = create_sqlite_mem_db(&mem)) {
        msg_free(e);
        return nullptr;
    }
    const char *sub = get_index_subspace(zh);
    ss_lst *result = nullptr;
    for (uint32_t i = 0; times && i < count; ++i) {
        ss_lst *found = nullptr;
        char path[ZV_PATH_MAX];
        const uint64_t t = static_cast<uint64_t>(times[i]);
        if (errinfo *e = zv_get_rec_path2(zh, t, path, sizeof path)) {
            msg_free(e);
            continue;
        }
        errinfo *e = load_file_db_into_memory_db(zh, path, 0, 0, mem);
        if (e && !is_code(e, 1, ENOENT)) {
            zv_log_rec_error(zh, t, path, e);
            continue;
        }
        if (e && *sub) {
            const mmdb_range one{times[i], times[i], 1};
            ssr_rslt *r = zv_fetchss_range(clnt, client, nullptr, nullptr, &one);
            if (r->status == MMDB_OK) {
                found = r->list;
                r->list = nullptr;
            } else if (r->status == 4) {
                DPRINTF(1,
                        "zv_get_ss_by_ts: retrieving of savetime '%s' failed with error: "
                        "'%s'.\n",
                        dec(times[i]).c_str(), etext(&r->err));
            }
            err_free(&r->err);
            zv_free_ss_list(r->list);
            std::free(r);
        } else {
            if (e) {
                if ((e = get_index_pathname2_v1(zh, t, path, sizeof path))) {
                    msg_free(e);
                    continue;
                }
                if ((e = load_file_db_into_memory_db(zh, path, 0, 1, mem))) {
                    if (!is_code(e, 1, ENOENT))
                        zv_log_rec_error(zh, t, path, e);
                    continue;
                }
            }
            if ((e = lookup_ss_db(mem, nullptr, t, path, &found, nullptr))) {
                DPRINTF(1, "zv_fetchss_times: lookup_ss_db for (%s) failed: %s\n", path, etext(e));
                continue;
            }
        }
        if (*sub)
            for (ss_lst *n = found; n; n = n->next)
                attrlist_set(&n->ss->ss_al, "index subspace", sub);
        result = append(found, result);
    }
    destroy_sqlite_db(mem);
    return result;
}

ss_lst *zv_fetchss_ids(CLIENT *clnt, uint32_t count, const qjui_t *ids)
{
    zv_index_t *zh = zv_client_index(clnt);
    if (!zh || !ids || !count)
        return nullptr;
    auto *times = static_cast<int64_t *>(std::calloc(count, sizeof(int64_t)));
    for (uint32_t i = 0; i < count; ++i)
        times[i] = static_cast<int64_t>(qjui_get_private64(&ids[i]));
    ss_lst *l = zv_fetchss_times(clnt, get_client_name(zh), count, times);
    std::free(times);
    return l;
}

errinfo *zv_move_sst(CLIENT *clnt, const void *request)
{
    zv_index_t *zh = zv_client_index(clnt);
    const auto *ss = static_cast<const ss_t *>(request);
    if (!zh || !ss)
        return err_set(1, EINVAL);
    const std::string t = dec(ss->ss_time);
    if (ss->ss_flags == kInCloud) {
        DPRINTF(1,
                "zv_move_ssts: detected moved saveset record, savetime = '%s', recfile = "
                "'%s'.\n",
                t.c_str(), or_empty(attrlist_getvalue(ss->ss_al, "record file name")));
        return msg_create(164406, 55000,
                          "Metadata for save time '%s' is in the cloud. Either delete this "
                          "metadata by deleting the save set from the cloud, or recall the "
                          "metadata from the cloud. Then restart the save set move to the cloud.",
                          ARGDESC_SAVETIME, t.c_str());
    }
    if (ss->ss_flags == kIncomplete) {
        DPRINTF(1, "zv_move_ssts: detected incomplete saveset, savetime = '%s'.\n", t.c_str());
        return nullptr;
    }
    char data[ZV_PATH_MAX];
    if (errinfo *e = data_path_of(zh, ss, data, sizeof data))
        return e;
    if (errinfo *e = fsys_mark_for_tier_movement(&zh->fsys, data))
        return e;
    for (const char *name : {"record file name", "save file name"}) {
        const char *p = attrlist_getvalue(ss->ss_al, name);
        if (p && *p)
            if (errinfo *e = zv_fastcopy_to_ltr_zh(zh, p))
                return e;
    }
    return nullptr;
}

errinfo *zv_recall_sst(CLIENT *clnt, const void *request)
{
    zv_index_t *zh = zv_client_index(clnt);
    const auto *ss = static_cast<const ss_t *>(request);
    if (!zh || !ss)
        return err_set(1, EINVAL);
    char data[ZV_PATH_MAX];
    if (errinfo *e = data_path_of(zh, ss, data, sizeof data))
        return e;
    int32_t where = 0;
    if (errinfo *e = fsys_get_file_storage_tier_location(&zh->fsys, data, &where))
        return e;
    const int no_abort = 0;
    return where == 2 ? fsys_move_to_active_tier(&zh->fsys, data, &no_abort) : nullptr;
}

errinfo *zv_mi_get_ss_path2(attr *attributes, char *buffer, size_t size, int form)
{
    auto missing = [](const char *name) {
        return msg_create(116703, 55000,
                          "The '%s' input parameter was not specified for the Stovane session.\n",
                          ARGDESC_ATTRIBUTE, name);
    };
    const char *dp = attrlist_getvalue(attributes, "Server independent device path");
    if (!dp || !*dp)
        return missing("Server independent device path");
    const std::string devpath = *dp == '/' ? dp : std::string("/") + dp;
    char host[256] = "";
    const char *client = attrlist_getvalue(attributes, "auth index");
    if (!client || !*client) {
        qj_gethostname(host, sizeof host);
        client = host;
    }
    const char *st = attrlist_getvalue(attributes, "Server independent savetime");
    if (!st || !*st)
        return missing("Server independent savetime");
    char *end = nullptr;
    errno = 0;
    const long long t = std::strtoll(st, &end, 10);
    if (errno || !end || *end || end == st)
        return msg_create(116704, 55000,
                          "Unable to set the '%s' input parameter '%s' as it is not a valid "
                          "number.\n",
                          ARGDESC_ATTRIBUTE, "Server independent savetime", ARGDESC_STRING, st);
    const char *sub = or_empty(attrlist_getvalue(attributes, "index subspace"));
    const int32_t appid = zv_thread_appid();
    if (form == 1)
        return get_ss_pathname_v1(devpath.c_str(), client, appid, sub, static_cast<uint64_t>(t),
                                  buffer, size);
    return zv_get_ss_path(devpath.c_str(), client, appid, static_cast<uint64_t>(t), sub, buffer,
                          size);
}

errinfo *zv_mm_set_backup_status(index_handle_t *index, int64_t savetime, int32_t status,
                                 attr *attributes)
{
    if (status != 5 || !index)
        return nullptr;
    ss_lst *list = nullptr;
    if (errinfo *e = index_lookup_ss_db_zv(index, nullptr, savetime, &list))
        return e;
    if (!list || !list->ss) {
        zv_free_ss_list(list);
        return msg_create(116706, 55000, "The save set could not be found in the indexes.\n");
    }
    attrlist_merge(&attributes, &list->ss->ss_al);
    errinfo *e = index_update_ss_zv(index, list->ss);
    zv_free_ss_list(list);
    return e;
}

errinfo *zv_write_key(CLIENT *clnt, int32_t type, const char *key, const char *value)
{
    zv_index_t *zh = zv_client_index(clnt);
    if (!zh)
        return err_set(1, EINVAL);
    char path[ZV_PATH_MAX];
    if (errinfo *e = key_path(zh, type, key, true, path, sizeof path))
        return e;
    int32_t fd = -1;
    if (errinfo *e = fsys_open(&zh->fsys, path, O_RDWR | O_CREAT | O_TRUNC, zv_file_mode(), 0, &fd))
        return e;
    const char *text = or_empty(value);
    const int64_t len = static_cast<int64_t>(std::strlen(text));
    int64_t done = 0, n = 0;
    while (done < len) {
        n = fsys_write(&zh->fsys, fd, text + done, len - done, done);
        if (n <= 0)
            break;
        done += n;
    }
    if (errinfo *e = fsys_close(&zh->fsys, fd))
        return e;
    if (n < 0)
        return msg_create(165179, 5,
                          "A error occurred writing to the Stovane meta key file '%s'.\n",
                          ARGDESC_FILE, path);
    if (done < len)
        return msg_create(165180, 5,
                          "Not all requested data was written to the Stovane meta key file "
                          "'%s'.\n",
                          ARGDESC_FILE, path);
    return nullptr;
}

errinfo *zv_read_key(CLIENT *clnt, int32_t type, const char *key, char *buffer, uint32_t size,
                     uint32_t *length_out)
{
    zv_index_t *zh = zv_client_index(clnt);
    if (!zh || !buffer || size == 0)
        return err_set(1, EINVAL);
    char path[ZV_PATH_MAX];
    if (errinfo *e = key_path(zh, type, key, false, path, sizeof path))
        return e;
    int32_t fd = -1;
    if (errinfo *e = fsys_open(&zh->fsys, path, O_RDONLY, 0, 0, &fd))
        return e;
    int64_t got = 0;
    errinfo *e = fsys_read(&zh->fsys, fd, buffer, size - 1, 0, &got);
    if (e || got < 0)
        got = 0;
    buffer[got] = '\0';
    if (length_out)
        *length_out = static_cast<uint32_t>(got);
    errinfo *closed = fsys_close(&zh->fsys, fd);
    return e ? e : closed;
}

errinfo *zv_remove_key(CLIENT *clnt, int32_t type, const char *key)
{
    zv_index_t *zh = zv_client_index(clnt);
    if (!zh)
        return err_set(1, EINVAL);
    char path[ZV_PATH_MAX];
    if (errinfo *e = key_path(zh, type, key, false, path, sizeof path))
        return e;
    if (errinfo *e = fsys_unlink(&zh->fsys, path))
        if (!is_code(e, 1, ENOENT))
            return e;
    // The climb stops below the index root: its other areas are not ours.
    char root[ZV_PATH_MAX];
    if (zv_get_root_path2(zh, root, sizeof root))
        return nullptr;
    std::string dir(path);
    for (;;) {
        const size_t slash = dir.rfind('/');
        if (slash == std::string::npos)
            break;
        dir.resize(slash);
        if (dir.size() <= std::strlen(root))
            break;
        if (errinfo *e = fsys_rmdir(&zh->fsys, dir.c_str())) {
            if (!is_code(e, 1, ENOTEMPTY))
                DPRINTF(1, "zv_remove_key: removing directories for path '%s' failed: '%s'\n",
                        dir.c_str(), etext(e));
            break;
        }
    }
    return nullptr;
}
