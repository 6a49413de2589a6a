// Renamed-directory detection in an incremental save, through the client file index.
#include "qvr/lib/asm/walk/asm_rendir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/time.h>
#include <unistd.h>

#include "liblocal/core/qjinstall.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/savestream/direntry.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "liblocal/text/qjtime.h"

// Finds directories that were renamed, by asking the client file index whether it knows a path
// under the same file id. rendir_check first rules out cases by save state and parent mtime, then
// lookup_directory fetches the record and is_same_fileid compares it with the inode on disk. A
// rename is passed on through sv_parent_not_in_index, while the walk result only reports trouble.
// The sv_clientdb_disabled flag, which clientdb_disabled sets, must be on before any lookup takes
// place. do_index_lookup can time its queries into two process-wide totals that
// rename_perf_summary prints at the end, so rename_perf_setup belongs before the first lookup.
uint64_t Total_num_index_lookups = 0;
uint64_t Total_time_index_lookup = 0;
int Debug_rename_perf = 6;

namespace {

// Queries the thread's index session and hands over at most the first record, which the caller
// then owns. The cursor, the array and any further records are released here, after an error too.
errinfo *index6(sv_t *sv, const char *path, uint32_t *count, saverec **first)
{
    index_handle_t *h = get_qvr_t_varp()->sc.index_handle;
    if (!h)
        return msg_create(168902, 55000,
                          "Unable to do Index lookup of path '%s'. The Index session is invalid.\n",
                          ARGDESC_STRING, path);
    const svstate_t *state = sv->sv_state;
    qvrfx6_query q{};
    q.path = const_cast<char *>(path);
    q.name_space = 1;
    q.qtime.match = 8;
    // A low bound above the high one would describe an empty window, so the range then starts at
    // 0: sv_timelo 500 with sv_timehi 400 searches 0 to 400.
    q.qtime.range.begin = state->sv_timelo > state->sv_timehi ? 0 : state->sv_timelo;
    q.qtime.range.end = state->sv_timehi;
    qvrfx_last *cursor = nullptr;
    idxrec6 **recs = nullptr;
    *count = 1;
    errinfo *e = index_lookup_6(h, &cursor, &q, count, &recs);
    if (cursor) {
        xdr_qvrfx_last(&__xdr, cursor);
        std::free(cursor);
    }
    if (!e && *count > 0 && recs)
        *first = recs[0];
    // After a success record 0 belongs to the caller, so freeing starts at 1; after an error
    // nothing was handed over and it starts at 0. xdr_saverec releases what a record points to,
    // free the record itself.
    for (uint32_t i = e ? 0 : 1; recs && i < *count; ++i) {
        xdr_saverec(&__xdr, recs[i]);
        std::free(recs[i]);
    }
    std::free(recs);
    return e;
}

// Prefers the rendered structured text, then the plain text, then "?", so the result can be
// printed even for a null e. It may point into e, so use or copy it before err_free.
const char *text_of(const errinfo *e)
{
    const char *t = e ? render_structext(nullptr, &e->structext) : nullptr;
    return t && *t ? t : (e && e->text && *e->text ? e->text : "?");
}

// Stays -1 until the first check_renamed_file_disabled call settles it at 0.
int Renamed_disabled = -1;

}  // namespace

