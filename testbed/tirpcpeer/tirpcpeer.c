/*
 * tirpcpeer: an independent XDR peer built on Debian's libtirpc, for
 * comparing our XDR library with it byte for byte.
 *
 *   tirpcpeer encode
 *       stdin: one item a line; stdout: the XDR bytes.
 *   tirpcpeer decode FILE
 *       stdin: the same item lines (their values are ignored); decodes FILE
 *       and prints the items in the same line form, then "end POS"; on a
 *       failure prints "fail INDEX" instead and exits 3.
 *   tirpcpeer recread FD PAYLOAD
 *       reads records (uint seq, PAYLOAD opaque bytes) from descriptor FD
 *       with the record stream; prints "rec SEQ SUM" per record (SUM: byte
 *       sum of the payload) and "records N" at the end.
 *   tirpcpeer recwrite FD COUNT PAYLOAD SENDSIZE
 *       writes COUNT such records, payload byte i = (seq + i) & 0xff.
 *
 *   tirpcpeer callmsg XID PROG VERS PROC CFLAVOR CHEX VFLAVOR VHEX
 *   tirpcpeer replymsg XID accepted VFLAVOR VHEX 0 RESULT | ... 2 LOW HIGH |
 *                      ... CODE | XID denied 0 LOW HIGH | XID denied 1 WHY
 *       stdout: the bytes of libtirpc's xdr_callmsg / xdr_replymsg (success
 *       results: one u_int); exit 3 when the filter fails.
 *   tirpcpeer msgdecode FILE
 *       decodes a call (second word 0) or reply (1) and prints it in the
 *       argument form above ("call XID ..." / "reply XID ..."); "fail" and
 *       exit 3 on a failure.
 *   tirpcpeer authunix MACHINE UID GID GIDS
 *       marshals libtirpc's authunix_create credential and verifier (GIDS:
 *       comma-separated, "-" for none).
 *
 * Item lines (HEX: lower-case hex digits, "-" for none; "null" for absent):
 *   int V | u_int V | long V | u_long V | short V | u_short V | char V |
 *   u_char V | bool V | enum V | hyper V | u_hyper V | float V | double V |
 *   string MAX HEX|null | bytes MAX HEX | opaque N HEX |
 *   array MAX V,V,... | vector N V,V,... (ints; "-" for none) |
 *   pointer V|null (optional int) | union D V (arms 1 int, 2 string of at
 *   most 64 as HEX, 3 hyper; any other discriminant: u_int default arm) |
 *   vallist LIST | attrlist LIST (value and attribute lists in their wire
 *   form; LIST in the text form of testbed/common/tirpc_lists.h)
 */
#include <rpc/rpc.h>
#include <rpc/xdr.h>
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "testbed/common/tirpc_lists.h"

/* Both item modes work on one memory stream of this size, 1 << 24 = 16777216 bytes. An encode that
   outgrows it fails in the filter of the item that no longer fits, and a decode reads at most this
   much of its file. */
#define BUFSZ (1 << 24)

/* Accepts only the lower-case digits that print_hex writes: '7' gives 7 and 'c' gives 99 - 97 + 10
   = 12. */
