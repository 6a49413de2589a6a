// Copies, clones and the cloud tier (see fsys_copy.h).
#include "qvr/lib/fsys/fsys_copy.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "liblocal/core/qjerror.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/fsys/fsys.h"
#include "qvr/lib/fsys/zv_ctable.h"
#include "qvr/lib/protocols/rm_report.h"
#include "qvr/lib/fsys/skcl_file.h"
#include "qvr/lib/fsys/zvcl_copy.h"
#include "qvr/lib/fsys/zvcl_err.h"
#include "qvr/lib/fsys/zvcl_file.h"
#include "qvr/lib/fsys/zvcl_su.h"

namespace {

// Pause between recall status polls.
constexpr int Recall_poll_ms = 20000;

// The event borrows its text: rm_msg is a plain structure assignment of the caller's record and
// nothing is released here, so the caller must keep the record until this returns and free it once
// afterwards, as report does.
void report_to_server(const structext *msg)
{
    rm_event ev{};
    ev.rm_tag = static_cast<uint32_t>(qj_time(nullptr));
    ev.rm_comp = const_cast<char *>("Media");
    ev.rm_prio = 6;
    ev.rm_msg = *msg;
    qvrrm_error(&ev);
}

// Builds the text once and uses it twice, first as a server event and then as a posted message,
// and frees it last because both uses read it. The format must match the arguments: one
// placeholder when how is null, two when it is given. If no message record can be made from the
// text, the posting is left out and the event has still been sent.
void report(int msgnum, const char *format, const char *path, const char *how = nullptr)
{
    structext st{};
    if (how)
        msg_structext_populate(&st, msgnum, format, ARGDESC_FILE, path, ARGDESC_STRING, how);
    else
        msg_structext_populate(&st, msgnum, format, ARGDESC_FILE, path);
    report_to_server(&st);
    if (errinfo *err = msg_create_from_structext(30000, &st)) {
        msg_post(2, err);
        msg_free(err);
    }
    msg_structext_free(&st);
}

// Type 3 embeds its zvinfo in the extended record, while any other type has its info pointer cast
// straight to zvinfo. A handle of another family, such as a disk or type 6 device, would be read
// with the wrong layout, so callers settle the type first through is_zv or a switch.
zvinfo *zv_of(const fsys_t *h)
{
    return h->type == DEV_TYPE_ZV_EXT ? &static_cast<zvinfo_ext *>(h->info)->zv
                                      : static_cast<zvinfo *>(h->info);
}

// Accepts the types whose record is, or contains, a zvinfo. Type 6 is left out because its record
// is a gsinfo with a different layout. A null handle or null record answers false, which lets
// callers go straight to unsupported.
bool is_zv(const fsys_t *h)
{
    return h && h->info &&
           (h->type == DEV_TYPE_ZV || h->type == DEV_TYPE_ZV_EXT || h->type == DEV_TYPE_ZV_PLAIN);
}

const char *text_of(const errinfo *err)
{
    return err && err->text ? err->text : "";
}

// Copes with a null handle by naming the unknown type, so callers can pass on whatever handle they
// were given.
errinfo *unsupported(const fsys_t *h)
{
    return msg_create(75654, 52170,
                      "Device type `%s' is not supported by the `file system wrapper' interface.",
                      ARGDESC_STRING, fsys_dev_type_name(h ? h->type : DEV_TYPE_UNKNOWN));
}

// An operation on the record's own connection or a borrowed entry (key).
template <class F>
errinfo *with_cd(zvinfo *zv, const void *key, F call)
{
    // A descriptor other than -1 belongs to the record and is used as it stands, with nothing to
    // give back. With -1 an entry is borrowed under key, and the call's result goes through
    // zv_connection_end, so the entry is returned after success and after failure alike. The
    // callback must therefore not keep the descriptor beyond its own return.
    if (zv->cd != -1)
        return call(zv->cd);
    zv_ce *ce = nullptr;
    if (errinfo *err = zv_connection_begin(zv, key, &ce))
        return err;
    return zv_connection_end(zv, key, ce, call(ce->cd));
}

// Copies through one 8192-byte block until a read answers zero bytes. The offset argument is 0 on
// each turn because disk devices move on by the descriptor's own position. The flag reached turns
// true once both files are open, which tells fsys_file_copy that a failure from then on may have
// left a partial destination.
errinfo *copy_disk(const fsys_t *src, const fsys_t *dst, const char *sp, const char *dp,
                   bool *reached)
{
    int32_t in = -1, out = -1;
    if (errinfo *err = fsys_open(src, sp, O_RDONLY, 0640, 0, &in))
        return err;
    if (errinfo *err = fsys_open(dst, dp, O_WRONLY | O_CREAT | O_TRUNC, 0640, 0, &out)) {
        // The source is already open here, so it is closed before leaving; its close error is
        // dropped in favour of the open error, which is the cause.
        msg_free(fsys_close(src, in));
        return err;
    }
    *reached = true;
    std::vector<char> block(8192);
    errinfo *result = nullptr;
    for (;;) {
        int64_t got = 0;
        if (errinfo *err = fsys_read(src, in, block.data(), 8192, 0, &got)) {
            result = err;  // a failed read is no end of file
            break;
        }
        if (got == 0)
            break;
        // Cleared so that a stale errno is not blamed for a short write. If 8192 bytes were read,
        // 4096 written and errno is still 0, EIO (5) is taken and the code becomes 15005; a full
        // disk with errno 28 gives 15028.
        errno = 0;
        const int64_t put = fsys_write(dst, out, block.data(), got, 0);
        if (put != got) {
            const int e = errno ? errno : EIO;
            result = msg_create(86770, 15000 + e, "Cannot write to file '%s': %s", ARGDESC_FILE, dp,
                                ARGDESC_ERRSTR, qj_strerror(e));
            break;
        }
    }
    msg_free(fsys_close(src, in));
    // Closing the destination can be the first place where a failed write shows, so its error
    // becomes the result when the copy had none. An earlier error is kept and the close error
    // freed.
    if (errinfo *err = fsys_close(dst, out)) {
        if (!result)
            result = err;
        else
            msg_free(err);
    }
    return result;
}

// Each side uses its own descriptor or, when that is -1, borrows one keyed by its record, so one
// side may borrow while the other does not. The appliance library then copies between the two
// descriptors and no data passes through this process's buffers here. The pointers sce and dce
// stay null for a side that did not borrow, and the cleanup below relies on that.
errinfo *copy_zv_pair(const fsys_t *src, const fsys_t *dst, const char *sp, const char *dp,
                      bool *reached)
{
    zvinfo *s = zv_of(src), *d = zv_of(dst);
    zv_ce *sce = nullptr, *dce = nullptr;
    int32_t scd = s->cd, dcd = d->cd;
    if (scd == -1) {
        if (errinfo *err = zv_connection_begin(s, s, &sce)) {
            msg_post(2, msg_create(155758, 55170,
                                   "Could not connect to source Stovane host '%s' during file "
                                   "copy.\n",
                                   ARGDESC_HOST, s->host ? s->host : ""));
            return err;
        }
        scd = sce->cd;
    }
    if (dcd == -1) {
        if (errinfo *err = zv_connection_begin(d, d, &dce)) {
            msg_post(2, msg_create(155759, 55170,
                                   "Could not connect to destination Stovane host '%s' during "
                                   "file copy.\n",
                                   ARGDESC_HOST, d->host ? d->host : ""));
            // The source entry was borrowed before the destination failed, so it has to go back
            // here; without this it would stay marked as in use.
            if (sce)
                msg_free(zv_ctable_close_cd(s, s, sce->cd, 0));
            return err;
        }
        dcd = dce->cd;
    }
    *reached = true;
    errinfo *err = qx_zvcl_copyfile(scd, sp, dcd, dp);
    if (err) {
        // Each borrowed entry goes back idle with its connection.
        if (sce)
            zv_connection_end(s, s, sce, err);
        if (dce)
            zv_connection_end(d, d, dce, err);
        return err;
    }
    // After a good copy both borrowed entries go back even if returning the first one fails, and
    // the first error is the one reported.
    if (sce)
        err = zv_ctable_close_cd(s, s, sce->cd, 0);
    if (dce) {
        errinfo *e2 = zv_ctable_close_cd(d, d, dce->cd, 0);
        if (!err)
            err = e2;
        else
            msg_free(e2);
    }
    return err;
}

}  // namespace

