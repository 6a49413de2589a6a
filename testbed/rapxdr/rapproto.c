/*
 * rapproto: the RAP procedures' arguments and replies encoded by rpcgen's
 * filters over Debian's libtirpc, for comparing our encoders byte for byte.
 *
 *   rapproto getids_args COUNT ATTRS
 *   rapproto retrieve_args WORD IDS RESERVED WANTED
 *   rapproto res_args RES WORD
 *   rapproto event_args EVENT RES ATTRS
 *   rapproto getids STATUS ERR STAMP IDS
 *   rapproto retrieve STATUS ERR RESLIST
 *   rapproto update STATUS ERR ID
 *   rapproto create STATUS ERR RES
 *   rapproto delete STATUS ERR
 *       stdout: the XDR bytes. ID is HEX64:SEQ; IDS is ID,ID,... or "-" for
 *       none; ATTRS is the list form of testbed/common/tirpc_lists.h or
 *       "null"; RES is ATTRS/ID (in event_args also "null"); RESLIST is RES|RES|... or "-"; ERR is
 *       CODE:BODYHEX (the error record's code and body bytes, "-" for none).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <rapproto.h> /* rpcgen output, in the build tree */

/* Reads fixed offsets: 64 hex digits at 0 to 63, a separator at 64 that is skipped unchecked, and
   the decimal sequence number from 65 on. The text must therefore hold all 64 digits, since a
   shorter identity is not detected. */
static void parse_id(const char *s, resid_p *id)
{
    memset(id, 0, sizeof *id);
    /* Byte i comes from characters 2i and 2i + 1, high digit first, so "a5" becomes 10 << 4 | 5 =
       0xa5 and the last byte uses characters 62 and 63. */
    for (int i = 0; i < 32; ++i)
        id->identity[i] = (char)(tl_hexval(s[2 * i]) << 4 | tl_hexval(s[2 * i + 1]));
    id->seq = (u_int)strtoul(s + 65, NULL, 10);
}

/* Cuts s in place: strtok overwrites separators with NULs and the returned pointers point into s,
   so s must be writable and outlive them. Empty fields vanish ("a,,b" gives two parts), and text
   without a field gives NULL with *n at 0. The scan finishes before a caller parses the parts, so
   strtok's single hidden state is free again by then. */
static char **split(char *s, const char *sep, int *n)
{
    char **parts = NULL;
    *n = 0;
    for (char *tok = strtok(s, sep); tok; tok = strtok(NULL, sep)) {
        parts = realloc(parts, sizeof *parts * (size_t)(*n + 1));
        parts[(*n)++] = tok;
    }
    return parts;
}

/* Keeps two cases apart: "null" gives no wrapper at all, while other text gives a wrapper whose
   head is whatever tl_parse_attrs returns. */
static attrwire *parse_attrs(const char *s)
{
    if (strcmp(s, "null") == 0)
        return NULL;
    attrwire *w = calloc(1, sizeof *w);
    w->head = tl_parse_attrs(s);
    return w;
}

/* Builds the list as one array whose elements are chained through next, so nodes cannot be freed
   singly. Both "-" and text holding only commas give NULL. */
static residlist_p *parse_ids(const char *text)
{
    if (strcmp(text, "-") == 0)
        return NULL;
    int n = 0;
    /* split writes into its input, so it gets a copy of the const text. */
    char **parts = split(strdup(text), ",", &n);
    residlist_p *nodes = calloc((size_t)n, sizeof *nodes);
    for (int i = 0; i < n; ++i) {
        parse_id(parts[i], &nodes[i].id);
        /* With n = 3 the links run 0 to 1 to 2, and the last next is NULL, which ends the encoded
           list. */
        nodes[i].next = i + 1 < n ? &nodes[i + 1] : NULL;
    }
    return n ? nodes : NULL;
}

/* Needs writable text containing a '/', because the slash is replaced by a NUL to separate the two
   halves. */
static void parse_res(char *text, resource_p *res)
{
    /* The last slash is the divider, so attribute text may contain slashes of its own. */
    char *slash = strrchr(text, '/');
    *slash = '\0';
    parse_id(slash + 1, &res->id);
    /* This must follow the cut: only then does "null/ID" compare equal to "null" and give an
       absent list. */
    res->attrs = parse_attrs(text);
}

static reslist_p *parse_reslist(const char *text)
{
    if (strcmp(text, "-") == 0)
        return NULL;
    int n = 0;
    char **parts = split(strdup(text), "|", &n);
    reslist_p *nodes = calloc((size_t)n, sizeof *nodes);
    for (int i = 0; i < n; ++i) {
        parse_res(parts[i], &nodes[i].res);
        nodes[i].next = i + 1 < n ? &nodes[i + 1] : NULL;
    }
    return n ? nodes : NULL;
}

/* atoi stops at the colon, so "5:0a0b" gives code 5 and a two-byte body. A missing colon counts as
   "-", an empty body. */