static int hexval(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

/* Parses HEX into a new buffer; returns the length, -1 for "null". */
static long parse_hex(const char *s, char **out)
{
    if (strcmp(s, "null") == 0) {
        *out = NULL;
        return -1;
    }
    /* "-" stands for an empty value because sscanf cannot return an empty %s field. Two digits
       make one byte, so "0aff" gives n = 2 and the bytes 0a ff. */
    size_t n = strcmp(s, "-") == 0 ? 0 : strlen(s) / 2;
    char *b = malloc(n + 1);
    for (size_t i = 0; i < n; i++)
        b[i] = (char)(hexval(s[2 * i]) * 16 + hexval(s[2 * i + 1]));
    /* The extra zero byte is not counted in the result. xdr_string finds its length with strlen,
       so string items depend on this terminator. */
    b[n] = 0;
    *out = b;
    return (long)n;
}

/* The inverse of parse_hex: an empty value prints as "-", and p is not read when n is 0, so it may
   then be NULL. */
static void print_hex(const char *p, size_t n)
{
    if (n == 0)
        fputs("-", stdout);
    for (size_t i = 0; i < n; i++)
        printf("%02x", (unsigned char)p[i]);
}

/* Fills v with at most max numbers and returns how many were stored. strtol moves s itself past
   each number, so "5,-2" stores 5, stops at the comma, steps over it and stores -2, returning 2. */
static int parse_ints(const char *s, int *v, int max)
{
    int n = 0;
    if (strcmp(s, "-") == 0)
        return 0;
    while (*s && n < max) {
        v[n++] = (int)strtol(s, (char **)&s, 10);
        if (*s == ',')
            s++;
    }
    return n;
}

static void print_ints(const int *v, unsigned n)
{
    if (n == 0)
        fputs("-", stdout);
    /* The first number goes out without a comma and the later ones with one in front, so 1, 2, 3
       prints as "1,2,3", the form parse_ints reads. */
    for (unsigned i = 0; i < n; i++)
        printf(i ? ",%d" : "%d", v[i]);
}

/* The discriminant lies outside the inner union because xdr_union takes its address and the
   address of the arm body as two separate arguments. */
struct unionbody {
    int d;
    union {
        int i;
        char *s;
        quad_t h;
        u_int u;
    } v;
};

/* An entry in the arm table names only a filter and has no place for a length limit, so this
   wrapper fixes the limit at 64. */
static bool_t xdr_str64(XDR *x, char **s) { return xdr_string(x, s, 64); }

/* xdr_union searches this table until it meets the NULL filter, so that entry must stay last. A
   discriminant of 7 matches no entry and falls to the default filter passed in the call. */
static const struct xdr_discrim arms[] = {
    {1, (xdrproc_t)xdr_int},
    {2, (xdrproc_t)xdr_str64},
    {3, (xdrproc_t)xdr_hyper},
    {0, NULL},
};

/* One item in the direction of the stream; prints it after a decode. */
static int item(XDR *x, char *line)
{
    /* Large enough for the longest second argument. 65535 hex digits hold at most 32767 whole
       bytes, which bounds a string or bytes item. Being static, it keeps 64 KiB off the stack but
       is shared by successive calls. */
    static char b[65536];
    char type[32], a[4096] = "";
    /* Many items have one argument only, and sscanf then leaves b untouched. Clearing it keeps the
       text of an earlier item from showing up here. */
    b[0] = 0;
    int n = sscanf(line, "%31s %4095s %65535s", type, a, b);
    /* A line of blanks only moves no data and counts as a success, so run_items still gives it an
       index. */
    if (n < 1)
        return 1;
    /* The filters are the same in both directions; only x_op decides whether v is read or filled.
       The code below therefore parses the value just for an encode and prints it just for a
       decode. */
    int enc = x->x_op == XDR_ENCODE;
/* Each use expands to a test of the type name that returns from item() on a match: 0 when the
   filter fails, 1 otherwise. On a decode v starts at 0 and the text value in the line is not
   looked at. */
#define SCALAR(name, T, filter, parse, fmt)                 \
    if (strcmp(type, name) == 0) {                          \
        T v = enc ? (T)parse : (T)0;                        \
        if (!filter(x, &v))                                 \
            return 0;                                       \
        if (!enc)                                           \
            printf("%s " fmt "\n", name, v);                \
        return 1;                                           \
    }
    /* For float and double, 9 and 17 significant digits are enough to read the same finite value
       back, so the text form loses no bits. */
    SCALAR("int", int, xdr_int, strtol(a, NULL, 10), "%d")
    SCALAR("u_int", u_int, xdr_u_int, strtoul(a, NULL, 10), "%u")
    SCALAR("long", long, xdr_long, strtol(a, NULL, 10), "%ld")
    SCALAR("u_long", u_long, xdr_u_long, strtoul(a, NULL, 10), "%lu")
    SCALAR("short", short, xdr_short, strtol(a, NULL, 10), "%hd")
    SCALAR("u_short", u_short, xdr_u_short, strtoul(a, NULL, 10), "%hu")
    SCALAR("bool", bool_t, xdr_bool, strtol(a, NULL, 10), "%d")
    SCALAR("enum", enum_t, xdr_enum, strtol(a, NULL, 10), "%d")
    SCALAR("hyper", quad_t, xdr_hyper, strtoll(a, NULL, 10), "%" PRId64)
    SCALAR("u_hyper", u_quad_t, xdr_u_hyper, strtoull(a, NULL, 10), "%" PRIu64)
    SCALAR("float", float, xdr_float, strtof(a, NULL), "%.9g")
    SCALAR("double", double, xdr_double, strtod(a, NULL), "%.17g")
    if (strcmp(type, "char") == 0) {
        char v = enc ? (char)strtol(a, NULL, 10) : 0;
        if (!xdr_char(x, &v))
            return 0;
        /* Plain char is signed on some platforms and unsigned on others. The cast makes the byte
           0xff print as -1 on both. */
        if (!enc)
            printf("char %d\n", (int)(signed char)v);
        return 1;
    }
    if (strcmp(type, "u_char") == 0) {
        u_char v = enc ? (u_char)strtoul(a, NULL, 10) : 0;
        if (!xdr_u_char(x, &v))
            return 0;
        if (!enc)
            printf("u_char %u\n", (unsigned)v);
        return 1;
    }
    if (strcmp(type, "string") == 0) {
        u_int max = (u_int)strtoul(a, NULL, 10);
        /* On a decode the NULL tells xdr_string to allocate the result itself. On an encode
           parse_hex supplies the buffer, so the free() below fits both directions. */
        char *s = NULL;
        if (enc)
            parse_hex(b, &s);
        if (!xdr_string(x, &s, max))
            return 0;
        if (!enc) {
            printf("string %u ", max);
            /* The length comes from strlen, so the printed text ends at the first zero byte. */
            print_hex(s, strlen(s));
            printf("\n");
        }
        free(s);
        return 1;
    }
    if (strcmp(type, "bytes") == 0) {
        u_int max = (u_int)strtoul(a, NULL, 10);
        /* Starts as NULL for the same reason as in the string item. Here the length travels in
           len, so zero bytes inside the data are kept. */
        char *s = NULL;
        u_int len = 0;
        if (enc)
            len = (u_int)parse_hex(b, &s);
        if (!xdr_bytes(x, &s, &len, max))
            return 0;
        if (!enc) {
            printf("bytes %u ", max);
            print_hex(s, len);
            printf("\n");
        }
        free(s);
        return 1;
    }
    /* Opaque data has no length on the wire, so N must come from the item line in both directions.
       On an encode HEX has to supply at least N bytes, because exactly N are copied. */
    if (strcmp(type, "opaque") == 0) {
        u_int cnt = (u_int)strtoul(a, NULL, 10);
        char *s = malloc(cnt + 1);
        if (enc) {
            char *h;
            parse_hex(b, &h);
            memcpy(s, h, cnt);
            free(h);
        }
        if (!xdr_opaque(x, s, cnt)) {
            free(s);
            return 0;
        }
        if (!enc) {
            printf("opaque %u ", cnt);
            print_hex(s, cnt);
            printf("\n");
        }
        free(s);
        return 1;
    }
    /* The number in the line means two things. For an array it is the upper limit, and the real
       count goes over the wire; for a vector it is the exact count, and no count is sent. "array
       10 1,2" writes a count of 2 and two ints, while "vector 2 1,2" writes just the two ints. */
    if (strcmp(type, "array") == 0 || strcmp(type, "vector") == 0) {
        int vals[1024];
        u_int max = (u_int)strtoul(a, NULL, 10);
        u_int cnt = enc ? (u_int)parse_ints(b, vals, 1024) : 0;
        if (type[0] == 'a') {
            /* An encode reads straight from vals on the stack. A decode passes NULL so that
               xdr_array allocates, which is why only the decode branch frees p. */
            int *p = enc ? vals : NULL;
            if (!xdr_array(x, (char **)&p, &cnt, max, sizeof(int), (xdrproc_t)xdr_int))
                return 0;
            if (!enc) {
                printf("array %u ", max);
                print_ints(p, cnt);
                printf("\n");
                free(p);
            }
        } else {
            if (!xdr_vector(x, (char *)vals, max, sizeof(int), (xdrproc_t)xdr_int))
                return 0;
            if (!enc) {
                printf("vector %u ", max);
                print_ints(vals, max);
                printf("\n");
            }
        }
        return 1;
    }
    if (strcmp(type, "pointer") == 0) {
        int v = 0, *p = NULL;
        /* p stays NULL for "null", and xdr_pointer then writes just a false flag. Otherwise it
           points at the local v, which must not be freed. After a decode, p is either NULL or
           memory from the library. */
        if (enc && strcmp(a, "null") != 0) {
            v = (int)strtol(a, NULL, 10);
            p = &v;
        }
        if (!xdr_pointer(x, (char **)&p, sizeof(int), (xdrproc_t)xdr_int))
            return 0;
        if (!enc) {
            if (p)
                printf("pointer %d\n", *p);
            else
                printf("pointer null\n");
            free(p);
        }
        return 1;
    }
    if (strcmp(type, "union") == 0) {
        struct unionbody u;
        /* On a decode the arm is not known beforehand. Zeroing the whole body makes v.s NULL, so
           the string filter allocates its result if discriminant 2 arrives. */
        memset(&u, 0, sizeof u);
        if (enc) {
            u.d = (int)strtol(a, NULL, 10);
            if (u.d == 1)
                u.v.i = (int)strtol(b, NULL, 10);
            else if (u.d == 2)
                parse_hex(b, &u.v.s);
            else if (u.d == 3)
                u.v.h = strtoll(b, NULL, 10);
            else
                u.v.u = (u_int)strtoul(b, NULL, 10);
        }
        /* The discriminant goes first and then selects the filter for the body. "union 2 6162"
           writes 2, the length 2, and the bytes 61 62 with two bytes of padding. */
        if (!xdr_union(x, &u.d, (char *)&u.v, arms, (xdrproc_t)xdr_u_int))
            return 0;
        if (!enc) {
            printf("union %d ", u.d);
            if (u.d == 1)
                printf("%d\n", u.v.i);
            else if (u.d == 2) {
                print_hex(u.v.s, strlen(u.v.s));
                printf("\n");
            } else if (u.d == 3)
                printf("%lld\n", (long long)u.v.h);
            else
                printf("%u\n", u.v.u);
        }
        /* Only arm 2 holds a pointer. With other discriminants the same storage holds a number,
           which must not reach free(). */
        if (u.d == 2)
            free(u.v.s);
        return 1;
    }
    /* The list is read from a, the first argument, so its text has to be free of blanks and at
       most 4095 characters long. */
    if (strcmp(type, "vallist") == 0) {
        struct tl_val *v = enc ? tl_parse_vals(a, strlen(a)) : NULL;
        bool_t ok = tl_xdr_vallist(x, &v);
        if (ok && !enc) {
            printf("vallist ");
            tl_print_vals(stdout, v);
            printf("\n");
        }
        /* The result is kept in ok so that the list can be released after a failed filter as well
           as after a good one. */
        tl_vals_free(v);
        return ok;
    }
    if (strcmp(type, "attrlist") == 0) {
        struct tl_attr *l = enc ? tl_parse_attrs(a) : NULL;
        bool_t ok = tl_xdr_attrlist(x, &l);
        if (ok && !enc) {
            printf("attrlist ");
            tl_print_attrs(stdout, l);
            printf("\n");
        }
        tl_attrs_free(l);
        return ok;
    }
    /* A mistyped item ends the process with status 2, which keeps it apart from a filter failure,
       reported as status 3. On an encode no XDR bytes have been written by then. */
    fprintf(stderr, "tirpcpeer: unknown item %s\n", type);
    exit(2);
}

/* Feeds the non-empty lines of stdin to item() on one stream, so the order of the lines is the
   order on the wire. Returns 0, or 3 at the first failing item. */
static int run_items(XDR *x)
{
    /* 131072 bytes, more than the three fields item() can take together (31 + 4095 + 65535
       characters plus separators). */
    static char line[1 << 17];
    int index = 0;
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\n")] = 0;
        /* Empty lines do not advance index. The reported number therefore counts items from 0: if
           the third item fails, the output is "fail 2". */
        if (!line[0])
            continue;
        if (!item(x, line)) {
            printf("fail %d\n", index);
            return 3;
        }
        index++;
    }
    return 0;
}

