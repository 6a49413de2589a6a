// The rps information record, which carries one rps operation between
// processes in its XDR form, with its encoder and decoder; the service
// types of clone and snapshot paths; the rps switches; recovering the space
// of deleted save sets on a disk volume.
#pragma once

#include <cstddef>
#include <cstdint>

#include "liblocal/data/qjuuid.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "rpc/lib/xdr/xdr.h"

struct attr;
struct CLIENT;
struct errinfo;
struct resdb;
struct rlist_t;
struct val;

// rps operations: 1 to 4 are accepted when decoded.
typedef int32_t rpsop_type;
constexpr rpsop_type RPSOP_FIRST = 1;
constexpr rpsop_type RPSOP_LAST = 4;

constexpr uint32_t RPS_NAME_MAX = 1536;

// Everything behind a pointer is owned by the record; free a decoded record
// with free_rps_info. Items other than the server name and the operation
// are carried unchanged.
struct rps_info_t {
    char *rps_server;  // non-empty, a valid host name when decoded
    char *rps_name2;
    char *rps_name3;
    attr *rps_al1;  // optional lists
    attr *rps_al2;
    attr *rps_al3;
    rlist_t *rps_rlist;  // optional
    qjui_t *rps_ssid;    // optional
    int64_t rps_hyper1;
    int32_t rps_int1;
    int32_t rps_int2;
    uint64_t rps_uhyper;
    int64_t rps_hyper2;
    int64_t rps_hyper3;
    int32_t rps_int3;
    bool_t rps_flag;
    rpsop_type rps_op;
    uint32_t rps_uint;
    char *rps_text;  // unbounded
    int32_t rps_int4;
    attr *rps_al4;  // optional
};
static_assert(sizeof(rps_info_t) == 144);

bool_t xdr_rpsop_type(XDR *xdrs, rpsop_type *value);
// Encode, decode (into a zeroed record) and free by the stream's direction.
bool_t xdr_rps_info_t(XDR *xdrs, rps_info_t *info);

// *buffer_out a new buffer (caller frees with free()) holding the XDR form,
// *length_out its length; both cleared first.
errinfo *encode_rps_info(const rps_info_t *info, char **buffer_out, uint32_t *length_out);
// *info_out must be absent; on success a new record. Failures: 71298 (the
// bytes do not decode; a count beyond the buffer fails before anything is
// allocated), 71299 (server name empty or not a host name), 71784 (rps
// operation outside 1 to 4); nothing is left allocated.
errinfo *decode_rps_info(const char *buffer, uint32_t length, rps_info_t **info_out);
// Frees a record and all it owns (absent ignored).
void free_rps_info(rps_info_t *info);

// Service types of clone and snapshot paths.
const char *svctype_tostr(int type);  // static name, "Unknown" outside 0 to 8
int svctype_snapshot(int type);       // 1 for the snapshot types 5 and 6
int snapset_to_svctype(const ss_t *ss);

// 1 when the "QVR" resource says "Disable RPS Clone" "Yes" (through db,
// else the thread's connection to server); 0 otherwise and on failure.
int is_rps_disabled(resdb *db, const char *server);

// 1 when every ready storage node the server names (procedure 78 through
// server_client) has availability flag 0x40; 0 without a client, an
// answer, or for a flag text that does not parse.
int is_rps_clone_capable(CLIENT *server_client);

// Asks the server to recover the space of the save sets (*save_sets, a
// value list of id texts, taken over; the pointer is cleared) on the volume
// through the device that holds it. verbose and arg go to qvr_rap_volop,
// verbosity to find_device_for_volop.
errinfo *do_recoverspace_op(const char *server, val **save_sets, const char *arg, int verbose,
                            int verbosity, qjui_t volid);

// The caller's cache of the cover records per volume for
// add_ssbundle_save_sets: nodes it appends, the caller frees (ss_lst_free_all
// on covers, then free() each node).
struct ssbundle_cache_t {
    ssbundle_cache_t *next;
    qjui_t volid;
    ss_lst *covers;
};
// Appends to *save_set_texts (and *other_texts when given) the short ids of
// the other save sets on volume sharing ss's "save set bundle", unless
// already named there (parsed with parse_id, which gives -1 for a text that
// does not parse) or among selected. The volume's cover records are
// fetched once into *bundle_cache. 1, or 0 for a missing argument or a text
// that does not parse. Not thread safe on one cache.
int add_ssbundle_save_sets(const ss_t *ss, const vol_t *volume, ssbundle_cache_t **bundle_cache,
                           const ss_lst *selected, val **save_set_texts, val **other_texts,
                           int32_t (*parse_id)(const char *text, qjui_t *id, char **end));
