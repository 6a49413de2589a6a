// Client stubs of the media daemon's program (see mmd_prot.h).
#include "qvr/lib/protocols/mmd_prot.h"

#include <cstring>

#include "qvr/lib/protocols/qvrd_wire.h"
#include "qvr/lib/protocols/stub_call.h"
#include "qvr/lib/protocols/mmdb_v5.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace {

using qvrd_wire::proc;
using qvrd_wire::text;

// Binds the general text filter to the name limit, which gives it the two-argument shape that
// name_p and the reply filters need.
bool_t name(XDR *xdrs, char **s)
{
    return text(xdrs, s, MM_QVRNAME_MAX);
}

// Codes the list itself, with no outer pointer. It is not interchangeable with attrs_pp, whose
// extra present flag changes the bytes on the wire.
bool_t attrs_p(XDR *xdrs, attr **a)
{
    return xdr_attrlist_p(xdrs, a);
}

// An optional pointer to an optional list: two present flags.
bool_t attrs_pp(XDR *xdrs, attr ***a)
{
    // The object pointed to is itself a list pointer, so the size handed over is that of a pointer
    // and not of an attr.
    return __qjmo_xdr_pointer(xdrs, reinterpret_cast<char **>(a), sizeof(attr *),
                              proc(xdr_attrlist_p));
}

// The form of the save-set record for the calls that carry full ids; ss5_p codes the same ss_t in
// another form for MM_SSTART.
bool_t ss_p(XDR *xdrs, ss_t **ss)
{
    return qvrd_wire::optional(xdrs, ss, xdr_ss_t);
}
bool_t vol_p(XDR *xdrs, vol_t **v)
{
    return qvrd_wire::optional(xdrs, v, xdr_vol_t);
}
bool_t dfa_p(XDR *xdrs, dfa_setup_info **i)
{
    return qvrd_wire::optional(xdrs, i, xdr_dfa_setup_info);
}

// The structure in memory is the same ss_t that ss_p takes, so the compiler does not notice if the
// two are swapped. The choice must follow the procedure the record belongs to.
bool_t ss5_p(XDR *xdrs, ss_t **ss)
{
    return qvrd_wire::optional(xdrs, ss, xdr_ss5_t);
}
// Used by the two label calls without 64 in their names; their 64 counterparts use vol_p on the
// same vol_t.
bool_t vol5_p(XDR *xdrs, vol_t **v)
{
    return qvrd_wire::optional(xdrs, v, xdr_vol5_t);
}
// Memory holds a full ssid_t, while the wire gets the short form. The calls whose names have a 64
// counterpart use this where the counterpart uses ssid().
bool_t short_ssid(XDR *xdrs, ssid_t *id)
{
    return xdr_short_ssid_t(xdrs, id);
}
// The text of the three crstart calls has a limit of its own, apart from the name limit.
bool_t crtext(XDR *xdrs, char **s)
{
    return text(xdrs, s, MM_CRSTART_TEXT_MAX);
}

// An optional pointer to an optional recover list: two present flags.
bool_t rlist_pp(XDR *xdrs, rlist_t ***list, bool_t (*form)(XDR *, rlist_t **))
{
    // The form argument decides how the inner list is coded. The callers here pass one of three
    // filters, and all of them take the same rlist_t in memory, so a wrong one compiles without a
    // complaint.
    return __qjmo_xdr_pointer(xdrs, reinterpret_cast<char **>(list), sizeof(rlist_t *), proc(form));
}
// The outer pointer may be absent, so a caller can send no name at all. With the plain name
// filter, str() turns a missing name into a text instead.
bool_t name_p(XDR *xdrs, char ***n)
{
    return __qjmo_xdr_pointer(xdrs, reinterpret_cast<char **>(n), sizeof(char *), proc(name));
}

bool_t u32(XDR *xdrs, uint32_t *v)
{
    return __qjmo_xdr_uint32_t(xdrs, v);
}
bool_t u64(XDR *xdrs, uint64_t *v)
{
    return __qjmo_xdr_uint64_t(xdrs, v);
}
bool_t i64(XDR *xdrs, int64_t *v)
{
    return __qjmo_xdr_int64_t(xdrs, v);
}
bool_t flag(XDR *xdrs, bool_t *b)
{
    return __qjmo_xdr_bool(xdrs, b);
}
bool_t ssid(XDR *xdrs, ssid_t *id)
{
    return xdr_ssid_t(xdrs, id);
}
// Lets a stub take its boolean answer in an int32_t; the coding is the same as that of flag().
bool_t bool_res(XDR *xdrs, int32_t *b)
{
    return __qjmo_xdr_bool(xdrs, b);
}
// The reply filter of clntmm_direct_file_save_5, with the same length limit as a name sent as an
// argument.
bool_t name_res(XDR *xdrs, char **s)
{
    return name(xdrs, s);
}

ssid_t id_of(const ssid_t *id)
{
    // A null id becomes a value-initialised one, so the stubs can take optional ids while each
    // argument record still holds an id by value.
    ssid_t v{};
    if (id)
        std::memcpy(&v, id, sizeof v);
    return v;
}

// The cast is there only because the argument records have char * fields that serve all
// directions. The text must not be written or freed through the result, which may be a literal.
char *str(const char *s)
{
    return const_cast<char *>(s ? s : "");
}

// Only its address matters: it is the non-null result that tells a caller of a void procedure that
// the call went through. It is static storage, so callers must not free it or read a meaning into
// its content.
char Token;

// A missing client leaves *res untouched here.
template <typename A, typename R>
R *call(CLIENT *clnt, unsigned long procedure, bool_t (*xargs)(XDR *, A *), A *args,
        bool_t (*xres)(XDR *, R *), R *res)
{
    // Tested before the shared helper runs, so the caller sees a null result and finds its reply
    // as it was.
    if (!clnt)
        return nullptr;
    return stub_call::call(clnt, procedure, xargs, args, xres, res, MM_CALL_TIMEOUT_SEC);
}

template <typename A>
void *call_void(CLIENT *clnt, unsigned long procedure, bool_t (*xargs)(XDR *, A *), A *args)
{
    // A void procedure has no reply to return, so success is turned into a pointer: &Token when
    // send reports success, null otherwise.
    return stub_call::send(clnt, procedure, xargs, args, MM_CALL_TIMEOUT_SEC) ? &Token : nullptr;
}

// Adds nothing to the stream and never looks at its second argument, so the stubs without
// arguments can pass null.
bool_t no_args(XDR *, void *)
{
    return TRUE;
}

}  // namespace

