// The resource framework's state blocks: one per process (rap_p_varp) and one
// per thread (rap_t_varp), both made on first use, and the small setters that
// other subsystems call to configure the framework.
//
// The per-process block lives from the first call that needs it until the
// exit run releases it; its mutex guards the user token, the connection
// encryption preference and the authentication settings; the other fields
// are set by configuration calls before worker threads start. A per-thread
// block belongs to its thread and is released when the thread ends (or by
// the exit run for the thread that runs it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

struct attr;
struct qj_mutex;
struct svc_req;
struct CLIENT;
struct rap_type;
struct rap_handler;
struct resdb;
struct resinfo;

// A service hook a serving program installs; its owner casts it to the
// hook's real signature.
typedef void (*rap_hook_fn)();

struct rap_service_hooks {
    rap_hook_fn create_precheck;
    rap_hook_fn delete_check;
    rap_hook_fn create_failed_release;
    rap_hook_fn delete_release;
    rap_hook_fn retrieve_types;
    rap_hook_fn update_notify;
    rap_hook_fn visibility_filter;
    rap_hook_fn access_check;
};

constexpr int RAP_KEY_SIZE = 32;
constexpr int RAP_LEGACY_KEY_MAX = 7;

// Per-process block, in this field order.
struct rap_p_varp {
    char legacy_key[RAP_LEGACY_KEY_MAX + 1];  // empty at start
    rap_handler *query_handlers;
    rap_handler *retrieve_handlers;
    svc_req *service_request;  // the request being served; absent unless recorded
    rap_type *type_cursor;     // last type a type query found
    rap_type *type_list;       // registered types
    int no_retry;              // 0: retries enabled
    int access_check;          // stored only
    rap_service_hooks hooks;   // all absent at start
    char *auth_host;           // owned
    int app_id;                // 0 at start
    unsigned char app_key[RAP_KEY_SIZE];
    unsigned char srv_key[RAP_KEY_SIZE];
    int max_auth_attempts;      // 8 at start
    int64_t auth_timeout_sec;   // 86400 at start
    int64_t auth_timeout_usec;  // 0 at start
    attr *attrs;                // owned
    unsigned char *user_token;  // owned copy of the serialized token
    size_t user_token_len;
    qj_mutex *mutex;
    int connection_encrypt;  // 0 at start; under mutex
    void *i18n_callouts;
    void *typeinfo_callouts;
    char *log_file_name;  // RAP monitor log; owned
    FILE *log_stream;
    int save_invalid_file;  // 1 at start
};

// Per-thread block.
struct rap_t_varp {
    CLIENT *clnt;             // destroyed (with its authentication) at release
    uint32_t resid_text_cap;  // resid_string's buffer
    char *resid_text;
    char *auth_service;
    char *behalf_server;  // copied from the process's auth_host at creation
    char *user_override;
    attr *attrs;
    unsigned char *user_token;  // copied from the process's token at creation
    size_t user_token_len;
    char *cached_type_name;  // type information cache
    resdb *cached_db;        // not owned: forgotten at release
    resinfo *cached_resinfo;
    time_t cache_time;
    uint16_t gen_counter;  // resid_set's generator; 0: restart at next use
    uint16_t gen_pid;
    uint32_t gen_tid;
    uint32_t gen_time;
    unsigned char gen_addr[16];
    rap_type *last_type;  // last type found by name
    void *owned;          // released through owned_release
    void (*owned_release)(void *object);
};

// The process's block pointer (absent before the first get_rap_p_varp).
extern rap_p_varp *Rap_p_varp;

// Never absent: made once per process (thread-safe) and registered for
// release at the exit run.
rap_p_varp *get_rap_p_varp();
// A new, initialised block recorded as the process's block; never absent
// (the allocator retries). Callers use get_rap_p_varp instead.
rap_p_varp *rap_p_init();
// Releases the block and what it owns; clears Rap_p_varp when it pointed here.
void rap_p_clean(rap_p_varp *p);

// The calling thread's block, made on its first call; never absent.
rap_t_varp *get_rap_t_varp();
// Makes sure the thread's RPC service state exists, then get_rap_t_varp.
rap_t_varp *getRapVarp();
// A new block initialised from the process's; never absent. Not recorded in
// the thread's slot (get_rap_t_varp does that).
rap_t_varp *rap_t_init();
// Releases a block and everything it owns; absent is ignored.
void rap_t_clean(rap_t_varp *t);
// Makes the thread-storage key once. When no key can be made, the message
// goes to standard error and each thread keeps its block in thread-local
// storage instead (the process goes on).
void create_thread_key_rap();

// Hooks of the Parts that own fields of the blocks (type registry, handler
// lists, type information cache): run by rap_t_clean and rap_p_clean before
// the block's own fields are freed. Register before threads start.
typedef void (*rap_t_release_fn)(rap_t_varp *t);
typedef void (*rap_p_release_fn)(rap_p_varp *p);
void rap_varp_add_release(rap_t_release_fn thread_release, rap_p_release_fn process_release);

// Setters of the per-process block. set_rap_srv_key copies 32 bytes.
void set_rap_srv_key(const unsigned char *key);
void set_rap_access_check(int flag);
// The keep-invalid-files switch (1 at start): when off, unreadable resource
// files are removed instead of kept aside.
void set_save_invalid_file(int flag);
int get_save_invalid_file();
// Under the block's mutex.
void set_connection_encrypt(int flag);
int get_connection_encrypt();