errinfo *do_index_lookup(sv_t *sv, const char *path, uint32_t *count, saverec **first)
{
    DPRINTF(3, "Enter do_index_lookup: path=%s\n", path);
    *count = 1;
    *first = nullptr;
    // With the threshold at 6, Debug 6 adds to the totals and Debug 7 also prints the details of
    // each path.
    const bool timed = Debug >= Debug_rename_perf;
    struct timeval t0 {
    }, t1{};
    if (timed)
        qj_gettimeofday_current_time(&t0, nullptr);
    errinfo *e = index6(sv, path, count, first);
    // index6 returns without touching the count when there is no session, so the 1 set above would
    // otherwise read as a record found.
    if (e)
        *count = 0;
    if (timed) {
        qj_gettimeofday_current_time(&t1, nullptr);
        // The microsecond part may be negative and still add up: from 10 s 900000 to 11 s 100000
        // gives 1000000 - 800000 = 200000.
        const int64_t diff = (t1.tv_sec - t0.tv_sec) * 1000000 + (t1.tv_usec - t0.tv_usec);
        const uint64_t us = diff > 0 ? static_cast<uint64_t>(diff) : 0;  // the clock may step back
        ++Total_num_index_lookups;
        Total_time_index_lookup += us;
        if (Debug > Debug_rename_perf) {
            // The threshold doubles as the message level, capped at 12: 6 stays 6, 20 becomes 12.
            const int level = Debug_rename_perf < 12 ? Debug_rename_perf : 12;
            const svstate_t *state = sv->sv_state;
            DPRINTF(level, "\nFor time from <%d> to <%d>, %s was '%s' in index\n",
                    static_cast<int>(state ? state->sv_timelo : 0),
                    static_cast<int>(state ? state->sv_when : 0), path,
                    !e && *count > 0 ? "FOUND" : "NOT_found");
            DPRINTF(level,
                    "\tindex_lookup_6(%s) took %lu microsec, start_time.tv_sec=%ld, "
                    "start_time.tv_usec=%ld, end_time.tv_sec = %ld, end_time.tv_usec=%ld\n",
                    path, static_cast<unsigned long>(us), static_cast<long>(t0.tv_sec),
                    static_cast<long>(t0.tv_usec), static_cast<long>(t1.tv_sec),
                    static_cast<long>(t1.tv_usec));
        }
    }
    DPRINTF(3, "Exit do_index_lookup: path=%s: '%s'\n", path, e ? text_of(e) : "NULL_ERR");
    return e;
}

int is_same_fileid(const sv_t *sv, const statattr *st, uint64_t fileid)
{
    const char *name = sv->sv_name ? sv->sv_name : "";
    // Outside namespace 1 there is no inode to compare, so the directory counts as the same one.
    if (get_native_namespace() != 1) {
        DPRINTF(0, "is_same_fileid does not support non-UNIX_NAMESPACE, sv_name=%s\n", name);
        return 1;
    }
    // A stored id of 0 means none was recorded. Nothing proves it is the same directory, so it
    // counts as different and gets saved.
    if (fileid == 0) {
        DPRINTF(1, "No inode/fileid stored in index for %s, it will be backed up\n", name);
        return 0;
    }
    const uint64_t ino = stat_get_stino(st);
    // Only the low 32 bits are compared, on both sides. Inode 4294967301 (0x100000005) and a
    // stored id of 5 both reduce to 5 and match; the full inode is only shown in the debug lines.
    const uint64_t low = ino & 0xFFFFFFFFull;
    const std::string wide = ino > 0xFFFFFFFFull ? std::to_string(ino) : std::string("N/A");
    if (low != (fileid & 0xFFFFFFFFull)) {
        DPRINTF(3, "%s: diff inode in index DB (%s) and disk (%s), 64-bit inode on disk=%s\n", name,
                std::to_string(fileid).c_str(), std::to_string(low).c_str(), wide.c_str());
        return 0;
    }
    DPRINTF(3, "%s: same 32-bit inode in index DB and disk (%s), 64-bit inode on disk=%s\n", name,
            std::to_string(low).c_str(), wide.c_str());
    return 1;
}

