// Resources, resource ids and resource lists: the types the whole resource
// framework shares, their copies, comparisons, text forms and XDR encodings,
// and the per-thread generator of new identities.
//
// Ownership: every function that returns a resource or a list hands it to
// the caller, who frees it with res_free, reslist_free or residlist_free.
// Allocation retries (xmalloc) and never fails; only XDR decoding can fail.
// Nothing here locks: a list shared between threads is guarded by its owner.
#pragma once

#include <cstdint>
#include <cstdio>

#include "rpc/lib/xdr/xdr.h"

struct attr;
struct errinfo;

// Resource id: 32 identity bytes of which bytes 0-23 are significant (24-31
// are carried and otherwise ignored), and a sequence number (the resource's
// version; 0: none assigned yet). The wire carries 32 bits of it.
struct resid {
    unsigned char identity[32];
    uint64_t seq;
};

constexpr int RESID_SIGNIFICANT = 24;

struct residlist {
    residlist *next;
    resid id;
};

struct resource {
    attr *attrs;  // owned
    resid id;
};

// A node can be passed wherever a resource is expected.
struct reslist {
    reslist *next;
    resource res;
};

// --- resources ---------------------------------------------------------

// Takes over `attrs`; copies *id, or a zero id when absent.
resource *res_new(const resid *id, attr *attrs);
// Same id, deep copy of the attributes.
resource *res_dup(const resource *res);
// Overwrites dst's id and attribute pointer without freeing dst's old
// attributes: pass an empty destination.
void res_dup2(const resource *src, resource *dst);
// Absent is ignored.
void res_free(resource *res);
// The attribute list's printed form, then the "resource identifier" line.
void res_print(FILE *fp, const resource *res);

// --- resource lists ----------------------------------------------------

// One node, next absent; takes over `attrs`, copies *id (zero when absent).
reslist *reslist_new(const resid *id, attr *attrs);
// Appends a node with res's id and attributes; res->attrs is cleared, the
// list owns them now.
void reslist_add(reslist **list, resource *res);
// Appends a node with res's id and a copy of its attributes.
void reslist_add_dup(reslist **list, const resource *res);
reslist *reslist_dup(const reslist *list);
// Every node and its attributes; absent is ignored.
void reslist_free(reslist *list);
void reslist_print(FILE *fp, const reslist *list);
// First node whose attribute `name` holds `value` (a node of `list`), or absent.
reslist *reslist_findattr(reslist *list, const char *name, const char *value);
// First node with the same significant identity (sequence ignored), or absent.
reslist *reslist_find(reslist *list, const resid *id);
int reslist_count(const reslist *list);
// Replaces *old_attrs by the attributes of *new_attrs that differ from it
// (copies of new's values); *new_attrs is unchanged, the old list is freed.
void res_include_updated_attrs_only(attr **old_attrs, attr **new_attrs);

// --- resource ids ------------------------------------------------------

// New node, next absent, with a copy of *id (zero when absent).
residlist *resid_new(const resid *id);
residlist *resid_dup(const residlist *node);
void resid_free(residlist *node);
// Bytewise over the 24 significant identity bytes: <0, 0, >0.
int resnum_cmp(const resid *a, const resid *b);
int resid_cmpnum(const residlist *a, const residlist *b);
// resnum_cmp, then the sequence difference as a signed 32-bit number.
int resid_cmp(const resid *a, const resid *b);
// "1.0.57.48(3)". The text is in the calling thread's buffer, valid until
// that thread's next call; copy it to keep it.
const char *resid_string(const resid *id);
// 0, or EINVAL (22) for malformed text; *id may be partly filled on error.
int string_resid(const char *text, resid *id);
// Writes the hexadecimal form into buf (at least 49 bytes) and returns buf.
char *resid_to_hexstring(const resid *id, char *buf);
// Fills the identity from the calling thread's generator; a sequence number
// of 0 becomes 1, any other is kept.
void resid_set(resid *id);
void resid_print(FILE *fp, const residlist *node);
void residlist_print(FILE *fp, const residlist *list);
residlist *residlist_dup(const residlist *list);
// Every node; absent is ignored.
void residlist_free(residlist *list);
// Inserts in identity order into a sorted list; an identity already present
// only gets its sequence number set.
void residlist_add(residlist **list, const unsigned char *identity, uint64_t seq);
// Merges a copy of *a into *b (sorted on return; where both hold an identity,
// b keeps a's element); *a is unchanged.
void residlist_merge(residlist **a, residlist **b);
// Both sorted: removes from *b every element whose identity *a lacks.
void residlist_intersect(residlist **a, residlist **b);

// --- attribute lists ---------------------------------------------------

// First value of "type" (inside the list), or absent.
const char *attrlist_type(const attr *list);
// Absent, or error 84890 for the first attribute whose name is longer than
// 63 characters; the caller frees it (err_free).
errinfo *attrlist_legal(const attr *list);

// --- XDR (encode, decode or free by the stream's direction) -------------

// Decoding allocates zeroed nodes with a plain allocator and fails (false)
// when the stream ends early or an allocation fails; the free direction then
// releases what was decoded. Encoding an empty list fails.
bool_t xdr_resid(XDR *xdrs, resid *id);
bool_t xdr_residlist(XDR *xdrs, residlist **list);
bool_t xdr_resource(XDR *xdrs, resource *res);
bool_t xdr_reslist(XDR *xdrs, reslist **list);