static int encode(void)
{
    char *buf = calloc(1, BUFSZ);
    XDR x;
    xdrmem_create(&x, buf, BUFSZ, XDR_ENCODE);
    int rc = run_items(&x);
    /* Bytes are written only after the last item succeeded, so stdout holds either the complete
       encoding or the "fail" line, not a mixture. */
    if (rc)
        return rc;
    fwrite(buf, 1, xdr_getpos(&x), stdout);
    return 0;
}

static int decode(const char *path)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return 2;
    char *buf = calloc(1, BUFSZ);
    size_t n = fread(buf, 1, BUFSZ, f);
    fclose(f);
    XDR x;
    /* The stream ends at the bytes actually read, not at the size of the buffer, so a truncated
       file makes a filter fail instead of decoding the zeros behind it. */
    xdrmem_create(&x, buf, (u_int)n, XDR_DECODE);
    int rc = run_items(&x);
    /* The position shows whether input is left over: a 12-byte file decoded with a single int item
       gives "end 4". */
    if (rc == 0)
        printf("end %u\n", xdr_getpos(&x));
    return rc;
}

/* Read callback of the record stream. A short read is passed on as it is, since the stream asks
   again for more. End of file, where read() returns 0, becomes -1, because the stream takes only
   -1 as the end and would try again on 0. */