// The order of the terms in this and the following filters is the order of the procedure's
// arguments on the wire. MM_SSTART sends a 32-bit value and a short id; MM_SSTART64 sends a 64-bit
// value and the full id.
bool_t xdr_MM_SSTART_args(XDR *x, MM_SSTART_args *a)
{
    return ss5_p(x, &a->ss) && u32(x, &a->value) && short_ssid(x, &a->ssid);
}
// The chunk is coded by the same filter as in MM_CHUNK64, so the two calls differ only in the form
// of the id.
bool_t xdr_MM_CHUNK_args(XDR *x, MM_CHUNK_args *a)
{
    return short_ssid(x, &a->ssid) && xdr_chunk_t(x, &a->chunk);
}
// The count goes through the unsigned long filter here and through the 64-bit filter in MM_MARK64,
// so the two records are not interchangeable even for small counts.
bool_t xdr_MM_MARK_args(XDR *x, MM_MARK_args *a)
{
    return short_ssid(x, &a->ssid) && __qjmo_xdr_u_long(x, &a->nfiles);
}
bool_t xdr_MM_SEND_args(XDR *x, MM_SEND_args *a)
{
    return short_ssid(x, &a->ssid) && flag(x, &a->flag) && __qjmo_xdr_u_long(x, &a->nfiles);
}
// The crstart calls and the clone recover session code their lists with xdr_rlistssidp_t, the
// rstart64 and read calls with xdr_rlistp_t.
bool_t xdr_MM_CRSTART_args(XDR *x, MM_CRSTART_args *a)
{
    return rlist_pp(x, &a->list, xdr_rlistssidp_t) && crtext(x, &a->text);
}
// The one record that codes its list with xdr_rlist32p_t. Apart from that it matches
// xdr_MM_RSTART64_args term by term.
bool_t xdr_MM_RSTART32_args(XDR *x, MM_RSTART32_args *a)
{
    return name_p(x, &a->name) && rlist_pp(x, &a->list, xdr_rlist32p_t) && u32(x, &a->value);
}
// The flag comes last, so the part before it equals the arguments of MM_WRITE_LABEL.
bool_t xdr_MM_READ_LABEL_args(XDR *x, MM_READ_LABEL_args *a)
{
    return name(x, &a->name) && vol5_p(x, &a->vol) && flag(x, &a->flag);
}
bool_t xdr_MM_WRITE_LABEL_args(XDR *x, MM_WRITE_LABEL_args *a)
{
    return name(x, &a->name) && vol5_p(x, &a->vol);
}
bool_t xdr_MM_ICHUNK_SETUP_args(XDR *x, MM_ICHUNK_SETUP_args *a)
{
    return short_ssid(x, &a->ssid) && __qjmo_xdr_u_long(x, &a->version);
}
bool_t xdr_MM_ICHUNK_args(XDR *x, MM_ICHUNK_args *a)
{
    return short_ssid(x, &a->ssid) && xdr_ichunks_t(x, &a->chunks);
}
bool_t xdr_MM_SETUP_CLONE_RECOVER_SESSION_args(XDR *x, MM_SETUP_CLONE_RECOVER_SESSION_args *a)
{
    return rlist_pp(x, &a->list, xdr_rlistssidp_t);
}
// Takes a stage5_t, while the 64 form takes a stage_t. These are separate types in memory too, so
// a caller cannot pass one for the other.
bool_t xdr_MM_CHECK_FS_args(XDR *x, MM_CHECK_FS_args *a)
{
    return xdr_stage5_t(x, &a->stage);
}
bool_t xdr_MM_ONE_ICHUNK_args(XDR *x, MM_ONE_ICHUNK_args *a)
{
    return short_ssid(x, &a->ssid) && xdr_ichunk_t(x, &a->chunk);
}
// Puts the same fields in the same order as xdr_MM_CRSTART_NEW_args; only the procedure number
// tells the two requests apart.
bool_t xdr_MM_CRSTART_A_args(XDR *x, MM_CRSTART_A_args *a)
{
    return rlist_pp(x, &a->list, xdr_rlistssidp_t) && crtext(x, &a->text) && attrs_p(x, &a->attrs);
}
// The volume id is sent in its short form here and in full by MM_LOAD_BACKUP_IMAGE64; the signed
// 32-bit value is the same in both.
bool_t xdr_MM_LOAD_BACKUP_IMAGE_args(XDR *x, MM_LOAD_BACKUP_IMAGE_args *a)
{
    return xdr_short_volid_t(x, &a->volid) && __qjmo_xdr_int32_t(x, &a->value);
}
bool_t xdr_MM_RSTART64_args(XDR *x, MM_RSTART64_args *a)
{
    return name_p(x, &a->name) && rlist_pp(x, &a->list, xdr_rlistp_t) && u32(x, &a->value);
}
bool_t xdr_MM_DIRECT_FILE_RETRIEVE_args(XDR *x, MM_DIRECT_FILE_RETRIEVE_args *a)
{
    return u32(x, &a->recover_id) && __qjmo_xdr_char(x, &a->separator);
}
// The list and value of MM_RSTART64 without the name in front.
bool_t xdr_MM_READ_args(XDR *x, MM_READ_args *a)
{
    return rlist_pp(x, &a->list, xdr_rlistp_t) && u32(x, &a->value);
}
bool_t xdr_MM_CRSTART_NEW_args(XDR *x, MM_CRSTART_NEW_args *a)
{
    return rlist_pp(x, &a->list, xdr_rlistssidp_t) && crtext(x, &a->text) && attrs_p(x, &a->attrs);
}
// Two plain numbers follow the list. MM_RSTART_NEW_2 keeps the first and sends an attribute list
// in place of the second.
bool_t xdr_MM_RSTART_NEW_args(XDR *x, MM_RSTART_NEW_args *a)
{
    return name_p(x, &a->name) && rlist_pp(x, &a->list, xdr_rlistp_t) && u32(x, &a->v1) &&
           u32(x, &a->v2);
}
bool_t xdr_MM_RSTART_NEW_2_args(XDR *x, MM_RSTART_NEW_2_args *a)
{
    return name_p(x, &a->name) && rlist_pp(x, &a->list, xdr_rlistp_t) && u32(x, &a->value) &&
           attrs_p(x, &a->attrs);
}
// The recover id alone is the whole request, as it is for both rend calls and for MM_IRETRIEVE.
bool_t xdr_MM_RETRIEVE_args(XDR *x, MM_RETRIEVE_args *a)
{
    return u32(x, &a->recover_id);
}
bool_t xdr_MM_REND32_args(XDR *x, MM_REND32_args *a)
{
    return u32(x, &a->recover_id);
}
bool_t xdr_MM_DEACTIVATE_args(XDR *x, MM_DEACTIVATE_args *a)
{
    return xdr_deactivate_req(x, &a->req);
}
bool_t xdr_MM_CHECK_args(XDR *x, MM_CHECK_args *a)
{
    return name(x, &a->name1) && name(x, &a->name2);
}
// Uses the form with two present flags, so a null outer pointer and a pointer to an empty list are
// different requests.
bool_t xdr_MM_CLONESTART_args(XDR *x, MM_CLONESTART_args *a)
{
    return attrs_pp(x, &a->attrs);
}
bool_t xdr_MM_CLONEEND_args(XDR *x, MM_CLONEEND_args *a)
{
    return u32(x, &a->value);
}
bool_t xdr_MM_MONITOR_DEVICE_args(XDR *x, MM_MONITOR_DEVICE_args *a)
{
    // The array fixes how many names there are, so no count goes on the wire. The loop variable is
    // a reference so that decoding stores each pointer in the record and not in a copy.
    for (char *&n : a->name)
        if (!name(x, &n))
            return FALSE;
    return TRUE;
}
bool_t xdr_MM_SETUP_SAVE_SESSION_args(XDR *x, MM_SETUP_SAVE_SESSION_args *a)
{
    return name(x, &a->name) && u32(x, &a->value);
}
bool_t xdr_MM_SETUP_RECOVER_SESSION_args(XDR *x, MM_SETUP_RECOVER_SESSION_args *a)
{
    return name(x, &a->name);
}
bool_t xdr_MM_SETUP_CLONE_SAVE_SESSION_args(XDR *x, MM_SETUP_CLONE_SAVE_SESSION_args *a)
{
    return attrs_pp(x, &a->attrs);
}
bool_t xdr_MM_RECOVER_SPACE_args(XDR *x, MM_RECOVER_SPACE_args *a)
{
    return name(x, &a->name) && attrs_pp(x, &a->attrs);
}
// Selects by recover id where the ichunk setup calls select by save-set id; the version is coded
// alike in all three.
bool_t xdr_MM_IREC_SETUP_args(XDR *x, MM_IREC_SETUP_args *a)
{
    return u32(x, &a->recover_id) && __qjmo_xdr_u_long(x, &a->version);
}
bool_t xdr_MM_IRETRIEVE_args(XDR *x, MM_IRETRIEVE_args *a)
{
    return u32(x, &a->recover_id);
}
// The argument is the record that the ichunk and irec setup calls return as their reply, coded by
// the same filter, so a result obtained there can be passed on here.
bool_t xdr_MM_ICLONE_SETUP_args(XDR *x, MM_ICLONE_SETUP_args *a)
{
    return xdr_ichunk_setup_results(x, &a->results);
}
bool_t xdr_MM_SET_BACKUP_STATUS_args(XDR *x, MM_SET_BACKUP_STATUS_args *a)
{
    // The attribute list stands between the two 64-bit values. It has no fixed length, so v2 has
    // no fixed offset in the request.
    return ssid(x, &a->ssid) && __qjmo_xdr_enum(x, &a->status) && u64(x, &a->v1) &&
           attrs_p(x, &a->attrs) && u64(x, &a->v2);
}
bool_t xdr_MM_HANDOFF_args(XDR *x, MM_HANDOFF_args *a)
{
    // The command goes before the information that belongs to it, and the id before both.
    return ssid(x, &a->ssid) && xdr_handoff_cmd(x, &a->cmd) && xdr_handoff_info(x, &a->info);
}
bool_t xdr_MM_REND64_args(XDR *x, MM_REND64_args *a)
{
    return u32(x, &a->recover_id);
}
bool_t xdr_MM_SSTART64_args(XDR *x, MM_SSTART64_args *a)
{
    return ss_p(x, &a->ss) && i64(x, &a->value) && ssid(x, &a->ssid);
}
bool_t xdr_MM_CHUNK64_args(XDR *x, MM_CHUNK64_args *a)
{
    return ssid(x, &a->ssid) && xdr_chunk_t(x, &a->chunk);
}
bool_t xdr_MM_MARK64_args(XDR *x, MM_MARK64_args *a)
{
    return ssid(x, &a->ssid) && u64(x, &a->nfiles);
}
bool_t xdr_MM_SEND64_args(XDR *x, MM_SEND64_args *a)
{
    return ssid(x, &a->ssid) && flag(x, &a->flag) && u64(x, &a->nfiles);
}
// Only the id is wider than in MM_ICHUNK_SETUP; the version still goes through the unsigned long
// filter.
bool_t xdr_MM_ICHUNK_SETUP64_args(XDR *x, MM_ICHUNK_SETUP64_args *a)
{
    return ssid(x, &a->ssid) && __qjmo_xdr_u_long(x, &a->version);
}
bool_t xdr_MM_ICHUNK64_args(XDR *x, MM_ICHUNK64_args *a)
{
    return ssid(x, &a->ssid) && xdr_ichunks_t(x, &a->chunks);
}
bool_t xdr_MM_READ_LABEL64_args(XDR *x, MM_READ_LABEL64_args *a)
{
    return name(x, &a->name) && vol_p(x, &a->vol) && flag(x, &a->flag);
}
bool_t xdr_MM_WRITE_LABEL64_args(XDR *x, MM_WRITE_LABEL64_args *a)
{
    return name(x, &a->name) && vol_p(x, &a->vol);
}
bool_t xdr_MM_CHECK_FS64_args(XDR *x, MM_CHECK_FS64_args *a)
{
    return xdr_stage_t(x, &a->stage);
}
bool_t xdr_MM_ONE_ICHUNK64_args(XDR *x, MM_ONE_ICHUNK64_args *a)
{
    return ssid(x, &a->ssid) && xdr_ichunk_t(x, &a->chunk);
}
// The volume id is coded directly as a qjui_t, the same 20 opaque bytes that a save-set id takes.
bool_t xdr_MM_LOAD_BACKUP_IMAGE64_args(XDR *x, MM_LOAD_BACKUP_IMAGE64_args *a)
{
    return xdr_qjui_t(x, &a->volid) && __qjmo_xdr_int32_t(x, &a->value);
}
// Has no id in front, unlike the backup status: just the status and one 64-bit value.
bool_t xdr_MM_SET_RECOVER_STATUS_args(XDR *x, MM_SET_RECOVER_STATUS_args *a)
{
    return __qjmo_xdr_enum(x, &a->status) && u64(x, &a->value);
}
bool_t xdr_MM_DIRECT_FILE_SAVE_args(XDR *x, MM_DIRECT_FILE_SAVE_args *a)
{
    return ssid(x, &a->ssid) && __qjmo_xdr_char(x, &a->separator);
}
bool_t xdr_MM_DIRECT_FILE_PRECOMMIT_args(XDR *x, MM_DIRECT_FILE_PRECOMMIT_args *a)
{
    return ssid(x, &a->ssid) && u64(x, &a->value) && flag(x, &a->flag);
}
bool_t xdr_MM_DIRECT_FILE_MORE_ROOM_args(XDR *x, MM_DIRECT_FILE_MORE_ROOM_args *a)
{
    return ssid(x, &a->ssid) && u64(x, &a->value);
}
bool_t xdr_MM_DIRECT_FILE_RETRIEVE_BCNT_args(XDR *x, MM_DIRECT_FILE_RETRIEVE_BCNT_args *a)
{
    return u32(x, &a->recover_id) && u64(x, &a->value);
}
// MM_SSTART64 with a job id added at the end. MM_SSTARTNEW_2 has an attribute list in that place,
// so the two differ on the wire from the fourth argument on.
bool_t xdr_MM_SSTARTNEW_args(XDR *x, MM_SSTARTNEW_args *a)
{
    return ss_p(x, &a->ss) && i64(x, &a->value) && ssid(x, &a->ssid) && u32(x, &a->jobid);
}
bool_t xdr_MM_DAR_RETRIEVE_args(XDR *x, MM_DAR_RETRIEVE_args *a)
{
    return u32(x, &a->value);
}
// Status, shutdown and run type send the same context record, so only the procedure number says
// which of them is meant.
bool_t xdr_MM_STATUS_args(XDR *x, MM_STATUS_args *a)
{
    return xdr_mmd_context_t(x, &a->ctx);
}
bool_t xdr_MM_SHUTDOWN_args(XDR *x, MM_SHUTDOWN_args *a)
{
    return xdr_mmd_context_t(x, &a->ctx);
}
bool_t xdr_MM_SET_RUN_TYPE_args(XDR *x, MM_SET_RUN_TYPE_args *a)
{
    return xdr_mmd_context_t(x, &a->ctx);
}
bool_t xdr_MM_GET_VOL_INFO_args(XDR *x, MM_GET_VOL_INFO_args *a)
{
    return flag(x, &a->flag);
}
bool_t xdr_MM_SSTARTNEW_2_args(XDR *x, MM_SSTARTNEW_2_args *a)
{
    return ss_p(x, &a->ss) && i64(x, &a->value) && ssid(x, &a->ssid) && attrs_p(x, &a->attrs);
}
// Both totals are 64 bits wide and next to each other, so swapping them would still decode without
// an error.
bool_t xdr_MM_CR_UPDATE64_args(XDR *x, MM_CR_UPDATE64_args *a)
{
    return ssid(x, &a->ssid) && u64(x, &a->nfiles) && u64(x, &a->nbytes);
}
bool_t xdr_MM_DIRECT_FILE_SAVE_ERROR_args(XDR *x, MM_DIRECT_FILE_SAVE_ERROR_args *a)
{
    return ssid(x, &a->ssid) && name(x, &a->name);
}
// Same arguments as MM_GET_DEVICE_INFO_2; those two calls differ in the reply they decode. The
// third form sends a list of ids instead of one.
bool_t xdr_MM_GET_DEVICE_INFO_args(XDR *x, MM_GET_DEVICE_INFO_args *a)
{
    return ssid(x, &a->ssid) && attrs_p(x, &a->attrs);
}
// Same arguments as MM_DIRECT_FILE_SETUP_2, whose reply is decoded by another filter.
bool_t xdr_MM_DIRECT_FILE_SETUP_args(XDR *x, MM_DIRECT_FILE_SETUP_args *a)
{
    return dfa_p(x, &a->info) && __qjmo_xdr_char(x, &a->separator) && attrs_p(x, &a->attrs);
}
bool_t xdr_MM_RECOV_UPDATE_ATTRS_args(XDR *x, MM_RECOV_UPDATE_ATTRS_args *a)
{
    return u32(x, &a->value) && attrs_p(x, &a->attrs);
}
bool_t xdr_MM_GET_DEVICE_INFO_2_args(XDR *x, MM_GET_DEVICE_INFO_2_args *a)
{
    return ssid(x, &a->ssid) && attrs_p(x, &a->attrs);
}
// The arguments of MM_SEND64 with an attribute list at the end, answered by a send_reply instead
// of an mm_reply.
bool_t xdr_MM_SEND64_2_args(XDR *x, MM_SEND64_2_args *a)
{
    return ssid(x, &a->ssid) && flag(x, &a->flag) && u64(x, &a->nfiles) && attrs_p(x, &a->attrs);
}
bool_t xdr_MM_GET_DEVICE_INFO_3_args(XDR *x, MM_GET_DEVICE_INFO_3_args *a)
{
    return xdr_ssid_lst(x, &a->ssids) && attrs_p(x, &a->attrs);
}
bool_t xdr_MM_SSTART_EXT_args(XDR *x, MM_SSTART_EXT_args *a)
{
    return xdr_ssid_cid_lst(x, &a->ssids) && attrs_p(x, &a->attrs);
}
bool_t xdr_MM_GET_ACTIVE_SESSIONID_args(XDR *x, MM_GET_ACTIVE_SESSIONID_args *a)
{
    return attrs_p(x, &a->attrs);
}
bool_t xdr_MM_DIRECT_FILE_SETUP_2_args(XDR *x, MM_DIRECT_FILE_SETUP_2_args *a)
{
    return dfa_p(x, &a->info) && __qjmo_xdr_char(x, &a->separator) && attrs_p(x, &a->attrs);
}

