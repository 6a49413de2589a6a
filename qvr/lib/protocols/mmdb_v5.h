// The older media database wire form: save-set and volume ids as 32-bit
// short ids and times, sizes and counts as 32-bit words. In memory every
// record is the full one (ss_t, vol_t, ...); only the wire form differs.
// Routines encode, decode or free by the stream's direction, return
// non-zero on success and stop at the first failing field; strings are
// bounded at 256 bytes. They keep no state.
#pragma once

#include <cstdint>

#include "qvr/lib/protocols/mmdb_rec.h"

constexpr uint32_t MMDB5_STRING_MAX = 256;

// In-memory forms of the version-5 records.
typedef ssids_t ssids5_t;
typedef times64_t times_t;
typedef mmdb_range mmdb5_range;
typedef select_vol_info select_vol5_info;
typedef ss_rslt ss5_rslt;
typedef ssr_rslt ssr5_rslt;
typedef vol_rslt vol5_rslt;
typedef volr_rslt volr5_rslt;

// Short ids: 0 widens to the zero id, 0xFFFFFFFF to the not-an-id value,
// any other value to a type-1 id; narrowing returns the private value.
void ssid5_to_ssid(qjui_t *id, uint32_t shortid);
void volid5_to_volid(qjui_t *id, uint32_t shortid);
uint32_t ssid_to_ssid5(const qjui_t *id);
uint32_t volid_to_volid5(const qjui_t *id);
// An old-style id (type 3) from the short id, the time and a hash of the
// second text seeded with the hash of the first (absent texts hash as "").
void ss5info_to_ssid(qjui_t *id, uint32_t shortid, uint32_t time, const char *text1,
                     const char *text2);
// An old-style volume id (type 2) hashed from the name.
void vol5info_to_volid(qjui_t *id, uint32_t shortid, uint32_t time, const char *name);

// Browse and retention offsets from a base time; 0 stands for no time.
int64_t sstime_offset_to_absolute(uint32_t offset, int64_t base);
uint32_t sstime_absolute_to_offset(int64_t time, int64_t base);

// A signed 64-bit value sent as a short unsigned word (zero-extended back).
bool_t xdr_s2u_shorten(XDR *xdrs, int64_t *v);
bool_t xdr_short_ssid_t(XDR *xdrs, qjui_t *id);
bool_t xdr_short_volid_t(XDR *xdrs, qjui_t *id);
bool_t xdr_short_time64_t(XDR *xdrs, int64_t *t);

bool_t xdr_ssids5_t(XDR *xdrs, ssids5_t *ids);
bool_t xdr_times_t(XDR *xdrs, times_t *times);
bool_t xdr_ssfrag5_t(XDR *xdrs, ssfrag_t *f);
bool_t xdr_ssclone5_t(XDR *xdrs, ssclone_t *c);
// The retention time travels as an absolute time counted from ss_time;
// decoding stores its offset in both the browse and the retention offset.
// The second, base and fourth times and the client id do not travel.
bool_t xdr_ss5_t(XDR *xdrs, ss_t *ss);
// A reserved 0 word after the volume flags; the retention time and the
// attributes do not travel.
bool_t xdr_vol5_t(XDR *xdrs, vol_t *v);
bool_t xdr_mmdb5_range(XDR *xdrs, mmdb5_range *r);
bool_t xdr_select_vol5_info(XDR *xdrs, select_vol5_info *s);
// Lists from the caller's first node, as the full lists do.
bool_t xdr_ss5_lst(XDR *xdrs, ss_lst *node);
bool_t xdr_vol5_lst(XDR *xdrs, vol_lst *node);
bool_t xdr_ss5_rslt(XDR *xdrs, ss5_rslt *r);
bool_t xdr_ssr5_rslt(XDR *xdrs, ssr5_rslt *r);
bool_t xdr_vol5_rslt(XDR *xdrs, vol5_rslt *r);
bool_t xdr_volr5_rslt(XDR *xdrs, volr5_rslt *r);

// Clears bits 0x1, 0x2 and 0x8; with 0x10000000 set keeps only the low 24
// bits; then sets 0x100.
uint64_t filter_sync_bits(uint64_t flags);
// Writes the name of a continued save file into buffer (at least 80 bytes)
// and returns it.
char *format_contfilename(char *buffer, int64_t savetime, const qjui_t *ssid);