// Both handles must be present, hold a record and have the same type, and type 5 is not accepted.
// The switch picks the transport, and reached records whether the destination may have been
// touched, which decides the cleanup at the end.
errinfo *fsys_file_copy(const fsys_t *src, const fsys_t *dst, const char *sp, const char *dp)
{
    // Read with null checks because the refusal below names both types even when a handle is
    // missing.
    const uint32_t st = src ? src->type : 0, dt = dst ? dst->type : 0;
    if (!src || !dst || !src->info || !dst->info || st != dt ||
        !(st == DEV_TYPE_ZV || st == DEV_TYPE_ZV_EXT || st == DEV_TYPE_SKV || st == DEV_TYPE_GS ||
          st == DEV_TYPE_ADV_FILE))
        return msg_create(75656, 55170,
                          "copying from device type `%s' to device type `%s' not supported by "
                          "the `file system wrapper' interface.",
                          ARGDESC_STRING, fsys_dev_type_name(st), ARGDESC_STRING,
                          fsys_dev_type_name(dt));
    errinfo *err = nullptr;
    // Only a copy that got to both files may have left a partial destination;
    // otherwise the caller's destination stays as it was.
    bool reached = false;
    switch (st) {
    case DEV_TYPE_ZV:
        err = copy_zv_pair(src, dst, sp, dp, &reached);
        break;
    case DEV_TYPE_ZV_EXT:
        reached = true;
        err = qx_zvcl_copyfile(zv_of(src)->cd, sp, zv_of(dst)->cd, dp);
        break;
    case DEV_TYPE_SKV:
        // The gateway library copies nothing: it refuses the call.
        err = qx_skcl_copyfile(static_cast<skvinfo *>(src->info)->mount, sp, dp, nullptr);
        break;
    case DEV_TYPE_GS: {
        auto *s = static_cast<gsinfo *>(src->info), *d = static_cast<gsinfo *>(dst->info);
        reached = true;
        err = qx_zvcl_copyfile_with_su(s->cd, sp, s->storage_unit ? s->storage_unit : "", d->cd, dp,
                                       d->storage_unit ? d->storage_unit : "");
        break;
    }
    default:
        err = copy_disk(src, dst, sp, dp, &reached);
        break;
    }
    // Removes a partial destination after a failure. The unlink's own error is dropped because the
    // copy error is the one the caller needs. If a connection or an open failed before both files
    // were reached, dp may still be the caller's earlier file and is left in place.
    if (err && reached)
        msg_free(fsys_unlink(dst, dp));
    return err;
}