static int readit(void *fdp, void *buf, int len)
{
    ssize_t r = read(*(int *)fdp, buf, (size_t)len);
    return r > 0 ? (int)r : -1;
}

/* Write callback of the record stream. A pipe or socket may take part of the data, so it loops
   until all is out: with len 100 and a first write of 60, the second starts at offset 60 with 40
   left. Returns len, or -1 on an error. */
static int writeit(void *fdp, void *buf, int len)
{
    int fd = *(int *)fdp, done = 0;
    while (done < len) {
        ssize_t w = write(fd, (char *)buf + done, (size_t)(len - done));
        if (w <= 0)
            return -1;
        done += (int)w;
    }
    return len;
}

static int recread(int fd, u_int payload)
{
    XDR x;
    /* The two zeros select the library's default buffer sizes. The stream keeps the address of fd
       and hands it to the callbacks, so fd must live as long as the stream is used. */
    xdrrec_create(&x, 0, 0, (char *)&fd, readit, writeit);
    /* xdrrec_create does not set the direction, so it must be set here before the first filter
       runs. */
    x.x_op = XDR_DECODE;
    char *buf = malloc(payload + 4);
    unsigned records = 0;
    for (;;) {
        u_int seq;
        /* A record stream needs xdrrec_skiprecord before the first read of each record, the first
           one included. It also drops whatever is left of the previous record. When the input
           ends, one of the two calls fails and the loop stops. */
        if (!xdrrec_skiprecord(&x) || !xdr_u_int(&x, &seq))
            break;
        /* A record with fewer than payload bytes ends the loop. It gets a "short" line and is not
           included in the final count. */
        if (!xdr_opaque(&x, buf, payload)) {
            printf("short %u\n", seq);
            break;
        }
        unsigned long sum = 0;
        for (u_int i = 0; i < payload; i++)
            sum += (unsigned char)buf[i];
        printf("rec %u %lu\n", seq, sum);
        records++;
    }
    printf("records %u\n", records);
    fflush(stdout);
    return 0;
}

