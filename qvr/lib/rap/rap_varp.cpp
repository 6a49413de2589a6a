// The resource framework's state blocks.
//
// State: Rap_p_varp, the process's block, made once (Once_p) and released by
// the exit run; Key_rap_t_varp, the thread-storage key made once (Once_key),
// whose destructor releases a thread's block when the thread ends; when no key
// could be made, Fallback_t holds each thread's block instead. Last_t_varp
// records the most recently made per-thread block (cleared when it goes).
#include "qvr/lib/rap/rap_varp.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/proc/qjthread.h"
#include "liblocal/core/qjvarp.h"
#include "messages/attrlist.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/svc/svc.h"

rap_p_varp *Rap_p_varp;

namespace {

// Built-in keys; replaced by set_rap_srv_key or subsystem 4.
constexpr unsigned char Builtin_app_key[RAP_KEY_SIZE] = {0x4b, 0x72, 0x69, 0x78, 0x2d, 0x61, 0x70,
                                                         0x70, 0x9e, 0x13, 0x5c, 0xd2, 0x07, 0x88,
                                                         0x31, 0xfa, 0x62, 0x0d, 0xb4, 0x49, 0xe7,
                                                         0x2a, 0x95, 0x1f, 0x70, 0xc3, 0x5e, 0x08,
                                                         0xad, 0x36, 0x81, 0xdb};
constexpr unsigned char Builtin_srv_key[RAP_KEY_SIZE] = {0x4b, 0x72, 0x69, 0x78, 0x2d, 0x73, 0x72,
                                                         0x76, 0x27, 0xe1, 0x90, 0x4c, 0xb8, 0x53,
                                                         0x0a, 0xf6, 0x1d, 0xc9, 0x64, 0x3e, 0x85,
                                                         0x72, 0xae, 0x19, 0xd0, 0x4f, 0x2b, 0x97,
                                                         0x66, 0xe3, 0x0c, 0xb5};

qj_once Once_p = QJ_ONCE_INIT;
qj_once Once_key = QJ_ONCE_INIT;
qj_threadstorage *Key_rap_t_varp;
std::atomic<rap_t_varp *> Last_t_varp{nullptr};

constexpr int RELEASE_MAX = 16;
struct release_entry {
    rap_t_release_fn thread;
    rap_p_release_fn process;
};
release_entry Releases[RELEASE_MAX];
std::atomic<int> Release_count{0};

struct fallback_holder {
    rap_t_varp *block = nullptr;
    ~fallback_holder()
    {
        rap_t_clean(block);
        block = nullptr;
    }
};
thread_local fallback_holder Fallback_t;

void key_destructor(void *value)
{
    rap_t_clean(static_cast<rap_t_varp *>(value));
}

// The calling thread's block, detached from the thread.
rap_t_varp *take_thread_block()
{
    rap_t_varp *t = nullptr;
    if (Key_rap_t_varp) {
        t = static_cast<rap_t_varp *>(qj_threadstorage_get(Key_rap_t_varp));
        if (t)
            qj_threadstorage_set(Key_rap_t_varp, nullptr);
    }
    if (!t) {
        t = Fallback_t.block;
        Fallback_t.block = nullptr;
    }
    return t;
}

void thread_key_exit()
{
    rap_t_clean(take_thread_block());
    if (Qj_atexit_qj_threadstorage_destroy && Key_rap_t_varp) {
        qj_threadstorage_destroy(Key_rap_t_varp);
        Key_rap_t_varp = nullptr;
    }
}

void make_thread_key()
{
    Key_rap_t_varp = qj_threadstorage_new(key_destructor);
    if (!Key_rap_t_varp)
        fputs("create_thread_key_rap: unable to create thread-local storage key.", stderr);
    qj_atexit(thread_key_exit);
}

void process_release(void *block)
{
    rap_t_clean(take_thread_block());
    rap_p_clean(static_cast<rap_p_varp *>(block));
}

void make_process_block()
{
    rap_p_varp *p = rap_p_init();
    varp_add_data(p, process_release);
}

void free_token(unsigned char *&token, size_t &len)
{
    std::free(token);
    token = nullptr;
    len = 0;
}

}  // namespace

rap_p_varp *rap_p_init()
{
    auto *p = static_cast<rap_p_varp *>(xcalloc(1, sizeof(rap_p_varp)));
    std::memcpy(p->app_key, Builtin_app_key, sizeof p->app_key);
    std::memcpy(p->srv_key, Builtin_srv_key, sizeof p->srv_key);
    while (!(p->mutex = qj_mutex_new()))
        qj_thread_sleep(10);
    p->app_id = 0;
    p->save_invalid_file = 1;
    p->max_auth_attempts = 8;
    p->auth_timeout_sec = 86400;
    p->auth_timeout_usec = 0;
    qjmo_set_call_timeout(p->auth_timeout_sec, p->auth_timeout_usec);
    p->connection_encrypt = 0;
    Rap_p_varp = p;
    return p;
}

