// The per-connection trees of cached file handles, AUTH_SYS credentials and path host prefixes.
#include "libqxnfs/nfs_fhtree.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "libqxnfs/nfs_cache.h"
#include "libqxnfs/nfs_mount.h"
#include "libqxnfs/nfs_rpc.h"
#include "libqxnfs/nfs_v4client.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/errtype.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

constexpr int MSG_NO_MUTEX = 96135;
constexpr int MSG_NO_USER = 96140;
constexpr size_t PW_BUFFER = 131072;

errinfo *sys_error(int number)
{
    qj_error_set_last(number, QJ_ERRKIND_ERRNO);
    return err_set(ERR_TYPE_SYSTEM, number);
}

errinfo *mutex_error(const char *what)
{
    char text[QJ_LAST_ERROR_TEXT] = "";
    int last = qj_error_get_last();
    if (last != 0)
        qj_error_get_message(text, sizeof text);
    errinfo *err = msg_create(MSG_NO_MUTEX, 15000 + (last ? qj_error_to_errno(last) : 0),
                              "Unable to create mutex for %s: %s", ARGDESC_STRING, what,
                              ARGDESC_ERRSTR, text);
    NFS_TRACE(NFS_TRACE_ERROR, "%s\n", err && err->text ? err->text : "<NULL>");
    return err;
}

const char *path_of(const nfs_fh_node *n)
{
    return n && n->path ? n->path : "<NULL>";
}

// The number a user or group string names: after a ':' when a digit follows
// it, or the whole string when it starts with a digit.
const char *number_in(const char *s, const char *colon)
{
    if (colon)
        return std::isdigit(static_cast<unsigned char>(colon[1])) ? colon + 1 : nullptr;
    return std::isdigit(static_cast<unsigned char>(s[0])) ? s : nullptr;
}

uint32_t to_id(const char *digits)
{
    return static_cast<uint32_t>(std::strtoul(digits, nullptr, 10));
}

void free_fh3(nfs_fh3 *fh)
{
    if (!fh)
        return;
    xdr_nfs_fh3(&__xdr, fh);
    std::free(fh);
}

void free_fh4(nfs_fh4 *fh)
{
    if (!fh)
        return;
    xdr_nfs_fh4(&__xdr, fh);
    std::free(fh);
}

bool same_bytes(uint32_t alen, const char *a, uint32_t blen, const char *b)
{
    return alen == blen && a && b && std::memcmp(a, b, alen) == 0;
}

// What differs between the two trees.
struct v3 {
    using fh_t = nfs_fh3;
    using attrs_t = nfs_timed_attr3;
    static fh_t *&fh(nfs_fh_node *n) { return n->fh3; }
    static attrs_t &attrs(nfs_fh_node *n) { return n->attr3; }
    static nfs_fh_node *&tree(nfs_conn *c) { return c->tree_v3; }
    static bool equal(const fh_t *a, const fh_t *b)
    {
        if (!a || !b)
            return !a && !b;
        return same_bytes(a->data.data_len, a->data.data_val, b->data.data_len, b->data.data_val);
    }
    static errinfo *getattr(nfs_fh_node *n)
    {
        uint32_t status = 0;
        return nfs_rpc_getattr(n, &status);
    }
    static void free_fh(fh_t *f) { free_fh3(f); }
    static constexpr bool is_v4 = false;
};

struct v4 {
    using fh_t = nfs_fh4;
    using attrs_t = nfs_timed_attr4;
    static fh_t *&fh(nfs_fh_node *n) { return n->fh4; }
    static attrs_t &attrs(nfs_fh_node *n) { return n->attr4; }
    static nfs_fh_node *&tree(nfs_conn *c) { return c->tree_v4; }
    static bool equal(const fh_t *a, const fh_t *b)
    {
        if (!a || !b)
            return !a && !b;
        return same_bytes(a->nfs_fh4_len, a->nfs_fh4_val, b->nfs_fh4_len, b->nfs_fh4_val);
    }
    static errinfo *getattr(nfs_fh_node *n)
    {
        uint32_t status = 0;
        const bool session = n->conn && n->conn->v4_client && n->conn->v4_client->minor_version;
        return session ? nfs_rpc_getattr_v4_minvers(n, &status) : nfs_rpc_getattr_v4(n, &status);
    }
    static void free_fh(fh_t *f) { free_fh4(f); }
    static constexpr bool is_v4 = true;
};

