// Building, encoding and saving the disk-backup description.
#include "backup/oracle/metadata/qxora_md_save.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backup/oracle/oci/qj_oci_conn.h"
#include "backup/oracle/admin/qxora_binfo.h"
#include "backup/oracle/qxora_backup_list.h"
#include "liblocal/text/qjstring.h"
#include "module/app/krix_appid.h"
#include "module/app/krix_runhelp.h"
#include "module/parm/krix_passthrough.h"
#include "module/util/tqv_buffer.h"
#include "qvr/lib/protocols/mmdb_v5.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

// Describes a disk backup to the backup server: it asks the database which files the backup pieces
// hold, builds a description from the rows, encodes it in memory and writes it as numbered chunks
// into a save set of its own. qxora_agent_write_backup_metadata drives the whole path and owns the
// description, except for the piece list, which stays the agent's. The query must come first,
// since its database name becomes part of the save set's name. Chunks go out before the closing
// file, and a failure on the way aborts the session.
constexpr int CODE_NOMEM = 1;
constexpr int CODE_ARGS = 3;
constexpr int CODE_ENCODE = 7;
constexpr int CODE_FILE = 16;
constexpr int XDR_AREA = 105;
constexpr int BINFO_AREA = 126;
// Room to spare for the 24 bytes a file id encodes to; the length handed out counts only the bytes
// used.
constexpr uint32_t FID_BUFFER = 1152;

// Treats a null and an empty text alike, as a setting that was not given.
bool filled(const char *t)
{
    return t && *t;
}

// Rows come last-fetched first; the lists keep that order.
template <typename Node>
void append(Node **list, Node *node)
{
    // Moves from link to link rather than from node to node, so an empty list needs no special
    // case: the loop stops at the null link to fill, be it the head or the last node's next.
    while (*list)
        list = &(*list)->next;
    *list = node;
}

char *copy(const char *text)
{
    return strdup(text ? text : "");
}

// The rows' 64-bit SCNs beside the 32-bit fields, each list in its order:
// kept only when one of them does not fit.
struct ExactScns {
    // Entry i of checkpoint belongs to the i-th datafile node, entry i of first and next to the
    // i-th archived-log node. A value must therefore be pushed for each node, even when it fits.
    std::vector<uint64_t> checkpoint, first, next;
    bool needed = false;
};

bool fits(uint64_t v)
{
    // 4294967295 fits; 4294967296 does not, as its low 32 bits are 0.
    return v <= UINT32_MAX;
}

void add_row(qxora_backup_metadata *md, const qxora_binfo_row_t *r, ExactScns *scns)
{
    // The type is matched by case-sensitive substring and the first match wins. Log and datafile
    // rows become nodes, control-file and spfile rows only set a flag, and a row that matches
    // nothing is passed over.
    if (strstr(r->file_type, "LOG")) {
        auto *n = static_cast<qxora_md_archlog *>(calloc(1, sizeof(qxora_md_archlog)));
        n->thread = static_cast<uint32_t>(r->rl_thread);
        n->file_name = copy(r->fname);
        // The cast keeps the low 32 bits: 4294967301 is stored as 5. The full value goes into scns
        // below, which also notes that the short one is not enough.
        n->first_change = static_cast<uint32_t>(r->rl_first_change);
        n->next_change = static_cast<uint32_t>(r->rl_next_change);
        append(&md->archlogs, n);
        scns->first.push_back(r->rl_first_change);
        scns->next.push_back(r->rl_next_change);
        scns->needed |= !fits(r->rl_first_change) || !fits(r->rl_next_change);
    } else if (strstr(r->file_type, "DATAFILE")) {
        auto *n = static_cast<qxora_md_datafile *>(calloc(1, sizeof(qxora_md_datafile)));
        n->file_name = copy(r->fname);
        n->checkpoint_change = static_cast<uint32_t>(r->df_checkpoint_change);
        n->incr_type = copy(r->bs_incr_type);
        n->tablespace = copy(r->df_tablespace);
        append(&md->datafiles, n);
        scns->checkpoint.push_back(r->df_checkpoint_change);
        scns->needed |= !fits(r->df_checkpoint_change);
    } else if (strstr(r->file_type, "CONTROLFILE")) {
        md->controlfile = 1;
    } else if (strstr(r->file_type, "SPFILE")) {
        md->spfile = 1;
    }
}

