// libkrixaseapi's six entry points, which the Sybase ASE backup server calls
// for every stripe of a dump or load: the interface agreement, the open of
// one stripe's XBSA object, its data calls and its close.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/text/qjtime.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "module/app/krix_install.h"
#include "module/parm/krix_dedup_check.h"
#include "module/util/tqv_init.h"
#include "module/util/tqv_textconv.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "sybase/syb_archive_env.h"
#include "sybase/syb_archive_files.h"
#include "sybase/syb_archive_session.h"
#include "sybase/syb_bsa.h"
#include "sybase/syb_cancel.h"
#include "sybase/syb_jobs.h"
#include "sybase/syb_state.h"
#include "sybase/syb_summary.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_restore.h"
#include "xbsa/qxbsa_save.h"
#include "xbsa/qxbsa_session.h"

namespace {

// The block sizes syb_defineapi gave the calling host thread.
thread_local int32_t block_min = -1, block_max = -1;

// Sessions open in the process: the module layer starts with the first and
// the library's exit handlers run after the last, so that two dumps in one
// server never tear each other down.
std::mutex sessions_mutex;
// Guarded by sessions_mutex. It rises only when module_start succeeds, so each successful start
// needs exactly one module_end, whether through abort_session, close_session or syb_open itself.
int open_sessions = 0;

const char *Out_of_memory = "There is insufficient memory to continue.\n";

// Returns null when the caller now holds a share of the module layer. On an error the count is not
// raised, so the caller frees the errinfo and must not call module_end.
errinfo *module_start()
{
    // The lock is held across tqv_init as well, so a second stripe opening at the same moment
    // waits until the layer is up instead of seeing a count of 0 and starting it again.
    std::lock_guard<std::mutex> g(sessions_mutex);
    if (open_sessions == 0) {
        char *dir = find_krix_mes_dir();
        errinfo *e = tqv_init("qvr-syb", dir, 0, nullptr);
        std::free(dir);
        if (e)
            return e;
    }
    ++open_sessions;
    return nullptr;
}

// Gives back one share taken by module_start. With two sessions open the first call brings the
// count to 1 and returns; the second brings it to 0 and shuts the layer down, still under the lock
// so that a new open cannot start it halfway through.
void module_end()
{
    std::lock_guard<std::mutex> g(sessions_mutex);
    if (--open_sessions > 0)
        return;
    unsetenv("R_SHLIB_LD_LIBRARY_PATH");
    if (errinfo *e = tqv_end())
        msg_free(e);
    qj_atexit_execute_and_remove_all();
}

std::string literal(int number, const char *text)
{
    return msg_lit_create(number, text);
}

// The XBSA layer's text for rc, or the fallback message.
std::string bsa_text(int rc, int number, const char *fallback)
{
    char text[1024] = "";
    if (map_common_bsa_errors(text, sizeof text, rc))
        return text;
    return literal(number, fallback);
}

// Puts one text both in the host's error record and in the session's log. It reads s->logger, so s
// must not be null; the steps of new_session that have no usable session call syb_set_error
// directly instead.
void fail(syb_session_t *s, syb_error_record *record, const std::string &text)
{
    syb_set_error(s, record, text.c_str());
    // The text goes through "%s" because it can hold database names or XBSA messages, and a
    // percent sign in them must not be read as a conversion.
    tqv_logger_msg(s->logger, "%s", text.c_str());
}

// Aborts the XBSA transaction, terminates the session, ends its job as
// failed (nothing when it has none or ended it) and frees it.
void abort_session(syb_session_t *s)
{
    // The job is ended first, while s->logger is still valid. The session is freed before
    // module_end, which may shut down the layer, and s must not be touched by the caller
    // afterwards.
    syb_teardown_jobs(s->logger, nullptr, 1, 0, 0, 0);
    if (s->handle)
        cleanup_bsa_state(s->handle);
    // Cleared so that nothing run by the freeing step can find the handle that was just cleaned
    // up. A session whose XBSA open never got a handle skips the cleanup above.
    s->handle = 0;
    syb_free_session(s);
    module_end();
}

// Maps the host's dump type to a save level: 1 (full) gives 0, 0 (transaction log) gives 10, 2
// (cumulative) gives 1. Other values give -2, which none of the level tests in this code accept.
int level_of(uint64_t dump_type)
{
    return dump_type == 1 ? 0 : dump_type == 0 ? 10 : dump_type == 2 ? 1 : -2;
}

// Reads a fixed-size field that may lack a terminating null: strnlen stops at the field's end. The
// result is then cut to 30 bytes, so a name of 40 bytes keeps its first 30.
std::string record_text(const char *field, size_t size)
{
    return std::string(field, strnlen(field, size)).substr(0, 30);
}

// Steps up to the environment: the session from the host's record, the
// specifier and the parameter file. Absent on failure, the record filled.
syb_session_t *new_session(uint64_t stripe, const syb_server_record *r, int32_t mode,
                           syb_error_record *record)
{
    auto *s = new (std::nothrow) syb_session_t;
    if (!s) {
        syb_set_error(nullptr, record, literal(24098, Out_of_memory).c_str());
        return nullptr;
    }
    s->mode = mode;
    s->stripe = stripe;
    s->stripes = r->stripes;
    // The cast to unsigned turns a negative dump type into a huge number, so the later tests
    // against 2 reject it together with the unknown positive ones.
    s->dump_type = static_cast<uint64_t>(r->dump_type);
    s->level = level_of(s->dump_type);
    s->server = record_text(r->server, sizeof r->server);
    s->record_db = record_text(r->database, sizeof r->database);
    s->language = record_text(r->language, sizeof r->language);
    s->charset = record_text(r->charset, sizeof r->charset);
    char mbts[181] = "";
    size_t n = 0;
    // When the conversion fails, the server name is used unconverted, cut to fit the buffer, so
    // the open goes on.
    if (tqv_to_mbts(mbts, s->server.c_str(), sizeof mbts - 1, &n) != 0)
        std::snprintf(mbts, sizeof mbts, "%s", s->server.c_str());
    s->space_server = mbts;
    // A null entry becomes an empty string rather than being skipped, so that an index in
    // s->archive stays equal to the stripe number.
    for (int64_t i = 0; r->archive && i < r->stripes; ++i)
        s->archive.emplace_back(r->archive[i] ? r->archive[i] : "");
    // A stripe number outside the archive list is parsed as an empty specifier instead of reading
    // past the vector.
    const char *mine = stripe < s->archive.size() ? s->archive[stripe].c_str() : "";
    const int parsed = parse_stripe_specified(s, mine);
    if (parsed != 0) {
        // Three outcomes are told apart: -3 is a time stamp with non-digits, -5 a time stamp given
        // on a dump, and any other non-zero value a general parse failure.
        const std::string text =
            parsed == -3   ? syb_message(31707,
                                         "The time stamp \"%s\" has non digits in it. Timestamps are "
                                           "composed of digits in the form \"YYYYMMDDhhmmsslll\".\n",
                                         s->spec.time)
            : parsed == -5 ? literal(24078, "time stamps are not valid for dump commands.\n")
                           : literal(24079, "unable to parse stripe specifier.\n");
        syb_set_error(nullptr, record, text.c_str());
        syb_free_session(s);
        return nullptr;
    }
    set_up_obj_owner(&s->owner, "SYBASE", mode == SYB_MODE_LOAD ? "" : nullptr, 1);
    const bool single = !s->spec.param_file[0] && s->level == 0 && s->spec_stripes == 1 &&
                        stripe == 0;
    // Number 0 marks a level 0 dump held whole in one stripe with no parameter file; otherwise
    // stripes are numbered from 1. Stripe 2 of four gets 3, and the sole stripe of a level 10 dump
    // gets 1. Dump and load build the name by this same rule, which is how a load's query can name
    // what the dump created.
    const int number = single ? 0 : static_cast<int>(stripe + 1);
    if (set_up_obj_name(&s->name, s->space_server.c_str(), s->db_mbts.c_str(), s->level,
                        s->spec_stripes, number) != 0) {
        syb_set_error(nullptr, record,
                      literal(24079, "unable to parse stripe specifier.\n").c_str());
        syb_free_session(s);
        return nullptr;
    }
    // Fills the session's environment strings, which open_bsa later passes to init_bsa. It runs
    // after the specifier is parsed and the object name is set.
    const int env = create_env_vector(s);
    if (env != 0) {
        const std::string text = env == -2 ? literal(24098, Out_of_memory)
                                 : env == -4
                                     ? literal(24080, "too many environment variables were used.\n")
                                     : literal(24081, "unable to create environment variables.\n");
        syb_set_error(s, record, text.c_str());
        syb_free_session(s);
        return nullptr;
    }
    return s;
}

// Logs what the host passed in. The stripe number counts from 0, so the last of four stripes shows
// a total of 4 and a current number of 3.
void log_open(syb_session_t *s)
{
    tqv_logger_t l = s->logger;
    tqv_logger_msg_no_nl(l, "db_name: %s\n", s->record_db.c_str());
    tqv_logger_msg_no_nl(l, "language: %s\n", s->language.c_str());
    tqv_logger_msg_no_nl(l, "character set: %s\n", s->charset.c_str());
    tqv_logger_msg_no_nl(l, "total_stripes: %ld current stripe number: %ld\n",
                         static_cast<long>(s->stripes), static_cast<long>(s->stripe));
    for (size_t i = 0; i < s->archive.size(); ++i)
        tqv_logger_msg_no_nl(l, "The archive_string[%d]: %s\n", static_cast<int>(i),
                             s->archive[i].c_str());
}

// Opens the XBSA session on the session's environment.
int open_bsa(syb_session_t *s, syb_error_record *record)
{
    tqv_logger_msg_no_nl(s->logger, "Calling init_bsa() with the environment:\n");
    std::vector<char *> env;
    // The pointers in env refer to the strings inside s->env. That vector must not change while
    // env is in use, as a reallocation or an edit would leave them dangling.
    for (std::string &e : s->env) {
        // The match includes the equals sign and must start at position 0, so just the variable of
        // that exact name is masked in the log. The real value still goes into env.
        const bool secret = e.rfind("QVR_ENCRYPTION_KEY=", 0) == 0;
        tqv_logger_msg_no_nl(s->logger, "\t%s\n", secret ? "QVR_ENCRYPTION_KEY=****" : e.c_str());
        env.push_back(e.data());
    }
    // The array is handed over without a count, so the null pointer marks its end.
    env.push_back(nullptr);
    char text[1024] = "";
    if (init_bsa(&s->handle, &s->owner, env.data(), text, sizeof text) != 0) {
        fail(s, record, text);
        return -1;
    }
    return 0;
}

// Creates the XBSA object that syb_write will fill. It returns the session, which the host then
// holds as its handle, or null after abort_session has freed it.
void *open_dump(syb_session_t *s, syb_error_record *record)
{
    // A cancel file already lying at this path is removed before any data moves, so that a
    // leftover request does not stop the new dump at its first syb_write.
    s->cancel_path = syb_cancel_file_path_for(s->calling_user.c_str(), s->krixsave_pid).shown();
    if (!s->cancel_path.empty())
        qj_shared_remove(s->cancel_path.c_str(), 0);
    ObjectDescriptor &d = s->descriptor;
    d = ObjectDescriptor{};
    // With an unknown dump type objectInfo and resourceType stay empty. Type 0 is marked "L";
    // types 1 and 2 are both marked "D", and the level in objectInfo tells those two apart.
    if (s->dump_type <= 2) {
        set_up_object_info(d.objectInfo, sizeof d.objectInfo, s->level,
                           static_cast<int>(s->stripes));
        std::snprintf(d.resourceType, sizeof d.resourceType, "%s", s->dump_type == 0 ? "L" : "D");
    }
    d.objectType = BSAObjectType_DATABASE;
    d.objectStatus = BSAObjectStatus_ACTIVE;
    d.copyType = BSACopyType_BACKUP;
    d.objectOwner = s->owner;
    d.objectName = s->name;
    qj_localtime_r(qj_time(nullptr), &d.createTime);
    tqv_logger_msg_no_nl(s->logger, "Calling BSACreateObject().\n");
    DataBlock block{};
    const int rc = BSACreateObject(s->handle, &d, &block);
    if (rc != 0) {
        char text[1024] = "";
        std::string why;
        if (map_common_bsa_errors(text, sizeof text, rc))
            why = text;
        else if (!s->debug_file.empty())
            why = syb_message(31708,
                              "The save set was not created. The configuration is the likely "
                              "cause: set the debug level to at least 2, retry the operation and "
                              "check %s for the underlying reason.\n",
                              s->debug_file.c_str());
        else
            why = syb_message(24088,
                              "The save set was not created. The configuration is the likely "
                              "cause: set the debug level to at least 2, retry the operation and "
                              "check %s for the underlying reason.\n",
                              "xbsa.messages");
        fail(s, record, why);
        abort_session(s);
        return nullptr;
    }
    // Checked after the create, since the starting program may have gone while the XBSA call ran.
    // The new object is then given up rather than left waiting for data.
    if (!syb_flag_present(s)) {
        tqv_logger_msg(s->logger, "The program that started the dump has gone; stopping.");
        abort_session(s);
        return nullptr;
    }
    return s;
}

// Tells whether a found object is of the level asked for. An unknown dump type matches nothing, so
// such a load ends with the general "Unable to find a backup" text.
bool level_matches(const syb_session_t *s, const ObjectDescriptor &d)
{
    if (s->dump_type > 2)
        return false;
    const char *name = leveltoname(s->level);
    // Compares just as many characters as the level name has, so whatever follows the level in
    // objectInfo does not matter.
    return std::strncmp(d.objectInfo, name, std::strlen(name)) == 0;
}

// Chooses the text for a load that found nothing to read. other_levels is true when the query
// itself worked but no object had the wanted level or time; it is false when the query failed, and
// the text then shows the full object name so that the user can check it.
std::string not_found_text(const syb_session_t *s, bool other_levels)
{
    const char *db = s->db_utf8.c_str();
    if (other_levels) {
        switch (s->dump_type) {
        case 1:
            return syb_message(
                142646,
                "Unable to find a full backup of the database '%s' for the time supplied.\n", db);
        case 0:
            return syb_message(
                142647,
                "Unable to find an incremental backup of the database '%s' for the time supplied.\n",
                db);
        case 2:
            return syb_message(
                142648,
                "Unable to find a cumulative backup of the database '%s' for the time supplied.\n",
                db);
        default:
            return syb_message(
                142649, "Unable to find a backup of the database '%s' for the time supplied.\n",
                db);
        }
    }
    const std::string full = std::string(s->owner.bsaObjectOwner) + ":" + s->name.objectSpaceName +
                             s->name.pathName;
    // This tail becomes part of a format string for syb_message. A percent sign added here would
    // be taken as a conversion.
    const char *tail = "'.  Check the command line for errors in the instance or database name or "
                       "use qvrinfo to see which save sets are available.\n";
    switch (s->dump_type) {
    case 1:
        return syb_message(
            142650, (std::string("Unable to find a backup of the database '%s") + tail).c_str(),
            full.c_str());
    case 0:
        return syb_message(
            142651,
            (std::string("Unable to find a backup of the transaction log '%s") + tail).c_str(),
            full.c_str());
    case 2:
        return syb_message(
            142652,
            (std::string("Unable to find a cumulative backup of the database '%s") + tail).c_str(),
            full.c_str());
    default:
        return literal(24087, "Unknown backup type specified.\n");
    }
}

// Finds the save set to read: the newest object of the wanted level no later than the stripe's
// time stamp. The choice is left in s->descriptor, which read_data uses at the first syb_read.
void *open_load(syb_session_t *s, syb_error_record *record)
{
    QueryDescriptor q{};
    _qxbsa_init_querydescriptor(&q);
    q.objectOwner = s->owner;
    q.objectName = s->name;
    q.copyType = BSACopyType_BACKUP;
    q.objectType = BSAObjectType_DATABASE;
    q.objectStatus = BSAObjectStatus_ACTIVE;
    // The time stamp is an upper bound, not an exact match, so objects created before it also
    // qualify.
    qj_localtime_r(s->stripe_time, &q.createTimeUB);
    tqv_logger_msg_no_nl(s->logger,
                         "Before calling BSAQueryObject(): stripe_timestamp = %s is converted to "
                         "stripe_timestamp_time_t  = %ld.\n",
                         s->spec.time, static_cast<long>(s->stripe_time));
    tqv_logger_msg_no_nl(s->logger, "Calling BSAQueryObject()\n");
    ObjectDescriptor found{};
    int rc = BSAQueryObject(s->handle, &q, &found);
    // Both MORE_DATA and NO_MORE_DATA come with a usable answer in found; the first merely says
    // that further objects follow.
    if (rc != 0 && rc != BSA_RC_MORE_DATA && rc != BSA_RC_NO_MORE_DATA) {
        fail(s, record, not_found_text(s, false));
        abort_session(s);
        return nullptr;
    }
    // Zero stands for "nothing matched yet". The first object counts as a candidate only if its
    // level fits, as the query does not filter by level.
    time_t best = 0;
    if (level_matches(s, found)) {
        best = qj_mktime2(&found.createTime);
        s->descriptor = found;
    }
    tqv_logger_msg(s->logger, "Calling BSAGetNextQueryObject()");
    // Walks the remaining answers and keeps the latest. With matching objects created at 100, 300
    // and 200, best goes 100, 300 and stays 300. The object that arrives with NO_MORE_DATA is
    // still examined before the loop ends; another code stops the walk, and the best match so far
    // stands.
    while (rc == BSA_RC_MORE_DATA) {
        ObjectDescriptor next{};
        rc = BSAGetNextQueryObject(s->handle, &next);
        if (rc != BSA_RC_MORE_DATA && rc != BSA_RC_NO_MORE_DATA)
            break;
        // The comparison is strict, so of two objects with the same creation time the one returned
        // first is kept.
        if (level_matches(s, next) && qj_mktime2(&next.createTime) > best) {
            best = qj_mktime2(&next.createTime);
            s->descriptor = next;
        }
    }
    if (best == 0) {
        fail(s, record, not_found_text(s, true));
        abort_session(s);
        return nullptr;
    }
    if (!syb_flag_present(s)) {
        tqv_logger_msg(s->logger, "The program that started the load has gone; stopping.");
        abort_session(s);
        return nullptr;
    }
    return s;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int syb_defineapi(int32_t, int32_t, void *, int32_t *pair)
{
    // A null pair leaves the thread's earlier sizes in place. They are thread-local, so
    // syb_queryapi sees them only when called on the same thread.
    if (pair) {
        block_min = pair[0];
        block_max = pair[1];
    }
    return 0;
}

__attribute__((visibility("default"))) void syb_queryapi(syb_query_record *q)
{
    if (!q)
        return;
    q->version = 0x20001;
    q->word = 200;
    std::memset(q->vendor, 0, sizeof q->vendor);
    std::snprintf(q->vendor, sizeof q->vendor, "%s", "Ostrel");
    q->flags |= 1u;
    // Without SYB_MAX_IOSIZE the minimum is reported. With it the value is held within the host's
    // limits: for limits 2048 and 65536, 100000 becomes 65536 and 100 becomes 2048. Text that is
    // not a number reads as 0 and so also gives the minimum. If no sizes were set on this thread,
    // both limits are -1 and so is the result.
    int32_t size = block_min;
    if (const char *io = std::getenv("SYB_MAX_IOSIZE")) {
        size = std::atoi(io);
        if (size < block_min)
            size = block_min;
        if (size > block_max)
            size = block_max;
    }
    q->block_size = size;
}

// Opens one stripe and returns its session as an opaque pointer for the data calls and syb_close,
// or null. The steps build on each other: module layer, session, job, XBSA session, then the
// object to write or read. A failure undoes what the earlier steps set up.
__attribute__((visibility("default"))) void *syb_open(uint64_t stripe, syb_server_record *r,
                                                      int32_t mode, syb_error_record *record,
                                                      void *)
{
    if (!r) {
        syb_set_error(nullptr, record,
                      literal(24079, "unable to parse stripe specifier.\n").c_str());
        return nullptr;
    }
    if (errinfo *e = module_start()) {
        syb_set_error(nullptr, record, literal(24098, Out_of_memory).c_str());
        msg_free(e);
        return nullptr;
    }
    // If this fails, new_session has already freed its own session, so just the module share is
    // left to give back. From here on abort_session does both.
    syb_session_t *s = new_session(stripe, r, mode, record);
    if (!s) {
        module_end();
        return nullptr;
    }
    log_open(s);
    // An error in setting up the job is freed and the open goes on: a stripe can run without a
    // job.
    if (errinfo *e = syb_setup_jobs(s->logger, s->qvr_server.c_str(), s->client.c_str(), s->level,
                                    mode == SYB_MODE_DUMP ? 2 : 3, s->parent_jobid))
        msg_free(e);
    syb_add_pass_phrases(s, record);
    // Level 10 is a transaction log dump; it is refused here if the check against a concurrent
    // full dump reports an error. This comes before open_bsa, so no XBSA session exists yet and
    // abort_session skips that cleanup.
    if (mode == SYB_MODE_DUMP && s->level == 10) {
        if (errinfo *e = syb_check_concurrent_full(s)) {
            // The host shows the record: an empty one would hide why.
            rendered_msgs *m = msg_render(e, "C");
            fail(s, record, m && m->text ? m->text : "");
            free_rendered_msgs(&m);
            msg_free(e);
            abort_session(s);
            return nullptr;
        }
    }
    if (open_bsa(s, record) != 0) {
        abort_session(s);
        return nullptr;
    }
    if (mode == SYB_MODE_DUMP)
        return open_dump(s, record);
    if (mode == SYB_MODE_LOAD)
        return open_load(s, record);
    fail(s, record, literal(73714, "libkrixaseapi opened with an unknown mode: internal error.\n"));
    abort_session(s);
    return nullptr;
}

}  // extern "C"

namespace {

// Fills the host's buffer completely or fails; a short read is an error. s->transfer carries the
// state between calls: 0 before the first read, 2 while reading, 3 after the data ended cleanly, 1
// after a failure.
int read_data(syb_session_t *s, char *buffer, uint64_t length, syb_error_record *record)
{
    const char *short_read = "Unable to read the requested number of bytes from the save set.\n";
    // A finished or failed object has nothing more; a buffer beyond 4 GiB no
    // XBSA block can carry.
    if (s->transfer == 1 || s->transfer == 3 || length > UINT32_MAX) {
        fail(s, record, literal(24091, short_read));
        s->transfer = 1;
        return -1;
    }
    auto *xbsa = reinterpret_cast<qxbsa_session_t *>(s->handle);
    // For reads after the first one there is no call before the loop to give a code, so the loop
    // is primed to go on.
    int rc = BSA_RC_MORE_DATA;
    if (s->transfer == 0) {
        // The attribute is applied before BSAGetObject starts the object, and only once, as
        // transfer leaves 0 below.
        if (s->compressed_restore) {
            attr *zv = nullptr;
            attrlist_set(&zv, "ZVLINK_COMPRESSED_RESTORE", "TRUE");
            krix_process_zvlink_parms(s->logger, nullptr, zv);
            attrlist_free(zv);
        }
        DataBlock none{};
        rc = BSAGetObject(s->handle, &s->descriptor, &none);
        s->transfer = 2;
    }
    uint64_t got = 0;
    // XBSA may deliver less than asked, so the rest is requested at the next offset. For a
    // 65536-byte buffer, a block of 40000 is followed by a request for 25536 at offset 40000.
    while (rc == BSA_RC_MORE_DATA && got < length) {
        DataBlock32 b{static_cast<uint32_t>(length - got), 0, buffer + got};
        rc = _qxbsa_getdata32(xbsa, &b);
        if (rc == BSA_RC_MORE_DATA || rc == BSA_RC_NO_MORE_DATA)
            got += b.numBytes;
    }
    // The buffer is full and the object has more, so transfer stays at 2 and the next call carries
    // on from here.
    if (rc == BSA_RC_MORE_DATA && got == length)
        return 0;
    // The object ended exactly at the buffer's end. The read is closed now, and state 3 tells
    // close_session not to end the data a second time.
    if (rc == BSA_RC_NO_MORE_DATA && got == length) {
        const int end = BSAEndData(s->handle);
        if (end == 0) {
            s->transfer = 3;
            return 0;
        }
        fail(s, record, bsa_text(end, 24092, "Unable to end the current read session.\n"));
        s->transfer = 1;
        return -1;
    }
    // Reached when the object could not be opened, a block failed or the data ran out early, for
    // example 1000 bytes left for a request of 2048.
    fail(s, record, bsa_text(rc, 24091, short_read));
    BSAEndData(s->handle);
    s->transfer = 1;
    return -1;
}

// Step 4 to 9 of the close; 0 or -1. The session is freed on every path.
int close_session(syb_session_t *s, BSA_Vote vote, syb_error_record *record)
{
    const int retries = get_max_start_retries_value(s->handle);
    // Only stripe 0 writes the state, so a striped dump records it once. Levels 0 and 1 are the
    // full and cumulative dumps.
    if (s->mode == SYB_MODE_DUMP && s->stripe == 0 && (s->level == 0 || s->level == 1)) {
        if (errinfo *e = update_backup_state_file(s->server.c_str(), s->db.c_str(), 0,
                                                  "full_dump_completed", retries)) {
            tqv_logger_errinfo_msg(s->logger, e);
            msg_free(e);
            // The log dump waiting on it would take a half-done dump for done.
            abort_session(s);
            return -1;
        }
    }
    time_t savetime = 0;
    std::string saveset;
    if (s->mode == SYB_MODE_DUMP) {
        // The save time and save set name are copied before BSAEndData, so that the job's final
        // report does not depend on what that call leaves in the structure.
        const qvr_t *t = get_qvr_t_varp();
        savetime = t && t->sc.sc_savetime >= 1 ? static_cast<time_t>(t->sc.sc_savetime) : 0;
        saveset = t ? t->sc.ssname : "";
        if (int rc = BSAEndData(s->handle)) {
            fail(s, record, bsa_text(rc, 24095, "Unable to close and create save set.\n"));
            abort_session(s);
            return -1;
        }
    } else if (s->mode == SYB_MODE_LOAD && s->transfer != 3) {
        if (int rc = BSAEndData(s->handle)) {
            fail(s, record, bsa_text(rc, 24096, "Unable to close save set.\n"));
            abort_session(s);
            return -1;
        }
    }
    // A failed read or write overrules the host: even if it closes with abort_flag 0, the
    // transaction is aborted.
    if (s->transfer == 1)
        vote = BSAVote_ABORT;
    else if (vote == BSAVote_COMMIT && !s->spec.param_file[0] && s->stripes > 1 &&
             s->stripe + 1 == static_cast<uint64_t>(s->stripes)) {
        char text[1024] = "";
        if (setup_and_create_stripe_summary_saveset(s->handle, s->space_server.c_str(),
                                                    s->db_mbts.c_str(), s->level,
                                                    static_cast<int>(s->stripes), text,
                                                    sizeof text) != 0) {
            fail(s, record, text);
            abort_session(s);
            return -1;
        }
    }
    const auto *xbsa = reinterpret_cast<const qxbsa_session_t *>(s->handle);
    // Both counters live in the XBSA session behind the handle, so they must be read before
    // deinit_bsa ends it.
    const uint64_t objects = xbsa->new_files, bytes = xbsa->data_set_size;
    char text[1024] = "";
    const int ended = deinit_bsa(s->handle, vote, text, sizeof text);
    s->handle = 0;
    // The handle is already given up here, so what remains is to end the job as failed, free the
    // session and release the module share.
    if (ended != 0) {
        fail(s, record, text);
        syb_teardown_jobs(s->logger, nullptr, 1, 0, 0, 0);
        syb_free_session(s);
        module_end();
        return -1;
    }
    // An aborted stripe whose session ends properly still returns 0 to the host, but its job is
    // recorded as failed.
    const bool failed = vote != BSAVote_COMMIT;
    if (s->mode == SYB_MODE_DUMP)
        syb_teardown_jobs(s->logger, saveset.empty() ? nullptr : saveset.c_str(), failed, savetime,
                          objects, bytes);
    else
        syb_teardown_jobs(s->logger, nullptr, failed, 0, 0, 0);
    tqv_logger_msg(s->logger, "Leaving syb_close()");
    syb_free_session(s);
    module_end();
    return 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t syb_read(void *session, void *buffer,
                                                        uint64_t length, syb_error_record *record,
                                                        void *)
{
    auto *s = static_cast<syb_session_t *>(session);
    if (!s)
        return -1;
    if (s->debug_level > 5)
        tqv_logger_msg(s->logger, "Entering syb_read()");
    // This return leaves the host's error record as it was, since syb_flag_check is not given it.
    if (syb_flag_check(s) != 0)
        return -1;
    if (s->mode != SYB_MODE_LOAD) {
        fail(s, record, literal(24090, "attempt to load during a dump session.\n"));
        s->transfer = 1;
        return -1;
    }
    const int r = read_data(s, static_cast<char *>(buffer), length, record);
    if (s->debug_level > 5)
        tqv_logger_msg(s->logger, "Leaving syb_read()");
    return r;
}

__attribute__((visibility("default"))) int32_t syb_write(void *session, const void *buffer,
                                                         uint64_t length, syb_error_record *record,
                                                         void *)
{
    auto *s = static_cast<syb_session_t *>(session);
    if (!s)
        return -1;
    if (s->debug_level > 5)
        tqv_logger_msg(s->logger, "Entering syb_write()");
    // Asked before each block, so a cancel takes effect at the next write. Setting transfer to 1
    // is what makes the later syb_close abort the transaction.
    if (syb_cancel_requested(s)) {
        fail(s, record,
             literal(0, "Cancel signal was detected. Stopping the database backup process.\n"));
        s->transfer = 1;
        return -1;
    }
    if (syb_flag_check(s) != 0)
        return -1;
    if (s->mode != SYB_MODE_DUMP) {
        fail(s, record, literal(24093, "Attempt to dump during a load session.\n"));
        s->transfer = 1;
        return -1;
    }
    // The block's length fields are 32 bits wide. Without this test a length of 4 GiB plus 10
    // would be cut to 10 and the rest silently lost.
    if (length > UINT32_MAX) {
        fail(s, record, literal(24094, "Unable to send data to save set.\n"));
        s->transfer = 1;
        return -1;
    }
    // For sending, the buffer size and the number of valid bytes are both the full length;
    // read_data passes 0 for the second because XBSA fills it in. The cast is needed as the block
    // type holds a non-const pointer.
    DataBlock32 b{static_cast<uint32_t>(length), static_cast<uint32_t>(length),
                  const_cast<void *>(buffer)};
    if (int rc = _qxbsa_senddata32(reinterpret_cast<qxbsa_session_t *>(s->handle), &b)) {
        fail(s, record, bsa_text(rc, 24094, "Unable to send data to save set.\n"));
        s->transfer = 1;
        return -1;
    }
    if (s->debug_level > 5)
        tqv_logger_msg(s->logger, "Leaving syb_write()");
    return 0;
}

// Ends the stripe. Once a non-null session has been passed in, it is freed whatever the result, so
// the host must not use the pointer again, even after -1.
__attribute__((visibility("default"))) int32_t syb_close(void *session, int32_t abort_flag,
                                                         syb_error_record *record, void *)
{
    auto *s = static_cast<syb_session_t *>(session);
    if (!s)
        return -1;
    const BSA_Vote vote = abort_flag ? BSAVote_ABORT : BSAVote_COMMIT;
    tqv_logger_msg(s->logger, "Entering syb_close()");
    if (!syb_flag_present(s)) {
        // The starting program has gone: nothing of this stripe commits.
        tqv_logger_msg(s->logger, "The program that started the command has gone; aborting.");
        abort_session(s);
        return -1;
    }
    return close_session(s, vote, record);
}

}  // extern "C"