static int recwrite(int fd, u_int count, u_int payload, u_int sendsize)
{
    XDR x;
    xdrrec_create(&x, sendsize, 0, (char *)&fd, readit, writeit);
    x.x_op = XDR_ENCODE;
    char *buf = malloc(payload + 4);
    for (u_int seq = 0; seq < count; seq++) {
        for (u_int i = 0; i < payload; i++)
            buf[i] = (char)((seq + i) & 0xff);
        /* An encode only reads seq, so passing the address of the loop counter does not change it.
           TRUE sends the record at once instead of holding it for later ones, and a record larger
           than the send buffer goes out in several fragments. */
        if (!xdr_u_int(&x, &seq) || !xdr_opaque(&x, buf, payload) ||
            !xdrrec_endofrecord(&x, TRUE))
            return 3;
    }
    xdr_destroy(&x);
    return 0;
}

/* ---- RPC messages and AUTH_UNIX through libtirpc's own filters ---- */

static void opaque_auth_from(struct opaque_auth *oa, const char *flavor, const char *hex)
{
    char *b;
    long n = parse_hex(hex, &b);
    oa->oa_flavor = (enum_t)strtol(flavor, NULL, 10);
    oa->oa_base = b;
    oa->oa_length = n < 0 ? 0 : (u_int)n;
}

