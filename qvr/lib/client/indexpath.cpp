// Client file index paths and the readable and id forms of index save-set names.
#include "qvr/lib/client/indexpath.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "liblocal/core/qjalloc.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "qvr/lib/client/client_mmdb.h"
#include "qvr/lib/client/clientcache.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"

namespace
{

constexpr size_t kHostMax = 256;
constexpr int kNoLimit = 0x7FFFFFF;

std::mutex Dflt_lock;
std::string Dflt_source; // the locator's answer the directory was made from
std::string Dflt_dir;

// The default index directory (absent when the installation has none).
bool default_index_dir(std::string &out)
{
    const char *dir = find_qvrindexdir();
    if (!dir || !*dir)
        return false;
    std::lock_guard<std::mutex> g(Dflt_lock);
    if (Dflt_source != dir || Dflt_dir.empty()) {
        char full[QVR_INDEX_PATH_SIZE];
        Dflt_source = dir;
        Dflt_dir = fullpath2(dir, full, sizeof full, QJ_FULLPATH_FOLLOW) ? full : dir;
    }
    out = Dflt_dir;
    return true;
}

const char *after_colon(const char *name)
{
    const char *c = std::strchr(name, ':');
    return c ? c + 1 : nullptr;
}

char *ssid_to_name(const char *name, bool copy_when_unchanged)
{
    if (!name)
        return nullptr;
    auto unchanged = [&] { return copy_when_unchanged ? xstrdup(name) : nullptr; };
    const char *colon = std::strchr(name, ':');
    if (!colon)
        return unchanged();
    const size_t pos = static_cast<size_t>(colon - name);
    if (pos >= 5 && !ssname_may_be_index(colon - 5))
        return unchanged();
    qjui_t id{};
    char *end = nullptr;
    if (string_to_qjui(colon + 1, &id, &end) != 4 || !end)
        return unchanged();
    char *client = nullptr;
    if (errinfo *err = get_client_name_from_id(&id, &client)) {
        err_print(err);
        err_free(err);
        std::free(client);
        return unchanged();
    }
    if (!client)
        return unchanged();
    std::string out(name, pos);
    out += ':';
    out += client;
    out += end;
    std::free(client);
    return xstrdup(out.c_str());
}

} // namespace

char *get_index_path(const char *client, char *buf, int absolute)
{
    cc_t *cc = get_cc_t_varp();
    cc_load_client(cc, client, &Zero_qjui);
    if (!cc->cc_indexpath)
        return nullptr;
    if (absolute && !cc->cc_indexpath_full) {
        char full[QVR_INDEX_PATH_SIZE];
        if (fullpath2(cc->cc_indexpath, full, sizeof full, QJ_FULLPATH_FOLLOW)) {
            std::free(cc->cc_indexpath);
            cc->cc_indexpath = xstrdup(full);
            cc->cc_indexpath_full = 1;
        }
    }
    qj_strlcpy(buf, cc->cc_indexpath, QVR_INDEX_PATH_SIZE);
    return buf;
}

char *get_index_path_from_dbdir(const char *client, const char *dir, char *buf, size_t size)
{
    if (!dir || !client || !buf || size == 0)
        return nullptr;
    char name[kHostMax];
    qj_strlcpy(name, client, kHostMax);
    qj_strlower(name);
    char comp[kHostMax];
    idx_path_adjust_host_to_fs(name, comp, sizeof comp);
    std::snprintf(buf, size, "%s%c%s", dir, '/', comp);
    return buf;
}

char *get_dflt_index_path(const char *client, char *buf, size_t size)
{
    std::string dir;
    if (!default_index_dir(dir))
        return nullptr;
    return get_index_path_from_dbdir(client, dir.c_str(), buf, size);
}

char *idx_path_adjust_host_to_fs(const char *host, char *buf, size_t size)
{
    qj_strlcpy(buf, host ? host : "", size < kHostMax ? size : kHostMax);
    return buf;
}

char *idx_path_revert_host_from_fs(const char *comp, char *buf, size_t size)
{
    return idx_path_adjust_host_to_fs(comp, buf, size);
}

char *index_path_to_host(const char *path, char *buf, size_t size)
{
    if (!path || !buf || size == 0)
        return nullptr;
    if (const char *map = std::getenv("QVR_INDEX_PATH_MAP")) {
        if (const char *colon = std::strchr(map, ':'); colon && std::strcmp(colon + 1, path) == 0) {
            const size_t n = static_cast<size_t>(colon - map);
            const size_t keep = n < size - 1 ? n : size - 1;
            std::memcpy(buf, map, keep);
            buf[keep] = '\0';
            return buf;
        }
    }
    const char *slash = std::strrchr(path, '/');
    if (!slash)
        return nullptr;
    qj_strlcpy(buf, slash + 1, size);
    char idx[QVR_INDEX_PATH_SIZE];
    return get_index_path(buf, idx, 1) ? buf : nullptr;
}