template <class V>
errinfo *match(nfs_fh_node *first, const char *path, typename V::fh_t **fh,
               const typename V::attrs_t *attrs, nfs_fh_node **out)
{
    *out = nullptr;
    // Compared all along, even after a dummy took it over.
    const typename V::fh_t *given = *fh;
    for (nfs_fh_node *n = first; n; n = n->next) {
        qj_mutex_lock(n->mutex);
        if (std::strcmp(n->path, path) != 0) {
            // The handle now answers for another path.
            if (V::equal(given, V::fh(n)))
                n->valid = 0;
            qj_mutex_unlock(n->mutex);
            continue;
        }
        if (given && V::equal(given, V::fh(n))) {
            if (attrs) {
                V::attrs(n) = *attrs;
            } else if (errinfo *err = V::getattr(n)) {
                qj_mutex_unlock(n->mutex);
                return err;
            }
            if (*out) {
                n->valid = 0;
                qj_mutex_unlock(n->mutex);
            } else {
                n->valid = 1;
                *out = n;
            }
            continue;
        }
        if (V::fh(n) || *out) {
            n->valid = 0;
            qj_mutex_unlock(n->mutex);
            continue;
        }
        NFS_TRACE(NFS_TRACE_EXPIRY, "%s convert dummy file handle for '%s'\n", NFS_LIBNAME, path);
        V::fh(n) = *fh;
        *fh = nullptr;
        if (attrs)
            V::attrs(n) = *attrs;
        n->valid = 1;
        *out = n;
    }
    return *out ? nullptr : err_set(ERR_TYPE_SYSTEM, ENOENT);
}

template <class V>
nfs_fh_node *find(nfs_conn *conn, const char *path, nfs_fh_node *start)
{
    if (!conn || !path)
        return nullptr;
    size_t n = std::strlen(path);
    if (n > 0 && path[n - 1] == '/' && !(V::is_v4 && n == 1))
        --n;
    nfs_fh_node *node = start ? start : V::tree(conn);
    while (node) {
        const size_t m = node->path ? std::strlen(node->path) : 0;
        const bool root = V::is_v4 && m == 1 && node->path[0] == '/';
        const bool prefix = node->path && m <= n && std::strncmp(node->path, path, m) == 0 &&
                            (m == n || path[m] == '/' || root);
        if (!prefix)
            node = node->next;
        else if (m == n)
            return node;
        else
            node = node->valid ? node->child : node->next;
    }
    return nullptr;
}

