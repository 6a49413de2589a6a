// The appliance-resident media database (server-independent mode, the
// appliance index's media-index answers of m_iface_zv.h) on the thread's
// connection, and the process-wide client-name database (the client set-up
// layer's slot), as the media database client reaches them. The appliance's
// meta keys are m_iface_zv.h's.
#pragma once

#include <cstdint>

struct errinfo;
struct resdb;

void mmdb_set_clientname_db(resdb *db);

// Meta keys of the appliance-resident media database on the thread's
// connection (mmdb_client.h), through m_iface_zv.h's calls. Outside
// server-independent mode: message 165172 / 165174 (code 5) without
// contacting anything; without a connection: 165171 / 165173 / 165175.
errinfo *mmdb_write_key(int32_t type, const char *key, const char *value);
// buffer gets at most length - 1 bytes and a terminator; *length_out their number.
errinfo *mmdb_read_key(int32_t type, const char *key, char *buffer, uint32_t length,
                       uint32_t *length_out);
errinfo *mmdb_remove_key(int32_t type, const char *key);

// The tier requests on the thread's connection: in server-independent mode
// only, otherwise absent without action (as without a connection).
errinfo *move_sst(const void *request);
errinfo *recall_sst(const void *request);

// skv_table_reset (zv_ctable.h), then the thread's media database
// connection and caches are forgotten too.
errinfo *skv_wrapper_reset();