void *clntmm_null_5(CLIENT *clnt, void *)
{
    // The record type has to be named, because it cannot be deduced from nullptr. The unnamed last
    // parameter of the void stubs is not used.
    return call_void<void>(clnt, MM_NULL, no_args, nullptr);
}

mmretrieve_reply *clntmm_retrieve_5(uint32_t recover_id, CLIENT *clnt, mmretrieve_reply *res)
{
    // The pattern of the stubs below: the arguments go into a local record in wire order, and the
    // record is passed with its filter, the reply filter and the caller's reply buffer.
    MM_RETRIEVE_args a{recover_id};
    return call(clnt, MM_RETRIEVE, xdr_MM_RETRIEVE_args, &a, xdr_mmretrieve_reply, res);
}

void *clntmm_deactivate_5(deactivate_req *req, CLIENT *clnt, void *)
{
    // A null request does not stop the call; the daemon then gets a value-initialised record. The
    // stubs that take a structure by pointer and copy it into their record work the same way,
    // except clntmm_get_device_info_3_5.
    MM_DEACTIVATE_args a{};
    if (req)
        a.req = *req;
    return call_void(clnt, MM_DEACTIVATE, xdr_MM_DEACTIVATE_args, &a);
}

void *clntmm_check_5(const char *name1, const char *name2, CLIENT *clnt, void *)
{
    // str() replaces a null name, so both fields are set when the filter runs.
    MM_CHECK_args a{str(name1), str(name2)};
    return call_void(clnt, MM_CHECK, xdr_MM_CHECK_args, &a);
}

