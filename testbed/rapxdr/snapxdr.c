/*
 * snapxdr: the snapshot management service's records encoded and decoded
 * by rpcgen's filters over Debian's libtirpc, for comparing our routines
 * byte for byte. Objects are made from ids: type 2, subtype 0, key type 1,
 * a zero key, name and index name "/obj/ID", index flag 1, no attributes.
 *
 *   snapxdr status HANDLE TYPE ID...      stdout: PBCS_STATUS_args bytes
 *   snapxdr save HANDLE NAME ID...        stdout: PBCS_SAVE_args bytes
 *   snapxdr init VERSION NAME...          stdout: PBCS_INIT_args bytes
 *   snapxdr open HANDLE OP APPID KEY NS CLIENT ID...   stdout: PBCS_OPEN_args bytes
 *   snapxdr inquiry HANDLE OP COMMAND ID...            stdout: PBCS_INQUIRY_args bytes
 *   snapxdr inqres proxy RESULT TEXT      stdout: an inquiry reply
 *   snapxdr inqres ssunit ID...
 *   snapxdr inqres savetime N
 *   snapxdr inqres error TEXT
 *   snapxdr inqres none COMMAND           a command without data
 *   snapxdr errres TEXT                   procedure 17's reply
 *   snapxdr decode openparms < BYTES      the handle, op and parameters at the
 *       front of PBCS_OPEN_args: "op=N appl_id=N ns=N client=NAME keylen=N"
 *   snapxdr decode inqres|statusres|errres < BYTES
 *       stdout: the fields; status 3 when the bytes do not decode, 4 when
 *       bytes are left over.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <snap.h> /* rpcgen output, in the build tree */

static char Names[64][32];

static sn_objnode *objects(int n, char **ids)
{
    sn_objnode *head = NULL, **tail = &head;
    for (int i = 0; i < n && i < 64; ++i) {
        sn_objnode *node = calloc(1, sizeof *node);
        sn_object *o = calloc(1, sizeof *o);
        o->object_id = atoi(ids[i]);
        o->object_type = 2;
        o->mdk_type = 1;
        snprintf(Names[i], sizeof Names[i], "/obj/%d", o->object_id);
        o->object_name = Names[i];
        o->index_name = Names[i];
        o->gen_index = 1;
        node->object = o;
        *tail = node;
        tail = &node->next;
    }
    return head;
}