errinfo *fsys_server_side_copy(const fsys_t *h, const char *src, const char *dst)
{
    if (h && h->info && h->type == DEV_TYPE_SKV)
        return qx_skcl_copy_file(static_cast<skvinfo *>(h->info)->mount, src, dst);
    return nullptr;
}

// Runs the clone on the handle's own transport and, if that call fails, unlinks dst so that no
// half-made clone remains. The flag is narrowed to eight bits because that is what the appliance
// call is given, so values outside -128 to 127 would not arrive intact. Type 5 is refused here and
// has fsys_file_clone_with_flags instead.
errinfo *fsys_file_clone(const fsys_t *h, const char *src, const char *dst, int flag)
{
    if (!h || !h->info)
        return unsupported(h);
    errinfo *err = nullptr;
    const auto f = static_cast<int8_t>(flag);
    switch (h->type) {
    case DEV_TYPE_ZV:
        err = with_cd(zv_of(h), h->info,
                      [&](int32_t cd) { return qx_zvcl_clone(cd, src, dst, f); });
        break;
    case DEV_TYPE_ZV_EXT:
        // The extended record borrows under table_key, not under its own address, so a copy of the
        // record, which carries the same key, finds the same connection entries.
        err = with_cd(zv_of(h), static_cast<zvinfo_ext *>(h->info)->table_key,
                      [&](int32_t cd) { return qx_zvcl_clone(cd, src, dst, f); });
        break;
    case DEV_TYPE_ADV_FILE:
        return nullptr;
    case DEV_TYPE_SKV:
        err = qx_skcl_clone(static_cast<skvinfo *>(h->info)->mount, src, dst, nullptr);
        break;
    case DEV_TYPE_GS:
        err = qx_zvcl_clone(static_cast<gsinfo *>(h->info)->cd, src, dst, f);
        break;
    default:
        return unsupported(h);
    }
    if (err)
        msg_free(fsys_unlink(h, dst));
    return err;
}

