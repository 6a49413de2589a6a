// Host and client identity: is a name this host, do two names designate the
// same host or backup client, primary names, client ids and client states,
// answered from three alias group lists (the DNS host cache, the client cache
// and the client-state cache).
#pragma once

#include <cstdint>

#include "liblocal/net/qjalias.h"
#include "liblocal/data/qjuuid.h"

constexpr int32_t HOSTCACHE_DNS_MIN_LIMIT = 131072;
constexpr int32_t HOSTCACHE_CLIENT_MIN_LIMIT = 1048576;
constexpr int32_t HOSTCACHE_NEVER_EXPIRES = 2147483647;

// Requests of the debug command file (defined with it, messages/dbgcmd),
// served by dns_check_dbg_op.
extern int32_t FlushDnsCache;
extern int32_t PrintDnsCache;
extern int32_t PrintInactiveClientsCache;

// Hosts.
int is_myname(const char *name);
int samehost(const char *a, const char *b);
char *get_primaryhostname(const char *name);  // caller frees
int is_validhostname(char *name);             // "[addr]" loses its brackets
void dns_cache_set_ttls(int32_t positive, int32_t negative);
void dnscache_list_remove_byname(const char *name);
void free_dns_hostlist_cache();
void dns_check_dbg_op();

// Clients.
int sameclient(const char *a, const char *b);
char *get_primaryclientname(const char *name);  // caller frees
int client_list_add_client(const char *name, const char *const *aliases);
void client_list_remove_byname(const char *name);
void free_client_hostlist_cache();
int32_t get_client_cache_update_style();
void set_client_cache_update_style(int32_t style);
int get_cached_client_id(const char *name, qjui_t *id);
int cache_client_id(const char *name, const qjui_t *id);

// Client states (retired and decommissioned clients).
int client_state_mutex_lock();
int client_state_mutex_unlock();
int client_state_list_add_client(const char *name, const char *const *aliases);  // lock held
void client_state_list_remove_byname(const char *name);
void free_client_state_hostlist_cache();  // lock held
int is_host_an_active_client(const char *name);

// Internal, for inspection: the three lists (read them under their locks)
// and the time-to-live values.
hostlist *hostcache_dns_list();
hostlist *hostcache_client_list();
hostlist *hostcache_client_state_list();
void dns_cache_get_ttls(int32_t *positive, int32_t *negative);
