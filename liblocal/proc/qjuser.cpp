// Environment as UTF-8, saved ids, set-user-id privilege switching and
// per-thread impersonation.
#include "liblocal/proc/qjuser.h"

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "liblocal/text/qjencode.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjinit.h"
#include "liblocal/data/qjlist.h"
#include "liblocal/proc/qjpwd.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/proc/qjuser.h"
#include "messages/locale.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/core/qjvarp.h"
#include "messages/debug.h"
#include "messages/msglog.h"

namespace {

// ---- environment cache ------------------------------------------------------

// Values once handed out are never freed: removed ones are kept here.
struct retired_value {
    retired_value *next;
    char *value;
};
std::mutex Retired_lock;
retired_value *Retired;

void retire(void *value)
{
    if (!value)
        return;
    auto *r = static_cast<retired_value *>(malloc(sizeof(retired_value)));
    std::lock_guard<std::mutex> g(Retired_lock);
    if (!r) {
        // Without a chain node the value is still never freed; it is only
        // no longer listed.
        return;
    }
    r->value = static_cast<char *>(value);
    r->next = Retired;
    Retired = r;
}

int32_t env_compare(const void *node_key, const void *key)
{
    return strcmp(static_cast<const char *>(node_key), static_cast<const char *>(key));
}

qj_list *Env_cache;
qj_once Env_once = QJ_ONCE_INIT;
std::atomic<bool> Env_handler_registered{false};

void env_cache_create()
{
    Env_cache = qj_list_new(retire, nullptr, env_compare, free, 1);
}

void env_cache_destroy()
{
    qj_list *list = Env_cache;
    Env_cache = nullptr;
    if (list)
        qj_list_destroy(list);
    qj_once_reset(&Env_once);
    Env_handler_registered = false;
}

qj_list *env_cache()
{
    qj_once(&Env_once, env_cache_create);
    if (!Env_handler_registered.exchange(true))
        qj_atexit(env_cache_destroy);
    return Env_cache;
}

bool all_7bit(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 128; });
}

// Name part of NAME=value: up to the first "=", or the whole text.
std::string_view env_name(std::string_view text)
{
    return text.substr(0, text.find('='));
}

void forget_cached(std::string_view name)
{
    qj_list *list = env_cache();
    if (!list)
        return;
    char *key = strndup(name.data(), name.size());
    if (!key)
        return;
    qj_list_remove_node(list, key, nullptr);
    free(key);
}

// Keeps the library's copy of the environment (handed to children) current.
void update_environ_copy(const char *text)
{
    liblocal_p_varp_t *p = get_liblocal_p_varp();
    if (!p)
        return;
    const std::string_view name = env_name(text);
    const bool unsets = name.size() == strlen(text);  // "NAME" alone removes NAME
    qj_mutex *lock = p->environ_lock;
    if (lock)
        qj_mutex_lock(lock);
    char **copy = p->environ_copy;
    size_t at = 0;
    bool found = false;
    if (copy) {
        for (; copy[at]; ++at) {
            std::string_view entry(copy[at]);
            if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
                entry[name.size()] == '=') {
                found = true;
                break;
            }
        }
    }
    if (found) {
        free(copy[at]);
        if (unsets) {
            for (size_t i = at; copy[i]; ++i)
                copy[i] = copy[i + 1];
        } else {
            copy[at] = xstrdup(text);
        }
    } else if (!unsets) {
        char *dup = xstrdup(text);
        if (char **grown = addenvp(copy, dup)) {
            free(copy);
            p->environ_copy = grown;
        } else {
            free(dup);
        }
    }
    if (lock)
        qj_mutex_unlock(lock);
}

constexpr size_t kConverted = 18432;

// The buffer that holds a name's converted values, made on its first put and
// kept for the process: the environment may still point at it, so a name put
// again takes the same buffer, and a value changed often costs one buffer,
// never one a call. Nullptr when it cannot be made.
char *converted_buffer(std::string_view name)
{
    static std::mutex lock;
    static auto *buffers = new std::vector<std::pair<std::string, char *>>;
    std::lock_guard<std::mutex> g(lock);
    for (const auto &[held, buffer] : *buffers)
        if (held == name)
            return buffer;
    char *buffer = static_cast<char *>(calloc(kConverted, 1));
    if (buffer)
        buffers->emplace_back(name, buffer);
    return buffer;
}

