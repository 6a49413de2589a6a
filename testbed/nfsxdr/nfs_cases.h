/*
 * Representative NFS and MOUNT records, filled in by field name. The field
 * names are those of the .x descriptions, so the same code builds rpcgen's
 * structures (the libtirpc peer, C) and the project's (the tests, C++).
 * Include the record headers first. Every builder uses static storage.
 */
#ifndef NFSXDR_NFS_CASES_H
#define NFSXDR_NFS_CASES_H

#include <string.h>

/* Drops const from a string literal so that it fits the records' plain char pointers in C and C++
   alike. The record then points at the literal itself, so a built record must not be decoded into
   or released with xdr_free. */
#define NC_STR(s) ((char *)(s))

/* Fills a complete attribute block. The seed shifts only uid, size and fileid, so blocks in
   different records can be told apart: seed 1 gives uid 1001, size 0x123456789b and fileid 78. */
static void nc_fattr3(fattr3 *a, unsigned seed)
{
    a->type = NF3REG;
    a->mode = 0100644;
    a->nlink = 2;
    a->uid = 1000 + seed;
    a->gid = 100;
    /* The size needs more than 32 bits, so both halves of the 64-bit value matter. With seed 1 the
       XDR words are 0x00000012 and 0x3456789b, and swapping them would show. */
    a->size = 0x123456789aULL + seed;
    a->used = 4096;
    a->rdev.specdata1 = 8;
    a->rdev.specdata2 = 1;
    /* The top bit is set and every byte differs, so a sign or byte-order mistake changes the
       output. */
    a->fsid = 0xfedcba9876543210ULL;
    a->fileid = 77 + seed;
    a->atime.seconds = 1700000000u;
    /* The largest nanosecond count below one full second. */
    a->atime.nseconds = 999999999u;
    a->mtime.seconds = 1700000001u;
    a->mtime.nseconds = 5;
    /* All 32 bits set, which comes out right only if the seconds are carried as an unsigned word. */
    a->ctime.seconds = 0xffffffffu;
    a->ctime.nseconds = 0;
}

/* Builds a successful read reply whose count and data length agree at 11 bytes. XDR pads opaque
   data to a multiple of four, so one zero byte follows the text on the wire. */
static void nc_read3res(void *p)
{
    /* Static because the record keeps only a pointer to it and is encoded after this function has
       returned. The array is 12 bytes long with its terminator, which is why the length is written
       out as 11. */
    static char data[] = "hello world";
    READ3res *r = (READ3res *)p;
    /* The status is the union's discriminant: the XDR routine looks at it to pick the arm, so it
       must match the resok fields filled below. */
    r->status = NFS3_OK;
    r->READ3res_u.resok.file_attributes.attributes_follow = TRUE;
    nc_fattr3(&r->READ3res_u.resok.file_attributes.post_op_attr3_u.attributes, 1);
    r->READ3res_u.resok.count = 11;
    r->READ3res_u.resok.eof = TRUE;
    r->READ3res_u.resok.data.data_len = 11;
    r->READ3res_u.resok.data.data_val = data;
}

/* Builds a directory reply as a linked list. Each call sets the same links in the same static
   nodes, so repeated calls give equal records that share their entries. */
static void nc_readdir3res(void *p)
{
    static entry3 e[2];
    READDIR3res *r = (READDIR3res *)p;
    r->status = NFS3_OK;
    r->READDIR3res_u.resok.dir_attributes.attributes_follow = TRUE;
    nc_fattr3(&r->READDIR3res_u.resok.dir_attributes.post_op_attr3_u.attributes, 3);
    memcpy(r->READDIR3res_u.resok.cookieverf, "\0\0\0\0\0\0\0\0", 8);
    e[0].fileid = 10;
    e[0].name = NC_STR("..");
    e[0].cookie = 1;
    e[0].nextentry = &e[1];
    e[1].fileid = 11;
    e[1].name = NC_STR("data.bin");
    e[1].cookie = 2;
    /* NULL ends the chain. On the wire each entry is preceded by a true word, and a false word
       stands where the next entry would be. */
    e[1].nextentry = NULL;
    r->READDIR3res_u.resok.reply.entries = &e[0];
    /* Independent of the end of the list: this reply has no further entries, but the directory is
       not reported as finished. */
    r->READDIR3res_u.resok.reply.eof = FALSE;
}