sstart_reply *clntmm_clonestart_5(attr **attrs, CLIENT *clnt, sstart_reply *res)
{
    // The pointer goes into the record unchanged, so the list stays the caller's and must live
    // until the call returns.
    MM_CLONESTART_args a{attrs};
    return call(clnt, MM_CLONESTART, xdr_MM_CLONESTART_args, &a, xdr_sstart_reply, res);
}

mm_reply *clntmm_cloneend_5(uint32_t value, CLIENT *clnt, mm_reply *res)
{
    MM_CLONEEND_args a{value};
    return call(clnt, MM_CLONEEND, xdr_MM_CLONEEND_args, &a, xdr_mm_reply, res);
}

void *clntmm_monitor_device_5(const char *n1, const char *n2, const char *n3, const char *n4,
                              CLIENT *clnt, void *)
{
    // The inner braces fill the name array. Each name is replaced separately if null, so the
    // positions of the others do not shift.
    MM_MONITOR_DEVICE_args a{{str(n1), str(n2), str(n3), str(n4)}};
    return call_void(clnt, MM_MONITOR_DEVICE, xdr_MM_MONITOR_DEVICE_args, &a);
}

void *clntmm_setup_save_session_5(const char *name, uint32_t value, CLIENT *clnt, void *)
{
    MM_SETUP_SAVE_SESSION_args a{str(name), value};
    return call_void(clnt, MM_SETUP_SAVE_SESSION, xdr_MM_SETUP_SAVE_SESSION_args, &a);
}