template <class V>
errinfo *add(nfs_conn *conn, nfs_fh_node *parent, const char *path, typename V::fh_t *fh,
             const typename V::attrs_t *attrs, nfs_fh_node **out)
{
    if (out)
        *out = nullptr;
    if (!conn || !path || !out) {
        V::free_fh(fh);
        return sys_error(EINVAL);
    }
    const size_t len = std::strlen(path);
    if (len >= NFS_FH_PATH_MAX) {
        V::free_fh(fh);
        return sys_error(ENAMETOOLONG);
    }
    const bool own_root = parent == nullptr;
    if (!parent && len > 1) {
        char buffer[NFS_FH_PATH_MAX];
        std::memcpy(buffer, path, len + 1);
        for (size_t i = 1; i < len; ++i) {
            if (buffer[i] != '/')
                continue;
            buffer[i] = '\0';
            nfs_fh_node *found = find<V>(conn, buffer, parent);
            if (!found || !found->valid) {
                NFS_TRACE(NFS_TRACE_EXPIRY, "%s add dummy file handle for '%s'\n", NFS_LIBNAME,
                          buffer);
                if (errinfo *err = add<V>(conn, parent, buffer, nullptr, nullptr, &found)) {
                    V::free_fh(fh);
                    return err;
                }
                qj_mutex_unlock(found->mutex);
            }
            parent = found;
            buffer[i] = '/';
        }
    }
    nfs_fh_node *&list = parent ? parent->child : V::tree(conn);
    nfs_fh_node *chosen = nullptr;
    errinfo *err = match<V>(list, path, &fh, attrs, &chosen);
    if (chosen) {
        V::free_fh(fh);
        if (err) {
            qj_mutex_unlock(chosen->mutex);
            return err;
        }
        *out = chosen;
        return nullptr;
    }
    msg_free(err);

    auto *node = static_cast<nfs_fh_node *>(std::calloc(1, sizeof(nfs_fh_node)));
    if (!node) {
        V::free_fh(fh);
        return sys_error(ENOMEM);
    }
    err = nullptr;
    if (!(node->mutex = qj_mutex_new()))
        err = mutex_error("NFS file handle");
    else if (!(node->cache_mutex = qj_mutex_new()))
        err = mutex_error("NFS file data cache");
    else if (!(node->path = strdup(path)))
        err = sys_error(ENOMEM);
    if (err) {
        if (node->cache_mutex)
            qj_mutex_destroy(node->cache_mutex);
        if (node->mutex)
            qj_mutex_destroy(node->mutex);
        std::free(node);
        V::free_fh(fh);
        return err;
    }
    qj_mutex_lock(node->mutex);
    node->conn = conn;
    V::fh(node) = fh;
    if (attrs)
        V::attrs(node) = *attrs;
    node->valid = 1;
    NFS_TRACE(NFS_TRACE_EXPIRY, "%s add file handle for '%s' with parent %s\n", NFS_LIBNAME, path,
              parent ? path_of(parent) : "[none]");
    node->parent = parent;
    node->root = own_root ? node : parent->root;
    if (parent) {
        qj_mutex_lock(parent->mutex);
        node->next = parent->child;
        if (parent->child)
            parent->child->prev = node;
        parent->child = node;
        qj_mutex_unlock(parent->mutex);
    } else {
        node->next = V::tree(conn);
        if (node->next)
            node->next->prev = node;
        V::tree(conn) = node;
    }
    *out = node;
    return nullptr;
}

void destroy_list(nfs_fh_node *list)
{
    while (list) {
        nfs_fh_node *next = list->next;
        destroy_list(list->child);
        list->child = nullptr;
        nfs_fh_destroy(list, nullptr);
        list = next;
    }
}

bool user_lookup(const char *name, uint32_t *id, bool group, int *rc_out)
{
    char *buffer = static_cast<char *>(std::malloc(PW_BUFFER));
    if (!buffer) {
        *rc_out = ENOMEM;
        return false;
    }
    bool found = false;
    int rc;
    if (group) {
        struct group g {
        }, *r = nullptr;
        rc = getgrnam_r(name, &g, buffer, PW_BUFFER, &r);
        if (rc == 0 && r) {
            *id = r->gr_gid;
            found = true;
        }
    } else {
        struct passwd p {
        }, *r = nullptr;
        rc = getpwnam_r(name, &p, buffer, PW_BUFFER, &r);
        if (rc == 0 && r) {
            *id = r->pw_uid;
            found = true;
        }
    }
    std::free(buffer);
    *rc_out = rc;
    return found;
}

void set_string(char **slot, char *value)
{
    std::free(*slot);
    *slot = value;
}

}  // namespace

