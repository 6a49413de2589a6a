/*
 * gtbxdr: the console's requests, reply envelopes and partial-reply answers
 * decoded and encoded again by rpcgen's filters over Debian's libtirpc.
 *
 *   gtbxdr request|msg|answer < BYTES
 *       stdout: the decoded record, one item a line, indented two blanks per
 *       level ("object", "meta", "attrs", "attr NAME type T", "empty" for an
 *       empty node, a value as "TYPE VALUE"), then "hex=" and the bytes
 *       rpcgen encodes from what it decoded. Exit 3 when the bytes do not
 *       decode, 4 when bytes follow the record.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gtb.h> /* rpcgen output, in the build tree */

static char in[1 << 22];
static char out[1 << 22];

static void indent(int depth)
{
    for (int i = 0; i < depth; i++)
        fputs("  ", stdout);
}

static void hex(const char *p, unsigned n)
{
    for (unsigned i = 0; i < n; i++)
        printf("%02x", (unsigned char)p[i]);
}

static void print_attrs(const gt_attrnode *n, int depth);

static void print_val(const gt_val *v, int depth)
{
    indent(depth);
    switch (v->type) {
    case 1: printf("int %d\n", v->gt_val_u.i); break;
    case 2: printf("ulong %llu\n", (unsigned long long)v->gt_val_u.ul); break;
    case 3: printf("float %.9g\n", v->gt_val_u.f); break;
    case 4: printf("double %.17g\n", v->gt_val_u.d); break;
    case 5: printf("boolean %d\n", v->gt_val_u.b); break;
    case 6: printf("string \"%s\"\n", v->gt_val_u.s); break;
    case 7:
        fputs("opaque ", stdout);
        hex(v->gt_val_u.o.o_val, v->gt_val_u.o.o_len);
        putchar('\n');
        break;
    case 8:
        fputs("ref ", stdout);
        hex(v->gt_val_u.r.data.data_val, v->gt_val_u.r.data.data_len);
        printf(" kind %d\n", v->gt_val_u.r.kind);
        break;
    case 9:
        if (!v->gt_val_u.list) {
            puts("list absent");
        } else {
            puts("list");
            print_attrs(v->gt_val_u.list, depth + 1);
        }
        break;
    case 10: printf("time %lld\n", (long long)v->gt_val_u.t); break;
    case 11: printf("uint %u\n", v->gt_val_u.ui); break;
    }
}

static void print_attrs(const gt_attrnode *n, int depth)
{
    for (; n; n = n->next) {
        if (!n->attr) {
            indent(depth);
            puts("empty");
            continue;
        }
        indent(depth);
        printf("attr %s type %d\n", n->attr->name, n->attr->type);
        if (!n->attr->values) {
            indent(depth + 1);
            puts("no values");
        }
        for (const gt_valnode *v = n->attr->values; v; v = v->next) {
            if (!v->val) {
                indent(depth + 1);
                puts("empty");
            } else {
                print_val(v->val, depth + 1);
            }
        }
    }
}

static void print_obj(const gt_obj *o, int depth)
{
    indent(depth);
    if (!o) {
        puts("no object");
        return;
    }
    puts("object");
    indent(depth + 1);
    puts(o->meta ? "meta" : "no meta");
    print_attrs(o->meta, depth + 2);
    indent(depth + 1);
    puts(o->attrs ? "attrs" : "no attrs");
    print_attrs(o->attrs, depth + 2);
}

static void print_objs(const gt_objnode *n, int depth)
{
    for (; n; n = n->next) {
        if (!n->obj) {
            indent(depth);
            puts("empty");
        } else {
            print_obj(n->obj, depth);
        }
    }
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: gtbxdr request|msg|answer < BYTES\n");
        return 2;
    }
    size_t n = fread(in, 1, sizeof in, stdin);
    XDR x, y;
    xdrmem_create(&x, in, (u_int)n, XDR_DECODE);
    xdrmem_create(&y, out, sizeof out, XDR_ENCODE);
    int ok = 0;
    if (strcmp(argv[1], "request") == 0) {
        ra_request r = NULL;
        if (xdr_ra_request(&x, &r)) {
            print_obj(r, 0);
            ok = xdr_ra_request(&y, &r);
        }
    } else if (strcmp(argv[1], "msg") == 0) {
        ra_msg m;
        memset(&m, 0, sizeof m);
        if (xdr_ra_msg(&x, &m)) {
            printf("kind %d\n", m.kind);
            if (m.kind == 0)
                print_obj(m.ra_msg_u.error, 1);
            else if (!m.ra_msg_u.list)
                puts("  no list");
            else
                print_objs(m.ra_msg_u.list, 1);
            ok = xdr_ra_msg(&y, &m);
        }
    } else if (strcmp(argv[1], "answer") == 0) {
        ra_answer a = 0;
        if (xdr_ra_answer(&x, &a)) {
            printf("answer %d\n", a);
            ok = xdr_ra_answer(&y, &a);
        }
    } else {
        return 2;
    }
    if (!ok)
        return 3;
    fputs("hex=", stdout);
    hex(out, xdr_getpos(&y));
    putchar('\n');
    return xdr_getpos(&x) == n ? 0 : 4;
}