void *clntmm_setup_recover_session_5(const char *name, CLIENT *clnt, void *)
{
    MM_SETUP_RECOVER_SESSION_args a{str(name)};
    return call_void(clnt, MM_SETUP_RECOVER_SESSION, xdr_MM_SETUP_RECOVER_SESSION_args, &a);
}

void *clntmm_setup_clone_save_session_5(attr **attrs, CLIENT *clnt, void *)
{
    MM_SETUP_CLONE_SAVE_SESSION_args a{attrs};
    return call_void(clnt, MM_SETUP_CLONE_SAVE_SESSION, xdr_MM_SETUP_CLONE_SAVE_SESSION_args, &a);
}

void *clntmm_recover_space_5(const char *name, attr **attrs, CLIENT *clnt, void *)
{
    // A null name is replaced, while a null attrs is passed through, since the filter has a way to
    // send an absent pointer.
    MM_RECOVER_SPACE_args a{str(name), attrs};
    return call_void(clnt, MM_RECOVER_SPACE, xdr_MM_RECOVER_SPACE_args, &a);
}

ichunk_setup_results *clntmm_irec_setup_5(uint32_t recover_id, unsigned long version, CLIENT *clnt,
                                          ichunk_setup_results *res)
{
    MM_IREC_SETUP_args a{recover_id, version};
    return call(clnt, MM_IREC_SETUP, xdr_MM_IREC_SETUP_args, &a, xdr_ichunk_setup_results, res);
}

mmretrieve_reply *clntmm_iretrieve_5(uint32_t recover_id, CLIENT *clnt, mmretrieve_reply *res)
{
    MM_IRETRIEVE_args a{recover_id};
    return call(clnt, MM_IRETRIEVE, xdr_MM_IRETRIEVE_args, &a, xdr_mmretrieve_reply, res);
}

// The answer is a boolean in *res. A null return is not a negative answer: it is what a missing
// client gives, so test the pointer first and the value second.
int32_t *clntmm_iclone_setup_5(ichunk_setup_results *results, CLIENT *clnt, int32_t *res)
{
    MM_ICLONE_SETUP_args a{};
    if (results)
        a.results = *results;
    return call(clnt, MM_ICLONE_SETUP, xdr_MM_ICLONE_SETUP_args, &a, bool_res, res);
}

void *clntmm_bufferdone_5(CLIENT *clnt, void *)
{
    return call_void<void>(clnt, MM_BUFFERDONE, no_args, nullptr);
}

mm_reply *clntmm_set_backup_status_5(const ssid_t *ssid, ndmp_bridge_status status, uint64_t v1,
                                     attr *attrs, uint64_t v2, CLIENT *clnt, mm_reply *res)
{
    // The initialiser follows the field order of the record, where the attributes stand between
    // the two values; v1 and v2 have the same type, so a swap would go unnoticed.
    MM_SET_BACKUP_STATUS_args a{id_of(ssid), status, v1, attrs, v2};
    return call(clnt, MM_SET_BACKUP_STATUS, xdr_MM_SET_BACKUP_STATUS_args, &a, xdr_mm_reply, res);
}

mm_host_device_reply *clntmm_get_device_and_host_5(CLIENT *clnt, mm_host_device_reply *res)
{
    // The argument type is named because nullptr cannot supply it, while the reply type is still
    // deduced from res.
    return call<void>(clnt, MM_GET_DEVICE_AND_HOST, no_args, nullptr, xdr_mm_host_device_reply,
                      res);
}

mm_handoff_reply *clntmm_handoff_5(const ssid_t *ssid, handoff_cmd cmd, handoff_info *info,
                                   CLIENT *clnt, mm_handoff_reply *res)
{
    // The information starts out empty and is overwritten only if the caller gave some, so a
    // command can be sent without any.
    MM_HANDOFF_args a{id_of(ssid), cmd, {}};
    if (info)
        a.info = *info;
    return call(clnt, MM_HANDOFF, xdr_MM_HANDOFF_args, &a, xdr_mm_handoff_reply, res);
}

sstart_reply *clntmm_sstart64_5(ss_t *ss, int64_t value, const ssid_t *ssid, CLIENT *clnt,
                                sstart_reply *res)
{
    // The save-set record is passed as the caller's pointer and may be null, because ss_p codes it
    // as optional. The id is copied by value, so a null one is replaced by id_of.
    MM_SSTART64_args a{ss, value, id_of(ssid)};
    return call(clnt, MM_SSTART64, xdr_MM_SSTART64_args, &a, xdr_sstart_reply, res);
}

void *clntmm_chunk64_5(const ssid_t *ssid, chunk_t *chunk, CLIENT *clnt, void *)
{
    // Id and chunk are both optional to the caller but held by value in the record, so the request
    // has the same shape whether or not they were given.
    MM_CHUNK64_args a{id_of(ssid), {}};
    if (chunk)
        a.chunk = *chunk;
    return call_void(clnt, MM_CHUNK64, xdr_MM_CHUNK64_args, &a);
}

void *clntmm_mark64_5(const ssid_t *ssid, uint64_t nfiles, CLIENT *clnt, void *)
{
    MM_MARK64_args a{id_of(ssid), nfiles};
    return call_void(clnt, MM_MARK64, xdr_MM_MARK64_args, &a);
}

mm_reply *clntmm_send64_5(const ssid_t *ssid, bool_t flag, uint64_t nfiles, CLIENT *clnt,
                          mm_reply *res)
{
    // The flag precedes the count, in the parameter list as on the wire; both are integers, so the
    // compiler accepts them swapped.
    MM_SEND64_args a{id_of(ssid), flag, nfiles};
    return call(clnt, MM_SEND64, xdr_MM_SEND64_args, &a, xdr_mm_reply, res);
}

ichunk_setup_results *clntmm_ichunk_setup64_5(const ssid_t *ssid, unsigned long version,
                                              CLIENT *clnt, ichunk_setup_results *res)
{
    MM_ICHUNK_SETUP64_args a{id_of(ssid), version};
    return call(clnt, MM_ICHUNK_SETUP64, xdr_MM_ICHUNK_SETUP64_args, &a, xdr_ichunk_setup_results,
                res);
}

void *clntmm_ichunk64_5(const ssid_t *ssid, ichunks_t *chunks, CLIENT *clnt, void *)
{
    MM_ICHUNK64_args a{id_of(ssid), {}};
    if (chunks)
        a.chunks = *chunks;
    return call_void(clnt, MM_ICHUNK64, xdr_MM_ICHUNK64_args, &a);
}

void *clntmm_read_label64_5(const char *name, vol_t *vol, bool_t flag, CLIENT *clnt, void *)
{
    // The volume pointer may be null and is sent as absent, while a null name is replaced by a
    // text.
    MM_READ_LABEL64_args a{str(name), vol, flag};
    return call_void(clnt, MM_READ_LABEL64, xdr_MM_READ_LABEL64_args, &a);
}