/* The three entries cover different mixes of the optional parts: attributes with a handle, a
   handle alone, and neither. */
static void nc_readdirplus3res(void *p)
{
    static entryplus3 e[3];
    static char fh1[] = "0123456789abcdefghij";
    static char fh2[64];
    READDIRPLUS3res *r = (READDIRPLUS3res *)p;
    /* Fills all 64 bytes, the largest handle NFS version 3 allows. There is no terminator, so the
       length has to come from data_len. */
    memset(fh2, 0x5a, sizeof fh2);
    r->status = NFS3_OK;
    r->READDIRPLUS3res_u.resok.dir_attributes.attributes_follow = FALSE;
    memcpy(r->READDIRPLUS3res_u.resok.cookieverf, "cookieV!", 8);
    e[0].fileid = 1;
    e[0].name = NC_STR(".");
    e[0].cookie = 1;
    e[0].name_attributes.attributes_follow = TRUE;
    nc_fattr3(&e[0].name_attributes.post_op_attr3_u.attributes, 2);
    e[0].name_handle.handle_follows = TRUE;
    e[0].name_handle.post_op_fh3_u.handle.data.data_len = 20;
    e[0].name_handle.post_op_fh3_u.handle.data.data_val = fh1;
    e[0].nextentry = &e[1];
    e[1].fileid = 0xffffffffffffffffULL;
    /* 17 characters, so XDR adds three zero bytes to reach 20. */
    e[1].name = NC_STR("a longer name.txt");
    /* Only the highest bit is set: the first XDR word is 0x80000000 and the second is zero. */
    e[1].cookie = 0x8000000000000000ULL;
    e[1].name_attributes.attributes_follow = FALSE;
    e[1].name_handle.handle_follows = TRUE;
    e[1].name_handle.post_op_fh3_u.handle.data.data_len = 64;
    e[1].name_handle.post_op_fh3_u.handle.data.data_val = fh2;
    e[1].nextentry = &e[2];
    e[2].fileid = 3;
    e[2].name = NC_STR("");
    e[2].cookie = 3;
    e[2].name_attributes.attributes_follow = FALSE;
    e[2].name_handle.handle_follows = FALSE;
    e[2].nextentry = NULL;
    r->READDIRPLUS3res_u.resok.reply.entries = &e[0];
    r->READDIRPLUS3res_u.resok.reply.eof = TRUE;
}

/* Mixes settings that are present with settings that are absent. Each set_it decides whether a
   value follows it, so a value is filled in only where its arm carries one. */
static void nc_setattr3args(void *p)
{
    static char fh[] = "handle";
    SETATTR3args *a = (SETATTR3args *)p;
    a->object.data.data_len = 6;
    a->object.data.data_val = fh;
    a->new_attributes.mode.set_it = TRUE;
    a->new_attributes.mode.set_mode3_u.mode = 0755;
    a->new_attributes.uid.set_it = FALSE;
    a->new_attributes.gid.set_it = TRUE;
    a->new_attributes.gid.set_gid3_u.gid = 4;
    a->new_attributes.size.set_it = TRUE;
    /* The ULL suffix makes the shift 64 bits wide; a plain int could not hold the result. The high
       word is 0x100 and the low word is zero. */
    a->new_attributes.size.set_size3_u.size = 1ULL << 40;
    a->new_attributes.atime.set_it = SET_TO_CLIENT_TIME;
    a->new_attributes.atime.set_atime3_u.atime.seconds = 12;
    a->new_attributes.atime.set_atime3_u.atime.nseconds = 34;
    /* Server time carries no timestamp, so unlike atime above there is nothing more to fill in. */
    a->new_attributes.mtime.set_it = SET_TO_SERVER_TIME;
    a->guard.check = TRUE;
    a->guard.sattrguard3_u.obj_ctime.seconds = 56;
    a->guard.sattrguard3_u.obj_ctime.nseconds = 78;
}

