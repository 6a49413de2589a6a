// The XDR form (RFC 4506) of console objects, requests, the reply envelope
// `ra_msg_t` and the console's answer to a partial reply.
//
// Each routine encodes, decodes or frees as the stream says and returns 1 or
// 0. A list travels as a node sequence: per node an optional element and a
// "more" word. A failed decode leaves a partly built record, released by
// running the same routine in free mode (which frees every string, byte
// array, element and node and clears the pointers, never touching the usage
// table). Decoded structures are plain calloc'd memory, not registered as
// tracked objects, except those of xdr_gt_obj_decode. Decoding refuses list
// values nested deeper than GT_XDR_MAX_DEPTH.
#pragma once

#include "cvn/libgtb/obj.h"
#include "rpc/lib/xdr/xdr.h"

constexpr int GT_XDR_MAX_DEPTH = 64;

// Kinds of the reply envelope.
enum : int32_t { RA_MSG_ERROR = 0, RA_MSG_REPLY = 1, RA_MSG_PARTIAL = 2 };

// Kind 0 holds the error object, kinds 1 and 2 an object list; a kind-2
// envelope with an absent list ends the parts.
struct ra_msg_t {
    int32_t kind;
    union {
        gt_obj_t *error;
        gt_objlist_t list;
    } u;
};

bool_t xdr_gt_val(XDR *xdrs, gt_val_t *v);
bool_t xdr_gt_val_ptr(XDR *xdrs, gt_val_t **v);
bool_t xdr_gt_attr_ptr(XDR *xdrs, gt_attr_t **a);
bool_t xdr_gt_obj_ptr(XDR *xdrs, gt_obj_t **obj);
// The node sequence of a list whose first node is present.
bool_t xdr_gt_vallist(XDR *xdrs, gt_valnode *first);
bool_t xdr_gt_attrlist(XDR *xdrs, gt_attrnode *first);
bool_t xdr_gt_objlist(XDR *xdrs, gt_objnode *first);
bool_t xdr_gt_attr(XDR *xdrs, gt_attr_t *a);
bool_t xdr_gt_obj(XDR *xdrs, gt_obj_t *obj);
// A request: one optional object.
bool_t xdr_ra_request(XDR *xdrs, gt_obj_t **obj);
bool_t xdr_ra_msg_t(XDR *xdrs, ra_msg_t *msg);
bool_t xdr_ra_answer(XDR *xdrs, bool_t *stop);
// An object without its "present" word; fails on a stream not encoding.
bool_t xdr_gt_obj_encode(XDR *xdrs, gt_obj_t *obj);
// Frees *obj (gt_obj_free), makes a tracked object and decodes into it;
// fails on a stream not decoding.
bool_t xdr_gt_obj_decode(XDR *xdrs, gt_obj_t **obj);
// The node sequence of a present list; fails on a stream not encoding.
bool_t xdr_gt_objlist_encode(XDR *xdrs, gt_objlist_t list);
// Frees *list, allocates one empty node and decodes into it; fails on a
// stream not decoding.
bool_t xdr_gt_objlist_decode(XDR *xdrs, gt_objlist_t *list);

// Three records the library can carry that no agent message uses.
struct gt_jobstate_t {
    uint32_t jobid;
    bool_t done;
};
struct gt_namedobj_t {
    char *name;
    int32_t number;
    int32_t kind;
    gt_obj_t *obj;
};
struct gt_objreply_t {
    int32_t number;
    int32_t kind;
    int32_t subkind;
    gt_obj_t *obj;
    gt_objlist_t list;
};
bool_t xdr_gt_jobstate_t(XDR *xdrs, gt_jobstate_t *r);
bool_t xdr_gt_namedobj_t(XDR *xdrs, gt_namedobj_t *r);
bool_t xdr_gt_objreply_t(XDR *xdrs, gt_objreply_t *r);