void *clntmm_write_label64_5(const char *name, vol_t *vol, CLIENT *clnt, void *)
{
    MM_WRITE_LABEL64_args a{str(name), vol};
    return call_void(clnt, MM_WRITE_LABEL64, xdr_MM_WRITE_LABEL64_args, &a);
}

void *clntmm_check_fs64_5(stage_t *stage, CLIENT *clnt, void *)
{
    MM_CHECK_FS64_args a{};
    if (stage)
        a.stage = *stage;
    return call_void(clnt, MM_CHECK_FS64, xdr_MM_CHECK_FS64_args, &a);
}

void *clntmm_one_ichunk64_5(const ssid_t *ssid, ichunk_t *chunk, CLIENT *clnt, void *)
{
    MM_ONE_ICHUNK64_args a{id_of(ssid), {}};
    if (chunk)
        a.chunk = *chunk;
    return call_void(clnt, MM_ONE_ICHUNK64, xdr_MM_ONE_ICHUNK64_args, &a);
}

mm_reply *clntmm_load_backup_image64_5(const volid_t *volid, int32_t value, CLIENT *clnt,
                                       mm_reply *res)
{
    // id_of serves volume ids as well, since it accepts a volid_t pointer where it expects an
    // ssid_t one.
    MM_LOAD_BACKUP_IMAGE64_args a{id_of(volid), value};
    return call(clnt, MM_LOAD_BACKUP_IMAGE64, xdr_MM_LOAD_BACKUP_IMAGE64_args, &a, xdr_mm_reply,
                res);
}

mm_reply *clntmm_set_recover_status_5(ndmp_bridge_status status, uint64_t value, CLIENT *clnt,
                                      mm_reply *res)
{
    MM_SET_RECOVER_STATUS_args a{status, value};
    return call(clnt, MM_SET_RECOVER_STATUS, xdr_MM_SET_RECOVER_STATUS_args, &a, xdr_mm_reply, res);
}

// The result points at the caller's own string pointer, so the reply text is reached through *res.
// Its length is limited by name_res.
char **clntmm_direct_file_save_5(const ssid_t *ssid, char separator, CLIENT *clnt, char **res)
{
    MM_DIRECT_FILE_SAVE_args a{id_of(ssid), separator};
    return call(clnt, MM_DIRECT_FILE_SAVE, xdr_MM_DIRECT_FILE_SAVE_args, &a, name_res, res);
}

int32_t *clntmm_direct_file_precommit_5(const ssid_t *ssid, uint64_t value, bool_t flag,
                                        CLIENT *clnt, int32_t *res)
{
    // The boolean answer comes back through bool_res, as for the more-room and save-error calls.
    // Read it from the returned pointer only after testing that pointer for null.
    MM_DIRECT_FILE_PRECOMMIT_args a{id_of(ssid), value, flag};
    return call(clnt, MM_DIRECT_FILE_PRECOMMIT, xdr_MM_DIRECT_FILE_PRECOMMIT_args, &a, bool_res,
                res);
}

int32_t *clntmm_direct_file_more_room_5(const ssid_t *ssid, uint64_t value, CLIENT *clnt,
                                        int32_t *res)
{
    MM_DIRECT_FILE_MORE_ROOM_args a{id_of(ssid), value};
    return call(clnt, MM_DIRECT_FILE_MORE_ROOM, xdr_MM_DIRECT_FILE_MORE_ROOM_args, &a, bool_res,
                res);
}

void *clntmm_direct_file_retrieve_bcnt_5(uint32_t recover_id, uint64_t value, CLIENT *clnt, void *)
{
    MM_DIRECT_FILE_RETRIEVE_BCNT_args a{recover_id, value};
    return call_void(clnt, MM_DIRECT_FILE_RETRIEVE_BCNT, xdr_MM_DIRECT_FILE_RETRIEVE_BCNT_args, &a);
}

sstart_reply *clntmm_sstartnew_5(ss_t *ss, int64_t value, const ssid_t *ssid, uint32_t jobid,
                                 CLIENT *clnt, sstart_reply *res)
{
    // The job id is the last field on the wire even though the client and reply parameters follow
    // it here.
    MM_SSTARTNEW_args a{ss, value, id_of(ssid), jobid};
    return call(clnt, MM_SSTARTNEW, xdr_MM_SSTARTNEW_args, &a, xdr_sstart_reply, res);
}

mm_reply *clntmm_dar_retrieve_5(uint32_t value, CLIENT *clnt, mm_reply *res)
{
    MM_DAR_RETRIEVE_args a{value};
    return call(clnt, MM_DAR_RETRIEVE, xdr_MM_DAR_RETRIEVE_args, &a, xdr_mm_reply, res);
}

void *clntmm_status_5(mmd_context_t *ctx, CLIENT *clnt, void *)
{
    MM_STATUS_args a{};
    if (ctx)
        a.ctx = *ctx;
    return call_void(clnt, MM_STATUS, xdr_MM_STATUS_args, &a);
}

void *clntmm_shutdown_5(mmd_context_t *ctx, CLIENT *clnt, void *)
{
    MM_SHUTDOWN_args a{};
    if (ctx)
        a.ctx = *ctx;
    return call_void(clnt, MM_SHUTDOWN, xdr_MM_SHUTDOWN_args, &a);
}

void *clntmm_set_run_type_5(mmd_context_t *ctx, CLIENT *clnt, void *)
{
    MM_SET_RUN_TYPE_args a{};
    if (ctx)
        a.ctx = *ctx;
    return call_void(clnt, MM_SET_RUN_TYPE, xdr_MM_SET_RUN_TYPE_args, &a);
}

mm_vol_info_reply *clntmm_get_vol_info_5(bool_t flag, CLIENT *clnt, mm_vol_info_reply *res)
{
    MM_GET_VOL_INFO_args a{flag};
    return call(clnt, MM_GET_VOL_INFO, xdr_MM_GET_VOL_INFO_args, &a, xdr_mm_vol_info_reply, res);
}

sstart_reply *clntmm_sstartnew_2_5(ss_t *ss, int64_t value, const ssid_t *ssid, attr *attrs,
                                   CLIENT *clnt, sstart_reply *res)
{
    // Takes attributes where clntmm_sstartnew_5 takes a job id; the reply is decoded by the same
    // filter.
    MM_SSTARTNEW_2_args a{ss, value, id_of(ssid), attrs};
    return call(clnt, MM_SSTARTNEW_2, xdr_MM_SSTARTNEW_2_args, &a, xdr_sstart_reply, res);
}

mm_reply *clntmm_cr_update64_5(const ssid_t *ssid, uint64_t nfiles, uint64_t nbytes, CLIENT *clnt,
                               mm_reply *res)
{
    MM_CR_UPDATE64_args a{id_of(ssid), nfiles, nbytes};
    return call(clnt, MM_CR_UPDATE64, xdr_MM_CR_UPDATE64_args, &a, xdr_mm_reply, res);
}