static void nc_create3args(void *p)
{
    static char fh[] = "dir-handle-bytes";
    CREATE3args *a = (CREATE3args *)p;
    a->where.dir.data.data_len = 16;
    a->where.dir.data.data_val = fh;
    a->where.name = NC_STR("new.file");
    /* Exclusive creation selects the arm holding an eight-byte verifier instead of the one with
       attributes. */
    a->how.mode = EXCLUSIVE;
    memcpy(a->how.createhow3_u.verf, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
}

static void nc_mountres3(void *p)
{
    static char fh[] = "mount-root-handle!";
    /* The length set for this array counts elements, not bytes: 2 means two four-byte words after
       the count. */
    static int flavors[2] = {1, 390003};
    mountres3 *r = (mountres3 *)p;
    r->fhs_status = MNT3_OK;
    r->mountres3_u.mountinfo.fhandle.mnt_fhandle3_len = 18;
    r->mountres3_u.mountinfo.fhandle.mnt_fhandle3_val = fh;
    r->mountres3_u.mountinfo.auth_flavors.auth_flavors_len = 2;
    r->mountres3_u.mountinfo.auth_flavors.auth_flavors_val = flavors;
}

/* Builds a list of exports, the first of which holds a list of groups of its own. The record type
   is itself a pointer, so the result is just the address of the first node. */
static void nc_exports3(void *p)
{
    static exportnode3 ex[2];
    static groupnode3 gr[2];
    mnt_exports3 *r = (mnt_exports3 *)p;
    gr[0].gr_name = NC_STR("10.0.0.0/8");
    gr[0].gr_next = &gr[1];
    gr[1].gr_name = NC_STR("backup-hosts");
    gr[1].gr_next = NULL;
    ex[0].ex_dir = NC_STR("/export/disk1");
    ex[0].ex_groups = &gr[0];
    ex[0].ex_next = &ex[1];
    ex[1].ex_dir = NC_STR("/");
    /* An export without groups: its inner list ends at once, while the outer list is encoded as
       usual. */
    ex[1].ex_groups = NULL;
    ex[1].ex_next = NULL;
    *r = &ex[0];
}

/* mode (33) and owner (36) set in a two-word mask, with their values. */
static void nc_fattr4_fill(fattr4 *f)
{
    /* Attribute n is bit n % 32 of word n / 32. Numbers 33 and 36 are therefore bits 1 and 4 of
       the second word, which becomes 0x12. */
    static uint32_t mask[2] = {0, (1u << (33 - 32)) | (1u << (36 - 32))};
    /* The values are already XDR, in ascending attribute number: mode 0x1a4 (0644), then the
       length 5 and alice with three padding bytes, 4 + 4 + 8 = 16 in all. The literal is split
       before alice because a hex escape would otherwise swallow the letter a as another digit. */
    static char vals[] = "\x00\x00\x01\xa4"
                         "\x00\x00\x00\x05"
                         "alice\x00\x00\x00";
    f->attrmask.bitmap4_len = 2;
    f->attrmask.bitmap4_val = mask;
    f->attr_vals.attrlist4_len = 16;
    f->attr_vals.attrlist4_val = vals;
}

/* Gives the shared filler the void pointer signature that the case table needs. */
static void nc_fattr4(void *p)
{
    nc_fattr4_fill((fattr4 *)p);
}

/* Only seqid differs between callers. The other part is a fixed array of exactly 12 bytes, copied
   without the literal's terminator. */
static void nc_stateid(stateid4 *s, unsigned seq)
{
    s->seqid = seq;
    memcpy(s->other, "other-12byte", 12);
}

/* Builds a request of four operations. Each argop selects the union arm that is encoded, so it
   must be changed together with the fields filled for that operation. */
static void nc_compound4args(void *p)
{
    static nfs_argop4 ops[4];
    static char fh[] =
        "\x01\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x2a";
    /* Asks for attributes 1 and 4 from the first word and 33 from the second, giving the words
       0x12 and 0x2. */
    static uint32_t request[2] = {(1u << 1) | (1u << 4), 1u << (33 - 32)};
    COMPOUND4args *a = (COMPOUND4args *)p;
    OPEN4args *o = &ops[2].nfs_argop4_u.opopen;
    a->tag.utf8string_len = 0;
    a->tag.utf8string_val = NULL;
    a->minorversion = 1;
    ops[0].argop = OP_SEQUENCE;
    memcpy(ops[0].nfs_argop4_u.opsequence.sa_sessionid, "sessionid-16byte", 16);
    ops[0].nfs_argop4_u.opsequence.sa_sequenceid = 7;
    ops[0].nfs_argop4_u.opsequence.sa_slotid = 0;
    ops[0].nfs_argop4_u.opsequence.sa_highest_slotid = 0;
    ops[0].nfs_argop4_u.opsequence.sa_cachethis = FALSE;
    ops[1].argop = OP_PUTFH;
    ops[1].nfs_argop4_u.opputfh.object.nfs_fh4_len = 20;
    ops[1].nfs_argop4_u.opputfh.object.nfs_fh4_val = fh;
    ops[2].argop = OP_OPEN;
    o->seqid = 0;
    o->share_access = OPEN4_SHARE_ACCESS_BOTH | OPEN4_SHARE_ACCESS_WANT_NO_DELEG;
    o->share_deny = OPEN4_SHARE_DENY_NONE;
    o->owner.clientid = 0x1122334455667788ULL;
    o->owner.owner.owner_len = 10;
    o->owner.owner.owner_val = NC_STR("krix-owner");
    o->openhow.opentype = OPEN4_CREATE;
    /* Two choices are nested here: OPEN4_CREATE makes the how part present, and GUARDED4 makes it
       carry attributes rather than a verifier. */
    o->openhow.openflag4_u.how.mode = GUARDED4;
    nc_fattr4_fill(&o->openhow.openflag4_u.how.createhow4_u.createattrs);
    o->claim.claim = CLAIM_NULL;
    o->claim.open_claim4_u.file.utf8string_len = 7;
    o->claim.open_claim4_u.file.utf8string_val = NC_STR("newfile");
    ops[3].argop = OP_GETATTR;
    ops[3].nfs_argop4_u.opgetattr.attr_request.bitmap4_len = 2;
    ops[3].nfs_argop4_u.opgetattr.attr_request.bitmap4_val = request;
    a->argarray.argarray_len = 4;
    a->argarray.argarray_val = ops;
}

/* Builds a reply of six results, in which the last one fails. A compound stops at its first error
   and reports that status, so the overall status must equal the one in ops[5]. */
static void nc_compound4res(void *p)
{
    static nfs_resop4 ops[6];
    static uint32_t attrset[1] = {1u << 4};
    static layout4 layout;
    COMPOUND4res *r = (COMPOUND4res *)p;
    /* These three pointers are shorthands into union arms. What is written through them is encoded
       only because the operation, status and delegation type set further down select those same
       arms. */
    OPEN4resok *ok = &ops[2].nfs_resop4_u.opopen.OPEN4res_u.resok4;
    open_read_delegation4 *rd = &ok->delegation.open_delegation4_u.read;
    LOCK4denied *den = &ops[5].nfs_resop4_u.oplock.LOCK4res_u.denied;
    r->status = NFS4ERR_DENIED;
    r->tag.utf8string_len = 3;
    r->tag.utf8string_val = NC_STR("tag");
    ops[0].resop = OP_SEQUENCE;
    ops[0].nfs_resop4_u.opsequence.sr_status = NFS4_OK;
    memcpy(ops[0].nfs_resop4_u.opsequence.SEQUENCE4res_u.sr_resok4.sr_sessionid, "sessionid-16byte",
           16);
    ops[0].nfs_resop4_u.opsequence.SEQUENCE4res_u.sr_resok4.sr_sequenceid = 7;
    ops[0].nfs_resop4_u.opsequence.SEQUENCE4res_u.sr_resok4.sr_slotid = 0;
    ops[0].nfs_resop4_u.opsequence.SEQUENCE4res_u.sr_resok4.sr_highest_slotid = 63;
    ops[0].nfs_resop4_u.opsequence.SEQUENCE4res_u.sr_resok4.sr_target_highest_slotid = 63;
    ops[0].nfs_resop4_u.opsequence.SEQUENCE4res_u.sr_resok4.sr_status_flags =
        SEQ4_STATUS_LEASE_MOVED;
    ops[1].resop = OP_PUTFH;
    ops[1].nfs_resop4_u.opputfh.status = NFS4_OK;
    ops[2].resop = OP_OPEN;
    ops[2].nfs_resop4_u.opopen.status = NFS4_OK;
    nc_stateid(&ok->stateid, 1);
    ok->cinfo.atomic = TRUE;
    ok->cinfo.before = 10;
    ok->cinfo.after = 11;
    ok->rflags = OPEN4_RESULT_CONFIRM | OPEN4_RESULT_LOCKTYPE_POSIX;
    ok->attrset.bitmap4_len = 1;
    ok->attrset.bitmap4_val = attrset;
    ok->delegation.delegation_type = OPEN_DELEGATE_READ;
    nc_stateid(&rd->stateid, 2);
    rd->recall = FALSE;
    rd->permissions.type = ACE4_ACCESS_ALLOWED_ACE_TYPE;
    rd->permissions.flag = 0;
    rd->permissions.access_mask = ACE4_GENERIC_READ;
    rd->permissions.who.utf8string_len = 9;
    rd->permissions.who.utf8string_val = NC_STR("EVERYONE@");
    ops[3].resop = OP_GETATTR;
    ops[3].nfs_resop4_u.opgetattr.status = NFS4_OK;
    nc_fattr4_fill(&ops[3].nfs_resop4_u.opgetattr.GETATTR4res_u.resok4.obj_attributes);
    ops[4].resop = OP_LAYOUTGET;
    ops[4].nfs_resop4_u.oplayoutget.logr_status = NFS4_OK;
    ops[4].nfs_resop4_u.oplayoutget.LAYOUTGET4res_u.logr_resok4.logr_return_on_close = TRUE;
    nc_stateid(&ops[4].nfs_resop4_u.oplayoutget.LAYOUTGET4res_u.logr_resok4.logr_stateid, 3);
    layout.lo_offset = 0;
    /* All ones is NFSv4's way to say up to the end of the file, and it sets every bit of both
       words. */
    layout.lo_length = 0xffffffffffffffffULL;
    layout.lo_iomode = LAYOUTIOMODE4_RW;
    layout.lo_content.loc_type = LAYOUT4_NFSV4_1_FILES;
    /* The body is opaque to the XDR routine whatever loc_type says, so arbitrary bytes will do.
       Five of them need three bytes of padding. */
    layout.lo_content.loc_body.loc_body_len = 5;
    layout.lo_content.loc_body.loc_body_val = NC_STR("body!");
    ops[4].nfs_resop4_u.oplayoutget.LAYOUTGET4res_u.logr_resok4.logr_layout.logr_layout_len = 1;
    ops[4].nfs_resop4_u.oplayoutget.LAYOUTGET4res_u.logr_resok4.logr_layout.logr_layout_val =
        &layout;
    ops[5].resop = OP_LOCK;
    /* The denied status selects the arm that describes the conflicting lock; success would select
       a stateid instead. */
    ops[5].nfs_resop4_u.oplock.status = NFS4ERR_DENIED;
    den->offset = 100;
    den->length = 200;
    den->locktype = WRITE_LT;
    den->owner.clientid = 9;
    den->owner.owner.owner_len = 3;
    den->owner.owner.owner_val = NC_STR("own");
    r->resarray.resarray_len = 6;
    r->resarray.resarray_val = ops;
}

static void nc_create_session4args(void *p)
{
    static callback_sec_parms4 sec[2];
    static uint32_t ird[1] = {4};
    CREATE_SESSION4args *a = (CREATE_SESSION4args *)p;
    a->csa_clientid = 0xabcdef0123456789ULL;
    a->csa_sequence = 1;
    a->csa_flags = CREATE_SESSION4_FLAG_PERSIST;
    a->csa_fore_chan_attrs.ca_headerpadsize = 0;
    a->csa_fore_chan_attrs.ca_maxrequestsize = 1049620;
    a->csa_fore_chan_attrs.ca_maxresponsesize = 1049480;
    a->csa_fore_chan_attrs.ca_maxresponsesize_cached = 3428;
    a->csa_fore_chan_attrs.ca_maxoperations = 8;
    a->csa_fore_chan_attrs.ca_maxrequests = 64;
    a->csa_fore_chan_attrs.ca_rdma_ird.ca_rdma_ird_len = 0;
    /* Copies the whole fore channel, so it must come after those fields are set and before the
       lines that give the back channel its own ird array. The two channels then differ only in
       that array, empty in one and with one element in the other. */
    a->csa_back_chan_attrs = a->csa_fore_chan_attrs;
    a->csa_back_chan_attrs.ca_rdma_ird.ca_rdma_ird_len = 1;
    a->csa_back_chan_attrs.ca_rdma_ird.ca_rdma_ird_val = ird;
    a->csa_cb_program = 0x40000000;
    sec[0].cb_secflavor = 0;
    sec[1].cb_secflavor = 6;
    /* Flavor 6 selects the arm with the GSS handles, while the entry with flavor 0 has nothing
       further to fill in. */
    sec[1].callback_sec_parms4_u.cbsp_gss_handles.gcbp_service = RPC_GSS_SVC_INTEGRITY;
    sec[1].callback_sec_parms4_u.cbsp_gss_handles.gcbp_handle_from_server.gsshandle4_t_len = 2;
    sec[1].callback_sec_parms4_u.cbsp_gss_handles.gcbp_handle_from_server.gsshandle4_t_val = NC_STR(
        "sv");
    sec[1].callback_sec_parms4_u.cbsp_gss_handles.gcbp_handle_from_client.gsshandle4_t_len = 0;
    sec[1].callback_sec_parms4_u.cbsp_gss_handles.gcbp_handle_from_client.gsshandle4_t_val = NULL;
    a->csa_sec_parms.csa_sec_parms_len = 2;
    a->csa_sec_parms.csa_sec_parms_val = sec;
}

static void nc_exchange_id4res(void *p)
{
    /* The second word is zero but still counted, so the encoding is the length 2 and both words.
       The empty must_allow mask below is a length word alone. */
    static uint32_t enforce[2] = {1u << 10, 0};
    static nfs_impl_id4 impl;
    EXCHANGE_ID4res *r = (EXCHANGE_ID4res *)p;
    EXCHANGE_ID4resok *ok = &r->EXCHANGE_ID4res_u.eir_resok4;
    r->eir_status = NFS4_OK;
    ok->eir_clientid = 0x0102030405060708ULL;
    ok->eir_sequenceid = 1;
    ok->eir_flags = EXCHGID4_FLAG_USE_NON_PNFS | EXCHGID4_FLAG_CONFIRMED_R;
    ok->eir_state_protect.spr_how = SP4_MACH_CRED;
    ok->eir_state_protect.state_protect4_r_u.spr_mach_ops.spo_must_enforce.bitmap4_len = 2;
    ok->eir_state_protect.state_protect4_r_u.spr_mach_ops.spo_must_enforce.bitmap4_val = enforce;
    ok->eir_state_protect.state_protect4_r_u.spr_mach_ops.spo_must_allow.bitmap4_len = 0;
    ok->eir_state_protect.state_protect4_r_u.spr_mach_ops.spo_must_allow.bitmap4_val = NULL;
    ok->eir_server_owner.so_minor_id = 0;
    ok->eir_server_owner.so_major_id.so_major_id_len = 6;
    ok->eir_server_owner.so_major_id.so_major_id_val = NC_STR("server");
    ok->eir_server_scope.eir_server_scope_len = 5;
    ok->eir_server_scope.eir_server_scope_val = NC_STR("scope");
    impl.nii_domain.utf8string_len = 11;
    impl.nii_domain.utf8string_val = NC_STR("example.org");
    impl.nii_name.utf8string_len = 4;
    impl.nii_name.utf8string_val = NC_STR("impl");
    /* This field is signed and 64 bits wide, so -1 must become eight 0xff bytes; widening it as an
       unsigned 32-bit value would give a different result. */
    impl.nii_date.seconds = -1;
    impl.nii_date.nseconds = 0;
    /* An optional structure expressed as an array: length 1 means present, and the pointer leads
       to the single static element. */
    ok->eir_server_impl_id.eir_server_impl_id_len = 1;
    ok->eir_server_impl_id.eir_server_impl_id_val = &impl;
}

/* An error reply that still carries data: this status selects the client_using arm, whose two
   strings take their length from the terminator. */
static void nc_setclientid4res(void *p)
{
    SETCLIENTID4res *r = (SETCLIENTID4res *)p;
    r->status = NFS4ERR_CLID_INUSE;
    r->SETCLIENTID4res_u.client_using.na_r_netid = NC_STR("tcp");
    /* A universal address: the last two numbers are the port's high and low byte, so 8.1 means 8 *
       256 + 1 = 2049. */
    r->SETCLIENTID4res_u.client_using.na_r_addr = NC_STR("127.0.0.1.8.1");
}

static void nc_setclientid4args(void *p)
{
    SETCLIENTID4args *a = (SETCLIENTID4args *)p;
    memcpy(a->client.verifier, "verifier", 8);
    a->client.id.id_len = 9;
    a->client.id.id_val = NC_STR("client-id");
    a->callback.cb_program = 0;
    a->callback.cb_location.na_r_netid = NC_STR("");
    a->callback.cb_location.na_r_addr = NC_STR("");
    a->callback_ident = 0;
}

static void nc_readdir4res(void *p)
{
    static entry4 e[2];
    READDIR4res *r = (READDIR4res *)p;
    r->status = NFS4_OK;
    /* Copied by length because the verifier contains zero bytes, at which a string copy would stop
       before reaching the final 1. */
    memcpy(r->READDIR4res_u.resok4.cookieverf, "\0\0\0\0\0\0\0\x01", 8);
    e[0].cookie = 3;
    e[0].name.utf8string_len = 4;
    e[0].name.utf8string_val = NC_STR("file");
    nc_fattr4_fill(&e[0].attrs);
    e[0].nextentry = &e[1];
    e[1].cookie = 4;
    e[1].name.utf8string_len = 1;
    e[1].name.utf8string_val = NC_STR("d");
    /* An entry without attributes: both the mask and the value list have length zero, so each is
       encoded as a single zero word. */
    e[1].attrs.attrmask.bitmap4_len = 0;
    e[1].attrs.attrmask.bitmap4_val = NULL;
    e[1].attrs.attr_vals.attrlist4_len = 0;
    e[1].attrs.attr_vals.attrlist4_val = NULL;
    e[1].nextentry = NULL;
    r->READDIR4res_u.resok4.reply.entries = &e[0];
    r->READDIR4res_u.resok4.reply.eof = FALSE;
}

/* One row of the case table. The caller finds it by name, allocates size zeroed bytes, lets build
   fill them or proc decode into them, and then encodes with proc. */
struct nfs_case {
    const char *name;
    /* The cast hides the routine's own record type, so the compiler cannot notice a mismatch:
       proc, build and size must all belong to the same type. */
    xdrproc_t proc;
    void (*build)(void *record);
    unsigned size;
};

/* Derives a whole row from two words. NC_CASE(read3res, READ3res) yields the name "read3res", the
   routine xdr_READ3res, the builder nc_read3res and the size of READ3res. */
#define NC_CASE(name, type)                                   \
    {                                                         \
#name, (xdrproc_t)xdr_##type, nc_##name, sizeof(type) \
    }

/* A new record needs a builder named nc_ plus the case name and a row here. Names should stay
   unique, since the lookup in nfsxdr.c runs to the end and keeps the last match. */
static const struct nfs_case nfs_cases[] = {
    NC_CASE(read3res, READ3res),
    NC_CASE(readdir3res, READDIR3res),
    NC_CASE(readdirplus3res, READDIRPLUS3res),
    NC_CASE(setattr3args, SETATTR3args),
    NC_CASE(create3args, CREATE3args),
    NC_CASE(mountres3, mountres3),
    NC_CASE(exports3, mnt_exports3),
    NC_CASE(fattr4, fattr4),
    NC_CASE(compound4args, COMPOUND4args),
    NC_CASE(compound4res, COMPOUND4res),
    NC_CASE(create_session4args, CREATE_SESSION4args),
    NC_CASE(exchange_id4res, EXCHANGE_ID4res),
    NC_CASE(setclientid4res, SETCLIENTID4res),
    NC_CASE(setclientid4args, SETCLIENTID4args),
    NC_CASE(readdir4res, READDIR4res),
};

/* Computed from the array itself, so loops over the cases take in added rows without another
   change. */
#define NC_COUNT (sizeof nfs_cases / sizeof nfs_cases[0])

#endif
