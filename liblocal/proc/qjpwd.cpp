// User and group lookups. Directory services can be slow, and every spawn,
// impersonation and user-naming message asks, so one process-wide list keeps
// each answer (found or not) for 8 hours. Callers always work on a copy of a
// cached entry, so expiry never touches their storage.
#include "liblocal/proc/qjpwd.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "liblocal/data/qjlist.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/core/qjvarp.h"

namespace {

constexpr int32_t kNone = -1;
constexpr const char *kUnknownUser = "qvrconvane";

qj_list *Idcache;
qj_once Idcache_once = QJ_ONCE_INIT;

void free_members(char **members)
{
    if (!members)
        return;
    for (char **m = members; *m; ++m)
        free(*m);
    free(members);
}

void entry_free(void *p)
{
    auto *e = static_cast<idcache_entry *>(p);
    if (!e)
        return;
    free(e->user_name);
    free(e->home);
    free(e->shell);
    free(e->group_name);
    free_members(e->members);
    free(e);
}

idcache_entry *entry_new()
{
    auto *e = static_cast<idcache_entry *>(calloc(1, sizeof(idcache_entry)));
    if (e)
        e->uid = e->gid = e->group_gid = kNone;
    return e;
}

// strdup that keeps an absent text absent; false when memory ran out.
bool dup_text(char **dst, const char *src)
{
    *dst = nullptr;
    if (!src)
        return true;
    *dst = strdup(src);
    return *dst != nullptr;
}

bool dup_members(char ***dst, char *const *src)
{
    *dst = nullptr;
    if (!src)
        return true;
    size_t n = 0;
    while (src[n])
        ++n;
    auto **v = static_cast<char **>(calloc(n + 1, sizeof(char *)));
    if (!v)
        return false;
    for (size_t i = 0; i < n; ++i) {
        if (!(v[i] = strdup(src[i]))) {
            free_members(v);
            return false;
        }
    }
    *dst = v;
    return true;
}

void *entry_copy(const void *p)
{
    const auto *src = static_cast<const idcache_entry *>(p);
    idcache_entry *e = entry_new();
    if (!e)
        return nullptr;
    e->uid = src->uid;
    e->gid = src->gid;
    e->group_gid = src->group_gid;
    if (!dup_text(&e->user_name, src->user_name) || !dup_text(&e->home, src->home) ||
        !dup_text(&e->shell, src->shell) || !dup_text(&e->group_name, src->group_name) ||
        !dup_members(&e->members, src->members)) {
        entry_free(e);
        return nullptr;
    }
    return e;
}

bool ids_equal(int32_t a, int32_t b)
{
    return !(a < b) && !(b < a);
}

// Names compare exactly: "ROOT" is not root on this platform.
int32_t entry_compare(const void *node_key, const void *key)
{
    const auto *a = static_cast<const idcache_entry *>(node_key);
    const auto *b = static_cast<const idcache_entry *>(key);
    if (a->user_name && b->user_name)
        return strcmp(a->user_name, b->user_name) == 0 ? 0 : 1;
    if (a->group_name && b->group_name)
        return strcmp(a->group_name, b->group_name) == 0 ? 0 : 1;
    if (a->uid == kNone || b->uid == kNone) {
        if (a->group_gid == kNone || b->group_gid == kNone)
            return 1;
        return ids_equal(a->group_gid, b->group_gid) ? 0 : 1;
    }
    return ids_equal(a->uid, b->uid) ? 0 : 1;
}

void idcache_create()
{
    Idcache = qj_list_new(entry_free, entry_copy, entry_compare, nullptr, 1);
}

qj_list *idcache()
{
    qj_once(&Idcache_once, idcache_create);
    return Idcache;
}

bool user_not_found(const idcache_entry *e)
{
    return !e->user_name || e->uid == kNone;
}
bool group_not_found(const idcache_entry *e)
{
    return !e->group_name || e->group_gid == kNone;
}

// Looks the key up; a copy of the cached entry, or absent when missing.
idcache_entry *cache_get(const idcache_entry &key)
{
    qj_list *list = idcache();
    if (!list)
        return nullptr;
    void *copy = nullptr;
    if (qj_list_get(list, &key, &copy) != 0)
        return nullptr;
    return static_cast<idcache_entry *>(copy);
}

void cache_put(idcache_entry *e)
{
    qj_list *list = idcache();
    if (!e)
        return;
    if (!list || qj_list_append_with_ttl(list, e, e, QJ_IDCACHE_TTL) != 0)
        entry_free(e);
}

void cache_user(const struct passwd *pw)
{
    idcache_entry *e = entry_new();
    if (!e)
        return;
    e->uid = static_cast<int32_t>(pw->pw_uid);
    e->gid = static_cast<int32_t>(pw->pw_gid);
    if (!dup_text(&e->user_name, pw->pw_name) || !dup_text(&e->home, pw->pw_dir) ||
        !dup_text(&e->shell, pw->pw_shell)) {
        entry_free(e);
        return;
    }
    cache_put(e);
}

void cache_group(const struct group *gr)
{
    idcache_entry *e = entry_new();
    if (!e)
        return;
    e->group_gid = static_cast<int32_t>(gr->gr_gid);
    if (!dup_text(&e->group_name, gr->gr_name) || !dup_members(&e->members, gr->gr_mem)) {
        entry_free(e);
        return;
    }
    cache_put(e);
}

const char *text_or_empty(const char *t)
{
    return t ? t : "";
}

int fill_passwd(const idcache_entry *e, struct passwd *pw, char *buffer, size_t size,
                struct passwd **result)
{
    if (user_not_found(e)) {
        if (size > 0)
            buffer[0] = '\0';
        return 0;
    }
    const char *home = text_or_empty(e->home), *shell = text_or_empty(e->shell);
    const size_t ln = strlen(e->user_name) + 1, lh = strlen(home) + 1, ls = strlen(shell) + 1;
    if (size < ln + lh + ls)
        return ERANGE;
    memset(pw, 0, sizeof *pw);
    memset(buffer, 0, size);
    char *p = buffer;
    memcpy(p, e->user_name, ln);
    pw->pw_name = p;
    p += ln;
    memcpy(p, home, lh);
    pw->pw_dir = p;
    p += lh;
    memcpy(p, shell, ls);
    pw->pw_shell = p;
    pw->pw_uid = static_cast<uid_t>(e->uid);
    pw->pw_gid = static_cast<gid_t>(e->gid);
    *result = pw;
    return 0;
}

int fill_group(const idcache_entry *e, struct group *gr, char *buffer, size_t size,
               struct group **result)
{
    if (group_not_found(e)) {
        if (size > 0)
            buffer[0] = '\0';
        return 0;
    }
    size_t count = 0;
    size_t member_bytes = 0;
    if (e->members)
        for (char **m = e->members; *m; ++m, ++count)
            member_bytes += strlen(*m) + 1;
    const size_t ln = strlen(e->group_name) + 1;
    const auto base = reinterpret_cast<uintptr_t>(buffer);
    const size_t vector_at = ((base + ln + 7) & ~uintptr_t(7)) - base;
    const size_t members_at = vector_at + (count + 1) * sizeof(char *);
    if (size < members_at + member_bytes)
        return ERANGE;
    memset(gr, 0, sizeof *gr);
    memset(buffer, 0, size);
    gr->gr_gid = static_cast<gid_t>(e->group_gid);
    memcpy(buffer, e->group_name, ln);
    gr->gr_name = buffer;
    auto **vector = reinterpret_cast<char **>(buffer + vector_at);
    char *p = buffer + members_at;
    for (size_t i = 0; i < count; ++i) {
        const size_t l = strlen(e->members[i]) + 1;
        memcpy(p, e->members[i], l);
        vector[i] = p;
        p += l;
    }
    vector[count] = nullptr;
    gr->gr_mem = vector;
    *result = gr;
    return 0;
}

// Common path of the user lookups: cache, then the system.
template <typename SystemLookup>
int lookup_user(const idcache_entry &key, struct passwd *pw, char *buffer, size_t size,
                struct passwd **result, SystemLookup system_lookup)
{
    if (idcache_entry *copy = cache_get(key)) {
        int r = fill_passwd(copy, pw, buffer, size, result);
        entry_free(copy);
        return r;
    }
    struct passwd *found = nullptr;
    int r = system_lookup(pw, buffer, size, &found);
    if (r != 0)
        return r;
    if (found) {
        *result = found;
        cache_user(found);
        return 0;
    }
    // Remember that there is no such user.
    if (idcache_entry *e = static_cast<idcache_entry *>(entry_copy(&key)))
        cache_put(e);
    if (size > 0)
        buffer[0] = '\0';
    return 0;
}

template <typename SystemLookup>
int lookup_group(const idcache_entry &key, struct group *gr, char *buffer, size_t size,
                 struct group **result, SystemLookup system_lookup)
{
    if (idcache_entry *copy = cache_get(key)) {
        int r = fill_group(copy, gr, buffer, size, result);
        entry_free(copy);
        return r;
    }
    struct group *found = nullptr;
    int r = system_lookup(gr, buffer, size, &found);
    if (r != 0)
        return r;
    if (found) {
        *result = found;
        cache_group(found);
        return 0;
    }
    if (idcache_entry *e = static_cast<idcache_entry *>(entry_copy(&key)))
        cache_put(e);
    if (size > 0)
        buffer[0] = '\0';
    return 0;
}

idcache_entry blank_key()
{
    idcache_entry key{};
    key.uid = key.gid = key.group_gid = kNone;
    return key;
}

// The per-thread forms: grow the thread's buffer while the answer does not fit.
template <typename Record, typename Lookup>
Record *thread_lookup(Record *record, char **buffer, size_t *size, Lookup lookup)
{
    if (!*buffer) {
        *buffer = static_cast<char *>(malloc(QJ_PWD_THREAD_BUF));
        if (!*buffer)
            return nullptr;
        *size = QJ_PWD_THREAD_BUF;
    }
    Record *result = nullptr;
    int r = lookup(record, *buffer, *size, &result);
    while (r == ERANGE) {
        const size_t bigger = *size * 2;
        if (bigger < *size) {
            errno = ERANGE;
            return nullptr;
        }
        char *grown = static_cast<char *>(malloc(bigger));
        if (!grown)
            return nullptr;
        free(*buffer);
        *buffer = grown;
        *size = bigger;
        result = nullptr;
        r = lookup(record, *buffer, *size, &result);
    }
    return result;
}

size_t name_of_uid(uid_t uid, char *buffer, size_t size)
{
    std::vector<char> area(1024);
    struct passwd pw, *result = nullptr;
    int r;
    while ((r = qj_getpwuid_r(uid, &pw, area.data(), area.size(), &result)) == ERANGE &&
           area.size() < (size_t(1) << 24))
        area.resize(area.size() * 2);
    if (r == 0 && result && result->pw_name)
        return qj_strlcpy(buffer, result->pw_name, size);
    return qj_strlcpy(buffer, kUnknownUser, size);
}

}  // namespace

