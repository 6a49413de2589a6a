/* The anchor of bench/gtb_objects.cpp: the same reply parts built as rpcgen's
 * structures from testbed/rapxdr/gtb.x, encoded, decoded and freed by
 * rpcgen's routines over Debian's libtirpc. Plain C: libtirpc's headers never
 * meet ours in one translation unit. rpcgen's routine names are those of our
 * own library, so they are renamed here. */
#define xdr_gt_ref gtbx_gt_ref
#define xdr_gt_val gtbx_gt_val
#define xdr_gt_valnode gtbx_gt_valnode
#define xdr_gt_attr gtbx_gt_attr
#define xdr_gt_attrnode gtbx_gt_attrnode
#define xdr_gt_obj gtbx_gt_obj
#define xdr_gt_objnode gtbx_gt_objnode
#define xdr_ra_request gtbx_ra_request
#define xdr_ra_msg gtbx_ra_msg
#define xdr_ra_answer gtbx_ra_answer
#include <gtb_xdr.c> /* rpcgen output, in the build tree */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static gt_attrnode *attr_node(const char *name, gt_val *val, gt_attrnode *next)
{
    gt_attr *a = malloc(sizeof *a);
    a->name = strdup(name);
    a->type = val->type;
    a->values = malloc(sizeof *a->values);
    a->values->val = val;
    a->values->next = NULL;
    gt_attrnode *n = malloc(sizeof *n);
    n->attr = a;
    n->next = next;
    return n;
}

static gt_val *string_val(const char *s)
{
    gt_val *v = calloc(1, sizeof *v);
    v->type = 6;
    v->gt_val_u.s = strdup(s);
    return v;
}

/* The attributes in the order bench/gtb_objects.cpp sets them (appended). */
static gt_obj *entry(int i)
{
    char name[64];
    snprintf(name, sizeof name, "/SAMPLE/NODE0000/file%d", i);
    gt_val *size = calloc(1, sizeof *size);
    size->type = 2;
    size->gt_val_u.ul = (u_quad_t)i * 4096;
    gt_val *index = calloc(1, sizeof *index);
    index->type = 1;
    index->gt_val_u.i = i;
    gt_obj *o = malloc(sizeof *o);
    o->meta = NULL;
    o->attrs = attr_node("object_type", string_val("index entry"), NULL);
    gt_attrnode **tail = &o->attrs->next;
    *tail = attr_node("name", string_val(name), NULL);
    tail = &(*tail)->next;
    *tail = attr_node("size", size, NULL);
    tail = &(*tail)->next;
    *tail = attr_node("index", index, NULL);
    return o;
}

/* One part of n entries from first: built, encoded into buf, decoded and both
 * freed; the encoded length, or 0 when a routine fails. */
size_t gtbx_part_round(int first, int n, char *buf, unsigned size)
{
    ra_msg msg = {2, {NULL}};
    gt_objnode **tail = &msg.ra_msg_u.parts;
    for (int i = first; i < first + n; ++i) {
        gt_objnode *node = malloc(sizeof *node);
        node->obj = entry(i);
        node->next = NULL;
        *tail = node;
        tail = &node->next;
    }
    XDR x;
    xdrmem_create(&x, buf, size, XDR_ENCODE);
    size_t len = xdr_ra_msg(&x, &msg) ? xdr_getpos(&x) : 0;
    xdr_destroy(&x);
    ra_msg back;
    memset(&back, 0, sizeof back);
    if (len) {
        xdrmem_create(&x, buf, (u_int)len, XDR_DECODE);
        if (!xdr_ra_msg(&x, &back))
            len = 0;
        xdr_destroy(&x);
    }
    xdr_free((xdrproc_t)xdr_ra_msg, (char *)&back);
    xdr_free((xdrproc_t)xdr_ra_msg, (char *)&msg);
    return len;
}