errinfo *fsys_file_clone_with_flags(const fsys_t *h, const char *src, const char *dst, int flags,
                                    int fifth)
{
    if (!h || !h->info || h->type != DEV_TYPE_ZV_PLAIN)
        return msg_create(163811, 52170,
                          "The 'fsys_file_clone_with_flags' functionality does not support the "
                          "device type '%s'.",
                          ARGDESC_STRING, fsys_dev_type_name(h ? h->type : 0));
    return with_cd(zv_of(h), h->info, [&](int32_t cd) {
        return qx_zvcl_clone_with_flags(cd, src, dst, static_cast<uint32_t>(flags), fifth);
    });
}

// Runs start, status polls and stop on one descriptor, so a borrowed connection stays in use for
// the whole recall, which may take many poll intervals. A device without the cloud tier is refused
// before anything is started. A null abort pointer means the wait cannot be cut short.
errinfo *fsys_move_to_active_tier(const fsys_t *h, const char *path, const int *abort)
{
    if (!is_zv(h))
        return unsupported(h);
    return with_cd(zv_of(h), h->info, [&](int32_t cd) -> errinfo * {
        int capable = 0;
        if (errinfo *err = qx_zvcl_is_zvct_capable(cd, &capable))
            return err;
        if (!capable)
            return msg_create(159503, 5,
                              "A Move to Active Tier request occurred on an appliance that does "
                              "not support Cloud Tiering.");
        if (errinfo *err = qx_zvcl_move_to_tier_start(cd, path, 0, 1))
            return err;
        report(164610, "Starting the data recall operation of file '%s' from the cloud.", path);
        errinfo *result = nullptr;
        // The abort flag is looked at once per turn, before the status call, so a request to stop
        // can take up to one 20-second pause to be noticed. A failed status call ends the loop and
        // its error becomes the result.
        while (!abort || *abort == 0) {
            uint64_t status = 0;
            int32_t completed = 0;
            if ((result = qx_zvcl_move_to_tier_status(cd, path, 0, 1, &status, &completed)))
                break;
            if (completed)
                break;
            qj_sleep_ms(Recall_poll_ms);
        }
        // Stop is called however the loop ended, so that a started recall is not left open. Its
        // error counts when polling had none; otherwise it is freed and the polling error stands.
        if (errinfo *err = qx_zvcl_move_to_tier_stop(cd, path, 0, 1)) {
            if (!result)
                result = err;
            else
                msg_free(err);
        }
        report(164611, "The data recall operation for file '%s' completed %s.", path,
               result ? "with errors" : "successfully");
        return result;
    });
}

errinfo *fsys_get_file_storage_tier_location(const fsys_t *h, const char *path, int32_t *location)
{
    *location = 0;
    if (!is_zv(h))
        return unsupported(h);
    // Asks for the capability first because the location call is made just for devices that have
    // the cloud tier. Without it, type 1 answers location 1 as success, since a file there can be
    // in the active tier alone, while types 3 and 5 get an error.
    return with_cd(zv_of(h), h->info, [&](int32_t cd) -> errinfo * {
        int capable = 0;
        if (errinfo *err = qx_zvcl_is_zvct_capable(cd, &capable))
            return err;
        if (capable) {
            errinfo *err = qx_zvcl_get_file_storage_tier_location(cd, path, location);
            if (!err)
                DPRINTF(1, "File %s is on %s tier.\n", path,
                        *location == 1   ? "Active"
                        : *location == 2 ? "Cloud"
                                         : "Not valid");
            return err;
        }
        if (h->type == DEV_TYPE_ZV) {
            *location = 1;
            DPRINTF(5, "fsys_get_file_storage_tier_location: Older ZV, no cloud tier "
                       "capability.\n");
            return nullptr;
        }
        return msg_create(164690, 5,
                          "A Get File Storage Tier Location request occurred on an appliance "
                          "that does not support Cloud Tiering.\n");
    });
}

errinfo *fsys_mark_for_tier_movement(const fsys_t *h, const char *path)
{
    if (!is_zv(h))
        return unsupported(h);
    return with_cd(zv_of(h), h->info, [&](int32_t cd) -> errinfo * {
        int capable = 0;
        if (errinfo *err = qx_zvcl_is_zvct_capable(cd, &capable))
            return err;
        if (!capable)
            return msg_create(164010, 5,
                              "The 'fsys_mark_for_tier_movement' functionality does not support "
                              "the device type '%s'.",
                              ARGDESC_STRING, fsys_dev_type_name(h->type));
        errinfo *err = qx_zvcl_mark_for_tier_movement(cd, path, 1);
        // A file that already carries the mark counts as success for types 1 and 3. The test
        // splits the code: 290009 / 10000 is 29 and 290009 % 1000 is 9. Type 5 callers get the
        // error itself.
        if (err && h->type != DEV_TYPE_ZV_PLAIN && err->code / 10000 == 29 &&
            err->code % 1000 == 9) {
            DPRINTF(3, "File '%s' was already marked for movement: '%s'\n", path, text_of(err));
            msg_free(err);
            return nullptr;
        }
        return err;
    });
}