// One value that does not fit brings in the columns of both lists, so a reader finds whole columns
// rather than single exceptions. Checkpoints 100 and 4294967301 become the texts 100 and
// 4294967301 under one name, in node order.
void attach_exact(qxora_backup_metadata *md, const ExactScns &scns)
{
    if (!scns.needed)
        return;
    struct Column {
        const char *name;
        const std::vector<uint64_t> *values;
    } const columns[] = {{QXORA_MD_CHECKPOINT_ATTR, &scns.checkpoint},
                         {QXORA_MD_FIRST_CHANGE_ATTR, &scns.first},
                         {QXORA_MD_NEXT_CHANGE_ATTR, &scns.next}};
    for (const Column &c : columns) {
        // A backup without archived logs, or without datafiles, gets no attribute for that list.
        if (c.values->empty())
            continue;
        val *values = nullptr, *tail = nullptr;
        for (uint64_t v : *c.values)
            vallist_append(&values, &tail, std::to_string(v).c_str());
        attrlist_setlist_nodup(&md->attrs, c.name, values);
    }
}

// The environment is set up before either kind of login. A configured oracle_user takes precedence
// and logs in to the local instance through the operating system, without a password; otherwise
// the target user, password and service are used.
tqv_error_t connect(qxora_agent_t *a, qxora_binfo_ctx *ctx)
{
    if (tqv_error_t err = qxora_binfo_connect_setup(ctx, a->oracle_home, a->tns_admin, a->nls_lang))
        return err;
    if (filled(a->oracle_user))
        return qxora_binfo_connect(ctx, a->oracle_user, nullptr, a->oracle_sid,
                                   OCI_OS_AUTHENTICATION);
    return qxora_binfo_connect(ctx, a->target_user, a->target_password, a->target_service,
                               OCI_DATABASE_AUTHENTICATION);
}

std::string upper(const char *text)
{
    std::string out = text;
    // toupper is undefined for negative values, so each char passes through unsigned char; bytes
    // above 127 would otherwise be negative where char is signed.
    for (char &c : out)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return out;
}

// A policy time as the server takes it: a whole, non-zero decimal.
tqv_error_t parse_policies(qxora_agent_t *a, const char *fn, int64_t *retention, int64_t *browse)
{
    // Both texts are logged before they are parsed, so the log shows the input behind a rejection.
    tqv_logger_msg(a->debug_logger, "The browse policy is '%s'. The retention policy is '%s'. ",
                   a->browse_time_text ? a->browse_time_text : "",
                   a->retention_time_text ? a->retention_time_text : "");
    // A missing text parses as 0 and is turned down further on with the others that give no usable
    // time. The end pointer rejects trailing characters, as in 12x, and the digit test rejects a
    // leading blank or sign, as in -5, which the conversion itself might take.
    auto parse = [](const char *text, uint64_t *out) {
        if (!filled(text)) {
            *out = 0;
            return true;
        }
        char *end = nullptr;
        int error = 0;
        *out = qj_strtoui64(text, &end, 10, &error);
        return error == 0 && end && *end == '\0' && isdigit(static_cast<unsigned char>(*text));
    };
    uint64_t r = 0, b = 0;
    if (!parse(a->retention_time_text, &r))
        return tqv_error_raise(fn, QXORA_AREA, CODE_FILE, 130366,
                               "The retention period '%s' is invalid.", ARGDESC_STRING,
                               a->retention_time_text);
    if (!parse(a->browse_time_text, &b))
        return tqv_error_raise(fn, QXORA_AREA, CODE_FILE, 92978,
                               "The browse policy '%s' is invalid.", ARGDESC_STRING,
                               a->browse_time_text);
    // Covers both a missing text and a literal 0. The upper bound is needed because the results
    // are signed: 9223372036854775808 would turn negative in the casts. The outputs are written
    // only after both values pass.
    if (r == 0 || b == 0 || r > INT64_MAX || b > INT64_MAX)
        return tqv_error_raise(fn, QXORA_AREA, CODE_FILE, 152807, "Unable to obtain the policies.");
    *retention = static_cast<int64_t>(r);
    *browse = static_cast<int64_t>(b);
    return nullptr;
}

}  // namespace