errinfo *nfs_parse_cred(nfs_conn *conn, const char *user, const char *group)
{
    if (!conn)
        return sys_error(EINVAL);
    bool have_uid = false;
    bool unknown = false;
    uint32_t uid = 0;
    char *user_name = nullptr;
    if (!user || !*user) {
        uid = geteuid();
        have_uid = true;
    } else {
        const char *colon = std::strchr(user, ':');
        const char *digits = number_in(user, colon);
        if (digits) {
            uid = to_id(digits);
            have_uid = true;
        }
        if (colon && colon != user) {
            user_name = strndup(user, static_cast<size_t>(colon - user));
            // A name with nothing usable after its ':' names no user.
            unknown = !digits;
        } else if (colon) {
            unknown = !digits;
        } else if (!digits) {
            user_name = strdup(user);
            int rc = 0;
            if (user_name && user_lookup(user_name, &uid, false, &rc))
                have_uid = true;
            else if (rc != 0)
                errno = rc < 0 ? -rc : rc;
            else
                unknown = true;
        }
    }
    if (!have_uid) {
        if (unknown)
            errno = EINVAL;
        const char *reason = unknown ? "Unknown user" : qj_strerror(errno);
        errinfo *err = msg_create(MSG_NO_USER, 15022,
                                  "Unable to determine user number (uid) for NFS user name '%s': "
                                  "%s",
                                  ARGDESC_USER, user, ARGDESC_ERRSTR, reason);
        std::free(user_name);
        set_string(&conn->user_name, nullptr);
        return err;
    }
    set_string(&conn->user_name, user_name);
    conn->uid = uid;

    uint32_t gid = 0xFFFFFFFFu;
    char *group_name = nullptr;
    if (!group || !*group) {
        gid = getegid();
    } else {
        const char *colon = std::strchr(group, ':');
        const char *digits = number_in(group, colon);
        if (digits)
            gid = to_id(digits);
        if (colon && colon != group) {
            group_name = strndup(group, static_cast<size_t>(colon - group));
        } else if (!colon && !digits) {
            group_name = strdup(group);
            int rc = 0;
            uint32_t id = 0;
            if (group_name && user_lookup(group_name, &id, true, &rc)) {
                gid = id;
            } else if (rc > 0) {
                NFS_TRACE(NFS_TRACE_ERROR, "Unable to identify group '%s' for NFS access: %s\n",
                          group, qj_strerror(rc));
            } else if (rc < 0) {
                NFS_TRACE(NFS_TRACE_ERROR,
                          "Unable to identify group '%s' for NFS access: error %d (errno %d)\n",
                          group, rc, errno);
            } else {
                NFS_TRACE(NFS_TRACE_CACHE, "Unknown group '%s' for NFS access\n", group);
            }
        }
    }
    set_string(&conn->group_name, group_name);
    conn->gid = gid;
    return nullptr;
}

const char *nfs_skip_host(const char *path)
{
    if (!path || path[0] == '/')
        return path;
    const char *colon = std::strrchr(path, ':');
    const char *slash = std::strchr(path, '/');
    if (colon && colon[1] == '/' && slash && colon < slash)
        return colon + 1;
    return path;
}

errinfo *nfs_fh_add(nfs_conn *conn, nfs_fh_node *parent, const char *path, nfs_fh3 *fh,
                    const nfs_timed_attr3 *attrs, nfs_fh_node **out)
{
    return add<v3>(conn, parent, path, fh, attrs, out);
}

errinfo *nfs_fh_add_v4(nfs_conn *conn, nfs_fh_node *parent, const char *path, nfs_fh4 *fh,
                       const nfs_timed_attr4 *attrs, nfs_fh_node **out)
{
    return add<v4>(conn, parent, path, fh, attrs, out);
}

errinfo *nfs_fh_match(nfs_fh_node *first, const char *path, nfs_fh3 **fh,
                      const nfs_timed_attr3 *attrs, nfs_fh_node **out)
{
    return match<v3>(first, path, fh, attrs, out);
}

errinfo *nfs_fh_match_v4(nfs_fh_node *first, const char *path, nfs_fh4 **fh,
                         const nfs_timed_attr4 *attrs, nfs_fh_node **out)
{
    return match<v4>(first, path, fh, attrs, out);
}

nfs_fh_node *nfs_fh_find(nfs_conn *conn, const char *path, nfs_fh_node *start)
{
    return find<v3>(conn, path, start);
}

nfs_fh_node *nfs_fh_find_v4(nfs_conn *conn, const char *path, nfs_fh_node *start)
{
    return find<v4>(conn, path, start);
}

void nfs_fh_use(nfs_fh_node *node)
{
    if (!node)
        return;
    node->use_count++;
    NFS_TRACE(NFS_TRACE_USE, "%s use fh_elem %s count=%d\n", NFS_LIBNAME, path_of(node),
              node->use_count);
}

void nfs_fh_unuse(nfs_fh_node *node)
{
    if (!node)
        return;
    qj_mutex_lock(node->mutex);
    if (--node->use_count < 0)
        node->use_count = 0;
    NFS_TRACE(NFS_TRACE_USE, "%s unuse fh_elem %s count=%d\n", NFS_LIBNAME, path_of(node),
              node->use_count);
    qj_mutex_unlock(node->mutex);
}