// *found starts at 1, so a skipped lookup reads as "known" and triggers nothing. Check the
// returned error first: *found is a verdict only when the result is null.
errinfo *lookup_directory(sv_t *sv, const statattr *st, int *found, uint32_t parent_nodirchange,
                          int64_t parent_mtime)
{
    (void)parent_nodirchange;
    (void)parent_mtime;
    *found = 1;
    const svstate_t *state = sv->sv_state;
    if (state->sv_when < 0 || !sv->sv_name || !*sv->sv_name) {
        *found = 0;
        return msg_create(0, 5, "%s", ARGDESC_STRING,
                          "lookup_directory: NULL path or asof for index lookup not valid");
    }
    // Without a valid time window the index cannot answer for the right save, so this is no error
    // and the directory stays known.
    if (state->sv_timelo < 1 || state->sv_timehi < 1) {
        DPRINTF(2,
                "lookup_directory: skipping attempt to call index_lookup_6 since time range is "
                "not valid: sv_timelo = %lld, sv_timehi = %lld\n",
                static_cast<long long>(state->sv_timelo), static_cast<long long>(state->sv_timehi));
        return nullptr;
    }
    // A missing session is tolerated only while sv_ren_dir_setup is off. With it on, the lookup
    // goes ahead, index6 reports the invalid session and rendir_check turns that into ERROR.
    if (!state->sv_ren_dir_setup && !get_qvr_t_varp()->sc.index_handle) {
        DPRINTF(2, "lookup_directory: skipping attempt to call index_lookup_6 since no connection "
                   "was established to qvrindexd\n");
        return nullptr;
    }
    // The alias, where there is one, is the name looked up in the index; sv_name is the fallback.
    const char *alias = swapAliasInfo(sv->sv_name);
    const char *path = alias && *alias ? alias : sv->sv_name;
    uint32_t count = 0;
    saverec *rec = nullptr;
    errinfo *e = do_index_lookup(sv, path, &count, &rec);
    if (e) {
        DPRINTF(2, "ERROR - index_lookup_6(%s) returned %s\n", path, text_of(e));
    } else if (count == 0 || !rec) {
        DPRINTF(1, "subdirectory (%s) not found in Index DB\n", path);
        *found = 0;
    } else {
        // The file id sits in the record's client attributes, so they must be decoded before the
        // comparison. Each failure on the way becomes an error and leaves *found at 1.
        uca *o = uca_alloc();
        if (!o) {
            e = msg_create(67506, 15012,
                           "Failed to get memory to check fileid for %s on whether it's been "
                           "renamed\n",
                           ARGDESC_STRING, path);
        } else if (!uca_get(rec, o)) {
            e = msg_create(67507, 25002,
                           "Failed to decode client attribute on %s, cannot check whether subdir "
                           "has been renamed\n",
                           ARGDESC_STRING, path);
        } else if (!uca_is_dir(o)) {
            e = msg_create(107195, 52000,
                           "Unable to get direntry for path %s since it was not stored as a "
                           "subdirectory\n",
                           ARGDESC_STRING, sv->sv_name);
        } else {
            DPRINTF(3, "subdirectory (%s) not changed\n", path);
            const int space = get_native_namespace();
            if (space == 1) {
                *found = is_same_fileid(sv, st, uca_fileid(o));
            } else {
                DPRINTF(3, "%s: found in non-UNIX_NAMEPSACE (%d)\n", path, space);
                *found = 0;
            }
        }
        uca_free(o);
    }
    // The record came from index6 with ownership, so it is released here on success and on a
    // decode error alike.
    if (rec) {
        xdr_saverec(&__xdr, rec);
        std::free(rec);
    }
    DPRINTF(3, "Exit lookup_directory: subdir '%s', found=%d\n", path, *found);
    return e;
}

// Only switches the flag on: a flag of 0 does not clear it but is refused like a null sv, with
// errno EINVAL and result 2.
int clientdb_disabled(sv_t *sv, int flag)
{
    if (sv && sv->sv_state && flag) {
        sv->sv_state->sv_clientdb_disabled = 1;
        return 1;
    }
    errno = EINVAL;
    return 2;
}

int check_renamed_file_disabled(void *, void *)
{
    if (Renamed_disabled >= 0)
        return Renamed_disabled;
    DPRINTF(1, "Backup renamed file cache already disabled.\n");
    Renamed_disabled = 0;
    return 0;
}