/* Writes what the stream has produced so far; x must be a memory stream over buf, so that its
   position is the byte count. Returning 0 lets callers use it as their exit status. */
static int emit(XDR *x, char *buf)
{
    fwrite(buf, 1, xdr_getpos(x), stdout);
    return 0;
}

/* a starts at XID and must hold eight entries, a[0] to a[7]; main checks this with argc >= 10. */
static int callmsg(char **a)
{
    static char buf[4096];
    struct rpc_msg m;
    memset(&m, 0, sizeof m);
    m.rm_xid = (u_int32_t)strtoul(a[0], NULL, 10);
    /* Direction and RPC version are not arguments: xdr_callmsg refuses to encode a message unless
       they hold these values. */
    m.rm_direction = CALL;
    m.rm_call.cb_rpcvers = RPC_MSG_VERSION;
    m.rm_call.cb_prog = (rpcprog_t)strtoul(a[1], NULL, 10);
    m.rm_call.cb_vers = (rpcvers_t)strtoul(a[2], NULL, 10);
    m.rm_call.cb_proc = (rpcproc_t)strtoul(a[3], NULL, 10);
    opaque_auth_from(&m.rm_call.cb_cred, a[4], a[5]);
    opaque_auth_from(&m.rm_call.cb_verf, a[6], a[7]);
    XDR x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    if (!xdr_callmsg(&x, &m))
        return 3;
    return emit(&x, buf);
}

/* argc counts the entries of a, without the program name and the mode word. Returns 2 when
   arguments are missing for the chosen form and 3 when the filter fails. */