// A copy put in the environment stays the environment's for the life of the
// process, even once a later put of its name replaces it: a reader may still
// hold what getenv gave it. Kept here, it is owned, not lost.
void keep_copy(char *copy)
{
    static std::mutex lock;
    static auto *copies = new std::vector<char *>;
    std::lock_guard<std::mutex> g(lock);
    copies->push_back(copy);
}

int putenv_common(const char *text, bool copy_7bit)
{
    if (!text)
        return 0;
    char *system_text;
    if (all_7bit(text)) {
        system_text = copy_7bit ? xstrdup(text) : const_cast<char *>(text);
    } else {
        // A text that does not convert whole is not put in cut or altered.
        std::vector<char> converted(kConverted);
        if (qj_utf8s_to_mbs(converted.data(), text, kConverted, nullptr) != QJERR_SUCCESS) {
            errno = EILSEQ;
            return -1;
        }
        system_text = converted_buffer(env_name(text));
        if (!system_text) {
            errno = ENOMEM;
            msg_print(84735, 15000 + ENOMEM, MSG_STDERR,
                      "Unable to allocate memory for setting environment variable value: %s.\n",
                      ARGDESC_ERRSTR, qj_strerror(ENOMEM));
            return -1;
        }
        memcpy(system_text, converted.data(), kConverted);
    }
    int r = putenv(system_text);
    if (r != 0) {
        if (system_text != text && all_7bit(text))
            free(system_text);
        return r;
    }
    if (system_text != text && all_7bit(text))
        keep_copy(system_text);
    update_environ_copy(text);
    forget_cached(env_name(text));
    return 0;
}

// ---- saved ids ----------------------------------------------------------------

constexpr int32_t kUnsaved = -1;
int32_t Saved_uid = kUnsaved, Saved_euid = kUnsaved;
int32_t Saved_gid = kUnsaved, Saved_egid = kUnsaved;
int32_t Qjinit_uid_flag = 1;

void save_ids_if_needed()
{
    if (Saved_uid == kUnsaved)
        qj_save_ids();
}

// ---- impersonation ------------------------------------------------------------

constexpr int kMaxGroups = 65536;
constexpr size_t kUserNameSize = 515;

std::vector<gid_t> current_groups()
{
    int n = getgroups(0, nullptr);
    if (n < 0)
        return {};
    std::vector<gid_t> groups(static_cast<size_t>(std::min(n, kMaxGroups)) + 1);
    n = getgroups(static_cast<int>(groups.size()), groups.data());
    groups.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return groups;
}

// The groups the group database gives the user, without touching the
// process's own list.
std::vector<gid_t> database_groups(const char *name, gid_t gid)
{
    int n = 64;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    while (getgrouplist(name, gid, groups.data(), &n) < 0) {
        if (n <= static_cast<int>(groups.size()) || n > kMaxGroups)
            return {};
        groups.resize(static_cast<size_t>(n));
    }
    groups.resize(static_cast<size_t>(n));
    return groups;
}

void debug_effective_user(const char *what)
{
    if (Debug > 4) {
        char name[kUserNameSize];
        geteusername(name, sizeof name);
        debugprintf_with_level(5, "%s`%s'\n", what, name);
    }
}

}  // namespace

// ---- environment --------------------------------------------------------------

char *qj_getenv(const char *name)
{
    if (!name)
        return nullptr;
    qj_list *list = env_cache();
    if (list) {
        void *cached = nullptr;
        if (qj_list_find(list, name, &cached) == QJERR_SUCCESS && cached)
            return static_cast<char *>(cached);
    }
    char *value = getenv(name);
    if (!value)
        return nullptr;
    if (all_7bit(value))
        return value;
    char *converted = qj_alloc_mbs_to_utf8s(value);
    if (!converted)
        return nullptr;
    if (!list) {
        // No cache: the value must still outlive the caller's use.
        retire(converted);
        return converted;
    }
    char *key = strdup(name);
    if (!key || qj_list_append(list, key, converted) != QJERR_SUCCESS) {
        free(key);
        free(converted);
        return nullptr;
    }
    return converted;
}