// Fills *md from the database. On failure *md keeps its earlier content; without backup pieces the
// call succeeds and leaves it untouched, which the writer recognises by the null piece list.
tqv_error_t qxora_agent_query_backup_metadata(qxora_agent_t *a, qxora_backup_metadata *md)
{
    static const char fn[] = "qxora_agent_query_backup_metadata";
    tqv_logger_entry_msg(a->debug_logger, fn);
    auto done = [&](tqv_error_t err) {
        tqv_logger_exit_msg(a->debug_logger, fn, err);
        return err;
    };
    if (!md)
        return done(tqv_error_raise(fn, QXORA_AREA, CODE_ARGS, 92979,
                                    "%s: Invalid input arguments.", ARGDESC_STRING, fn));
    char *client = nullptr;
    // The piece list is tested only after this call; the client text it hands back is not needed
    // here.
    qxora_agent_read_backup_piece_file(a, &client);
    free(client);
    if (!a->backup_pieces)
        return done(nullptr);
    qxora_binfo_ctx *ctx = qxora_binfo_create(a->debug_logger);
    if (!ctx)
        return done(tqv_error_create(fn, BINFO_AREA, CODE_NOMEM));
    qxora_binfo_row_t *rows = nullptr;
    tqv_error_t err = connect(a, ctx);
    if (!err)
        err = qxora_binfo_query_backup_info(ctx, a->backup_pieces, &rows);
    if (!err) {
        // Built aside and assigned at the end, so that *md changes in one step and only when the
        // query succeeded.
        qxora_backup_metadata built{};
        ExactScns scns;
        for (const qxora_binfo_row_t *r = rows; r; r = r->next)
            add_row(&built, r, &scns);
        attach_exact(&built, scns);
        // The name is upper-cased, orcl becoming ORCL, and an unset one is replaced by a fixed
        // word, so the save set name always has a second part.
        built.db_name = strdup(filled(a->database_name) ? upper(a->database_name).c_str()
                                                        : "Unknown");
        // Borrowed from the agent, not copied, so the description must not outlive the agent's
        // list.
        built.pieces = a->backup_pieces;
        // Releases what an earlier query left in *md, which the assignment would otherwise leak.
        qxora_agent_free_backup_metadata(md);
        *md = built;
    }
    qxora_binfo_free_rows(rows);
    qxora_binfo_destroy(ctx);
    return done(err);
}

// Frees what the description owns and resets it to an empty record, so no pointer to freed memory
// stays behind. The record itself belongs to the caller.
void qxora_agent_free_backup_metadata(qxora_backup_metadata *md)
{
    if (!md)
        return;
    md->pieces = nullptr;  // the agent's
    // The shared stream works in the free direction; with the pieces cleared above, their branch
    // has nothing to release.
    xdr_backup_metadata(&__xdr, md);
    *md = qxora_backup_metadata{};
}

// Encodes in two passes over the same routine, first to count the bytes and then to write them. On
// success the caller owns *buf and releases it with free; on failure *buf and *len are not
// touched.
tqv_error_t qxora_agent_xdr_backup_metadata_into_buffer(tqv_logger_t logger,
                                                        qxora_backup_metadata *md, char **buf,
                                                        uint32_t *len)
{
    static const char fn[] = "qxora_agent_xdr_backup_metadata_into_buffer";
    if (!buf || !len)
        return tqv_error_raise(fn, XDR_AREA, CODE_FILE, 92980,
                               "The backup metadata buffer arguments are NULL.");
    // The message only points at the caller's record, so it is not freed here.
    qxora_backup_metadata_msg msg{QXORA_MD_VERSION, md};
    auto failed = [&](XDR *x) {
        return tqv_error_raise(fn, XDR_AREA, CODE_ENCODE, 92941,
                               "The backup metadata could not be XDR'd.\n\txdrm: 0x%p\n\tmd: 0x%p",
                               ARGDESC_POINTER, ptrtostr(x), ARGDESC_POINTER, ptrtostr(md));
    };
    uint64_t size = 0;
    XDR counter{};
    xdrcount_create(&counter, &size);
    const bool counted = xdr_backup_metadata_msg(&counter, &msg);
    XDR_DESTROY(&counter);
    if (!counted || size > UINT32_MAX - 256)
        return failed(&counter);
    // The buffer has 128 bytes more than were counted. With 1000 bytes counted it holds 1128, and
    // *len still comes out as 1000, because it is measured from the stream positions.
    char *out = static_cast<char *>(calloc(1, size + 128));
    if (!out)
        return tqv_error_create(fn, QXORA_AREA, CODE_NOMEM);
    XDR x{};
    __qjmo_xdrmem_create(&x, out, static_cast<int>(size + 128), XDR_ENCODE);
    const uint32_t before = XDR_GETPOS(&x);
    const bool encoded = xdr_backup_metadata_msg(&x, &msg);
    const uint32_t after = XDR_GETPOS(&x);
    if (!encoded) {
        tqv_error_t err = failed(&x);
        XDR_DESTROY(&x);
        free(out);
        return err;
    }
    XDR_DESTROY(&x);
    *buf = out;
    *len = after - before;
    tqv_logger_msg(logger, "%s: The encoded backup_metadata: size=%d", fn, static_cast<int>(*len));
    return nullptr;
}