static int replymsg(int argc, char **a)
{
    static char buf[4096];
    struct rpc_msg m;
    u_int result = 0;
    memset(&m, 0, sizeof m);
    m.rm_xid = (u_int32_t)strtoul(a[0], NULL, 10);
    m.rm_direction = REPLY;
    if (strcmp(a[1], "accepted") == 0 && argc >= 5) {
        m.rm_reply.rp_stat = MSG_ACCEPTED;
        opaque_auth_from(&m.acpted_rply.ar_verf, a[2], a[3]);
        m.acpted_rply.ar_stat = (enum accept_stat)strtol(a[4], NULL, 10);
        if (m.acpted_rply.ar_stat == SUCCESS) {
            if (argc < 6)
                return 2;
            result = (u_int)strtoul(a[5], NULL, 10);
            /* Only the address is stored here; xdr_replymsg calls proc on it later. That is why
               result is declared at function level and not inside this branch. */
            m.acpted_rply.ar_results.where = (caddr_t)&result;
            m.acpted_rply.ar_results.proc = (xdrproc_t)xdr_u_int;
        } else if (m.acpted_rply.ar_stat == PROG_MISMATCH) {
            if (argc < 7)
                return 2;
            m.acpted_rply.ar_vers.low = (rpcvers_t)strtoul(a[5], NULL, 10);
            m.acpted_rply.ar_vers.high = (rpcvers_t)strtoul(a[6], NULL, 10);
        }
    } else if (strcmp(a[1], "denied") == 0 && argc >= 4) {
        m.rm_reply.rp_stat = MSG_DENIED;
        m.rjcted_rply.rj_stat = (enum reject_stat)strtol(a[2], NULL, 10);
        if (m.rjcted_rply.rj_stat == RPC_MISMATCH) {
            if (argc < 5)
                return 2;
            m.rjcted_rply.rj_vers.low = (rpcvers_t)strtoul(a[3], NULL, 10);
            m.rjcted_rply.rj_vers.high = (rpcvers_t)strtoul(a[4], NULL, 10);
        } else {
            m.rjcted_rply.rj_why = (enum auth_stat)strtol(a[3], NULL, 10);
        }
    } else {
        return 2;
    }
    XDR x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    if (!xdr_replymsg(&x, &m))
        return 3;
    return emit(&x, buf);
}

/* Prints a leading space and then flavor and hex, so calls can follow one another on a line.
   Flavor 0 with an empty body gives " 0 -". */
static void print_auth(const struct opaque_auth *oa)
{
    printf(" %d ", (int)oa->oa_flavor);
    print_hex(oa->oa_base, oa->oa_length);
}

static int msgdecode(const char *path)
{
    static char buf[65536];
    FILE *f = fopen(path, "rb");
    if (!f)
        return 2;
    size_t n = fread(buf, 1, sizeof buf, f);
    fclose(f);
    /* The direction is the second 4-byte word, so at least 8 bytes must be there before it is
       read. */
    if (n < 8) {
        printf("fail\n");
        return 3;
    }
    /* Looks ahead at the big-endian direction word, since calls and replies need different
       filters; the stream itself still starts at byte 0. Bytes 00 00 00 01 give 1, a reply. The
       unsigned char casts keep bytes from 0x80 up from being sign-extended. */
    u_int dir = ((u_int)(unsigned char)buf[4] << 24) | ((u_int)(unsigned char)buf[5] << 16) |
                ((u_int)(unsigned char)buf[6] << 8) | (u_int)(unsigned char)buf[7];
    struct rpc_msg m;
    memset(&m, 0, sizeof m);
    u_int result = 0;
    XDR x;
    xdrmem_create(&x, buf, (u_int)n, XDR_DECODE);
    if (dir == CALL) {
        if (!xdr_callmsg(&x, &m)) {
            printf("fail\n");
            return 3;
        }
        printf("call %u %lu %lu %lu", (unsigned)m.rm_xid, (unsigned long)m.rm_call.cb_prog,
               (unsigned long)m.rm_call.cb_vers, (unsigned long)m.rm_call.cb_proc);
        print_auth(&m.rm_call.cb_cred);
        print_auth(&m.rm_call.cb_verf);
        printf("\n");
        return 0;
    }
    /* For an accepted, successful reply xdr_replymsg decodes the result through this filter, so
       both fields must be set before the call. They come after the call branch because the call
       and reply bodies share one union in rpc_msg. */
    m.acpted_rply.ar_results.where = (caddr_t)&result;
    m.acpted_rply.ar_results.proc = (xdrproc_t)xdr_u_int;
    if (!xdr_replymsg(&x, &m)) {
        printf("fail\n");
        return 3;
    }
    printf("reply %u", (unsigned)m.rm_xid);
    if (m.rm_reply.rp_stat == MSG_ACCEPTED) {
        printf(" accepted");
        print_auth(&m.acpted_rply.ar_verf);
        printf(" %d", (int)m.acpted_rply.ar_stat);
        if (m.acpted_rply.ar_stat == SUCCESS)
            printf(" %u", result);
        else if (m.acpted_rply.ar_stat == PROG_MISMATCH)
            printf(" %lu %lu", (unsigned long)m.acpted_rply.ar_vers.low,
                   (unsigned long)m.acpted_rply.ar_vers.high);
    } else {
        printf(" denied %d", (int)m.rjcted_rply.rj_stat);
        if (m.rjcted_rply.rj_stat == RPC_MISMATCH)
            printf(" %lu %lu", (unsigned long)m.rjcted_rply.rj_vers.low,
                   (unsigned long)m.rjcted_rply.rj_vers.high);
        else
            printf(" %d", (int)m.rjcted_rply.rj_why);
    }
    printf("\n");
    return 0;
}