int32_t *clntmm_direct_file_save_error_5(const ssid_t *ssid, const char *name, CLIENT *clnt,
                                         int32_t *res)
{
    MM_DIRECT_FILE_SAVE_ERROR_args a{id_of(ssid), str(name)};
    return call(clnt, MM_DIRECT_FILE_SAVE_ERROR, xdr_MM_DIRECT_FILE_SAVE_ERROR_args, &a, bool_res,
                res);
}

mm_device_info_reply *clntmm_get_device_info_5(const ssid_t *ssid, attr *attrs, CLIENT *clnt,
                                               mm_device_info_reply *res)
{
    // The attribute list is optional and goes as the caller's own pointer, without a copy.
    MM_GET_DEVICE_INFO_args a{id_of(ssid), attrs};
    return call(clnt, MM_GET_DEVICE_INFO, xdr_MM_GET_DEVICE_INFO_args, &a, xdr_mm_device_info_reply,
                res);
}

dfa_setup_reply *clntmm_direct_file_setup_5(dfa_setup_info *info, char separator, attr *attrs,
                                            CLIENT *clnt, dfa_setup_reply *res)
{
    MM_DIRECT_FILE_SETUP_args a{info, separator, attrs};
    return call(clnt, MM_DIRECT_FILE_SETUP, xdr_MM_DIRECT_FILE_SETUP_args, &a, xdr_dfa_setup_reply,
                res);
}

mm_reply *clntmm_recov_update_attrs_5(uint32_t value, attr *attrs, CLIENT *clnt, mm_reply *res)
{
    MM_RECOV_UPDATE_ATTRS_args a{value, attrs};
    return call(clnt, MM_RECOV_UPDATE_ATTRS, xdr_MM_RECOV_UPDATE_ATTRS_args, &a, xdr_mm_reply, res);
}

mm_device_info_reply_v2 *clntmm_get_device_info_2_5(const ssid_t *ssid, attr *attrs, CLIENT *clnt,
                                                    mm_device_info_reply_v2 *res)
{
    // Builds the same request as clntmm_get_device_info_5, but the reply has another layout, so
    // the procedure number and the reply filter must be changed together.
    MM_GET_DEVICE_INFO_2_args a{id_of(ssid), attrs};
    return call(clnt, MM_GET_DEVICE_INFO_2, xdr_MM_GET_DEVICE_INFO_2_args, &a,
                xdr_mm_device_info_reply_v2, res);
}

send_reply *clntmm_send64_2_5(const ssid_t *ssid, bool_t flag, uint64_t nfiles, attr *attrs,
                              CLIENT *clnt, send_reply *res)
{
    MM_SEND64_2_args a{id_of(ssid), flag, nfiles, attrs};
    return call(clnt, MM_SEND64_2, xdr_MM_SEND64_2_args, &a, xdr_send_reply, res);
}

mm_device_info_reply_v3 *clntmm_get_device_info_3_5(ssid_lst *ssids, attr *attrs, CLIENT *clnt,
                                                    mm_device_info_reply_v3 *res)
{
    // The record holds the list by value, so null cannot be copied into it. The stub gives up
    // before any call is made and leaves *res as it was.
    if (!ssids)
        return nullptr;
    MM_GET_DEVICE_INFO_3_args a{*ssids, attrs};
    return call(clnt, MM_GET_DEVICE_INFO_3, xdr_MM_GET_DEVICE_INFO_3_args, &a,
                xdr_mm_device_info_reply_v3, res);
}

sstart_ext_reply *clntmm_sstart_ext_5(ssid_cid_lst *ssids, attr *attrs, CLIENT *clnt,
                                      sstart_ext_reply *res)
{
    // The list pointer is stored as it is, without the null test that clntmm_get_device_info_3_5
    // needs for its copy.
    MM_SSTART_EXT_args a{ssids, attrs};
    return call(clnt, MM_SSTART_EXT, xdr_MM_SSTART_EXT_args, &a, xdr_sstart_ext_reply, res);
}

activesession_reply *clntmm_get_active_sessionid_5(attr *attrs, CLIENT *clnt,
                                                   activesession_reply *res)
{
    MM_GET_ACTIVE_SESSIONID_args a{attrs};
    return call(clnt, MM_GET_ACTIVE_SESSIONID, xdr_MM_GET_ACTIVE_SESSIONID_args, &a,
                xdr_activesession_reply, res);
}

dfa_setup_2_reply *clntmm_direct_file_setup_2_5(dfa_setup_info *info, char separator, attr *attrs,
                                                CLIENT *clnt, dfa_setup_2_reply *res)
{
    // Differs from clntmm_direct_file_setup_5 in procedure number and reply type only.
    MM_DIRECT_FILE_SETUP_2_args a{info, separator, attrs};
    return call(clnt, MM_DIRECT_FILE_SETUP_2, xdr_MM_DIRECT_FILE_SETUP_2_args, &a,
                xdr_dfa_setup_2_reply, res);
}

sstart5_reply *clntmm_sstart_5(ss_t *ss, uint32_t value, const ssid_t *ssid, CLIENT *clnt,
                               sstart5_reply *res)
{
    // The caller still hands over a full id; xdr_MM_SSTART_args reduces it to the short form. The
    // reply is an sstart5_reply, not the sstart_reply of the 64 form.
    MM_SSTART_args a{ss, value, id_of(ssid)};
    return call(clnt, MM_SSTART, xdr_MM_SSTART_args, &a, xdr_sstart5_reply, res);
}

void *clntmm_chunk_5(const ssid_t *ssid, chunk_t *chunk, CLIENT *clnt, void *)
{
    MM_CHUNK_args a{id_of(ssid), {}};
    if (chunk)
        a.chunk = *chunk;
    return call_void(clnt, MM_CHUNK, xdr_MM_CHUNK_args, &a);
}

void *clntmm_mark_5(const ssid_t *ssid, unsigned long nfiles, CLIENT *clnt, void *)
{
    // The count is an unsigned long here and a uint64_t in clntmm_mark64_5, so its range depends
    // on the platform.
    MM_MARK_args a{id_of(ssid), nfiles};
    return call_void(clnt, MM_MARK, xdr_MM_MARK_args, &a);
}

mm_reply *clntmm_send_5(const ssid_t *ssid, bool_t flag, unsigned long nfiles, CLIENT *clnt,
                        mm_reply *res)
{
    MM_SEND_args a{id_of(ssid), flag, nfiles};
    return call(clnt, MM_SEND, xdr_MM_SEND_args, &a, xdr_mm_reply, res);
}

crstart_reply *clntmm_crstart_5(rlist_t **list, const char *text, CLIENT *clnt, crstart_reply *res)
{
    // The list passes through with both its levels, either of which may be absent; the text is
    // replaced if null.
    MM_CRSTART_args a{list, str(text)};
    return call(clnt, MM_CRSTART, xdr_MM_CRSTART_args, &a, xdr_crstart_reply, res);
}