// Encodes the file id that goes with each file of the set. As with the description, the caller
// frees *buf, and a failure leaves both outputs alone.
tqv_error_t qxora_agent_xdr_metadata_fd_into_buffer(tqv_logger_t logger, char **buf, int32_t *len)
{
    static const char fn[] = "qxora_agent_xdr_metadata_fd_into_buffer";
    if (!buf || !len)
        return tqv_error_raise(fn, XDR_AREA, CODE_FILE, 92982,
                               "The backup file descriptor buffer arguments are NULL.");
    qxora_md_fid fid{QXORA_MD_FID_VERSION, {}};
    ssid5_to_ssid(&fid.ssid, 6);
    char *out = static_cast<char *>(calloc(1, FID_BUFFER));
    if (!out)
        return tqv_error_create(fn, QXORA_AREA, CODE_NOMEM);
    XDR x{};
    __qjmo_xdrmem_create(&x, out, FID_BUFFER, XDR_ENCODE);
    if (!xdr_qxora_md_fid(&x, &fid)) {
        tqv_error_t err = tqv_error_raise(
            fn, XDR_AREA, CODE_ENCODE, 92983,
            "The backup metadata file descriptor could not be XDR'd.\n\txdrm: 0x%p\n\tfd: 0x%p",
            ARGDESC_POINTER, ptrtostr(&x), ARGDESC_POINTER, ptrtostr(&fid));
        XDR_DESTROY(&x);
        free(out);
        return err;
    }
    *len = static_cast<int32_t>(XDR_GETPOS(&x));
    // The position is read before this point, while the stream still exists.
    XDR_DESTROY(&x);
    *buf = out;
    tqv_logger_msg(logger, "%s: The encoded backup metadata file descriptor: size=%d", fn, *len);
    return nullptr;
}

// Splits the bytes into pieces of at most QXORA_MD_CHUNK and writes each as a file of its own. The
// first failed write ends the loop, so earlier chunks may already be in the session; undoing them
// is left to the caller.
tqv_error_t qxora_agent_write_metadata_chunks(tqv_logger_t logger, tqv_meta_t meta,
                                              const char *ssname, const fileid *fid,
                                              const char *bytes, uint32_t len)
{
    tqv_logger_msg(logger, "We are writing the meta data for %s.", ssname);
    tqv_buffer_t *pieces = nullptr;
    if (tqv_error_t err = tqv_buffer_split(&pieces, QXORA_MD_CHUNK, bytes, len))
        return err;
    tqv_error_t err = nullptr;
    int number = 0;
    for (tqv_buffer_t *p = pieces; p && !err; p = p->next, ++number) {
        // The number gives the order for joining the chunks again: for ssname set_ORCL the files
        // are set_ORCL<0>, set_ORCL<1> and so on.
        const std::string name = std::string(ssname) + "<" + std::to_string(number) + ">";
        tqv_logger_msg(logger, "We are writing the meta data for %s.", name.c_str());
        err = tqv_meta_write(meta, name.c_str(), fid, QXORA_MD_CATYPE,
                             static_cast<uint32_t>(p->length), reinterpret_cast<char *>(p->data));
        if (!err)
            tqv_logger_msg(logger, "The meta data was successfully written.");
    }
    tqv_buffer_destroy(pieces);
    return err;
}