int enum_hosts(char ***result)
{
    *result = nullptr;
    cc_db db;
    if (!db.get()) {
        err_free(db.error());
        return 0;
    }
    attr *q = attrlist_build("type", "QVR client", nullptr, nullptr);
    attr *sel = attrlist_build("name", nullptr, "index path", nullptr, nullptr);
    reslist *found = nullptr;
    errinfo *err = resdb_query(db.get(), q, sel, kNoLimit, &found);
    attrlist_free(q);
    attrlist_free(sel);
    if (err) {
        err_free(err);
        reslist_free(found);
        return 0;
    }
    int named = 0;
    for (const reslist *r = found; r; r = r->next)
        if (const attr *a = attrlist_find(r->res.attrs, "name"); a && a->values)
            ++named;
    int count = 0;
    char **names = nullptr;
    if (named > 0) {
        names = static_cast<char **>(std::calloc(static_cast<size_t>(named) + 1, sizeof(char *)));
        for (const reslist *r = found; names && r; r = r->next) {
            const attr *a = attrlist_find(r->res.attrs, "name");
            if (!a || !a->values)
                continue;
            bool seen = false;
            for (int i = 0; i < count && !seen; ++i)
                seen = std::strcmp(names[i], a->values->text) == 0;
            if (seen)
                continue;
            names[count] = strdup(a->values->text);
            if (!names[count])
                break;
            ++count;
        }
    }
    reslist_free(found);
    if (count == 0) {
        std::free(names);
        return 0;
    }
    *result = names;
    return count;
}

int ssname_may_be_index(const char *name)
{
    return name && (name[0] == 'i' || name[0] == '<') && std::strstr(name, "index:") ? 1 : 0;
}

int is_index_ssname_with_id(const char *name, qjui_t *id)
{
    if (!ssname_may_be_index(name))
        return 0;
    const char *rest = after_colon(name);
    return rest && valid_clientid_qjui_str(rest, id) ? 1 : 0;
}

char *get_index_ss_name(const char *client, char *buf)
{
    char id[QJUI_STRING_SIZE];
    if (!get_client_id_str(client, id))
        return nullptr;
    std::snprintf(buf, QVR_INDEX_PATH_SIZE, "index:%s", id);
    return buf;
}

char *get_index_ss_name_readable(const char *client, char *buf)
{
    std::snprintf(buf, QVR_INDEX_PATH_SIZE, "index:%s", client ? client : "");
    return buf;
}

char *ix_ssname_to_id(const char *name)
{
    if (!name)
        return nullptr;
    if (is_index_ssname_with_id(name, nullptr))
        return xstrdup(name);
    int level = 0;
    const char *client = nullptr;
    if (name[0] == '<') {
        int used = 0;
        if (std::sscanf(name, "<%d>index:%n", &level, &used) == 1 && used > 0)
            client = name + used;
    } else if (std::strncmp(name, "index:", 6) == 0) {
        client = name + 6;
    }
    if (client) {
        // sscanf's %s skips leading blanks, then takes the text up to the next one.
        while (std::isspace(static_cast<unsigned char>(*client)))
            ++client;
        size_t n = 0;
        while (client[n] && !std::isspace(static_cast<unsigned char>(client[n])))
            ++n;
        char id[QJUI_STRING_SIZE];
        if (n > 0 && n < QVR_INDEX_PATH_SIZE) {
            const std::string part(client, n);
            if (get_client_id_str(part.c_str(), id)) {
                char out[QVR_INDEX_PATH_SIZE];
                if (level > 0)
                    std::snprintf(out, sizeof out, "<%d>index:%s", level, id);
                else
                    std::snprintf(out, sizeof out, "index:%s", id);
                return xstrdup(out);
            }
        }
    }
    return xstrdup(name);
}

char *ix_ssid_to_name(const char *name)
{
    return ssid_to_name(name, true);
}

char *ix_ssid_to_name2(const char *name)
{
    return ssid_to_name(name, false);
}

int64_t get_asof_time(const ss_t *ss, int64_t *start)
{
    if (start)
        *start = 0;
    if (!ss)
        return 0;
    int64_t t = 0;
    if (!get_backup_time_from_ss(ss, 0, &t))
        t = 0;
    if (start && t != 0) {
        int64_t s = 0;
        *start = get_backup_time_from_ss(ss, 1, &s) ? s : 0;
    }
    return t;
}

int is_anchored_by_full(const char *client, int64_t *search, int64_t *result, const char *ssname,
                        int level, int64_t *start)
{
    for (;;) {
        ss_lst *list = client_fetchss_name(0, client, ssname, *search, level, 0);
        if (!list || !list->ss) {
            client_free_ss_list(list);
            return 0;
        }
        const ss_t *ss = list->ss;
        const bool counts = ss->ss_level >= 0 && !(ss->ss_flags & (0x400u | 0x10000u)) &&
                            (ss->ss_flags & 0x4u) && ss->ss_retent != QJ_TIMEOFFSET_FOREVER &&
                            (ss->ss_level == 0 || ss->ss_level > level);
        if (counts) {
            if (*result == 0)
                *result = get_asof_time(ss, start);
            if (ss->ss_level == 0) {
                client_free_ss_list(list);
                return 1;
            }
            level = 1;
        }
        const int64_t next = ss->ss_time;
        client_free_ss_list(list);
        // A save set not older than the search time would repeat forever.
        if (next >= *search)
            return 0;
        *search = next;
    }
}

int64_t get_index_stime(const char *client, const char *client_name, int level, int64_t search,
                        int64_t *start)
{
    if (start)
        *start = 0;
    if (level == -1)
        return qj_time(nullptr);
    if (level == 0)
        return 0;
    char name[QVR_INDEX_PATH_SIZE];
    if (!get_index_ss_name(client_name, name))
        return 0;
    int64_t result = 0;
    if (is_anchored_by_full(client, &search, &result, name, level, start))
        return result;
    if (start)
        *start = 0;
    if (!get_index_path(client_name, name, 1))
        return 0;
    if (result != 0)
        level = 1;
    if (is_anchored_by_full(client, &search, &result, name, level, start))
        return result;
    if (start)
        *start = 0;
    return 0;
}