uint64_t qj_getenv_ulong(const char *spec, uint64_t value)
{
    // Each part holds at most 127 characters.
    struct part {
        char text[128] = "";
        bool empty() const { return text[0] == '\0'; }
        bool is(const char *t) const { return strcmp(text, t) == 0; }
    };
    std::string_view s = spec ? spec : "";
    auto take = [&s](part &p, char stop) {
        const size_t cut = stop ? s.find(stop) : std::string_view::npos;
        const std::string_view piece = s.substr(0, cut);
        const size_t n = std::min(piece.size(), sizeof p.text - 1);
        if (n > 0)
            memcpy(p.text, piece.data(), n);
        p.text[n] = '\0';
        s = cut == std::string_view::npos ? std::string_view() : s.substr(cut + 1);
    };
    part name, deflt, min, max;
    take(name, '=');
    take(deflt, ',');
    take(min, ':');
    take(max, '\0');
    if (name.empty() || deflt.empty()) {
        // A programming error in the caller; the library answers the caller's
        // own value rather than end its host process.
        msg_print(0, 52000, MSG_STDERR,
                  "Unable to get the value of environment variable '%s': the string is "
                  "improperly formatted.\n",
                  ARGDESC_STRING, spec ? spec : "");
        return value;
    }
    const char *env = qj_getenv(name.text);
    const char *setting = env ? env : deflt.text;
    auto number = [](const char *t) { return static_cast<uint64_t>(atol(t)); };
    uint64_t result;
    switch (setting[0]) {
    case '%':
        result = value * number(setting + 1) / 100;
        break;
    case '<':
        result = std::min(value, number(setting + 1));
        break;
    case '>':
        result = std::max(value, number(setting + 1));
        break;
    case '=':
        result = number(setting + 1);
        break;
    case 'D':
        result = value;
        break;
    default:
        result = number(setting);
        break;
    }
    const uint64_t low = (min.empty() || min.is("*")) ? 0 : number(min.text);
    const uint64_t high = (max.empty() || max.is("*")) ? 4294967295ULL : number(max.text);
    if (result < low)
        result = low;
    if (result > high)
        result = high;
    DPRINTF(2, "getenv_ulong(%s, %lu) returning %lu\n", spec, static_cast<unsigned long>(value),
            static_cast<unsigned long>(result));
    return result;
}

int qj_putenv(const char *text)
{
    return putenv_common(text, false);
}

int qj_putenv2(const char *text)
{
    return putenv_common(text, true);
}

char **addenvp(char **vector, char *text)
{
    size_t n = 0;
    if (vector)
        while (vector[n])
            ++n;
    auto **grown = static_cast<char **>(malloc((n + 2) * sizeof(char *)));
    if (!grown) {
        errno = ENOMEM;
        return nullptr;
    }
    grown[0] = text;
    for (size_t i = 0; i < n; ++i)
        grown[i + 1] = vector[i];
    grown[n + 1] = nullptr;
    return grown;
}

// ---- ids and privileges -------------------------------------------------------------

void qj_save_ids()
{
    Saved_uid = static_cast<int32_t>(getuid());
    Saved_euid = static_cast<int32_t>(geteuid());
    Saved_gid = static_cast<int32_t>(getgid());
    Saved_egid = static_cast<int32_t>(getegid());
}

void get_saved_uids(uid_t *real, uid_t *effective)
{
    save_ids_if_needed();
    if (real)
        *real = static_cast<uid_t>(Saved_uid);
    if (effective)
        *effective = static_cast<uid_t>(Saved_euid);
}

void get_saved_gids(gid_t *real, gid_t *effective)
{
    save_ids_if_needed();
    if (real)
        *real = static_cast<gid_t>(Saved_gid);
    if (effective)
        *effective = static_cast<gid_t>(Saved_egid);
}

void set_qjinit_uid_flag(int flag)
{
    Qjinit_uid_flag = flag;
}

int set_nonprivileged()
{
    save_ids_if_needed();
    if (Qjinit_print_uids)
        DPRINTF(1, "set_nonprivileged: saved uid %d euid %d, current uid %d euid %d\n", Saved_uid,
                Saved_euid, static_cast<int>(getuid()), static_cast<int>(geteuid()));
    if (Qjinit_uid_flag == 0 || Saved_uid == Saved_euid)
        return 0;
    const auto invoker = static_cast<uid_t>(Saved_uid);
    int r = 0;
    // Real id root keeps the way back to root open; a program set-user-id to
    // another user can only lower its effective id.
    if (setreuid(0, invoker) != 0 && seteuid(invoker) != 0)
        r = -1;
    if (geteuid() != invoker) {
        if (r == 0)
            errno = EPERM;
        r = -1;
    }
    if (Qjinit_print_uids)
        DPRINTF(0, "set_nonprivileged: new uid %d euid %d\n", static_cast<int>(getuid()),
                static_cast<int>(geteuid()));
    return r;
}

