// Save-file headers and save records: the record every save file starts
// with, in its historical wire forms, the end of a save file, and the ASM
// record lists.
//
// Every filter codes, decodes or frees by the stream's direction and answers
// non-zero on success. After a failed decode the caller frees the partial
// record with the same filter over __xdr. Records are the caller's; the
// filters are reentrant and read only the calling thread's session state.
//
// Readings of the save-stream format that this library builds on:
// - SF_MAGIC1 and SF_MAGIC4 files frame their data in chunks (buckets of
//   ASDF sections when the client attributes carry the ASDF flag, raw old
//   chunks otherwise); every other magic is bucketless.
// - Holes are written as relative seek sections; a reader also takes one
//   seek section per hole.
// - A 32-bit size field holds 0xFFFFFFFF above 2147483647, the real size
//   following as extension type 6; readers also take "0xFFFFFFFF or more".
// - A save file's sections end with type 0 and length 0; any other type
//   below 256 carrying a body is a framing error.
// - The save time of the 32-bit forms is unsigned on both sides.
#pragma once

#include <cstdint>

#include "rpc/lib/xdr/xdr.h"

constexpr uint64_t SF_MAGIC1 = 0x09265900u;
constexpr uint64_t SF_MAGIC2 = 0x03175800u;
constexpr uint64_t SF_MAGIC3 = 0x03175803u;
constexpr uint64_t SF_MAGIC4 = 0x09265904u;
constexpr uint64_t SF_MAGIC5 = 0x04175804u;

constexpr uint64_t CATYPE_CONTINUED = 0x69696969u;
constexpr uint64_t UNIXATTR_LEN64 = 0x92051805u;

constexpr uint32_t QVRNAME_MAX = 1536;
constexpr uint32_t QVRPATH_MAX = 12288;
constexpr uint32_t FILEID_MAX = 1024;
constexpr uint32_t CLIENTATTR_MAX = 8192;
constexpr uint32_t WRAPCLNTREC_MAX = 16384;

struct fileid {
    uint32_t fileid_len;
    char *fileid_val;  // owned
};

struct clientattr {
    uint32_t clientattr_len;
    char *clientattr_val;  // owned
};

struct wrapclntrec {
    uint32_t wrapclntrec_len;
    char *wrapclntrec_val;  // owned
};

struct idasm {
    char *id_str;  // owned, at most QVRPATH_MAX on the wire
    idasm *id_next;
};

struct asmrec {
    idasm *ar_info;  // may be absent
    char **ar_name;  // holder and string owned; may be absent
    asmrec *ar_next;
};

// The default file ASM ("uasm"); shared, static, never freed (ar_free stops
// at it).
extern asmrec Default_ar;

// The tail of a save record, in the order it travels.
struct osaverec {
    char *sr_filename;
    fileid sr_fid;
    asmrec *sr_ar;
    uint64_t sr_catype;
    clientattr sr_cattr;
};

struct saverec {
    uint64_t sr_id;
    uint64_t sr_size;
    int64_t sr_savetime;
    uint32_t sr_appid;
    char *sr_filename;  // owned
    fileid sr_fid;
    asmrec *sr_ar;  // owned unless it is Default_ar
    uint64_t sr_catype;
    clientattr sr_cattr;
};

struct sfhead {
    bool_t sf_more;
    uint64_t sf_magic;
    uint64_t sf_chksumtype;
    saverec sf_saverec;
};

// SF_MAGIC1's opaque form: 32-bit numbers and the wrapped tail.
struct ssaverec {
    uint32_t ssr_id;
    uint32_t ssr_size;
    time_t ssr_savetime;  // 32 bits on the wire
    wrapclntrec ssr_wrap;
};

// SF_MAGIC4's opaque form.
struct saverec4 {
    uint64_t sr4_id;
    uint64_t sr4_size;
    int64_t sr4_savetime;
    wrapclntrec sr4_wrap;
};

// The session's save-file hooks (installed by the session layer): start
// runs before a header is encoded, end after savefile_fini (savestream/asdf.h) wrote the end.
// A zero answer fails the header or the end; neither stops the coding.
typedef bool_t (*sf_start_hook)(sfhead *head);
typedef bool_t (*sf_end_hook)(XDR *xdrs);

// Header filter. Encoding consults the calling thread's session (save-time
// override, start hook, zero-save-times switch) and may change sf_magic of
// a continuation header and the numbers of the caller's record. Decoding
// zeroes the header first; sf_more false with success ends the stream.
bool_t xdr_sfhead(XDR *xdrs, sfhead *head);
// A save file's data may be cut by the header of a continued save set: the
// words 1 and a save-file magic where a section (or bucket) begins.
bool_t sf_continuation_words(uint32_t first, uint32_t second);
// Reads the rest of such a header (its first two words already read) and
// drops it. False when it does not decode or is no continuation header:
// the file's data cannot be read on.
bool_t xdr_sfhead_continued(XDR *xdrs, uint32_t magic);
// The full record in the SF_MAGIC3 form (also the version 6 index entry).
bool_t xdr_saverec(XDR *xdrs, saverec *rec);
bool_t xdr_saverec3(XDR *xdrs, saverec *rec);
// The SF_MAGIC2 form: id and size as their low 32 bits, the save time as 32
// bits (decoded unsigned).
bool_t xdr_saverec2(XDR *xdrs, saverec *rec);
// The five tail fields of a clear record.
bool_t xdr_osaverec(XDR *xdrs, osaverec *tail);
// The same fields taken from (or stored into) a clear record.
bool_t xdr_saverec_tail(XDR *xdrs, saverec *rec);
// Opaque forms; the free direction frees only the wrapped bytes.
bool_t xdr_ssaverec(XDR *xdrs, ssaverec *rec);
bool_t xdr_saverec4(XDR *xdrs, saverec4 *rec);

// Wrap a clear record: the opaque record then owns a 16384-byte buffer
// (free it with the opaque filter over __xdr). Fails, owning nothing, when
// memory runs out (message 87014) or the tail does not fit.
bool_t sr_clr_to_opq(const saverec *clear, ssaverec *opq);
bool_t sr4_clr_to_opq(const saverec *clear, saverec4 *opq);
// Unwrap into a zeroed clear record (sr_appid 1); the numbers are copied
// even when the tail fails to decode (free the partial tail then).
bool_t sr_opq_to_clr(const ssaverec *opq, saverec *clear);
bool_t sr4_opq_to_clr(const saverec4 *opq, saverec *clear);

bool_t xdr_fileid(XDR *xdrs, fileid *fid);
bool_t xdr_qvrname(XDR *xdrs, char **name);
bool_t xdr_qvrpath(XDR *xdrs, char **path);
bool_t xdr_clientattr(XDR *xdrs, clientattr *ca);
bool_t xdr_wrapclntrec(XDR *xdrs, wrapclntrec *wrap);
bool_t xdr_checksum(XDR *xdrs, uint32_t *sum);
bool_t xdr_obsolete_2long(XDR *xdrs, uint32_t pair[2]);
// A device number as 32 bits: truncated on encoding, widened with zeros.
bool_t xdr_dev_t(XDR *xdrs, uint64_t *dev);
// Lists as optional pointers with a "more" flag after each node; the free
// direction walks them iteratively. Start them at the list's holder.
bool_t xdr_idasm(XDR *xdrs, idasm **list);
bool_t xdr_asmrec(XDR *xdrs, asmrec **list);

// Deep copy; absent for absent input or when memory runs out (nothing left
// behind then).
asmrec *ar_dup(const asmrec *list);
// Frees node by node, stopping at the end or at Default_ar.
void ar_free(asmrec *list);