static int decode(const char *kind)
{
    static char buf[1 << 20];
    size_t n = fread(buf, 1, sizeof buf, stdin);
    XDR x;
    xdrmem_create(&x, buf, (u_int)n, XDR_DECODE);
    if (strcmp(kind, "openparms") == 0) {
        char *handle = NULL;
        u_int handle_len = 0;
        int op = 0;
        sn_parms p;
        memset(&p, 0, sizeof p);
        if (!xdr_bytes(&x, &handle, &handle_len, ~0u) || !xdr_int(&x, &op) || !xdr_sn_parms(&x, &p))
            return 3;
        printf("op=%d appl_id=%u ns=%u client=%s keylen=%zu", op, p.appl_id, p.index_namespace,
               p.client_name, strlen(p.appl_key));
        return 0;
    }
    if (strcmp(kind, "inqres") == 0) {
        sn_inquiry_res r;
        memset(&r, 0, sizeof r);
        if (!xdr_sn_inquiry_res(&x, &r))
            return 3;
        if (r.status == 1) {
            printf("status=1 code=%d", r.sn_inquiry_res_u.err.code);
        } else {
            sn_inquiry *q = &r.sn_inquiry_res_u.inq;
            printf("status=0 command=%d", q->command);
            if (q->command == 1) {
                printf(" result=%d text=%s", q->sn_inquiry_u.proxy.result,
                       q->sn_inquiry_u.proxy.proxy_text);
                for (sn_attr *a = q->sn_inquiry_u.proxy.reserved; a; a = a->next)
                    printf(" attr=%s:%.*s", a->name, (int)a->value.value_len, a->value.value_val);
            } else if (q->command == 2) {
                printf(" savetime=%lld", (long long)q->sn_inquiry_u.savetime);
            } else if (q->command == 3) {
                printf(" error=%s", q->sn_inquiry_u.error);
            } else if (q->command == 4) {
                printf(" ids=");
                for (u_int i = 0; i < q->sn_inquiry_u.ss_unit.ss_unit_len; ++i)
                    printf("%s%d", i ? "," : "", q->sn_inquiry_u.ss_unit.ss_unit_val[i]);
            }
        }
    } else if (strcmp(kind, "statusres") == 0) {
        sn_status_res r;
        memset(&r, 0, sizeof r);
        if (!xdr_sn_status_res(&x, &r))
            return 3;
        printf("status=%d state=%d", r.status, r.status == 0 ? r.sn_status_res_u.state : 0);
    } else if (strcmp(kind, "errres") == 0) {
        sn_error_res r;
        memset(&r, 0, sizeof r);
        if (!xdr_sn_error_res(&x, &r))
            return 3;
        printf("status=%d error=%s", r.status, r.status == 0 ? r.sn_error_res_u.error : "");
    } else {
        return 2;
    }
    return xdr_getpos(&x) == n ? 0 : 4;
}

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    if (strcmp(argv[1], "decode") == 0)
        return decode(argv[2]);
    static char buf[1 << 20];
    XDR x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    const char *kind = argv[1];
    bool_t ok = FALSE;
    if (strcmp(kind, "status") == 0 && argc >= 4) {
        sn_status_args a;
        a.handle.handle_len = (u_int)strlen(argv[2]);
        a.handle.handle_val = argv[2];
        a.type = atoi(argv[3]);
        a.objects = objects(argc - 4, argv + 4);
        ok = xdr_sn_status_args(&x, &a);
    } else if (strcmp(kind, "save") == 0 && argc >= 4) {
        sn_save_args a;
        a.handle.handle_len = (u_int)strlen(argv[2]);
        a.handle.handle_val = argv[2];
        a.name = argv[3];
        a.objects = objects(argc - 4, argv + 4);
        ok = xdr_sn_save_args(&x, &a);
    } else if (strcmp(kind, "open") == 0 && argc >= 8) {
        sn_open_args a;
        a.handle.handle_len = (u_int)strlen(argv[2]);
        a.handle.handle_val = argv[2];
        a.op = atoi(argv[3]);
        a.parms.appl_id = (u_int)strtoul(argv[4], NULL, 10);
        a.parms.appl_key = argv[5];
        a.parms.index_namespace = (u_int)strtoul(argv[6], NULL, 10);
        a.parms.client_name = argv[7];
        a.objects = objects(argc - 8, argv + 8);
        a.attributes = 0;
        ok = xdr_sn_open_args(&x, &a);
    } else if (strcmp(kind, "inquiry") == 0 && argc >= 5) {
        sn_inquiry_args a;
        a.handle.handle_len = (u_int)strlen(argv[2]);
        a.handle.handle_val = argv[2];
        a.op = atoi(argv[3]);
        a.command = atoi(argv[4]);
        a.objects = objects(argc - 5, argv + 5);
        ok = xdr_sn_inquiry_args(&x, &a);
    } else if (strcmp(kind, "init") == 0) {
        static sn_impl v[16];
        sn_init_args a;
        int version = atoi(argv[2]);
        a.ver = &version;
        a.vendors.vendors_len = 0;
        for (int i = 3; i < argc && i < 19; ++i) {
            memset(&v[i - 3], 0, sizeof v[i - 3]);
            strncpy(v[i - 3].impl_name, argv[i], 127);
            a.vendors.vendors_len++;
        }
        a.vendors.vendors_val = v;
        a.env = 0;
        ok = xdr_sn_init_args(&x, &a);
    } else if (strcmp(kind, "inqres") == 0 && argc >= 3) {
        sn_inquiry_res r;
        memset(&r, 0, sizeof r);
        sn_inquiry *q = &r.sn_inquiry_res_u.inq;
        static int ids[64];
        static sn_attr reserved = {"reserved", {3, "yes"}, NULL};
        if (strcmp(argv[2], "proxy") == 0 && argc == 5) {
            q->command = 1;
            q->sn_inquiry_u.proxy.result = atoi(argv[3]);
            strncpy(q->sn_inquiry_u.proxy.proxy_text, argv[4], 1023);
            q->sn_inquiry_u.proxy.reserved = &reserved;
        } else if (strcmp(argv[2], "ssunit") == 0) {
            q->command = 4;
            int n = 0;
            for (int i = 3; i < argc && n < 64; ++i)
                ids[n++] = atoi(argv[i]);
            q->sn_inquiry_u.ss_unit.ss_unit_len = (u_int)n;
            q->sn_inquiry_u.ss_unit.ss_unit_val = ids;
        } else if (strcmp(argv[2], "savetime") == 0 && argc == 4) {
            q->command = 2;
            q->sn_inquiry_u.savetime = atoll(argv[3]);
        } else if (strcmp(argv[2], "error") == 0 && argc == 4) {
            q->command = 3;
            strncpy(q->sn_inquiry_u.error, argv[3], 1023);
        } else if (strcmp(argv[2], "none") == 0 && argc == 4) {
            q->command = atoi(argv[3]);
        } else {
            return 2;
        }
        ok = xdr_sn_inquiry_res(&x, &r);
    } else if (strcmp(kind, "errres") == 0 && argc == 3) {
        sn_error_res r;
        memset(&r, 0, sizeof r);
        strncpy(r.sn_error_res_u.error, argv[2], 1023);
        ok = xdr_sn_error_res(&x, &r);
    }
    if (!ok)
        return 3;
    fwrite(buf, 1, xdr_getpos(&x), stdout);
    return 0;
}