int set_privileged()
{
    save_ids_if_needed();
    if (Qjinit_print_uids)
        DPRINTF(1, "set_privileged: saved uid %d euid %d, current uid %d euid %d\n", Saved_uid,
                Saved_euid, static_cast<int>(getuid()), static_cast<int>(geteuid()));
    if (Saved_uid == Saved_euid || Saved_euid != 0)
        return 0;
    int r = setreuid(static_cast<uid_t>(-1), 0) == 0 && geteuid() == 0 ? 0 : -1;
    if (Qjinit_print_uids)
        DPRINTF(0, "set_privileged: new uid %d euid %d\n", static_cast<int>(getuid()),
                static_cast<int>(geteuid()));
    return r;
}

void re_init_locales()
{
    const char *name = get_saved_appname();
    if (!name)
        return;
    find_appdir(name);
    init_locales(name, "");
}

// ---- impersonation ----------------------------------------------------------------

namespace {

spawn_user_context *impersonation_setup(const char *user)
{
    liblocal_t_varp_t *t = get_liblocal_t_varp();
    spawn_user_context *origin = t->impersonation_origin;
    const bool built_origin = origin == nullptr;
    if (built_origin) {
        std::vector<gid_t> groups = current_groups();
        origin = build_spawn_user_context(nullptr, geteuid(), static_cast<int>(groups.size()),
                                          groups.data(), nullptr);
        if (!origin) {
            DPRINTF(1, "Impersonation failed to build original user context: %s\n",
                    qj_strerror(errno));
            return nullptr;
        }
    }

    std::vector<gid_t> groups;
    {
        char area[SPAWN_PW_STRINGS];
        struct passwd pw, *found = nullptr;
        if (qj_getpwnam_r(user, &pw, area, sizeof area, &found) == 0 && found)
            groups = database_groups(found->pw_name, found->pw_gid);
    }
    spawn_user_context *context = build_spawn_user_context(user, static_cast<uid_t>(-1),
                                                           static_cast<int>(groups.size()),
                                                           groups.data(), nullptr);
    if (context) {
        t->impersonation_origin = origin;
        return context;
    }
    const int saved = errno;
    DPRINTF(1, "Impersonation failed to build user context for `%s': %s\n", user,
            qj_strerror(saved));
    if (built_origin)
        free_spawn_user_context(origin);
    errno = saved;
    return nullptr;
}

}  // namespace

spawn_user_context *qj_impersonation_setup(const char *user, const char *)
{
    if (!user || !*user) {
        errno = EINVAL;
        return nullptr;
    }
    try {
        return impersonation_setup(user);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return nullptr;
    }
}

int qj_impersonate(spawn_user_context *context)
{
    if (!context) {
        errno = EINVAL;
        return -1;
    }
    int r = set_effective_user(context);
    if (r != 0) {
        DPRINTF(1, "Failed to impersonate user from token\n");
        return r;
    }
    debug_effective_user("Impersonating user ");
    return 0;
}

void qj_unimpersonate()
{
    const int saved = errno;
    liblocal_t_varp_t *t = get_liblocal_t_varp();
    if (t->impersonation_origin)
        set_effective_user(t->impersonation_origin);
    debug_effective_user("Impersonation reverted to user ");
    errno = saved;
}

void qj_impersonation_end(spawn_user_context **context)
{
    if (!context || !*context)
        return;
    qj_unimpersonate();
    free_spawn_user_context(*context);
    *context = nullptr;
    liblocal_t_varp_t *t = get_liblocal_t_varp();
    free_spawn_user_context(t->impersonation_origin);
    t->impersonation_origin = nullptr;
}

spawn_user_context *qj_impersonation_duplicate(const spawn_user_context *context)
{
    return duplicate_spawn_user_context(context);
}

// ---- impersonation pipes ------------------------------------------------------------

int get_impersonation_pipe(void *, void *, int *fd)
{
    if (fd)
        *fd = -1;
    errno = EINVAL;
    return 0;
}

int client_open_impersonation_pipe(void *, void *)
{
    errno = EINVAL;
    return 0;
}

int impersonate_user_from_pipe()
{
    errno = EINVAL;
    return 0;
}

int get_usercontext_from_pipe()
{
    errno = EINVAL;
    return 0;
}

void revert_to_self() {}

void destroy_impersonation_pipe(void *) {}

int pipe_is_open()
{
    return 0;
}

int pipe_for_select(int *read_fd, int *write_fd)
{
    int fds[2];
    int r = pipe(fds);
    if (r == 0) {
        if (read_fd)
            *read_fd = fds[0];
        if (write_fd)
            *write_fd = fds[1];
    }
    return r;
}