int qj_getpwnam_r(const char *name, struct passwd *pw, char *buffer, size_t size,
                  struct passwd **result)
{
    if (!result)
        return EINVAL;
    *result = nullptr;
    if (!name || !pw || !buffer)
        return EINVAL;
    idcache_entry key = blank_key();
    key.user_name = const_cast<char *>(name);
    return lookup_user(key, pw, buffer, size, result,
                       [name](struct passwd *p, char *b, size_t s, struct passwd **out) {
                           return getpwnam_r(name, p, b, s, out);
                       });
}

int qj_getpwuid_r(uid_t uid, struct passwd *pw, char *buffer, size_t size, struct passwd **result)
{
    if (!result)
        return EINVAL;
    *result = nullptr;
    if (!pw || !buffer)
        return EINVAL;
    idcache_entry key = blank_key();
    key.uid = static_cast<int32_t>(uid);
    return lookup_user(key, pw, buffer, size, result,
                       [uid](struct passwd *p, char *b, size_t s, struct passwd **out) {
                           return getpwuid_r(uid, p, b, s, out);
                       });
}

int qj_getgrnam_r(const char *name, struct group *gr, char *buffer, size_t size,
                  struct group **result)
{
    if (!result)
        return EINVAL;
    *result = nullptr;
    if (!name || !gr || !buffer)
        return EINVAL;
    idcache_entry key = blank_key();
    key.group_name = const_cast<char *>(name);
    return lookup_group(key, gr, buffer, size, result,
                        [name](struct group *g, char *b, size_t s, struct group **out) {
                            return getgrnam_r(name, g, b, s, out);
                        });
}

