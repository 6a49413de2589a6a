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
 * Item lines (HEX: lower-case hex digits, "-" for none; "null" for absent):
 *   int V | u_int V | long V | u_long V | short V | u_short V | char V |
 *   u_char V | bool V | enum V | hyper V | u_hyper V | float V | double V |
 *   string MAX HEX|null | bytes MAX HEX | opaque N HEX |
 *   array MAX V,V,... | vector N V,V,... (ints; "-" for none) |
 *   pointer V|null (optional int) | union D V (arms 1 int, 2 string of at
 *   most 64 as HEX, 3 hyper; any other discriminant: u_int default arm)
 */
#include <rpc/rpc.h>
#include <rpc/xdr.h>
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define BUFSZ (1 << 24)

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
    size_t n = strcmp(s, "-") == 0 ? 0 : strlen(s) / 2;
    char *b = malloc(n + 1);
    for (size_t i = 0; i < n; i++)
        b[i] = (char)(hexval(s[2 * i]) * 16 + hexval(s[2 * i + 1]));
    b[n] = 0;
    *out = b;
    return (long)n;
}

static void print_hex(const char *p, size_t n)
{
    if (n == 0)
        fputs("-", stdout);
    for (size_t i = 0; i < n; i++)
        printf("%02x", (unsigned char)p[i]);
}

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
    for (unsigned i = 0; i < n; i++)
        printf(i ? ",%d" : "%d", v[i]);
}

struct unionbody {
    int d;
    union {
        int i;
        char *s;
        quad_t h;
        u_int u;
    } v;
};

static bool_t xdr_str64(XDR *x, char **s) { return xdr_string(x, s, 64); }

static const struct xdr_discrim arms[] = {
    {1, (xdrproc_t)xdr_int},
    {2, (xdrproc_t)xdr_str64},
    {3, (xdrproc_t)xdr_hyper},
    {0, NULL},
};

/* One item in the direction of the stream; prints it after a decode. */
static int item(XDR *x, char *line)
{
    static char b[65536];
    char type[32], a[4096] = "";
    b[0] = 0;
    int n = sscanf(line, "%31s %4095s %65535s", type, a, b);
    if (n < 1)
        return 1;
    int enc = x->x_op == XDR_ENCODE;
#define SCALAR(name, T, filter, parse, fmt)                 \
    if (strcmp(type, name) == 0) {                          \
        T v = enc ? (T)parse : (T)0;                        \
        if (!filter(x, &v))                                 \
            return 0;                                       \
        if (!enc)                                           \
            printf("%s " fmt "\n", name, v);                \
        return 1;                                           \
    }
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
        char *s = NULL;
        if (enc)
            parse_hex(b, &s);
        if (!xdr_string(x, &s, max))
            return 0;
        if (!enc) {
            printf("string %u ", max);
            print_hex(s, strlen(s));
            printf("\n");
        }
        free(s);
        return 1;
    }
    if (strcmp(type, "bytes") == 0) {
        u_int max = (u_int)strtoul(a, NULL, 10);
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
    if (strcmp(type, "array") == 0 || strcmp(type, "vector") == 0) {
        int vals[1024];
        u_int max = (u_int)strtoul(a, NULL, 10);
        u_int cnt = enc ? (u_int)parse_ints(b, vals, 1024) : 0;
        if (type[0] == 'a') {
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
        if (u.d == 2)
            free(u.v.s);
        return 1;
    }
    fprintf(stderr, "tirpcpeer: unknown item %s\n", type);
    exit(2);
}

static int run_items(XDR *x)
{
    static char line[1 << 17];
    int index = 0;
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\n")] = 0;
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
    xdrmem_create(&x, buf, (u_int)n, XDR_DECODE);
    int rc = run_items(&x);
    if (rc == 0)
        printf("end %u\n", xdr_getpos(&x));
    return rc;
}

static int readit(void *fdp, void *buf, int len)
{
    ssize_t r = read(*(int *)fdp, buf, (size_t)len);
    return r > 0 ? (int)r : -1;
}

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
    xdrrec_create(&x, 0, 0, (char *)&fd, readit, writeit);
    x.x_op = XDR_DECODE;
    char *buf = malloc(payload + 4);
    unsigned records = 0;
    for (;;) {
        u_int seq;
        if (!xdrrec_skiprecord(&x) || !xdr_u_int(&x, &seq))
            break;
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
        if (!xdr_u_int(&x, &seq) || !xdr_opaque(&x, buf, payload) ||
            !xdrrec_endofrecord(&x, TRUE))
            return 3;
    }
    xdr_destroy(&x);
    return 0;
}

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
    fprintf(stderr, "usage: tirpcpeer encode | decode FILE | recread FD PAYLOAD | "
                    "recwrite FD COUNT PAYLOAD SENDSIZE\n");
    return 2;
}
