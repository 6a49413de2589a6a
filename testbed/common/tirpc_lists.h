/*
 * Value and attribute lists in their wire form, written with libtirpc's
 * primitives only, for the test peers (tirpcpeer, tirpcsvc). Deliberately
 * independent of our XDR library.
 *
 * Attribute list, repeated per attribute: name string<64>; has-values
 * u_int 0|1; the value list when 1; more u_int 0|1.
 * Value list, repeated per value: value string<>; more u_int 0|1.
 */
#ifndef TESTBED_TIRPC_LISTS_H
#define TESTBED_TIRPC_LISTS_H

#include <rpc/rpc.h>
#include <rpc/xdr.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Largest value text the peers accept; keeps a hostile length from making
 * them allocate without bound. */
#define TL_VALUE_MAX (16u << 20)
#define TL_NAME_MAX 64u

struct tl_val {
    struct tl_val *next;
    char *text;
};

struct tl_attr {
    struct tl_attr *next;
    char *name;
    struct tl_val *vals; /* absent: no values */
};

/* xdr_void with a prototype that casts to xdrproc_t cleanly. */
static inline bool_t tl_xdr_void(XDR *x, void *p)
{
    (void)x;
    (void)p;
    return TRUE;
}

static inline bool_t tl_flag(XDR *x, u_int *f)
{
    if (!xdr_u_int(x, f))
        return FALSE;
    return *f <= 1;
}

static inline void tl_vals_free(struct tl_val *v)
{
    while (v) {
        struct tl_val *n = v->next;
        free(v->text);
        free(v);
        v = n;
    }
}

static inline void tl_attrs_free(struct tl_attr *a)
{
    while (a) {
        struct tl_attr *n = a->next;
        free(a->name);
        tl_vals_free(a->vals);
        free(a);
        a = n;
    }
}

/* At least one value; *list receives the decoded chain (also on failure, for
 * freeing). */
static inline bool_t tl_xdr_vallist(XDR *x, struct tl_val **list)
{
    if (x->x_op == XDR_FREE) {
        tl_vals_free(*list);
        *list = NULL;
        return TRUE;
    }
    if (x->x_op == XDR_ENCODE) {
        if (!*list)
            return FALSE;
        for (struct tl_val *v = *list; v; v = v->next) {
            u_int more = v->next != NULL;
            if (!xdr_string(x, &v->text, TL_VALUE_MAX) || !xdr_u_int(x, &more))
                return FALSE;
        }
        return TRUE;
    }
    struct tl_val **link = list;
    *list = NULL;
    for (;;) {
        struct tl_val *v = calloc(1, sizeof *v);
        if (!v)
            return FALSE;
        *link = v;
        u_int more;
        if (!xdr_string(x, &v->text, TL_VALUE_MAX) || !tl_flag(x, &more))
            return FALSE;
        if (!more)
            return TRUE;
        link = &v->next;
    }
}

static inline bool_t tl_xdr_attrlist(XDR *x, struct tl_attr **list)
{
    if (x->x_op == XDR_FREE) {
        tl_attrs_free(*list);
        *list = NULL;
        return TRUE;
    }
    if (x->x_op == XDR_ENCODE) {
        if (!*list)
            return FALSE;
        for (struct tl_attr *a = *list; a; a = a->next) {
            u_int has = a->vals != NULL, more = a->next != NULL;
            if (!xdr_string(x, &a->name, TL_NAME_MAX) || !xdr_u_int(x, &has) ||
                (has && !tl_xdr_vallist(x, &a->vals)) || !xdr_u_int(x, &more))
                return FALSE;
        }
        return TRUE;
    }
    struct tl_attr **link = list;
    *list = NULL;
    for (;;) {
        struct tl_attr *a = calloc(1, sizeof *a);
        if (!a)
            return FALSE;
        *link = a;
        u_int has, more;
        if (!xdr_string(x, &a->name, TL_NAME_MAX) || !tl_flag(x, &has))
            return FALSE;
        if (has && !tl_xdr_vallist(x, &a->vals))
            return FALSE;
        if (!tl_flag(x, &more))
            return FALSE;
        if (!more)
            return TRUE;
        link = &a->next;
    }
}

/* Text form for the peers' command lines: attributes separated by ';', each
 * NAME or NAME:VALUE,VALUE,... ; every text in lower-case hex, "-" for an
 * empty text. A value list alone is VALUE,VALUE,... */
static inline int tl_hexval(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

/* One hex text of n characters (a "-" for empty) into a new string. */
static inline char *tl_unhex(const char *s, size_t n)
{
    if (n == 1 && s[0] == '-')
        n = 0;
    char *out = malloc(n / 2 + 1);
    if (!out)
        return NULL;
    for (size_t i = 0; i + 1 < n; i += 2)
        out[i / 2] = (char)(tl_hexval(s[i]) * 16 + tl_hexval(s[i + 1]));
    out[n / 2] = 0;
    return out;
}

static inline struct tl_val *tl_parse_vals(const char *s, size_t n)
{
    struct tl_val *head = NULL, **link = &head;
    size_t i = 0;
    for (;;) {
        size_t j = i;
        while (j < n && s[j] != ',')
            j++;
        struct tl_val *v = calloc(1, sizeof *v);
        if (!v)
            return head;
        v->text = tl_unhex(s + i, j - i);
        *link = v;
        link = &v->next;
        if (j >= n)
            return head;
        i = j + 1;
    }
}

static inline struct tl_attr *tl_parse_attrs(const char *s)
{
    struct tl_attr *head = NULL, **link = &head;
    size_t n = strlen(s), i = 0;
    while (i < n) {
        size_t j = i;
        while (j < n && s[j] != ';')
            j++;
        size_t colon = i;
        while (colon < j && s[colon] != ':')
            colon++;
        struct tl_attr *a = calloc(1, sizeof *a);
        if (!a)
            return head;
        a->name = tl_unhex(s + i, colon - i);
        if (colon < j)
            a->vals = tl_parse_vals(s + colon + 1, j - colon - 1);
        *link = a;
        link = &a->next;
        i = j + 1;
    }
    return head;
}

static inline void tl_print_hex(FILE *f, const char *p)
{
    if (!*p)
        fputc('-', f);
    for (; *p; p++)
        fprintf(f, "%02x", (unsigned char)*p);
}

static inline void tl_print_vals(FILE *f, const struct tl_val *v)
{
    for (; v; v = v->next) {
        tl_print_hex(f, v->text);
        if (v->next)
            fputc(',', f);
    }
}

static inline void tl_print_attrs(FILE *f, const struct tl_attr *a)
{
    for (; a; a = a->next) {
        tl_print_hex(f, a->name);
        if (a->vals) {
            fputc(':', f);
            tl_print_vals(f, a->vals);
        }
        if (a->next)
            fputc(';', f);
    }
}

#endif