void rap_p_clean(rap_p_varp *p)
{
    if (!p)
        return;
    for (int i = Release_count.load() - 1; i >= 0; --i)
        if (Releases[i].process)
            Releases[i].process(p);
    std::free(p->auth_host);
    std::free(p->log_file_name);
    if (p->log_stream)
        std::fclose(p->log_stream);
    attrlist_free(p->attrs);
    free_token(p->user_token, p->user_token_len);
    qj_mutex_destroy(p->mutex);
    if (Rap_p_varp == p)
        Rap_p_varp = nullptr;
    std::free(p);
}

rap_p_varp *get_rap_p_varp()
{
    qj_once(&Once_p, make_process_block);
    return Rap_p_varp ? Rap_p_varp : rap_p_init();
}

void create_thread_key_rap()
{
    qj_once(&Once_key, make_thread_key);
}

rap_t_varp *rap_t_init()
{
    rap_p_varp *p = get_rap_p_varp();
    auto *t = static_cast<rap_t_varp *>(xcalloc(1, sizeof(rap_t_varp)));
    Last_t_varp.store(t);
    if (p->auth_host)
        t->behalf_server = xstrdup(p->auth_host);
    qj_guard g(p->mutex);
    if (p->user_token && p->user_token_len) {
        t->user_token = static_cast<unsigned char *>(xmalloc(p->user_token_len));
        std::memcpy(t->user_token, p->user_token, p->user_token_len);
        t->user_token_len = p->user_token_len;
    }
    return t;
}

void rap_t_clean(rap_t_varp *t)
{
    if (!t)
        return;
    for (int i = Release_count.load() - 1; i >= 0; --i)
        if (Releases[i].thread)
            Releases[i].thread(t);
    if (t->clnt) {
        if (t->clnt->cl_auth)
            AUTH_DESTROY(t->clnt->cl_auth);
        t->clnt->cl_auth = nullptr;
        CLNT_DESTROY(t->clnt);
    }
    std::free(t->resid_text);
    std::free(t->auth_service);
    std::free(t->behalf_server);
    std::free(t->user_override);
    attrlist_free(t->attrs);
    free_token(t->user_token, t->user_token_len);
    std::free(t->cached_type_name);
    t->cached_db = nullptr;
    if (t->owned && t->owned_release)
        t->owned_release(t->owned);
    rap_t_varp *expected = t;
    Last_t_varp.compare_exchange_strong(expected, nullptr);
    std::free(t);
}

rap_t_varp *get_rap_t_varp()
{
    create_thread_key_rap();
    rap_t_varp *t = nullptr;
    if (Key_rap_t_varp)
        t = static_cast<rap_t_varp *>(qj_threadstorage_get(Key_rap_t_varp));
    if (!t)
        t = Fallback_t.block;
    if (!t) {
        t = rap_t_init();
        if (!Key_rap_t_varp || qj_threadstorage_set(Key_rap_t_varp, t) != 0)
            Fallback_t.block = t;
    }
    return t;
}

rap_t_varp *getRapVarp()
{
    get_rpc_svc_t_varp();
    return get_rap_t_varp();
}

void rap_varp_add_release(rap_t_release_fn thread_release, rap_p_release_fn process_release)
{
    const int i = Release_count.load();
    if (i >= RELEASE_MAX)
        return;
    Releases[i] = {thread_release, process_release};
    Release_count.store(i + 1);
}

void set_rap_srv_key(const unsigned char *key)
{
    if (key)
        std::memcpy(get_rap_p_varp()->srv_key, key, RAP_KEY_SIZE);
}

void set_rap_access_check(int flag)
{
    get_rap_p_varp()->access_check = flag;
}

void set_save_invalid_file(int flag)
{
    get_rap_p_varp()->save_invalid_file = flag;
}

int get_save_invalid_file()
{
    return get_rap_p_varp()->save_invalid_file;
}

void set_connection_encrypt(int flag)
{
    rap_p_varp *p = get_rap_p_varp();
    qj_guard g(p->mutex);
    p->connection_encrypt = flag;
}

int get_connection_encrypt()
{
    rap_p_varp *p = get_rap_p_varp();
    qj_guard g(p->mutex);
    return p->connection_encrypt;
}