rstart_reply *clntmm_rstart32_5(char **name, rlist_t **list, uint32_t value, CLIENT *clnt,
                                rstart_reply *res)
{
    // Here the name is a pointer to a pointer and skips str(), because name_p can send a missing
    // one as absent.
    MM_RSTART32_args a{name, list, value};
    return call(clnt, MM_RSTART32, xdr_MM_RSTART32_args, &a, xdr_rstart_reply, res);
}

rstatus_reply *clntmm_rend32_5(uint32_t recover_id, CLIENT *clnt, rstatus_reply *res)
{
    MM_REND32_args a{recover_id};
    return call(clnt, MM_REND32, xdr_MM_REND32_args, &a, xdr_rstatus_reply, res);
}

void *clntmm_read_label_5(const char *name, vol_t *vol, bool_t flag, CLIENT *clnt, void *)
{
    MM_READ_LABEL_args a{str(name), vol, flag};
    return call_void(clnt, MM_READ_LABEL, xdr_MM_READ_LABEL_args, &a);
}

void *clntmm_write_label_5(const char *name, vol_t *vol, CLIENT *clnt, void *)
{
    MM_WRITE_LABEL_args a{str(name), vol};
    return call_void(clnt, MM_WRITE_LABEL, xdr_MM_WRITE_LABEL_args, &a);
}

ichunk_setup_results *clntmm_ichunk_setup_5(const ssid_t *ssid, unsigned long version, CLIENT *clnt,
                                            ichunk_setup_results *res)
{
    MM_ICHUNK_SETUP_args a{id_of(ssid), version};
    return call(clnt, MM_ICHUNK_SETUP, xdr_MM_ICHUNK_SETUP_args, &a, xdr_ichunk_setup_results, res);
}

void *clntmm_ichunk_5(const ssid_t *ssid, ichunks_t *chunks, CLIENT *clnt, void *)
{
    MM_ICHUNK_args a{id_of(ssid), {}};
    if (chunks)
        a.chunks = *chunks;
    return call_void(clnt, MM_ICHUNK, xdr_MM_ICHUNK_args, &a);
}

void *clntmm_setup_clone_recover_session_5(rlist_t **list, CLIENT *clnt, void *)
{
    // The list alone is the request. It is a void call, so the caller learns only whether it went
    // through.
    MM_SETUP_CLONE_RECOVER_SESSION_args a{list};
    return call_void(clnt, MM_SETUP_CLONE_RECOVER_SESSION, xdr_MM_SETUP_CLONE_RECOVER_SESSION_args,
                     &a);
}

void *clntmm_check_fs_5(stage5_t *stage, CLIENT *clnt, void *)
{
    MM_CHECK_FS_args a{};
    if (stage)
        a.stage = *stage;
    return call_void(clnt, MM_CHECK_FS, xdr_MM_CHECK_FS_args, &a);
}

void *clntmm_one_ichunk_5(const ssid_t *ssid, ichunk_t *chunk, CLIENT *clnt, void *)
{
    // The same steps as in clntmm_one_ichunk64_5; the short id comes from the argument filter, not
    // from the stub.
    MM_ONE_ICHUNK_args a{id_of(ssid), {}};
    if (chunk)
        a.chunk = *chunk;
    return call_void(clnt, MM_ONE_ICHUNK, xdr_MM_ONE_ICHUNK_args, &a);
}

crstart_reply *clntmm_crstart_a_5(rlist_t **list, const char *text, attr *attrs, CLIENT *clnt,
                                  crstart_reply *res)
{
    MM_CRSTART_A_args a{list, str(text), attrs};
    return call(clnt, MM_CRSTART_A, xdr_MM_CRSTART_A_args, &a, xdr_crstart_reply, res);
}

mm_reply *clntmm_load_backup_image_5(const volid_t *volid, int32_t value, CLIENT *clnt,
                                     mm_reply *res)
{
    // The full volume id is kept in the record and shortened only when it is encoded.
    MM_LOAD_BACKUP_IMAGE_args a{id_of(volid), value};
    return call(clnt, MM_LOAD_BACKUP_IMAGE, xdr_MM_LOAD_BACKUP_IMAGE_args, &a, xdr_mm_reply, res);
}

rstatus_reply *clntmm_rend64_5(uint32_t recover_id, CLIENT *clnt, rstatus_reply *res)
{
    MM_REND64_args a{recover_id};
    return call(clnt, MM_REND64, xdr_MM_REND64_args, &a, xdr_rstatus_reply, res);
}

rstart_reply *clntmm_rstart64_5(char **name, rlist_t **list, uint32_t value, CLIENT *clnt,
                                rstart_reply *res)
{
    // Takes the same C types as clntmm_rstart32_5, so only the procedure number and its argument
    // filter choose the list form on the wire. The two must stay a matching pair.
    MM_RSTART64_args a{name, list, value};
    return call(clnt, MM_RSTART64, xdr_MM_RSTART64_args, &a, xdr_rstart_reply, res);
}

dirct_file_rlist_t *clntmm_direct_file_retrieve_5(uint32_t recover_id, char separator, CLIENT *clnt,
                                                  dirct_file_rlist_t *res)
{
    MM_DIRECT_FILE_RETRIEVE_args a{recover_id, separator};
    return call(clnt, MM_DIRECT_FILE_RETRIEVE, xdr_MM_DIRECT_FILE_RETRIEVE_args, &a,
                xdr_dirct_file_rlist_t, res);
}

mm_reply *clntmm_read_5(rlist_t **list, uint32_t value, CLIENT *clnt, mm_reply *res)
{
    MM_READ_args a{list, value};
    return call(clnt, MM_READ, xdr_MM_READ_args, &a, xdr_mm_reply, res);
}

crstart_reply *clntmm_crstart_new_5(rlist_t **list, const char *text, attr *attrs, CLIENT *clnt,
                                    crstart_reply *res)
{
    // Builds the same record contents as clntmm_crstart_a_5 and decodes the same reply type, but
    // under another procedure number.
    MM_CRSTART_NEW_args a{list, str(text), attrs};
    return call(clnt, MM_CRSTART_NEW, xdr_MM_CRSTART_NEW_args, &a, xdr_crstart_reply, res);
}

rstart_reply *clntmm_rstart_new_5(char **name, rlist_t **list, uint32_t v1, uint32_t v2,
                                  CLIENT *clnt, rstart_reply *res)
{
    // v1 and v2 are both plain 32-bit numbers next to each other, so their order here is the only
    // thing that keeps them apart.
    MM_RSTART_NEW_args a{name, list, v1, v2};
    return call(clnt, MM_RSTART_NEW, xdr_MM_RSTART_NEW_args, &a, xdr_rstart_reply, res);
}

rstart_reply *clntmm_rstart_new_2_5(char **name, rlist_t **list, uint32_t value, attr *attrs,
                                    CLIENT *clnt, rstart_reply *res)
{
    // The attributes go last, after the value, and may be null. The reply is the same rstart_reply
    // that the other rstart calls decode.
    MM_RSTART_NEW_2_args a{name, list, value, attrs};
    return call(clnt, MM_RSTART_NEW_2, xdr_MM_RSTART_NEW_2_args, &a, xdr_rstart_reply, res);
}
