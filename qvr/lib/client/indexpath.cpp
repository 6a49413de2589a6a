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
#include "qvr/lib/client/clientcache.h"
#include "qvr/lib/client/clientname.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"

namespace {

constexpr size_t kHostMax = 256;
constexpr int kNoLimit = 0x7FFFFFF;

std::mutex Dflt_lock;
std::string Dflt_source;  // the locator's answer the directory was made from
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

}  // namespace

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
    // A cut path would name another directory: refuse it instead.
    if (std::strlen(cc->cc_indexpath) >= QVR_INDEX_PATH_SIZE)
        return nullptr;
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
    const int n = std::snprintf(buf, size, "%s%c%s", dir, '/', comp);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        buf[0] = '\0';
        return nullptr;
    }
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

char *get_index_ss_name_readable(const char *client, char *buf)
{
    std::snprintf(buf, QVR_INDEX_PATH_SIZE, "index:%s", client ? client : "");
    return buf;
}