static int authunix(char **a)
{
    static char buf[4096];
    gid_t gids[16];
    int ngids = 0;
    if (strcmp(a[3], "-") != 0) {
        const char *p = a[3];
        /* strtoul advances p past each number, so "4,24" fills two entries. The list stops at 16
           groups, the size of gids. */
        while (*p && ngids < 16) {
            gids[ngids++] = (gid_t)strtoul(p, (char **)&p, 10);
            if (*p == ',')
                p++;
        }
    }
    /* The library stamps the credential with the current time, so two runs with equal arguments
       can differ in that field. */
    AUTH *h = authunix_create(a[0], (uid_t)strtoul(a[1], NULL, 10),
                              (gid_t)strtoul(a[2], NULL, 10), ngids, gids);
    if (!h)
        return 3;
    XDR x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    /* Writes the credential and then the verifier, as they would appear in a call header. */
    if (!AUTH_MARSHALL(h, &x)) {
        auth_destroy(h);
        return 3;
    }
    emit(&x, buf);
    auth_destroy(h);
    return 0;
}

/* Each argc test covers the entries its mode reads without checking again; replymsg gets the
   remaining count because its needs depend on the reply form. Too few arguments fall through to
   the usage text and status 2. */
int main(int argc, char **argv)
{
    if (argc >= 2 && strcmp(argv[1], "encode") == 0)
        return encode();
    if (argc >= 3 && strcmp(argv[1], "decode") == 0)
        return decode(argv[2]);
    if (argc >= 4 && strcmp(argv[1], "recread") == 0)
        return recread(atoi(argv[2]), (u_int)strtoul(argv[3], NULL, 10));
    if (argc >= 6 && strcmp(argv[1], "recwrite") == 0)
        return recwrite(atoi(argv[2]), (u_int)strtoul(argv[3], NULL, 10),
                        (u_int)strtoul(argv[4], NULL, 10), (u_int)strtoul(argv[5], NULL, 10));
    if (argc >= 10 && strcmp(argv[1], "callmsg") == 0)
        return callmsg(argv + 2);
    if (argc >= 4 && strcmp(argv[1], "replymsg") == 0)
        return replymsg(argc - 2, argv + 2);
    if (argc >= 3 && strcmp(argv[1], "msgdecode") == 0)
        return msgdecode(argv[2]);
    if (argc >= 6 && strcmp(argv[1], "authunix") == 0)
        return authunix(argv + 2);
    fprintf(stderr, "usage: tirpcpeer encode | decode FILE | recread FD PAYLOAD | "
                    "recwrite FD COUNT PAYLOAD SENDSIZE | callmsg ... | replymsg ... | "
                    "msgdecode FILE | authunix MACHINE UID GID GIDS\n");
    return 2;
}
