// The session record behind a handle: the handle check, the live sessions and
// the thread's error list.
#include "xbsa/qxbsa_handle.h"

#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "liblocal/proc/qjthread.h"

namespace {

// --- thread state ---

std::mutex key_lock;
qj_threadstorage *libbsa_key = nullptr;

// Registered with the thread-storage key and also called directly by libbsa_t_clean_atexit(). The
// messages go first, because the block holds the head of their list.
void libbsa_t_clean(void *value)
{
    auto *t = static_cast<libbsa_t *>(value);
    if (!t)
        return;
    _qxbsa_delete_qxbsa_message_t(t->errors);
    free(t);
}

}  // namespace

void libbsa_t_clean_atexit()
{
    std::lock_guard<std::mutex> g(key_lock);
    if (!libbsa_key)
        return;
    libbsa_t_clean(qj_threadstorage_get(libbsa_key));
    // Empties the slot before the key goes, so the freed block can't be reached through it.
    qj_threadstorage_set(libbsa_key, nullptr);
    qj_threadstorage_destroy(libbsa_key);
    libbsa_key = nullptr;
}

libbsa_t *get_libbsa_t_varp()
{
    qj_threadstorage *key;
    {
        // The lock covers the shared key and its creation on first use. The slot read below
        // belongs to the calling thread and needs no lock.
        std::lock_guard<std::mutex> g(key_lock);
        if (!libbsa_key)
            libbsa_key = qj_threadstorage_new(libbsa_t_clean);
        key = libbsa_key;
    }
    if (!key)
        return nullptr;
    auto *t = static_cast<libbsa_t *>(qj_threadstorage_get(key));
    if (!t) {
        // Zeroed memory is a valid new block: an empty list and a count of 0.
        t = static_cast<libbsa_t *>(calloc(1, sizeof(libbsa_t)));
        if (!t)
            return nullptr;
        if (qj_threadstorage_set(key, t) != 0) {
            free(t);
            return nullptr;
        }
    }
    return t;
}

void qxbsa_clear_errorlist()
{
    libbsa_t *t = get_libbsa_t_varp();
    if (!t)
        return;
    _qxbsa_delete_qxbsa_message_t(t->errors);
    // errors_added keeps its value, so a difference taken across a clear still counts right.
    t->errors = nullptr;
}

uint64_t qxbsa_errors_added()
{
    libbsa_t *t = get_libbsa_t_varp();
    return t ? t->errors_added : 0;
}

extern "C" int _qxbsa_get_errorlist(qxbsa_message_t **list)
{
    if (!list)
        return QXBSA_RC_BAD_PARAMETER;
    // Hands out the thread's own list, not a copy; qxbsa_clear_errorlist() on this thread frees
    // it.
    libbsa_t *t = get_libbsa_t_varp();
    *list = t ? t->errors : nullptr;
    return 0;
}

void _qxbsa_delete_qxbsa_message_t(qxbsa_message_t *list)
{
    while (list) {
        qxbsa_message_t *next = list->next;
        free(list->text);
        free(list);
        list = next;
    }
}

int _qxbsa_check_bsahandle(qxbsa_session_t *s)
{
    return s && s->magic == QXBSA_MAGIC ? 0 : BSA_RC_BAD_HANDLE;
}

int _qxbsa_is_xbsa_function(int id)
{
    // The two ids left out are 1290 and 1298, inside the range.
    return id >= 1281 && id <= 1301 && id != QXBSA_FN_BSAGetLastError &&
           id != QXBSA_FN_BSAQueryServiceProvider;
}

// --- session record ---

namespace {
std::mutex live_lock;
std::unordered_set<const qxbsa_session_t *> &live()
{
    // Allocated once and not deleted, so the set stays usable while static objects are destroyed
    // at exit.
    static auto *set = new std::unordered_set<const qxbsa_session_t *>;
    return *set;
}
}  // namespace

int qxbsa_session_is_live(const qxbsa_session_t *s)
{
    std::lock_guard<std::mutex> g(live_lock);
    return s && live().count(s) ? 1 : 0;
}

void qxbsa_session_set_live(const qxbsa_session_t *s, bool is_live)
{
    std::lock_guard<std::mutex> g(live_lock);
    if (is_live)
        live().insert(s);
    else
        live().erase(s);
}
