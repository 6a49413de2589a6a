// Media-database wire records the client set-up layer exchanges: the client
// id map (id and name of one client) and save-set ids, single and counted.
#pragma once

#include <cstdint>

#include "liblocal/data/qjuuid.h"
#include "rpc/lib/xdr/xdr.h"

// One client: its id (id type 4) and its name (owned, malloc'ed).
struct client_id_map {
    qjui_t client_id;
    char *client_name;
};

typedef qjui_t ssid_t;

// A counted array of save-set ids (owned, malloc'ed).
struct ssids_t {
    uint32_t ssids_t_len;
    ssid_t *ssids_t_val;
};

// Id as 20 opaque bytes, then the name as a string without a length limit.
// The free direction releases the name only; the map itself is the caller's.
bool_t xdr_client_id_map(XDR *xdrs, client_id_map *map);
// 20 opaque bytes.
bool_t xdr_ssid_t(XDR *xdrs, ssid_t *id);
// Count, then the ids; no upper bound, but a decoded count the stream cannot
// deliver (20 bytes an id) is refused before anything is allocated. Decoding
// into an absent array allocates it; a failed decode leaves what it
// allocated for the free direction, which frees the array and clears it.
bool_t xdr_ssids_t(XDR *xdrs, ssids_t *ids);