int qj_getgrgid_r(gid_t gid, struct group *gr, char *buffer, size_t size, struct group **result)
{
    if (!result)
        return EINVAL;
    *result = nullptr;
    if (!gr || !buffer)
        return EINVAL;
    idcache_entry key = blank_key();
    key.group_gid = static_cast<int32_t>(gid);
    return lookup_group(key, gr, buffer, size, result,
                        [gid](struct group *g, char *b, size_t s, struct group **out) {
                            return getgrgid_r(gid, g, b, s, out);
                        });
}

struct passwd *qj_getpwnam(const char *name)
{
    liblocal_t_varp_t *t = get_liblocal_t_varp();
    return thread_lookup(&t->pwnam_entry, &t->pwnam_buffer, &t->pwnam_buffer_size,
                         [name](struct passwd *p, char *b, size_t s, struct passwd **out) {
                             return qj_getpwnam_r(name, p, b, s, out);
                         });
}

struct passwd *qj_getpwuid(uid_t uid)
{
    liblocal_t_varp_t *t = get_liblocal_t_varp();
    return thread_lookup(&t->pwuid_entry, &t->pwuid_buffer, &t->pwuid_buffer_size,
                         [uid](struct passwd *p, char *b, size_t s, struct passwd **out) {
                             return qj_getpwuid_r(uid, p, b, s, out);
                         });
}

struct group *qj_getgrgid(gid_t gid)
{
    liblocal_t_varp_t *t = get_liblocal_t_varp();
    return thread_lookup(&t->grent, &t->grent_buffer, &t->grent_buffer_size,
                         [gid](struct group *g, char *b, size_t s, struct group **out) {
                             return qj_getgrgid_r(gid, g, b, s, out);
                         });
}

int get_admin_name_and_type(char *buffer, size_t size, int *type)
{
    if (buffer)
        qj_strlcpy(buffer, "root", size);
    if (type)
        *type = 1;
    return 0;
}

char *getadminname(char *buffer, size_t size)
{
    if (buffer)
        qj_strlcpy(buffer, "root", size);
    return buffer;
}

size_t getusername(char *buffer, size_t size)
{
    return name_of_uid(getuid(), buffer, size);
}

size_t geteusername(char *buffer, size_t size)
{
    return name_of_uid(geteuid(), buffer, size);
}