namespace {

// The open session's part: the chunks, the last file, the close.
tqv_error_t write_set(qxora_agent_t *a, tqv_meta_t meta, const std::string &ssname,
                      qxora_backup_metadata *md)
{
    // Both start as null, so the frees at the end are valid even when an encoder failed and set
    // nothing.
    char *encoded = nullptr, *fid_bytes = nullptr;
    uint32_t encoded_len = 0;
    int32_t fid_len = 0;
    tqv_error_t err = qxora_agent_xdr_backup_metadata_into_buffer(a->debug_logger, md, &encoded,
                                                                  &encoded_len);
    if (!err)
        err = qxora_agent_xdr_metadata_fd_into_buffer(a->debug_logger, &fid_bytes, &fid_len);
    // Points into fid_bytes, which therefore has to live until the last write is done.
    fileid fid{static_cast<uint32_t>(fid_len), fid_bytes};
    if (!err)
        err = qxora_agent_write_metadata_chunks(a->debug_logger, meta, ssname.c_str(), &fid,
                                                encoded, encoded_len);
    // The closing file has the bare set name and holds the file id itself. It is written only
    // after all chunks succeeded.
    if (!err)
        err = tqv_meta_write(meta, QXORA_MD_SAVESET, &fid, QXORA_MD_CATYPE,
                             static_cast<uint32_t>(fid_len), fid_bytes);
    // An error from the abort is dropped, so that the caller gets the one that caused it.
    if (err) {
        // A save set missing its chunks would be listed as this run's.
        if (tqv_error_t aborted = module_sess_close(meta->session, -1))
            tqv_error_destroy(aborted);
        // The session was closed directly and not through tqv_meta_close, so the handle is marked
        // closed before the caller destroys it.
        meta->open = 0;
    } else {
        err = tqv_meta_close(meta);
    }
    free(encoded);
    free(fid_bytes);
    return err;
}

}  // namespace

// Runs query, policy check, session and write in that order. *found turns 1 as soon as there are
// pieces to describe and stays 1 if a later step fails, so 0 with no error means that there was
// nothing to save.
tqv_error_t qxora_agent_write_backup_metadata(qxora_agent_t *a, int *found)
{
    static const char fn[] = "qxora_agent_write_backup_metadata";
    tqv_logger_entry_msg(a->debug_logger, fn);
    auto done = [&](tqv_error_t err) {
        tqv_logger_exit_msg(a->debug_logger, fn, err);
        return err;
    };
    if (found)
        *found = 0;
    qxora_backup_metadata md{};
    if (tqv_error_t err = qxora_agent_query_backup_metadata(a, &md))
        return done(err);
    // The query succeeded without filling md, so there is nothing to free.
    if (!md.pieces)
        return done(nullptr);
    if (found)
        *found = 1;
    const std::string ssname = std::string(QXORA_MD_SAVESET) + "_" + md.db_name;
    int64_t retention = 0, browse = 0;
    tqv_meta_t meta = nullptr;
    // Checked before the session opens, so an unusable policy is reported without starting a save
    // set.
    tqv_error_t err = parse_policies(a, fn, &retention, &browse);
    if (!err && !(meta = tqv_meta_create(a->debug_logger)))
        err = tqv_error_create(fn, QXORA_AREA, CODE_NOMEM);
    if (!err) {
        // Attributes and authentication have to be in place before the open below.
        krix_additional_parms_to_qvrstart_attrs(a->debug_logger, 0, a->parms, &meta->attributes);
        qjmo_authinit(a->server, nullptr, KRIX_MODULE_APPID, krix_module_appkey());
        int64_t savetime = 0;
        err = tqv_meta_open(meta, a->server, a->client, a->data_volume_pool, a->group, retention,
                            browse, QXORA_MD_NAME_SPACE, 1, ssname.c_str(), &savetime,
                            a->parent_jobid);
        if (!err) {
            da_job_update_client_info(a->client);
            tqv_logger_msg(a->debug_logger,
                           "The meta data session is successfully started with savetime: '%lu'.",
                           static_cast<unsigned long>(savetime));
            err = write_set(a, meta, ssname, &md);
        }
    }
    tqv_meta_destroy(meta);
    // Runs on success and failure alike, after write_set has finished reading the record; the
    // agent keeps its piece list.
    qxora_agent_free_backup_metadata(&md);
    return done(err);
}
