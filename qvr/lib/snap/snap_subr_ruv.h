// The snapshot-service metadata kept in the client file index at a
// snapshot's save time, collected for the snapshot of a cover save time.
#pragma once

#include <cstdint>

struct errinfo;

// The application key the index service is authenticated with (32 bytes);
// a setting whose default is the built-in key. Never logged.
const unsigned char *snap_index_appkey();
void snap_set_index_appkey(const unsigned char key[32]);

// 0 with *out (the caller's, free()) the metadata followed by 10 zero bytes
// and *outsize its length; -1 otherwise (index errors in *err).
int get_ruv_meta_for_save_time(int64_t savetime, const char *server, const char *client, char **out,
                               uint64_t *outsize, errinfo **err);