// Answers the record's auto_recall flag, so a file that could be recalled still gives 0 when the
// record does not permit it. Type 5 and a null error answer 0 as well.
int check_auto_recall(const fsys_t *h, const errinfo *error, int32_t fd)
{
    if (!is_zv(h) || h->type == DEV_TYPE_ZV_PLAIN || !error)
        return 0;
    // The code is taken apart as class and number: 290034 gives 29 and 34 and passes, while 290002
    // gives 29 and 2 and is refused.
    if (!(error->code / 10000 == 29 && error->code % 1000 == 34))
        return 0;
    // The name is looked up for the debug text alone, so the lookup is not made at low debug
    // levels, and its failure does not change the answer.
    if (Debug > 2) {
        char name[4096] = "";
        const void *key = h->type == DEV_TYPE_ZV_EXT ? static_cast<zvinfo_ext *>(h->info)->table_key
                                                     : h->info;
        msg_free(zv_get_filename_by_fd(h, key, fd, name, sizeof name));
        DPRINTF(5, "check_auto_recall: failed to read from file '%s' with error: '%s'\n", name,
                text_of(error));
    }
    return zv_of(h)->auto_recall;
}

// Turns an open descriptor back into a path, because the recall works by name, and then waits for
// that recall to finish. The local abort flag is constant 0, so this wait cannot be interrupted by
// the caller.
errinfo *zv_ctable_recall_fd(const fsys_t *h, const void *key, int32_t fd)
{
    DPRINTF(4, "zv_ctable_recall_fd(%d)\n", fd);
    if (!key)
        return msg_create(164622, 31013, "The parameter is invalid.\n");
    char name[4096] = "";
    if (errinfo *err = zv_get_filename_by_fd(h, key, fd, name, sizeof name))
        return err;
    const int abort = 0;
    return fsys_move_to_active_tier(h, name, &abort);
}

errinfo *fsys_comp_stat(const fsys_t *h, int32_t fd, uint64_t out[3])
{
    // Cleared first so that a caller who ignores the error reads zeros instead of leftover values.
    out[0] = out[1] = out[2] = 0;
    errinfo *err;
    if (!h || !h->info ||
        !(h->type == DEV_TYPE_ZV || h->type == DEV_TYPE_ZV_EXT || h->type == DEV_TYPE_GS)) {
        err = unsupported(h);
    } else {
        zv_comp_stats st{};
        err = qx_zvcl_comp_stats(fd, &st);
        if (!err) {
            // Takes counters 0, 3 and 4 of the library's set, in that order; callers depend on
            // these positions in out.
            out[0] = st.counters[0];
            out[1] = st.counters[3];
            out[2] = st.counters[4];
        }
    }
    if (err)
        DPRINTF(4, "fsys_comp_stat(): %s\n", text_of(err));
    return err;
}

namespace {

// The record's descriptor (types 1, 3, 5 borrow with the record as key; 6 its own).
template <class F>
errinfo *appliance_query(const fsys_t *h, F call)
{
    // Hands the callback a descriptor according to the record's family: with_cd for the zvinfo
    // types, the record's own descriptor for type 6. For any other handle the error is both posted
    // and returned, so the caller still has to free it.
    if (is_zv(h))
        return with_cd(zv_of(h), h->info, call);
    if (h && h->info && h->type == DEV_TYPE_GS)
        return call(static_cast<gsinfo *>(h->info)->cd);
    errinfo *err = unsupported(h);
    msg_post(2, err);
    return err;
}

}  // namespace

errinfo *fsys_get_capability(const fsys_t *h, uint32_t *word)
{
    return appliance_query(h, [&](int32_t cd) { return qx_zvcl_get_capability(cd, word); });
}

errinfo *fsys_get_storage_unit_stream_counts(const fsys_t *h, const char *su,
                                             zv_su_stream_counts *counts)
{
    return appliance_query(h, [&](int32_t cd) {
        return qx_zvcl_get_su_stream_counts(cd, su, counts);
    });
}