void nfs_fh_remove(nfs_fh_node *node, bool invalidate)
{
    while (node) {
        node->use_count--;
        NFS_TRACE(NFS_TRACE_USE, "%s unuse fh_elem %s count=%d\n", NFS_LIBNAME, path_of(node),
                  node->use_count);
        if (node->use_count > 0 || node->open_count > 0 || node->child || node->root == node) {
            if (invalidate)
                node->valid = 0;
            qj_mutex_unlock(node->mutex);
            return;
        }
        nfs_conn *conn = node->conn;
        if (node->prev)
            node->prev->next = node->next;
        else if (node->parent)
            node->parent->child = node->next;
        else if (conn && conn->tree_v3 == node)
            conn->tree_v3 = node->next;
        else if (conn && conn->tree_v4 == node)
            conn->tree_v4 = node->next;
        if (node->next)
            node->next->prev = node->prev;
        nfs_fh_node *parent = node->parent;
        qj_mutex_unlock(node->mutex);
        nfs_fh_destroy(node, nullptr);
        // Unused ancestors follow, but never by waiting for their lock.
        if (!parent || parent->root == parent || qj_mutex_trylock(parent->mutex) != 0)
            return;
        nfs_fh_use(parent);
        node = parent;
        invalidate = false;
    }
}

void nfs_fh_destroy(nfs_fh_node *node, CLIENT *mnt)
{
    if (!node)
        return;
    NFS_TRACE(NFS_TRACE_EXPIRY, "%s destroy file handle for '%s' at %p\n", NFS_LIBNAME,
              path_of(node), static_cast<void *>(node));
    if (node->use_count > 0 || node->open_count > 0 || node->child)
        NFS_TRACE(NFS_TRACE_CONNECT,
                  "%s file handle for '%s' at %p has %d users, %d file descriptors, and "
                  "%schildren\n",
                  NFS_LIBNAME, path_of(node), static_cast<void *>(node), node->use_count,
                  node->open_count, node->child ? "" : "no ");
    nfs_cache_free_all(node);
    nfs_conn *conn = node->conn;
    if (node->fh3 && node->root == node && conn && conn->version == 3 && conn->host) {
        CLIENT *client = mnt;
        errinfo *err = client ? nullptr : mnt_clnt_create(conn->host, &client);
        if (!err && client)
            msg_free(mnt_rpc_umnt(client, node->path));
        msg_free(err);
        if (client && client != mnt)
            clnt_destroy_with_auth(&client);
    }
    std::free(node->path);
    free_fh3(node->fh3);
    free_fh4(node->fh4);
    if (node->cache_mutex)
        qj_mutex_destroy(node->cache_mutex);
    if (node->mutex)
        qj_mutex_destroy(node->mutex);
    std::free(node);
}

bool nfs_fh_expired(nfs_fh_node *node)
{
    return !node || nfs_attr_expired(node->attr3.time, node->attr3.attrs.type, node->path);
}

bool nfs_fh_expired_v4(nfs_fh_node *node)
{
    return !node || nfs_attr_expired(node->attr4.time, node->attr4.attrs.type, node->path);
}

void nfs_fh_set_attr3(nfs_fh_node *node, const fattr3 *attrs)
{
    if (!node || !attrs)
        return;
    node->attr3.time = qj_time(nullptr);
    node->attr3.attrs = *attrs;
    node->last_use = node->attr3.time;
}

void nfs_fh_set_attr4(nfs_fh_node *node, const nfs_attr4 *attrs)
{
    if (!node || !attrs)
        return;
    node->attr4.time = qj_time(nullptr);
    node->attr4.attrs = *attrs;
    node->last_use = node->attr4.time;
}

void nfs_fh_trees_destroy(nfs_conn *conn)
{
    if (!conn)
        return;
    nfs_fh_node *v3_tree = conn->tree_v3;
    nfs_fh_node *v4_tree = conn->tree_v4;
    conn->tree_v3 = conn->tree_v4 = nullptr;
    destroy_list(v3_tree);
    destroy_list(v4_tree);
}

bool nfs_fh_trees_release(nfs_conn *conn)
{
    if (!conn || conn->open_file_count > 0)
        return false;
    nfs_fh_trees_destroy(conn);
    return true;
}