static void parse_err(const char *text, errinfo_p *e)
{
    const char *colon = strchr(text, ':');
    e->code = atoi(text);
    const char *hex = colon ? colon + 1 : "-";
    if (strcmp(hex, "-") == 0) {
        e->body.body_len = 0;
        e->body.body_val = NULL;
        return;
    }
    /* An odd final digit is dropped: five digits give n = 2, and only four are converted. */
    size_t n = strlen(hex) / 2;
    e->body.body_val = tl_unhex(hex, 2 * n);
    e->body.body_len = (u_int)n;
}

/* Each branch tests the argument count along with the kind, so a known kind with the wrong count
   matches nothing and exits with 3, just as a failed encoding does. */
int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    static char buf[1 << 20];
    XDR x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    const char *kind = argv[1];
    bool_t ok = FALSE;
    if (strcmp(kind, "getids_args") == 0 && argc == 4) {
        /* The list head is embedded here rather than reached through a pointer, so parse_attrs and
           its "null" case are not used. */
        getids_args_p a = {(u_int)strtoul(argv[2], NULL, 10), {tl_parse_attrs(argv[3])}};
        ok = xdr_getids_args_p(&x, &a);
    } else if (strcmp(kind, "retrieve_args") == 0 && argc == 6) {
        retrieve_args_p a;
        a.word = (u_int)strtoul(argv[2], NULL, 10);
        a.ids = *parse_ids(argv[3]);
        a.reserved = parse_attrs(argv[4]);
        a.wanted = parse_attrs(argv[5]);
        ok = xdr_retrieve_args_p(&x, &a);
    } else if (strcmp(kind, "res_args") == 0 && argc == 4) {
        res_args_p a;
        parse_res(strdup(argv[2]), &a.res);
        a.word = atoi(argv[3]);
        ok = xdr_res_args_p(&x, &a);
    } else if (strcmp(kind, "event_args") == 0 && argc == 5) {
        event_args_p a;
        a.event = atoi(argv[2]);
        a.res = NULL;
        /* Only the bare word "null" leaves the resource out; "null/ID" is a present resource
           without attributes. */
        if (strcmp(argv[3], "null") != 0) {
            a.res = calloc(1, sizeof *a.res);
            parse_res(strdup(argv[3]), a.res);
        }
        a.attrs = parse_attrs(argv[4]);
        ok = xdr_event_args_p(&x, &a);
    } else if (argc >= 4) {
        /* Replies share their first two arguments, so status and error are parsed before the kind
           is known. */
        const int status = atoi(argv[2]);
        errinfo_p e;
        parse_err(argv[3], &e);
        if (strcmp(kind, "getids") == 0 && argc == 6) {
            getids_reply_p r = {status};
            int stamp = atoi(argv[4]);
            residlist_p *ids = parse_ids(argv[5]);
            /* Status picks the union arm: 0 carries the result, 1 the error plus the result,
               anything else the error alone. The result argument is parsed in each case, so it
               must be well formed even when unused. */
            if (status == 0)
                r.getids_reply_p_u.ok = (getids_ok_p){stamp, ids};
            else if (status == 1)
                r.getids_reply_p_u.warn = (getids_warn_p){e, stamp, ids};
            else
                r.getids_reply_p_u.err = e;
            ok = xdr_getids_reply_p(&x, &r);
        } else if (strcmp(kind, "retrieve") == 0 && argc == 5) {
            retrieve_reply_p r = {status};
            reslist_p *list = parse_reslist(argv[4]);
            if (status == 0)
                r.retrieve_reply_p_u.list = list;
            else if (status == 1)
                r.retrieve_reply_p_u.warn = (retrieve_warn_p){e, list};
            else
                r.retrieve_reply_p_u.err = e;
            ok = xdr_retrieve_reply_p(&x, &r);
        } else if (strcmp(kind, "update") == 0 && argc == 5) {
            update_reply_p r = {status};
            resid_p id;
            parse_id(argv[4], &id);
            if (status == 0)
                r.update_reply_p_u.id = id;
            else if (status == 1)
                r.update_reply_p_u.warn = (update_warn_p){e, id};
            else
                r.update_reply_p_u.err = e;
            ok = xdr_update_reply_p(&x, &r);
        } else if (strcmp(kind, "create") == 0 && argc == 5) {
            create_reply_p r = {status};
            resource_p res;
            parse_res(strdup(argv[4]), &res);
            if (status == 0)
                r.create_reply_p_u.res = res;
            else if (status == 1)
                r.create_reply_p_u.warn = (create_warn_p){e, res};
            else
                r.create_reply_p_u.err = e;
            ok = xdr_create_reply_p(&x, &r);
        } else if (strcmp(kind, "delete") == 0 && argc == 4) {
            delete_reply_p r = {status};
            /* A delete has no result to carry, so status 0 sets no arm and the union stays zeroed
               by the initializer. */
            if (status == 1)
                r.delete_reply_p_u.warning = e;
            else if (status == 2)
                r.delete_reply_p_u.err = e;
            ok = xdr_delete_reply_p(&x, &r);
        }
    }
    if (!ok)
        return 3;
    fwrite(buf, 1, xdr_getpos(&x), stdout);
    return 0;
}