// Returns NOMOD both for a known and for a renamed directory; the caller tells them apart by
// sv_parent_not_in_index. WARNING or ERROR mean that the index gave no usable answer.
int rendir_check(sv_t *sv, const statattr *st, int64_t parent_mtime_at_start)
{
    const svstate_t *state = sv->sv_state;
    const char *name = sv->sv_name ? sv->sv_name : "";
    // A lookup needs mode 2, a nonzero sv_when, no sv_index_ss and sv_clientdb_disabled set. Once
    // a parent was found missing from the index, the ones below need no lookup of their own.
    if (!state || state->sv_idx_lookup_ren_dir != 2 || !state->sv_when || state->sv_index_ss ||
        sv->sv_parent_not_in_index || !state->sv_clientdb_disabled) {
        if (sv->sv_parent_not_in_index)
            DPRINTF(2, "%s: No BRD index lookup performed as renamed parent dir already detected\n",
                    name);
        else
            DPRINTF(2, "%s: No BRD index lookup performed due to conditions encountered\n", name);
        return NOMOD;
    }
    if (sv_asm(sv)->AAflag) {
        DPRINTF(2, "walk_priv() asm_t_varp->AAflag/Emitter bypassing do_idx_lookup\n");
        return NOMOD;
    }
    if (!*name)
        return NOMOD;
    // Renaming a directory updates its parent's mtime, so an older parent rules a rename out and
    // saves the query. With sv_when 1000, a parent mtime of 999 stops here and 1000 goes on to the
    // lookup.
    if (parent_mtime_at_start < state->sv_when) {
        if (sv->sv_nodirchange)
            DPRINTF(2,
                    "%s: walk_priv() ... BRD found TRUE forced since parent mtime did not change "
                    "and this subdir did not change\n",
                    name);
        return NOMOD;
    }
    int found = 1;
    errinfo *e = lookup_directory(sv, st, &found, sv->sv_nodirchange, parent_mtime_at_start);
    int result = NOMOD;
    if (e) {
        const char *alias = swapAliasInfo(name);
        // Copied, because the text may live in e and is used for two messages.
        const std::string text = text_of(e);
        asm_post(100690, e->code, false,
                 "%s: File index could not be obtained due to <%s>.  Contents of this directory "
                 "may not be properly backed up.  See save man page (Command Reference Guide) for "
                 "more information.\n",
                 ARGDESC_STRING, alias && *alias ? alias : name, ARGDESC_STRING, text.c_str());
        // Where renamed-directory detection was set up, or the session stops on errors, a failed
        // lookup also fails this directory; otherwise the walk goes on with a warning.
        if (state->sv_ren_dir_setup || (sv->sv_sess && sv->sv_sess->sv_stop_on_error)) {
            asm_indicate(0, 50, "%s", ARGDESC_STRING, text.c_str());
            result = ERROR;
        } else {
            result = WARNING;
        }
        err_free(e);
    } else if (!found) {
        sv->sv_parent_not_in_index = 1;
        DPRINTF(3, "%s: sv_parent_not_in_index set to %s\n", name, "TRUE");
    }
    return result;
}

// Only the existence of the flag file counts, not its content. Without a debug directory the
// threshold is left alone.
void rename_perf_setup()
{
    const char *dir = qj_get_debugdir();
    if (!dir)
        return;
    const std::string flag = std::string(dir) + "/trace_index_lookup_perf";
    if (access(flag.c_str(), F_OK) == 0)
        Debug_rename_perf = 0;  // every lookup is timed
}

// Prints nothing when no lookup was timed, which also keeps the average below from dividing by
// zero.
void rename_perf_summary()
{
    const uint64_t n = Total_num_index_lookups, total = Total_time_index_lookup;
    if (n == 0)
        return;
    if (total == 0) {
        asm_post(0, 1000, false, "\nTotal number of index lookups = %s\n", ARGDESC_STRING,
                 asm_num(static_cast<long long>(n)));
        return;
    }
    const uint64_t secs = total / 1000000;
    // A total of 3725000042 microseconds prints as 1h, 2m, 5s and 42usec. The six asm_num texts in
    // this call must all stay valid until it returns, which the ring of 8 allows.
    asm_post(0, 1000, false,
             "\tTotal time in %s index lookups = %s microsec, <%dh:%dm:%ds:%dusec>\n",
             ARGDESC_STRING, asm_num(static_cast<long long>(n)), ARGDESC_STRING,
             asm_num(static_cast<long long>(total)), ARGDESC_INT,
             asm_num(static_cast<long long>(secs / 3600)), ARGDESC_INT,
             asm_num(static_cast<long long>(secs / 60 % 60)), ARGDESC_INT,
             asm_num(static_cast<long long>(secs % 60)), ARGDESC_INT,
             asm_num(static_cast<long long>(total % 1000000)));
    // Integer division drops the remainder: 10 microseconds over 4 lookups shows 2.
    asm_post(0, 1000, false, "\tAverage time in index lookups per directory = %s microsec\n",
             ARGDESC_STRING, asm_num(static_cast<long long>(total / n)));
}
