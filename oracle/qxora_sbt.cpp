// The SBT entry points, their common frame, the process-wide state of the
// library and the channel context's life.
#include "oracle/qxora_sbt.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>

#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjshared.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "module/app/krix_install.h"
#include "module/app/krix_product.h"
#include "module/util/tqv_init.h"
#include "module/parm/tqv_nameval.h"
#include "module/app/krix_runhelp.h"
#include "module/log/krix_parmlog.h"
#include "module/log/tqv_mask.h"
#include "module/parm/krix_dedup_check.h"
#include "module/session/tqv_qx_sess.h"
#include "oracle/qxora_auth.h"
#include "oracle/qxora_fid.h"
#include "oracle/qxora_info.h"
#include "oracle/qxora_options.h"
#include "oracle/qxora_remove.h"
#include "oracle/qxora_report.h"
#include "oracle/qxora_sess.h"
#include "oracle/qxora_spawn.h"
#include "oracle/qxora_parms.h"
#include "oracle/qxora_pc_sess.h"
#include "oracle/qxora_res.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/data/qjuuid.h"
#include "oracle/qxora_util.h"
#include "qvr/lib/client/qvrlib_init.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "liblocal/text/qjtime.h"

#ifndef QXORA_MYSQL_BUILD
// Always has a value, since the code tests it with plain if and ?: and not with #ifdef; both
// variants therefore go through the compiler in either build. 0 gives the Oracle library
// (SBT_PARMS or the environment, defaults file, RPC cleanup), nonzero the MySQL one (options file,
// temporary login file, exit handlers).
#define QXORA_MYSQL_BUILD 0
#endif

namespace {

// Used twice in sbtcommand(): to take the phrases out of the send command, and to set them again
// after the parameters fetched from the server have been parsed.
const char Phrases[] = "QVR_ENCRYPTION_PHRASES";

// One flag for the whole process, not for a channel: sbtinit() sets the libraries up when it is 0,
// and sbtend() puts it back to 0 as its last step, so a later sbtinit() sets them up again.
int32_t Sbt_initialized = 0;
// Static because sbtinit() receives the name before there is any context to keep it in;
// qxora_sbt_init_globals() later copies it into the context. An empty text means that no trace
// logger is created.
char Trace_file_name[4096];

// The items of Init_output point straight at these variables, at Description, at the pair and at
// Vector. They need static storage, because the caller reads them through those pointers after
// sbtinit() has returned.
uint64_t Api_version = QXORA_SBT_API_VERSION;
uint64_t Context_size = QXORA_CONTEXT_SIZE;
uint64_t Version_word = 0;
uint64_t Proxy_limit = 0;
char Description[64];
struct {
    int32_t thirteen;
    int64_t one;
} Pair_13_1 = {13, 1};
// sbtinit() hands out the address of this array itself, so it belongs to the library and the
// caller must not free it. Its length has to agree with the list in fill_init_output(), which is
// copied over it whole.
qxora_sbt_item_t Init_output[9];
void *Vector[QXORA_SBT_VECTOR_SIZE];

qxora_snmp_sess_t *snmp(qxora_globals_t *ctx)
{
    return static_cast<qxora_snmp_sess_t *>(ctx->qxora_snmp_sess);
}

// The channel report's record of a piece the channel opened (or failed to).
void report_piece(qxora_globals_t *ctx, const char *name, int started, int backup)
{
    // sbtbackup() and sbtrestore() pass the converted name, which is null when the database gave
    // none; there is then nothing to file a record under. Both call this after a failed session
    // has been dropped, so the name must not come from the session.
    if (!name)
        return;
    tqv_logger_t debug = ctx->debug_file_logger;
    qxora_snmp_mark_schedule(debug, ctx);
    qxora_snmp_add_piece(debug, snmp(ctx), name, backup);
    qxora_snmp_start_piece(debug, snmp(ctx), name, started, backup);
}

qxora_globals_t *as_ctx(void *ctx)
{
    return static_cast<qxora_globals_t *>(ctx);
}

// The steps every entry point with a context runs around its work.
class Frame {
public:
    Frame(void *ctx, const char *name, bool clear = true) : ctx_(as_ctx(ctx)), name_(name)
    {
        // The error is dropped because there is no usable context to keep it in. The null ctx_
        // makes ok() false, the entry point returns -1, and sbterror() runs the same check again
        // to produce the text.
        if (tqv_error_t err = qxora_sbt_check_initialized(ctx_)) {
            tqv_error_destroy(err);
            ctx_ = nullptr;
            return;
        }
        // sbterror() and sbtend() pass false. For sbterror() this is essential: the message it is
        // asked for is the one the preceding call left in the context, and clearing here would
        // wipe it out.
        if (clear)
            qxora_sbt_clean_errmsg(ctx_);
        tqv_logger_entry_msg(ctx_->debug_file_logger, name_);
        qxora_sbt_trace(ctx_, 1, "Entering %s()", name_);
    }
    // Has to be asked before anything else: fail() and leave() use ctx_ without a test of their
    // own.
    bool ok() const { return ctx_ != nullptr; }
    qxora_globals_t *ctx() const { return ctx_; }
    // Records err (destroyed here) under code; the result becomes -1.
    int fail(tqv_error_t err, uint64_t code = SBT_ERROR_FAILED)
    {
        // The context takes the message and the code, which sbterror() hands out later, so the
        // error object can go at once. The caller's own pointer is dangling afterwards; whatever
        // it still needs from the error, such as its code, must be read before this call.
        qxora_sbt_error(ctx_, err, code);
        tqv_error_destroy(err);
        return -1;
    }
    // The leaving lines; a none leaving text has none in the trace.
    int leave(int result, const char *leaving)
    {
        // The text is used as a format with the result as its one argument, so it needs exactly
        // one %d: "Leaving sbtwrite2 (%d)" with -1 gives "Leaving sbtwrite2 (-1)".
        if (leaving)
            qxora_sbt_trace(ctx_, 1, leaving, result);
        if (result == 0) {
            tqv_logger_exit_msg(ctx_->debug_file_logger, name_, nullptr);
        } else {
            // This error exists just for the exit line of the debug log. It does not go through
            // fail(), so the message and code that fail() recorded for sbterror() stay as they
            // are.
            tqv_error_t err = tqv_error_create(name_, 100, 111);
            tqv_error_set_errinfo(err, msg_create(0, 52000, "Leaving %s (%d)", ARGDESC_STRING,
                                                  name_, ARGDESC_INT, inttostr(result)));
            tqv_logger_exit_msg(ctx_->debug_file_logger, name_, err);
            tqv_error_destroy(err);
        }
        return result;
    }

private:
    qxora_globals_t *ctx_;
    const char *name_;
};

// Every secret the text holds masked, the way every library logs its options.
std::string masked_command(const char *command)
{
    // Callers mostly use c_str() of the returned temporary inside a log call. That text lives
    // until the end of the full expression, so it must not be kept in a pointer beyond the call;
    // give the string a name first, as the format check in sbtcommand() does.
    return tqv_masked_options(command);
}

void compute_init_output()
{
    // Base 10 is stated so that a part with a leading zero, such as "08", is read as 8 and not
    // taken for octal.
    const long major = strtol(product_get_majrel(), nullptr, 10);
    const long minor = strtol(product_get_minrel(), nullptr, 10);
    const long increment = strtol(product_get_increl(), nullptr, 10);
    // The major release fills bits 24 to 31, the minor bits 16 to 23, the increment bits 8 to 15,
    // and the low byte stays 0. Release 19.4.2 gives 0x13040200. Minor and increment are cut to
    // eight bits: an increment of 300 (0x12C) leaves 0x2C in its byte.
    const int32_t word = static_cast<int32_t>((static_cast<uint32_t>(major) << 24) |
                                              ((static_cast<uint32_t>(minor) & 0xFF) << 16) |
                                              ((static_cast<uint32_t>(increment) << 8) & 0xFFFF));
    // The word is widened as a signed number. Up to major release 127 the upper half is 0; from
    // 128 on the top bit is set and the upper 32 bits all become ones.
    Version_word = static_cast<uint64_t>(static_cast<int64_t>(word));
    snprintf(Description, sizeof Description, QXORA_MYSQL_BUILD ? "%s MySQL v%s" : "%s Oracle v%s",
             product_get_module_nickname(), product_get_version());
    // Set again at each sbtinit(), because the output list of an earlier call gave the caller
    // writable addresses of these variables.
    Api_version = QXORA_SBT_API_VERSION;
    Context_size = QXORA_CONTEXT_SIZE;
    Proxy_limit = 0;
    qxora_sbt_fill_vector();
}

void fill_init_output()
{
    // The caller tells the items apart by type, and the order here does not follow the type
    // numbers. Type 1 closes the list, the same mark that ends the input list of sbtinit(), so a
    // new item goes before it and both array lengths grow with it.
    const qxora_sbt_item_t items[9] = {{2, &Pair_13_1}, {4, &Api_version},  {5, Description},
                                       {6, Vector},     {7, &Context_size}, {8, &Version_word},
                                       {9, nullptr},    {10, &Proxy_limit}, {1, nullptr}};
    memcpy(Init_output, items, sizeof items);
}

// The option file the MySQL backup wrote for this run holds the database
// login; the backup program has read it before it loads the library.
void remove_tmp_cnf(qxora_parms_t *parms, tqv_logger_t debug)
{
    static const char fn[] = "qxora_sbt_init_globals";
    char *cnf = nullptr;
    // Runs after the options file has been parsed and the debug logger opened, since the path
    // comes from the parameters and the outcome goes to the log. Neither a failed read nor a
    // failed removal stops the channel from starting.
    if (tqv_error_t err = qxora_parms_get(parms, "MYSQL_TMP_CNF", &cnf)) {
        tqv_error_destroy(err);
        tqv_logger_msg(debug, "%s: Error in reading tmp config file.", fn);
        return;
    }
    // An unset or empty parameter means that there is no such file for this run, and nothing is
    // removed or logged.
    if (cnf && *cnf) {
        tqv_logger_msg(debug, "%s: The Mysql MYSQL_TMP_CNF_PARM  %s .", fn, cnf);
        if (qj_shared_remove(cnf, 0) == 0)
            tqv_logger_msg(debug, "%s: MySQL tmp cnf file %s is removed successfully. \n", fn, cnf);
        else
            tqv_logger_msg(debug, "%s: MySQL tmp cnf file %s is not removed.\n", fn, cnf);
    }
    free(cnf);
}

}  // namespace

int is_mysql()
{
    return QXORA_MYSQL_BUILD;
}
int is_sap()
{
    return 0;
}
const char *qxora_get_qjinit_module_name()
{
    return QXORA_MYSQL_BUILD ? "qvr-mysql" : "qvr-qxora";
}
const char *qxora_get_app_name()
{
    return "Corvane Krix";
}

void qxora_sbt_set_initialized()
{
    // The directory name is a heap copy owned here, and is freed as soon as tqv_init() has
    // returned.
    char *dir = find_krix_mes_dir();
    // The flag below is set whatever tqv_init() returns: sbtinit() goes on and answers 0 in both
    // cases, and another sbtinit() does not repeat the attempt until sbtend() has cleared the
    // flag.
    if (errinfo *err = tqv_init(qxora_get_qjinit_module_name(), dir, 0, nullptr))
        (void)err;
    free(dir);
    Sbt_initialized = 1;
}

int qxora_sbt_query_initialized()
{
    return Sbt_initialized;
}

void qxora_sbt_clean_initialized()
{
    // The environment belongs to the host process, which lives on after the channel. Without this,
    // programs it starts later would inherit these variables.
    for (const char *name :
         {"QVR_SHUTDOWN_STDIO", "QVR_STD_MSG_FD", "QVR_READ_SIZE", "R_SHLIB_LD_LIBRARY_PATH"})
        unsetenv(name);
    if (errinfo *err = tqv_end())
        (void)err;
    // The MySQL build runs the registered exit handlers here and empties their list, rather than
    // leave them for the end of the process. The Oracle build releases the state of the RPC
    // library instead.
    if (QXORA_MYSQL_BUILD) {
        qj_atexit_execute_and_remove_all();
    } else {
        rpc_lib_t_clean_afteruse();
        rpc_lib_p_clean_afteruse(get_rpc_p_varp());
    }
    Sbt_initialized = 0;
}

void qxora_sbt_set_trace_file_name(const char *name)
{
    // Clearing the whole buffer and copying at most 4095 characters keeps the text terminated at
    // any length. A null name leaves it empty, which turns tracing off for channels started later;
    // a channel already running keeps its own copy and logger.
    memset(Trace_file_name, 0, sizeof Trace_file_name);
    if (name)
        strncpy(Trace_file_name, name, sizeof Trace_file_name - 1);
}

void *const *qxora_sbt_fill_vector()
{
    // The caller finds a function by its position, so the order is part of the interface: first
    // the eleven plain entry points by name, then the ten proxy ones by name. An entry moved or
    // inserted in the middle would make the database call the wrong function. sbtinit() is absent,
    // being the call that hands the vector out.
    void *const entries[QXORA_SBT_VECTOR_SIZE] = {
        reinterpret_cast<void *>(sbtbackup),         reinterpret_cast<void *>(sbtclose2),
        reinterpret_cast<void *>(sbtcommand),        reinterpret_cast<void *>(sbtend),
        reinterpret_cast<void *>(sbterror),          reinterpret_cast<void *>(sbtinfo2),
        reinterpret_cast<void *>(sbtinit2),          reinterpret_cast<void *>(sbtread2),
        reinterpret_cast<void *>(sbtremove2),        reinterpret_cast<void *>(sbtrestore),
        reinterpret_cast<void *>(sbtwrite2),         reinterpret_cast<void *>(sbtpcbackup),
        reinterpret_cast<void *>(sbtpccancel),       reinterpret_cast<void *>(sbtpccommit),
        reinterpret_cast<void *>(sbtpcend),          reinterpret_cast<void *>(sbtpcquerybackup),
        reinterpret_cast<void *>(sbtpcqueryrestore), reinterpret_cast<void *>(sbtpcrestore),
        reinterpret_cast<void *>(sbtpcstart),        reinterpret_cast<void *>(sbtpcstatus),
        reinterpret_cast<void *>(sbtpcvalidate)};
    // Refilling is harmless, since the same addresses are written each time; a vector handed out
    // earlier keeps its contents.
    memcpy(Vector, entries, sizeof entries);
    return Vector;
}

tqv_error_t qxora_sbt_init_globals(qxora_globals_t *ctx, const char *sbt_parms, int32_t trace_level)
{
    static const char fn[] = "qxora_sbt_init_globals";
    // The test comes before the memset below, which would wipe the flag. It reads memory the
    // caller supplied, which must therefore not hold a stray 1 in that field at the first call.
    // After sbtend() the field is 0 and the same memory can be started again.
    if (ctx->initialized == 1)
        return tqv_error_raise(fn, 100, 100, 24359,
                               "The function sbtinit2() has already been called.");
    // With each pointer null from here on, qxora_sbt_free_globals() can clean up after a failure
    // at any later step, however little has been built by then.
    memset(ctx, 0, sizeof *ctx);
    char host[12288] = "";
    qj_getlocalhost(host, sizeof host);
    qvrlib_init(host);
    product_whatinfo();

    ctx->parms = qxora_parms_create(nullptr, QXORA_MYSQL_BUILD);
    if (!ctx->parms)
        return tqv_error_create(fn, 100, TQV_ERR_NOMEM);
    // Holds a parse error back instead of returning it at once. The debug and trace loggers are
    // set up from whatever parameters there are, the error is written to them and to the error
    // file, and only then does the function return it. From here on each way out must return it or
    // destroy it.
    tqv_error_t deferred = nullptr;
    if (!QXORA_MYSQL_BUILD)
        if (tqv_error_t err = qxora_parms_from_defaults_file(ctx->parms))
            return err;
    // Exactly one source is read after the defaults: the MySQL options file, a nonempty SBT_PARMS
    // text, or the environment. A channel with SBT_PARMS therefore does not look at the
    // environment, while an empty SBT_PARMS counts as none.
    if (QXORA_MYSQL_BUILD)
        deferred = qxora_parms_parse_options_file(ctx->parms, nullptr);
    else if (sbt_parms && *sbt_parms)
        deferred = qxora_parms_parse_options_string(ctx->parms, sbt_parms);
    else
        deferred = qxora_parms_from_env(ctx->parms);

    int64_t level = 0;
    int32_t dprintf = 0;
    char *dest = nullptr;
    // When the level cannot be read it stays 0, the two other parameters are not asked for, and
    // the channel starts without a debug log.
    tqv_error_t err = qxora_parms_get(ctx->parms, "QVR_DEBUG_LEVEL", &level);
    if (!err) {
        tqv_error_destroy(qxora_parms_get(ctx->parms, "QVR_DIAGNOSTIC_DEST", &dest));
        tqv_error_destroy(qxora_parms_get(ctx->parms, "QVR_DPRINTF", &dprintf));
    }
    tqv_error_destroy(err);
    if (level > 0) {
        // A debug log that cannot be opened only leaves debugging off.
        tqv_error_destroy(qxora_create_debug_logger(ctx));
        // A failed attempt may have left its message in the context; it must not come out of
        // sbterror() as the error of some later call.
        qxora_sbt_clean_errmsg(ctx);
    }
    free(dest);
    tqv_logger_t debug = ctx->debug_file_logger;
    tqv_logger_system_info(debug);
    tqv_logger_entry_msg(debug, fn);
    if (QXORA_MYSQL_BUILD)
        remove_tmp_cnf(ctx->parms, debug);
    // From here result holds the first hard failure, and the steps below are skipped once it is
    // set. It is kept apart from deferred, which does not stop the setup.
    tqv_error_t result = qxora_parms_set_logger(ctx->parms, debug);
    if (!result && sbt_parms && *sbt_parms)
        tqv_logger_msg(debug, "SBT_PARMS is set to \"%s\"", masked_command(sbt_parms).c_str());
    if (!result && debug) {
        // The level is read a second time, now into the context, and then applied to the logger,
        // which was created before this value was stored there.
        result = qxora_parms_get(ctx->parms, "QVR_DEBUG_LEVEL", &ctx->debug_file_level);
        if (!result)
            result = tqv_logger_set_level(debug, nullptr,
                                          static_cast<int32_t>(ctx->debug_file_level));
        if (deferred) {
            char *text = tqv_error_get_ascii_text(deferred);
            tqv_logger_msg(debug, "%s", text ? text : "NULL");
            free(text);
        }
    }
    if (!result) {
        ctx->trace_level = trace_level;
        // The context owns this copy, so a later sbtinit() that changes the static name does not
        // affect a channel already open. It is an empty text, not null, when no trace was asked
        // for.
        ctx->trace_file_name = strdup(Trace_file_name);
        if (Trace_file_name[0]) {
            ctx->trace_file_logger = tqv_logger_create(Trace_file_name, 32, trace_level);
            if (!ctx->trace_file_logger)
                result = tqv_error_create(fn, 100, TQV_ERR_NOMEM);
        }
    }
    // The trace line carries the function, the text and, in parentheses, area, code and saved
    // errno: area 100, code 13 and errno 2 end the line with "(100:13:2)". Level 0 is the lowest
    // level used in the traces here.
    if (!result && deferred && ctx->trace_file_logger) {
        char stamp[256];
        qxora_sbt_time_stamp(stamp, sizeof stamp);
        char *text = tqv_error_get_ascii_text(deferred);
        tqv_logger_msg_level(ctx->trace_file_logger, 0, "%s%s: %s (%ld:%ld:%d)", stamp,
                             deferred->func_name ? deferred->func_name : "NULL",
                             text ? text : "NULL", static_cast<long>(deferred->area),
                             static_cast<long>(deferred->code), deferred->saved_errno);
        free(text);
    }
    // The channel's server deadlines, as its parameters give them.
    if (!result)
        result = tqv_qx_give_deadlines(ctx->parms->parms_list);
    if (!result) {
        // Set up before the held-back error is posted, so that the message can go to the error
        // file. Posting does not end the error's life: it is still returned to the caller below.
        qxora_sbt_setup_error_file(ctx);
        if (deferred)
            msg_post(8, tqv_error_to_errinfo(deferred));
        ctx->cfx_retries = -1;
        ctx->mmdb_retry_secs = -1;
        ctx->no_proxy = 0;
        // Created last, and the context counts as initialized only when this succeeds. A context
        // that failed at any step on the way thus never carries the 1.
        ctx->object_id_gen = qxorapc_object_id_create();
        if (ctx->object_id_gen)
            ctx->initialized = 1;
        else
            result = tqv_error_create(fn, 100, TQV_ERR_NOMEM);
    }
    // One error can be returned, and a hard failure goes before a parse error. With the parse
    // error alone the context is complete at this point, yet sbtinit2() treats any returned error
    // as a failed start and frees it.
    if (result) {
        tqv_error_destroy(deferred);
        return result;
    }
    return deferred;
}

void qxora_sbt_free_globals(qxora_globals_t *ctx)
{
    // The struct itself belongs to the caller: this function releases what the fields own and
    // wipes the fields, but does not free ctx.
    if (!ctx)
        return;
    // A piece still open is ended as a failure, never committed.
    qxora_sess_destroy(static_cast<qxora_sess_t *>(ctx->sess));
    // The session goes first because it was created with the context's parameters and debug
    // logger, both of which are destroyed further down.
    ctx->sess = nullptr;
    qxora_sbt_index_destroy(ctx);
    qxora_sbt_free_sbtinfo2_mem(ctx);
    qxora_sbt_destroy_ssinfo_cache(ctx);
    qxora_snmp_sess_free(static_cast<qxora_snmp_sess_t *>(ctx->qxora_snmp_sess));
    free(ctx->trace_file_name);
    tqv_logger_destroy(ctx->trace_file_logger);
    // The message log is closed only if this channel had set up its own error file.
    if (ctx->default_error_file)
        msg_log_close();
    free(ctx->default_error_file);
    qxora_parms_destroy(ctx->parms);
    free(ctx->current_backup_piece_);
    vallist_free(ctx->backup_piece_names);
    free(ctx->mmdb_server_name);
    free(ctx->mmdb_client_name);
    qxorapc_object_id_destroy(static_cast<qxorapc_object_id_t *>(ctx->object_id_gen));
    free(ctx->debug_file_name);
    // The debug logger goes after the parameters and the session, which were given it and may
    // still write to it while they are destroyed.
    tqv_logger_destroy(ctx->debug_file_logger);
    // Leaves no dangling pointer behind and sets initialized back to 0, so the same memory can go
    // through sbtinit2() again.
    memset(ctx, 0, sizeof *ctx);
}

extern "C" {

int sbtinit(qxora_sbt_init_error_t *error, qxora_sbt_item_t *input, qxora_sbt_item_t **output)
{
    // Runs at the first call in the process, or the first after sbtend(). Further calls skip the
    // setup but still take a new trace file name and fill the output list afresh.
    if (!Sbt_initialized) {
        set_qjinit_uid_flag(0);
        qxora_sbt_set_initialized();
    }
    // In this list type 1 is the end mark and type 2 the trace file name. The list of sbtinit2()
    // has its own numbering, where type 1 is the trace level and 9999 the end. If several items
    // name a file, the last nonempty one counts.
    for (qxora_sbt_item_t *item = input; item && item->type != 1; ++item)
        if (item->type == 2 && item->value && *static_cast<const char *>(item->value))
            qxora_sbt_set_trace_file_name(static_cast<const char *>(item->value));
    if (error) {
        error->word1 = 0;
        error->word2 = 0;
    }
    // Comes before fill_init_output(), so that the values are in place before the caller receives
    // pointers to them.
    compute_init_output();
    if (output) {
        fill_init_output();
        *output = Init_output;
    }
    qxora_snmp_start_daemon();
    return 0;
}

int sbtinit2(void *context, unsigned long flags, qxora_sbt_item_t *input, qxora_sbt_item_t **output)
{
    (void)flags;
    (void)output;
    // No Frame here, because Frame demands an initialized context and this call is the one that
    // makes it. For the same reason the "Entering" line is written further down, once the logger
    // exists.
    qxora_globals_t *ctx = as_ctx(context);
    if (!ctx)
        return -1;
    int32_t trace_level = 0;
    uint64_t api = QXORA_SBT_API_VERSION;
    std::string parms;
    bool have_parms = false;
    // The end mark is type 9999; a list without it would be read past its end. Of several type 1
    // items the last counts, of several type 6 items the first. Types not named here are passed
    // over.
    for (qxora_sbt_item_t *item = input; item && item->type != 9999; ++item) {
        // The caller supplies a 64-bit number, which is narrowed to the 32 bits that the trace
        // logger's level takes.
        if (item->type == 1 && item->value)
            trace_level = static_cast<int32_t>(*static_cast<int64_t *>(item->value));
        else if (item->type == 2 && item->value && !QXORA_MYSQL_BUILD)
            api = *static_cast<uint64_t *>(item->value);
        else if (item->type == 6 && item->value && !have_parms) {
            // Copied into a string that lives to the end of the call. An empty text and no item at
            // all have the same effect, since qxora_sbt_init_globals() tests for a nonempty text.
            parms = static_cast<const char *>(item->value);
            have_parms = true;
        }
    }
    tqv_error_t err = qxora_sbt_init_globals(ctx, have_parms ? parms.c_str() : nullptr,
                                             trace_level);
    // This includes a parse error after which the context was otherwise complete. Everything is
    // released and wiped, so the text is not kept in the context; it can be found in the logs and
    // the error file if they had been opened by then.
    if (err) {
        qxora_sbt_free_globals(ctx);
        tqv_error_destroy(err);
        return -1;
    }
    tqv_logger_msg(ctx->debug_file_logger, "Entering sbtinit2()");
    tqv_logger_msg(ctx->debug_file_logger, "Oracle API version = %lX",
                   static_cast<unsigned long>(api));
    qxora_snmp_sess_alloc(ctx->debug_file_logger, ctx);
    qxora_snmp_mark_schedule(ctx->debug_file_logger, ctx);
    tqv_logger_msg(ctx->debug_file_logger, "Leaving sbtinit2 (0)");
    return 0;
}

int sbtcommand(void *context, unsigned long flags, char *command)
{
    static const char fn[] = "sbtcommand";
    Frame frame(context, fn);
    if (!frame.ok())
        return -1;
    qxora_globals_t *ctx = frame.ctx();
    tqv_logger_t debug = ctx->debug_file_logger;
    // A missing command is answered with success and a warning in the log, so an empty send does
    // not stop the database's job.
    if (!command || !*command) {
        tqv_logger_msg(debug, "%s Warning: Null command", fn);
        return frame.leave(0, "Leaving sbtcommand (%d)");
    }
    tqv_logger_msg(debug, "The command string is: %s.", masked_command(command).c_str());
    if (!strcasecmp(command, "test sbtcommand string")) {
        tqv_logger_msg(debug, "%s Warning: test sbtcommand string, ignored", fn);
        return frame.leave(0, "Leaving sbtcommand (%d)");
    }
    // The command comes in three forms, and each ends with a text in to_parse: the options
    // themselves in parentheses, the name of a file whose first line holds them, or a server and
    // job ID with which they are fetched. The part in parentheses is then parsed in one place at
    // the end.
    std::string to_parse;
    std::string phrase;
    bool have_phrase = false;
    if (strchr(command, '(')) {
        // At most 511 characters are kept. A command whose closing parenthesis lies beyond that
        // loses it here and is refused by the format check below.
        to_parse = std::string(command).substr(0, 511);
    } else {
        const char *eq = strchr(command, '=');
        // Catches a command that has nothing but blanks before the equals sign, so that it gets
        // its own message rather than a general parse error. For " =x" the blanks count 1, and
        // command + 1 is where the '=' stands.
        if (eq && command + strspn(command, " \t") == eq) {
            tqv_logger_msg(debug, "%s: No parameter name is supplied in RMAN 'send' command.", fn);
            return frame.leave(frame.fail(tqv_error_raise(
                                   fn, 100, 111, 174308,
                                   "%s: No parameter name is supplied in RMAN 'send' command.",
                                   ARGDESC_STRING, fn)),
                               "Leaving sbtcommand (%d)");
        }
        char *name = nullptr;
        val *values = nullptr;
        size_t used = 0;
        // Reads the first name and value up to a comma, which is enough to tell the file form from
        // the job form. Name and values are heap results owned here.
        tqv_error_t err = qxora_parse_name_val_token(debug, command, &name, &values, &used, ',');
        if (err || !name) {
            tqv_logger_msg(debug, "%s: Unable to parse the command string.", fn);
            free(name);
            vallist_free(values);
            return frame.leave(frame.fail(err), "Leaving sbtcommand (%d)");
        }
        // Copied into strings so that the heap results can be freed right away, ahead of the many
        // returns that follow.
        const std::string parm(name);
        const std::string value = values ? values->text : "";
        free(name);
        vallist_free(values);
        if (parm == "QVR_CONFIG_FILE" || parm == "CONFIG_FILE") {
            // Writes the same message to the log and into the recorded error. The first of the
            // three formats takes just the function name; the file name is passed along with it
            // all the same.
            auto file_error = [&](int msgnum, const char *format) {
                tqv_logger_msg(debug, format, fn, value.c_str());
                return frame.leave(frame.fail(tqv_error_raise(fn, 100, 111, msgnum, format,
                                                              ARGDESC_STRING, fn, ARGDESC_STRING,
                                                              value.c_str())),
                                   "Leaving sbtcommand (%d)");
            };
            if (value.empty())
                return file_error(94690, "%s: Failed to get the temporary file path.");
            FILE *f = fopen(value.c_str(), "r");
            if (!f)
                return file_error(94691, "%s: Failed to open file '%s'.");
            // One line is read, up to 4095 characters; the rest of the file is ignored. The line
            // has to contain the parentheses itself, because it goes through the same format check
            // as a command typed in directly.
            char line[4096] = "";
            const bool got = fgets(line, sizeof line, f) != nullptr;
            fclose(f);
            if (!got)
                return file_error(94692, "%s: File '%s' is empty.");
            // strcspn() returns the full length when there is no newline, so a last line without
            // one is left whole.
            line[strcspn(line, "\n")] = '\0';
            to_parse = line;
        } else {
            // Without a log so far, the options of the command are taken into the parameters
            // first, so that the logger is created with them in place and the request to the
            // server can already be logged.
            if (!debug) {
                tqv_error_t perr = qxora_parms_parse_options_string(ctx->parms, command);
                if (!perr)
                    perr = qxora_create_debug_logger(ctx);
                if (perr)
                    return frame.leave(frame.fail(perr), "Leaving sbtcommand (%d)");
                debug = ctx->debug_file_logger;
            }
            attr *attrs = nullptr;
            if (tqv_error_t aerr = tqv_comma_str_to_attrlist(&attrs, command)) {
                tqv_logger_msg(debug, "%s: Unable to parse the command string.", fn);
                attrlist_free(attrs);
                return frame.leave(frame.fail(aerr), "Leaving sbtcommand (%d)");
            }
            // Both point into attrs and are not freed on their own. The list therefore has to live
            // until get_attr_by_jobid() has returned; on the error path below they are merely
            // compared with null after it is gone.
            const char *server = attrlist_getvalue(attrs, "QVR_SERVER");
            const char *job = attrlist_getvalue(attrs, "QVR_RMAN_JOBID");
            if (!server || !job) {
                attrlist_free(attrs);
                const int msgnum = !server ? 174309 : 174310;
                const char *format = !server ? "%s: Unable to obtain the server parameter."
                                             : "%s: Unable to obtain the job ID.";
                tqv_logger_msg(debug, format, fn);
                return frame.leave(frame.fail(tqv_error_raise(fn, 100, 111, msgnum, format,
                                                              ARGDESC_STRING, fn)),
                                   "Leaving sbtcommand (%d)");
            }
            // Kept aside because the text fetched from the server replaces the command as the
            // source of parameters. The phrases, cut to 511 characters, are put back after that
            // text has been parsed.
            if (const char *p = attrlist_getvalue(attrs, Phrases)) {
                phrase = std::string(p).substr(0, 511);
                have_phrase = true;
            }
            std::string shown = masked_command(command);
            tqv_logger_msg(debug, "%s: cmd = %s.", fn, shown.c_str());
            // The result is a heap text, or null when the server has none for this job; null ends
            // the command with an error, since the command itself contains no parameters in
            // parentheses.
            char *override_parms = get_attr_by_jobid(debug, server, job, "override parameters");
            attrlist_free(attrs);
            if (!override_parms) {
                const char *format =
                    "%s: Unable to obtain the RMAN parameters from the Corvane server.";
                tqv_logger_msg(debug, format, fn);
                return frame.leave(frame.fail(tqv_error_raise(fn, 100, 111, 174311, format,
                                                              ARGDESC_STRING, fn)),
                                   "Leaving sbtcommand (%d)");
            }
            to_parse = override_parms;
            free(override_parms);
        }
    }
    qxora_sbt_trace(ctx, 2, "ctx = 0x%p, flags = %lu, cmd = %s", context, flags,
                    masked_command(to_parse.c_str()).c_str());
    // The first opening and the last closing parenthesis are taken, so inner pairs survive:
    // "QVR_ENV=(A=1,B=(x))" yields "A=1,B=(x)". What stands before the first one is not checked. A
    // text such as ")(" has its last closing one before the opening one and is refused.
    const size_t open = to_parse.find('(');
    const size_t close = to_parse.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        // The text may hold secrets, so the masked form goes to the log and into the error message
        // alike.
        const std::string shown = masked_command(to_parse.c_str());
        const char *format = "%s: '%s' should be in format: QVR_ENV=(xxxxx)";
        tqv_logger_msg(debug, format, fn, shown.c_str());
        return frame.leave(frame.fail(tqv_error_raise(fn, 100, 111, 31675, format, ARGDESC_STRING,
                                                      fn, ARGDESC_STRING, shown.c_str())),
                           "Leaving sbtcommand (%d)");
    }
    // The length leaves out both parentheses: for "()" open is 0 and close is 1, which gives an
    // empty text and not an error at this point.
    const std::string inner = to_parse.substr(open + 1, close - open - 1);
    tqv_error_t err = qxora_parms_parse_options_string(ctx->parms, inner.c_str());
    // Has to follow the parsing above: set earlier, the phrases of the send command could be
    // overwritten by those in the fetched parameters.
    if (!err && have_phrase) {
        val *list = nullptr;
        vallist_add(&list, phrase.c_str());
        err = qxora_parms_set(ctx->parms, Phrases, list);
        vallist_free(list);
    }
    // A debug level may have arrived with this very command; the log is then opened now rather
    // than at the next sbtinit2().
    if (!err && !ctx->debug_file_logger)
        err = qxora_create_debug_logger(ctx);
    if (!err)
        qxora_snmp_mark_schedule(ctx->debug_file_logger, ctx);
    if (err)
        return frame.leave(frame.fail(err), "Leaving sbtcommand (%d)");
    return frame.leave(0, "Leaving sbtcommand (%d)");
}

int sbtend(void *context, unsigned long flags)
{
    Frame frame(context, "sbtend", false);
    if (!frame.ok())
        return -1;
    qxora_sbt_trace(frame.ctx(), 2, "ctx = 0x%p, flags = %lu", context, flags);
    // Comes before the context is freed, since the piece names and the logger are taken from it.
    qxora_sbt_write_backup_piece_names(frame.ctx());
    qxora_snmp_end_channel(frame.ctx()->debug_file_logger,
                           static_cast<qxora_snmp_sess_t *>(frame.ctx()->qxora_snmp_sess),
                           qj_time(nullptr));
    // The exit line needs the logger of the context, so it is written before the wipe. After the
    // next line the frame must not be used again, which is why the function returns a plain 0.
    frame.leave(0, nullptr);
    qxora_sbt_free_globals(frame.ctx());
    qxora_sbt_clean_initialized();
    return 0;
}

int sbterror(void *context, unsigned long flags, uint64_t *code, char **native, char **utf8)
{
    qxora_globals_t *ctx = as_ctx(context);
    // This call also has to work when sbtinit2() failed or was never made. The texts are then
    // built here as new copies; with a live context, further down, they are the context's own
    // buffers.
    if (tqv_error_t err = qxora_sbt_check_initialized(ctx)) {
        char stamp[256];
        qxora_sbt_time_stamp(stamp, sizeof stamp);
        // With true it takes the ASCII text, with false the translated one. The line holds at most
        // 1023 characters including the time stamp, and longer messages are cut.
        auto text = [&](bool ascii) {
            char *message = ascii ? tqv_error_get_ascii_text(err) : tqv_error_get_i18n_text(err);
            char line[1024];
            snprintf(line, sizeof line, "%s%s: %s", stamp, err->func_name ? err->func_name : "NULL",
                     message ? message : "NULL");
            free(message);
            return strdup(line);
        };
        char *english = text(true), *local = text(false);
        tqv_error_destroy(err);
        // Either both copies exist or the call fails with nothing handed out. Afterwards a copy
        // the caller did not ask for is freed here.
        if (!english || !local) {
            free(english);
            free(local);
            return -1;
        }
        if (native)
            *native = english;
        else
            free(english);
        if (utf8)
            *utf8 = local;
        else
            free(local);
        if (code)
            *code = SBT_ERROR_FAILED;
        return 0;
    }
    // ok() need not be asked, as the same check has just passed above. Passing false keeps the
    // recorded error for the lines that follow.
    Frame frame(context, "sbterror", false);
    qxora_sbt_trace(ctx, 2, "ctx = 0x%p, flags = %lu", context, flags);
    if (code)
        *code = ctx->error_code;
    // Asking without a recorded error is itself a failure: the caller gets -1 and code 0, and its
    // text pointers are left untouched.
    if (!ctx->error_code) {
        tqv_logger_msg(ctx->debug_file_logger, "No error code was set.");
        qxora_sbt_trace(ctx, 0, "error code not set, sbterror() called");
        return frame.leave(-1, "Leaving sbterror (%d)");
    }
    // The caller gets the context's own text and must not free it. It holds until the next entry
    // point that clears the message at its start.
    if (native)
        *native = ctx->error_text;
    if (utf8)
        *utf8 = ctx->error_text_utf8;
    tqv_logger_msg(ctx->debug_file_logger, "Returning the error code: %lu",
                   static_cast<unsigned long>(ctx->error_code));
    tqv_logger_msg(ctx->debug_file_logger, "Returning the error message:\n\t%s", ctx->error_text);
    return frame.leave(0, "Leaving sbterror (%d)");
}

int sbtinfo2(void *context, unsigned long flags, char **names, qxora_sbt_item_t **answer)
{
    static const char fn[] = "sbtinfo2";
    Frame frame(context, fn);
    if (!frame.ok())
        return -1;
    qxora_globals_t *ctx = frame.ctx();
    qxora_sbt_trace(ctx, 2, "ctx = 0x%p, flags = %lu, sbtbfinfo = 0x%p", context, flags,
                    static_cast<void *>(answer));
    if (!answer)
        return frame.leave(frame.fail(tqv_error_raise(fn, 100, 13, 24487,
                                                      "The backup info return pointer is NULL.")),
                           "Leaving sbtinfo2 (%d)");
    if (!names)
        return frame.leave(frame.fail(
                               tqv_error_raise(fn, 100, 13, 24488, "The file name list is NULL.")),
                           "Leaving sbtinfo2 (%d)");
    for (char **n = names; *n; ++n) {
        tqv_logger_msg(ctx->debug_file_logger, "%s", *n);
        qxora_sbt_trace(ctx, 2, "%s", *n);
    }
    // The answer of an earlier sbtinfo2() is released here, so a list the caller still holds from
    // it is no longer valid, even if this call goes on to fail.
    qxora_sbt_free_sbtinfo2_mem(ctx);
    tqv_error_t err = qxora_parms_check_parameters(ctx->parms);
    if (!err)
        err = qxora_sbt_auth(ctx);
    // An index already open is used again, and it stays open after this call, so a series of
    // queries opens it once. Calls that open, remove or close a piece destroy it.
    if (!err && !ctx->index)
        err = qxora_sbt_index_create(ctx);
    if (!err)
        err = qxora_sbt_do_info2_1(ctx, flags, names);
    if (err)
        return frame.leave(frame.fail(err), "Leaving sbtinfo2 (%d)");
    // The list stays the property of the context and is closed by an item of type QXORA_INFO_END,
    // on which the loops below rely.
    auto *items = static_cast<qxora_sbt_item_t *>(ctx->last_sbtinfo2_mem);
    *answer = items;
    tqv_logger_t debug = ctx->debug_file_logger;
    // Starts at 1 to include the end item: a name, a method and the end mark are logged as 3
    // fields.
    int total = 1;
    for (const qxora_sbt_item_t *i = items; i->type != QXORA_INFO_END; ++i, ++total) {
        // Names, labels and comments are texts; the other values are numbers.
        const bool text = i->type == QXORA_INFO_NAME || i->type == QXORA_INFO_LABEL ||
                          i->type == QXORA_INFO_COMMENT;
        // The numbers are 64 bits wide behind an untyped pointer. A number item without a value is
        // logged as 0, and the text types are kept out so that their characters are not read as a
        // number.
        const uint64_t v = i->value && !text ? *static_cast<const uint64_t *>(i->value) : 0;
        switch (i->type) {
        case QXORA_INFO_NAME:
            tqv_logger_msg(debug, "name = %s", static_cast<const char *>(i->value));
            break;
        case QXORA_INFO_METHOD:
            tqv_logger_msg(debug, "method = %s", v == 1 ? "STREAM" : "PROXY");
            break;
        case QXORA_INFO_CREATED:
            tqv_logger_msg(debug, "cretime = %lu", static_cast<unsigned long>(v));
            break;
        case QXORA_INFO_EXPIRES:
            // The largest signed 32-bit number stands for a piece that does not expire.
            if (v == 0x7FFFFFFF)
                tqv_logger_msg(debug, "exptime = %s", "forever");
            else
                tqv_logger_msg(debug, "exptime = %lu", static_cast<unsigned long>(v));
            break;
        case QXORA_INFO_LABEL:
            tqv_logger_msg(debug, "label = %s", static_cast<const char *>(i->value));
            break;
        case QXORA_INFO_SHARING:
            tqv_logger_msg(debug, "share = %s", v == 1 ? "SINGLE" : "MULTIPLE");
            break;
        case QXORA_INFO_ORDER:
            tqv_logger_msg(debug, "order = %s", v == 1 ? "SEQUENTIAL" : "RANDOM");
            break;
        case QXORA_INFO_NOT_FOUND:
            tqv_logger_msg(debug, "Not found");
            break;
        case QXORA_INFO_COMMENT:
            tqv_logger_msg(debug, "comment = %s", static_cast<const char *>(i->value));
            break;
        case QXORA_INFO_REMOTE:
            tqv_logger_msg(debug, "remote = %lu", static_cast<unsigned long>(v));
            break;
        default:
            tqv_logger_msg(debug, "Unknown info type %lu", static_cast<unsigned long>(i->type));
        }
    }
    tqv_logger_msg(debug, "Total # of info fields = %d", total);
    // A query for one name counts as a check of that piece and goes into the channel report. A
    // single "not found" item anywhere in the answer makes the piece count as missing. Queries for
    // several names are not reported.
    if (names[0] && !names[1] && items[0].type == QXORA_INFO_NAME) {
        bool found = true;
        for (const qxora_sbt_item_t *i = items; i->type != QXORA_INFO_END; ++i)
            found = found && i->type != QXORA_INFO_NOT_FOUND;
        qxora_snmp_verify_piece(debug, snmp(ctx), static_cast<const char *>(items[0].value), found);
    }
    return frame.leave(0, "Leaving sbtinfo2 (%d)");
}

int sbtremove2(void *context, unsigned long flags, char **names)
{
    static const char fn[] = "sbtremove2";
    Frame frame(context, fn);
    if (!frame.ok())
        return -1;
    qxora_globals_t *ctx = frame.ctx();
    qxora_sbt_destroy_ssinfo_cache(ctx);
    qxora_sbt_trace(ctx, 2, "ctx = 0x%p, flags = %lu", context, flags);
    for (char **n = names; n && *n; ++n) {
        tqv_logger_msg(ctx->debug_file_logger, "%s", *n);
        qxora_sbt_trace(ctx, 2, "%s", *n);
    }
    // Reported before the removal is tried, and for a single name only; the outcome of the removal
    // does not change this record.
    if (names && names[0] && !names[1])
        qxora_snmp_remove_backup(ctx->debug_file_logger, snmp(ctx), names[0]);
    tqv_error_t err = qxora_parms_check_parameters(ctx->parms);
    if (!err)
        err = qxora_sbt_auth(ctx);
    if (!err && !ctx->index)
        err = qxora_sbt_index_create(ctx);
    if (!err)
        err = qxora_sbt_remove(ctx, names);
    // Destroyed after success and failure alike, so the next call does not work from an index
    // opened before these pieces were removed.
    qxora_sbt_index_destroy(ctx);
    if (err)
        return frame.leave(frame.fail(err), "Leaving sbtremove2(%d)");
    return frame.leave(0, "Leaving sbtremove2(%d)");
}

namespace {

// The piece-name conversion and the steps every piece entry point starts with.
struct PieceName {
    // The converted name is a heap copy that lives as long as this object, which is to the end of
    // the entry point. Whatever outlasts the call needs its own copy, as current_backup_piece_
    // has. A PieceName must not be copied, because both would free the same text.
    explicit PieceName(const char *name) : mbt(name ? qxora_bp_name_to_mbt(name) : nullptr) {}
    ~PieceName() { free(mbt); }
    const char *get() const { return mbt; }
    char *mbt;
};

void drop_session(qxora_globals_t *ctx)
{
    // Also called when no session is open, by sbtclose2() and after early failures. The pointer
    // must become null, since sbtbackup() and sbtrestore() take any other value for a session
    // still in progress.
    qxora_sess_destroy(static_cast<qxora_sess_t *>(ctx->sess));
    ctx->sess = nullptr;
}

tqv_error_t session_in_progress(const char *fn)
{
    return tqv_error_raise(fn, 100, 17, 24470,
                           "A backup or restore session is already in progress.");
}

// The archived-log flag: the first type-5 item before type 32 with value 2.
int is_archived_log(const qxora_sbt_item_t *info)
{
    // The first type 5 item settles the answer, even when it has no value; a later one is not
    // looked at. Without any list the answer is 0.
    for (const qxora_sbt_item_t *item = info; item && item->type != 32; ++item)
        if (item->type == 5)
            return item->value && *static_cast<const uint64_t *>(item->value) == 2;
    return 0;
}

// A plain record: these helpers have the entry points' C linkage.
struct hex32 {
    // 32 bytes at two digits each and the closing zero.
    char text[65];
};

hex32 first_bytes_hex(const void *block)
{
    // Starts zeroed, so a null block gives an empty text. Any other block must have at least 32
    // readable bytes, whatever its block size.
    hex32 hex{};
    if (block)
        bin2hexasc(hex.text, static_cast<const unsigned char *>(block), 32);
    return hex;
}

}  // namespace

int sbtbackup(void *context, unsigned long flags, char *name, qxora_sbt_item_t *file_info,
              uint64_t block_size, uint64_t max_size, uint32_t copy, uint32_t media_pool)
{
    static const char fn[] = "sbtbackup";
    Frame frame(context, fn);
    if (!frame.ok())
        return -1;
    qxora_globals_t *ctx = frame.ctx();
    qxora_sbt_destroy_ssinfo_cache(ctx);
    tqv_logger_t debug = ctx->debug_file_logger;
    const PieceName piece(name);
    const char *shown = piece.get() ? piece.get() : "NULL";
    tqv_logger_msg(debug, QXORA_MYSQL_BUILD ? "backup image name = %s" : "file name = %s", shown);
    tqv_logger_msg(debug, "block_size = %d, max size = %d", static_cast<int>(block_size),
                   static_cast<int>(max_size));
    tqv_logger_msg(debug, "copy # = %u, media pool = %u", copy, media_pool);
    qxora_sbt_trace(
        ctx, 2,
        "ctx = 0x%p, flags = %lu, file name = %s\nfile info = 0x%p, block_size = %d, max size = %d\ncopy "
        "# = %u, media pool = %u",
        context, flags, shown, static_cast<void *>(file_info), static_cast<int>(block_size),
        static_cast<int>(max_size), copy, media_pool);
    tqv_error_t err = nullptr;
    uint64_t code = SBT_ERROR_FAILED;
    // Pool 0 means no pool and is the one value accepted. The check stands first, so a refused
    // call leaves a session that is still open alone.
    if (media_pool != 0)
        err = tqv_error_raise(fn, 100, 13, 24469, "Oracle pools are not supported");
    if (!err && ctx->sess) {
        // The open piece is ended as a failure and released; the next call starts afresh.
        drop_session(ctx);
        err = session_in_progress(fn);
    }
    // A piece that failed before this one must not fail it; an interrupt must.
    if (!err)
        err = qxora_reset_quit(fn, debug);
    // The values of the resource file go in before the check below, so that they are checked
    // together with those of the channel.
    if (!err)
        err = qxora_parms_from_res(ctx->parms, QXORA_MYSQL_BUILD);
    if (!err)
        err = qxora_parms_check_parameters(ctx->parms);
    if (!err) {
        // A parameter that cannot be read counts as dry run off. With it on, the parameters are
        // printed and the call ends as an error on purpose: no session is opened, and the database
        // does not take the piece for written.
        int32_t dryrun = 0;
        tqv_error_t derr = qxora_parms_get(ctx->parms, "QVR_DRYRUN", &dryrun);
        if (derr)
            dryrun = 0;
        tqv_error_destroy(derr);
        if (dryrun) {
            krix_dump_parms(QXORA_MYSQL_BUILD ? "MySQL libkrixmeb" : "Oracle libkrixsbt",
                            ctx->parms->parms_list);
            err = tqv_error_raise(fn, 100, 123, 72369,
                                  "The dry-run mode is enabled. The backup is skipped");
        }
    }
    if (!err) {
        da_warn_manual_grp(debug, ctx->parms->parms_list, 0);
        free(ctx->current_backup_piece_);
        // Needs its own copy, since piece frees its text when this call returns and the name is
        // used until the channel ends. A failed sbtwrite2() clears it again.
        ctx->current_backup_piece_ = piece.get() && *piece.get() ? strdup(piece.get()) : nullptr;
        if (!ctx->current_backup_piece_)
            err = tqv_error_create(fn, 100, TQV_ERR_NOMEM);
    }
    if (!err)
        err = qxora_sbt_auth(ctx);
    if (!err)
        err = qxora_sbt_index_create(ctx);
    if (!err) {
        auto *sess = qxora_sess_create(debug, ctx->parms, 1);
        // Stored before the session is initialized, so that drop_session() below also releases one
        // that failed halfway.
        ctx->sess = sess;
        err = sess ? qxora_sess_init(sess, piece.get(), block_size, ctx->appID, ctx->name_space)
                   : tqv_error_create(fn, 100, TQV_ERR_NOMEM);
        if (!err) {
            // No error means that the name is free. Code 110 means that the piece exists already
            // and is passed on as SBT_ERROR_EXISTS, which lets the database tell this case from a
            // general failure. The check has to come before the session opens the backup.
            err = qxora_sess_does_backup_piece_exist(sess, static_cast<tqv_index_t>(ctx->index),
                                                     static_cast<tqv_index_t>(ctx->secondary_index),
                                                     piece.get());
            if (err && err->code == 110)
                code = SBT_ERROR_EXISTS;
        }
        if (!err)
            err = qxora_sess_open_backup(sess, copy, is_archived_log(file_info));
    }
    // Noted now because fail() destroys the error: err is not null afterwards but no longer points
    // to anything.
    const int started = err ? 0 : 1;
    int result = 0;
    if (err) {
        result = frame.fail(err, code);
        drop_session(ctx);
    }
    // The index served the search for an existing piece and is not needed for writing, so it does
    // not stay open during the transfer.
    qxora_sbt_index_destroy(ctx);
    report_piece(ctx, piece.get(), started, 1);
    return frame.leave(result, "Leaving sbtbackup (%d)");
}

int sbtrestore(void *context, unsigned long flags, char *name, uint64_t block_size)
{
    static const char fn[] = "sbtrestore";
    Frame frame(context, fn);
    if (!frame.ok())
        return -1;
    qxora_globals_t *ctx = frame.ctx();
    qxora_sbt_destroy_ssinfo_cache(ctx);
    tqv_logger_t debug = ctx->debug_file_logger;
    const PieceName piece(name);
    tqv_logger_msg(debug, "block size = %d, file name = %s", static_cast<int>(block_size),
                   piece.get() ? piece.get() : "NULL");
    qxora_sbt_trace(ctx, 2, "ctx = 0x%p, flags = %lu, block size = %d\nfile name = %s", context,
                    flags, static_cast<int>(block_size), piece.get() ? piece.get() : "NULL");
    tqv_error_t err = nullptr;
    uint64_t code = SBT_ERROR_FAILED;
    // As in sbtbackup(), an open session is ended and this call fails, so that a repeated call
    // finds the way free.
    if (ctx->sess) {
        drop_session(ctx);
        err = session_in_progress(fn);
    }
    if (!err)
        err = qxora_reset_quit(fn, debug);
    if (!err)
        err = qxora_parms_from_res(ctx->parms, QXORA_MYSQL_BUILD);
    if (!err)
        krix_process_zvlink_parms(debug, ctx->parms->parms_list, nullptr);
    if (!err)
        err = qxora_parms_check_parameters(ctx->parms);
    if (!err)
        err = qxora_sbt_auth(ctx);
    if (!err) {
        auto *sess = qxora_sess_create(debug, ctx->parms, 0);
        ctx->sess = sess;
        err = sess ? qxora_sess_init(sess, piece.get(), block_size, ctx->appID, ctx->name_space)
                   : tqv_error_create(fn, 100, TQV_ERR_NOMEM);
        if (!err)
            err = qxora_sess_open_restore(sess);
        // The general error is replaced by one that names piece, server and client. Reading sess
        // is in order here: had its creation failed, the code would be TQV_ERR_NOMEM and not this
        // one.
        if (err && err->code == TQV_ERR_NOT_FOUND) {
            tqv_error_destroy(err);
            err = qxora_error_raise_code(
                fn, 2, TQV_ERR_NOT_FOUND, 53000, 98144,
                "Could not locate the backup piece '%s' on the Corvane server '%s' for the "
                "client '%s'. Notify the backup administator.",
                ARGDESC_STRING, name ? name : "NULL", ARGDESC_STRING,
                sess->server ? sess->server : "NULL", ARGDESC_STRING,
                sess->client ? sess->client : "NULL");
            code = SBT_ERROR_NOT_FOUND;
        }
    }
    const int started = err ? 0 : 1;
    int result = 0;
    if (err) {
        result = frame.fail(err, code);
        drop_session(ctx);
    }
    // This call opens no index of its own; it drops one that an earlier sbtinfo2() may have left
    // open.
    qxora_sbt_index_destroy(ctx);
    report_piece(ctx, piece.get(), started, 0);
    return frame.leave(result, "Leaving sbtrestore (%d)");
}

int sbtwrite2(void *context, unsigned long flags, void *block)
{
    static const char fn[] = "sbtwrite2";
    Frame frame(context, fn);
    if (!frame.ok())
        return -1;
    qxora_globals_t *ctx = frame.ctx();
    qxora_sbt_trace(ctx, 2, "ctx = 0x%p, flags = %lu, buf = %p", context, flags, block);
    // The temporary lives until the trace call has returned. The conversion is done for each
    // block, whatever the trace level.
    qxora_sbt_trace(ctx, 3, "%s", first_bytes_hex(block).text);
    auto *sess = static_cast<qxora_sess_t *>(ctx->sess);
    tqv_error_t err = nullptr;
    if (sess) {
        // Marks a block transfer as under way until cs_end() below. sbtclose2() asks cs_check()
        // and leaves the piece open if it is called in between.
        cs_start(1);
        err = qxora_sess_write(sess, block);
        if (err)
            qxora_snmp_mark_io_failed(ctx->debug_file_logger, snmp(ctx), sess->backup_file_name, 1);
    } else {
        err = tqv_error_raise(fn, 100, 3, 24492, "The QXORA session has not been initialized.");
    }
    int result = 0;
    if (err) {
        result = frame.fail(err);
        // The piece will not be recorded as created.
        free(ctx->current_backup_piece_);
        // Without the null the next sbtbackup() or the end of the channel would free the same text
        // a second time.
        ctx->current_backup_piece_ = nullptr;
    }
    result = frame.leave(result, "Leaving sbtwrite2 (%d)");
    cs_end();
    return result;
}

int sbtread2(void *context, unsigned long flags, void *block)
{
    static const char fn[] = "sbtread2";
    Frame frame(context, fn);
    if (!frame.ok())
        return -1;
    qxora_globals_t *ctx = frame.ctx();
    qxora_sbt_trace(ctx, 2, "ctx = 0x%p, flags = %lu", context, flags);
    qxora_sbt_trace(ctx, 3, "sbtread2 entry buffer = %s", first_bytes_hex(block).text);
    auto *sess = static_cast<qxora_sess_t *>(ctx->sess);
    int result = 0;
    if (sess) {
        cs_start(1);
        uint64_t bytes = 0;
        // The end of the piece also arrives as an error: the call returns -1 with SBT_ERROR_EOF,
        // and the caller has to ask sbterror() to tell it from a real failure. In the channel
        // report it counts as the end being reached, not as a failed read.
        if (tqv_error_t err = qxora_sess_read(sess, block, &bytes)) {
            const bool end = err->code == TQV_ERR_END_OF_DATA;
            if (end)
                qxora_snmp_mark_reach_eof(ctx->debug_file_logger, snmp(ctx), sess->backup_file_name,
                                          1);
            else
                qxora_snmp_mark_io_failed(ctx->debug_file_logger, snmp(ctx), sess->backup_file_name,
                                          0);
            result = frame.fail(err, end ? SBT_ERROR_EOF : SBT_ERROR_FAILED);
        }
    } else {
        result = frame.fail(
            tqv_error_raise(fn, 100, 3, 24492, "The QXORA session has not been initialized."));
    }
    // Traced again because the block now holds what was read; on a failed call it shows whatever
    // the buffer was left with.
    qxora_sbt_trace(ctx, 3, "sbtread2 exit buffer = %s", first_bytes_hex(block).text);
    result = frame.leave(result, "Leaving sbtread2 (%d)");
    cs_end();
    return result;
}

int sbtclose2(void *context, unsigned long flags)
{
    static const char fn[] = "sbtclose2";
    Frame frame(context, fn);
    if (!frame.ok())
        return -1;
    qxora_globals_t *ctx = frame.ctx();
    qxora_sbt_destroy_ssinfo_cache(ctx);
    qxora_sbt_trace(ctx, 2, "ctx = 0x%p, flags = %lu", context, flags);
    // A block transfer of this process has not returned: leave the piece open.
    if (cs_check())
        return frame.leave(0, "Leaving sbtclose2 (%d)");
    auto *sess = static_cast<qxora_sess_t *>(ctx->sess);
    int result = 0;
    // In the session's mode 0 is a backup, while sbtbackup() passes 1 to qxora_sess_create() for
    // the same thing. This and the name are copied now, as the session is gone by the time they
    // are needed for the removal.
    const bool backup = sess && sess->mode == 0;
    const std::string piece_name = sess && sess->backup_file_name ? sess->backup_file_name : "";
    if (sess) {
        // Read before the close, so that the report reflects how the transfer went and not what
        // closing makes of the status.
        const int32_t status = sess->status;
        if (tqv_error_t err = qxora_sess_close(sess)) {
            tqv_logger_ascii_msg(ctx->debug_file_logger, err);
            result = frame.fail(err);
        } else if (!backup) {
            // A restore is reported as good or failed by its status. A backup closed with flag 1
            // is reported as failed even though the close worked, as the piece is removed below. A
            // backup that closes without the flag but with a bad status gets no further record
            // here; its failed write was reported by sbtwrite2().
            qxora_snmp_close_piece(ctx->debug_file_logger, snmp(ctx), piece_name.c_str(),
                                   status == 0, 0);
        } else if (flags & 1) {
            qxora_snmp_close_piece(ctx->debug_file_logger, snmp(ctx), piece_name.c_str(), 0, 1);
        } else if (status == 0) {
            qxora_snmp_close_piece(ctx->debug_file_logger, snmp(ctx), piece_name.c_str(), 1, 1);
        }
    }
    drop_session(ctx);
    // Flag 1 tells that the database gives the piece up. It is removed after the session has been
    // dropped, and also when the close failed. An index that cannot be opened is logged, and the
    // removal is tried all the same.
    if ((flags & 1) && backup) {
        tqv_error_t first = qxora_sbt_index_create(ctx);
        if (first)
            tqv_logger_ascii_msg(ctx->debug_file_logger, first);
        std::string name = piece_name;
        // qxora_sbt_remove() takes a null-terminated list of writable names, hence the string copy
        // and the array of two.
        char *names[] = {name.data(), nullptr};
        tqv_error_t removed = qxora_sbt_remove(ctx, names);
        if (removed)
            tqv_logger_ascii_msg(ctx->debug_file_logger, removed);
        qxora_sbt_index_destroy(ctx);
        if (!first)
            first = removed;
        else
            tqv_error_destroy(removed);
        // One error is recorded for sbterror(), the earliest: a failed close goes before the index
        // error, and that before the removal error. The others have been logged and are destroyed.
        if (first && result == 0)
            result = frame.fail(first);
        else
            tqv_error_destroy(first);
    }
    return frame.leave(result, "Leaving sbtclose2 (%d)");
}

}  // extern "C"

namespace {

qxorapc_sess_t *pc(qxora_globals_t *ctx)
{
    // Null until the first proxy call that passes proxy_prologue(), and again after sbtpcend().
    return static_cast<qxorapc_sess_t *>(ctx->pc_sess);
}

qxorapc_object_id_t *id_gen(qxora_globals_t *ctx)
{
    return static_cast<qxorapc_object_id_t *>(ctx->object_id_gen);
}

tqv_error_t no_session()
{
    return tqv_error_raise("qxorapc", QXORAPC_AREA_SESS, 15, 24397,
                           "The QXORAPC session handle is NULL.");
}

// The session's file of the handle, or why there is none.
tqv_error_t session_object(qxora_globals_t *ctx, uint64_t handle, sbtpc_object_t **o)
{
    return pc(ctx) ? qxorapc_sess_get_object_by_id(pc(ctx), handle, o) : no_session();
}

// The checks every backup and restore call makes, then the lazy start.
tqv_error_t proxy_prologue(qxora_globals_t *ctx, int restore)
{
    // Parameters are checked, then set up for proxy copies, then used to sign on; each step needs
    // the one before it. They run at each query, backup and restore call, while the session below
    // is started once.
    if (tqv_error_t err = qxora_parms_check_parameters(ctx->parms))
        return err;
    if (tqv_error_t err = qxora_parms_proxy(ctx->parms, restore))
        return err;
    if (tqv_error_t err = qxora_sbt_auth(ctx))
        return err;
    // The session is shared by the proxy calls that follow until sbtpcend(). Its direction was
    // fixed by the call that started it; the restore argument has no effect on a session already
    // there.
    if (ctx->pc_sess)
        return nullptr;
    qxorapc_sess_t *s = nullptr;
    tqv_error_t err = sbtpc_qxorapc_sess_startup(&s, ctx->debug_file_logger, restore ? 2 : 1,
                                                 ctx->parms, id_gen(ctx));
    // Stored even when the start failed, so that whatever was built is released by sbtpcend(). If
    // it is null, the next call tries the start again.
    ctx->pc_sess = s;
    return err;
}

// The database's file name in marked text (12288 bytes at most).
tqv_error_t marked(const char *name, std::string &out)
{
    // The conversion writes into the string's own buffer, which is therefore given its full size
    // first and cut back to the text's length afterwards. A null name and a failed conversion give
    // the same error.
    out.assign(QXORA_PATH_MAX, '\0');
    size_t len = 0;
    if (!name || qj_mbs_to_mbts(out.data(), name, out.size(), &len) != 0)
        return tqv_error_raise("qj_mbs_to_mbts", 110, 3, 24597, "Empty path");
    out.resize(strlen(out.c_str()));
    return nullptr;
}

void free_object(sbtpc_object_t *o)
{
    // Two steps: the first releases what the object holds, the second the object itself. It must
    // no longer be in the session at this point, or the session would keep a dangling pointer.
    sbtpc_object_destroy(o);
    free(o);
}

// Takes an object out of the session and frees it; a removal error is logged.
void drop_object(qxora_globals_t *ctx, sbtpc_object_t *o)
{
    // Null is allowed, so an error path can call this without knowing whether an object was ever
    // found or created.
    if (!o)
        return;
    if (tqv_error_t err = qxorapc_sess_remove_sbtpc_and_pb_object(pc(ctx), o)) {
        tqv_logger_ascii_msg(ctx->debug_file_logger, err);
        tqv_error_destroy(err);
    }
    // Freed even when the removal reported an error. The caller already has a failure of its own
    // to return, so this one stays in the log.
    free_object(o);
}

// Creates and queries a backup object and adds it to the session; *code is
// the SBT code of a failure.
tqv_error_t query_backup(qxora_globals_t *ctx, const std::string &os, const char *mbs,
                         sbtpc_object_t **out, uint64_t *code)
{
    qxorapc_sess_t *s = pc(ctx);
    *code = SBT_ERROR_FAILED;
    sbtpc_object_t *o = sbtpc_object_create(ctx->debug_file_logger, s->ruv_version, os.c_str(), mbs,
                                            id_gen(ctx));
    if (!o)
        return tqv_error_create("sbtpcquerybackup", 110, TQV_ERR_NOMEM);
    tqv_error_t err = sbtpc_object_sbtpcquerybackup(o, s->ruv_handle);
    // Code 508 means that this file cannot be copied by proxy. It gets its own SBT code, which
    // sets it apart from an error of the query.
    if (err && err->code == 508)
        *code = SBT_ERROR_NO_PROXY;
    // Added last, after the query has succeeded. On the error path the object is therefore not in
    // the session and can be freed directly.
    if (!err)
        err = qxorapc_sess_add_sbtpc_object(s, o);
    if (err) {
        free_object(o);
        return err;
    }
    *out = o;
    return nullptr;
}

// The Oracle SID of a proxy backup, after the resource file's checks.
tqv_error_t get_resource_sid(qxora_parms_t *parms, tqv_logger_t logger, char **sid)
{
    static const char fn[] = "sbtpc_qxorapc_get_resource_SID";
    qxora_res_file_t *handle = qxora_create_res_file(logger);
    if (!handle)
        return tqv_error_raise(fn, 110, 3, 24510,
                               "An QXORA resource file handle could not be allocated.");
    tqv_error_t err = nullptr;
    qxora_resource_t *resource = nullptr;
    attr *key = nullptr;
    if (!qxora_res_file_exists(handle)) {
        err = tqv_error_raise(
            fn, 110, 2, 72675,
            "The QXORA resource file does not exist.  Please create it with krixoraadmin.");
    } else {
        // The key holds the name without a value, as the value is what is being looked for.
        attrlist_set(&key, "QVR_ORACLECAT_MODE", nullptr);
        err = qxora_get_resource_from_res_file(handle, QXORA_RES_PARAMETER, key, &resource);
        // Code 105 is replaced by a message that says how to create the lock file; other errors
        // pass through unchanged.
        if (err && err->code == 105) {
            tqv_error_destroy(err);
            err = tqv_error_raise(
                fn, 100, 2, 72676,
                "The QXORA resource lock file does not exist.  Please create it by running 'krixoraadmin -r list'");
        }
        // The mode serves as a check only: it must be present and must not be "undetermined". Any
        // other text is accepted, and the value itself is not used further.
        const char *mode = !err && resource && resource->entries && resource->entries->values
                               ? resource->entries->values->text
                               : nullptr;
        if (!err && !mode)
            err = tqv_error_raise(fn, 110, 106, 24513,
                                  "Could not obtain QVR_ORACLECAT_MODE from QXORA resource file.");
        else if (!err && !strcmp(mode, "undetermined"))
            err = tqv_error_raise(
                fn, 110, 106, 24514,
                "The QXORA resource QVR_ORACLECAT_MODE is in the 'undetermined' state.");
    }
    if (!err) {
        char *value = nullptr;
        // A read error is logged and then treated like an empty value: both end in the message
        // that ORACLE_SID must be set.
        tqv_error_t read = qxora_parms_get(parms, "ORACLE_SID", &value);
        if (read) {
            tqv_logger_ascii_msg(logger, read);
            tqv_error_destroy(read);
        }
        // The text passes to the caller through *sid and is freed there. On the other path it is
        // freed here and *sid keeps the caller's null.
        if (value && *value) {
            tqv_logger_msg(logger, "%s: Using ORACLE_SID: %s", fn, value);
            *sid = value;
        } else {
            free(value);
            err = tqv_error_raise(fn, 110, 106, 24515,
                                  "The ORACLE_SID must be set when performing proxy copy backups.");
        }
    }
    attrlist_free(key);
    while (resource) {
        qxora_resource_t *next = resource->next;
        qxora_destroy_resource(resource);
        resource = next;
    }
    qxora_destroy_res_file(handle);
    return err;
}

int32_t nd_restore(qxora_globals_t *ctx, tqv_error_t *err)
{
    // Counts as 1 unless the parameter says otherwise. A failed read is told through *err, which
    // is written in each case, so the caller has to look at it before using the result.
    int32_t truth = 1;
    *err = qxora_parms_get(ctx->parms, "QVR_QXORAPC_ND_RESTORE", &truth);
    return truth ? 1 : 0;
}

// Creates and queries a restore object and adds it to the session.
tqv_error_t query_restore(qxora_globals_t *ctx, const std::string &os, const char *mbs,
                          const char *backup_name, sbtpc_object_t **out, uint64_t *code,
                          bool queried)
{
    qxorapc_sess_t *s = pc(ctx);
    *code = SBT_ERROR_FAILED;
    sbtpc_object_t *o = sbtpc_object_create(ctx->debug_file_logger, s->ruv_version, os.c_str(), mbs,
                                            id_gen(ctx));
    if (!o)
        return tqv_error_create("sbtpcqueryrestore", 110, TQV_ERR_NOMEM);
    tqv_error_t err = nullptr;
    const int32_t destructive = nd_restore(ctx, &err);
    // The index is needed to find the backup copy by its piece name. This helper leaves it open.
    if (!err)
        err = qxora_sbt_index_create(ctx);
    char *name = err ? nullptr : qxora_bp_name_to_mbt(backup_name);
    if (!err && !name)
        err = tqv_error_create("sbtpcqueryrestore", 110, TQV_ERR_NOMEM);
    if (!err) {
        // The piece name is looked up in both indexes, and the session's rollback request goes
        // along with the query.
        err = sbtpc_object_sbtpcqueryrestore(o, name, s->ruv_handle,
                                             static_cast<tqv_index_t>(ctx->index),
                                             static_cast<tqv_index_t>(ctx->secondary_index),
                                             destructive, s->rollback_requested);
        // A missing piece is told as SBT_ERROR_NOT_FOUND when the database asked the question
        // itself, through sbtpcqueryrestore(). From sbtpcrestore(), which passes false, it comes
        // out as a general failure.
        if (err && err->code == 508)
            *code = SBT_ERROR_NO_PROXY;
        else if (err && err->code == TQV_ERR_NOT_FOUND && queried)
            *code = SBT_ERROR_NOT_FOUND;
    }
    free(name);
    if (!err)
        err = qxorapc_sess_add_sbtpc_object(s, o);
    if (err) {
        free_object(o);
        return err;
    }
    *out = o;
    return nullptr;
}

void log_plain(qxora_globals_t *ctx, const char *name)
{
    tqv_logger_msg(ctx->debug_file_logger, "Entering %s()", name);
}

}  // namespace

extern "C" {

int sbtpcquerybackup(void *context, unsigned long flags, char *os_name)
{
    Frame frame(context, "sbtpcquerybackup");
    if (!frame.ok())
        return -1;
    qxora_globals_t *ctx = frame.ctx();
    log_plain(ctx, "sbtpcquerybackup");
    qxora_sbt_trace(ctx, 2, "ctx = 0x%p, flags = %lu\nos file name = %s", context, flags,
                    os_name ? os_name : "NULL");
    tqv_logger_msg(ctx->debug_file_logger, "os filename : %s", os_name ? os_name : "NULL");
    int result = 0;
    uint64_t code = SBT_ERROR_FAILED;
    std::string os;
    tqv_error_t err = nullptr;
    // The comma joins both assignments into one statement, so the SBT code changes together with
    // the error and under the same condition.
    if (ctx->no_proxy)
        err = tqv_error_raise("sbtpcquerybackup", 100, 100, 24505, "Proxy copy is not supported"),
        code = SBT_ERROR_NO_PROXY;
    if (!err)
        err = proxy_prologue(ctx, 0);
    if (!err)
        err = marked(os_name, os);
    sbtpc_object_t *o = nullptr;
    // On success the object stays in the session, where sbtpcbackup() finds it again by the file's
    // name.
    if (!err)
        err = query_backup(ctx, os, os_name, &o, &code);
    if (err)
        result = frame.fail(err, code);
    tqv_logger_msg(ctx->debug_file_logger, "Leaving sbtpcquerybackup (%d)", result);
    return frame.leave(result, "Leaving sbtpcquerybackup (%d)");
}

int sbtpcbackup(void *context, unsigned long flags, void *handle, char *backup_name, char *os_name,
                void *file_info, uint64_t os_reserved, uint64_t platform_reserved,
                uint64_t block_size, uint32_t media_pool)
{
    static const char fn[] = "sbtpcbackup";
    Frame frame(context, fn);
    if (!frame.ok())
        return -1;
    qxora_globals_t *ctx = frame.ctx();
    tqv_logger_t log = ctx->debug_file_logger;
    log_plain(ctx, fn);
    qxora_sbt_trace(
        ctx, 2,
        "ctx = 0x%p, flags = %lu, handle pointer = 0x%p\nbackup file name = %s\nos file name = %s\nfile info = 0x%p, os reserved size = %lu\nplatform reserved size = %lu, block size = %lu, media pool = %u",
        context, flags, handle, backup_name ? backup_name : "NULL", os_name ? os_name : "NULL",
        file_info, static_cast<unsigned long>(os_reserved),
        static_cast<unsigned long>(platform_reserved), static_cast<unsigned long>(block_size),
        media_pool);
    tqv_logger_msg(log, "backup file name: %s", backup_name ? backup_name : "NULL");
    tqv_logger_msg(log, "os file name: %s", os_name ? os_name : "NULL");
    uint64_t code = SBT_ERROR_FAILED;
    std::string os;
    char *name = nullptr, *sid = nullptr;
    sbtpc_object_t *o = nullptr;
    tqv_ssinfo_s *ssinfo = nullptr;
    tqv_error_t err = handle ? proxy_prologue(ctx, 0)
                             : tqv_error_raise(fn, 110, 13, 18898, "Invalid argument");
    // The list ends at type 32, and the first type 2 item carries the database name. The
    // parameters keep their own copy, replaced before qxora_parms_proxy_update() works on them.
    if (!err && file_info) {
        const char *db = nullptr;
        for (auto *it = static_cast<qxora_sbt_item_t *>(file_info); it->type != 32; ++it)
            if (it->type == 2) {
                db = static_cast<const char *>(it->value);
                break;
            }
        tqv_logger_msg_level(log, 9, "%s: dbname = %s", fn, db ? db : "");
        if (db) {
            free(ctx->parms->db_name);
            ctx->parms->db_name = strdup(db);
        }
    }
    if (!err)
        err = qxora_parms_proxy_update(ctx->parms);
    if (!err)
        err = marked(os_name, os);
    if (!err && !(name = backup_name ? qxora_bp_name_to_mbt(backup_name) : nullptr))
        err = tqv_error_raise(fn, 110, 13, 34393, "The backup piece name of the object is NULL.");
    // Normally sbtpcquerybackup() has already made the object. An absent object is not an error: o
    // stays null and the query is made up for below.
    if (!err)
        err = qxorapc_sess_get_object_by_name(pc(ctx), os.c_str(), &o);
    if (!err && !o) {
        // An object left under the same backup name, but for another file, is taken out first, so
        // that the collision check that follows does not meet it.
        sbtpc_object_t *old = nullptr;
        if (!qxorapc_sess_get_object_by_backup_name(pc(ctx), name, &old) && old)
            drop_object(ctx, old);
        err = query_backup(ctx, os, os_name, &o, &code);
    }
    if (!err)
        err = qxorapc_sess_check_backup_name_collision(pc(ctx), name);
    if (!err)
        err = qxora_sbt_index_create(ctx);
    if (!err) {
        // Here success is the bad case: a piece found in the index means that the name is taken.
        // TQV_ERR_NOT_FOUND is the expected answer and is dropped; any other error ends the call.
        tqv_error_t look = qxorapc_index_lookup(static_cast<tqv_index_t>(ctx->index),
                                                static_cast<tqv_index_t>(ctx->secondary_index),
                                                name, &ssinfo);
        if (!look) {
            // Stays an empty text when the lookup gave no save set to name.
            char id[QJUI_STRING_SIZE] = {};
            if (ssinfo && ssinfo->ss)
                qjui_to_string(&ssinfo->ss->ss_ssid, id, 1);
            err = tqv_error_raise(fn, 100, 110, 31679, "Backup file %s already exists: ssid %s",
                                  ARGDESC_STRING, backup_name, ARGDESC_STRING, id);
            code = SBT_ERROR_EXISTS;
        } else if (look->code == TQV_ERR_NOT_FOUND) {
            tqv_error_destroy(look);
        } else {
            err = look;
        }
    }
    if (!err)
        err = get_resource_sid(ctx->parms, log, &sid);
    if (!err)
        err = sbtpc_object_sbtpcbackup(o, name, os_reserved, platform_reserved, block_size, sid);
    if (!err)
        err = qxorapc_sess_add_pb_object_t(pc(ctx), o->pb_objectlist_p->object);
    // On success the object's ID goes into the caller's handle, and sbtpcstart(), sbtpcstatus(),
    // sbtpccancel() and sbtpccommit() find the object by it. On failure the handle is not written,
    // so the caller must not use it.
    int result = 0;
    if (err) {
        // Whatever this call created or found leaves the session with it.
        drop_object(ctx, o);
        result = frame.fail(err, code);
    } else {
        *static_cast<uint64_t *>(handle) = o->object_id;
    }
    // These are released on both paths and may still be null when an early check failed.
    free(sid);
    free(name);
    tqv_free_ssinfo_t(ssinfo);
    qxora_sbt_index_destroy(ctx);
    tqv_logger_msg(log, "Leaving sbtpcbackup (%d)", result);
    return frame.leave(result, "Leaving sbtpcbackup (%d)");
}

int sbtpcqueryrestore(void *context, unsigned long flags, char *backup_name, char *os_name)
{
    static const char fn[] = "sbtpcqueryrestore";
    Frame frame(context, fn);
    if (!frame.ok())
        return -1;
    qxora_globals_t *ctx = frame.ctx();
    log_plain(ctx, fn);
    qxora_sbt_trace(ctx, 2, "ctx = 0x%p, flags = %lu,\nbackup file name = %s\nos file name = %s",
                    context, flags, backup_name ? backup_name : "NULL", os_name ? os_name : "NULL");
    tqv_logger_msg(ctx->debug_file_logger, "backup file name: %s",
                   backup_name ? backup_name : "NULL");
    tqv_logger_msg(ctx->debug_file_logger, "os file name: %s", os_name ? os_name : "NULL");
    uint64_t code = SBT_ERROR_FAILED;
    std::string os;
    sbtpc_object_t *o = nullptr;
    // The 1 starts the session for restore if there is none yet.
    tqv_error_t err = proxy_prologue(ctx, 1);
    if (!err)
        err = marked(os_name, os);
    if (!err)
        err = query_restore(ctx, os, os_name, backup_name, &o, &code, true);
    qxora_sbt_index_destroy(ctx);
    const int result = err ? frame.fail(err, code) : 0;
    tqv_logger_msg(ctx->debug_file_logger, "Leaving sbtpcqueryrestore (%d)", result);
    return frame.leave(result, "Leaving sbtpcqueryrestore (%d)");
}

int sbtpcrestore(void *context, unsigned long flags, void *handle, char *backup_name, char *os_name,
                 uint64_t os_reserved)
{
    static const char fn[] = "sbtpcrestore";
    Frame frame(context, fn);
    if (!frame.ok())
        return -1;
    qxora_globals_t *ctx = frame.ctx();
    log_plain(ctx, fn);
    qxora_sbt_trace(
        ctx, 2,
        "ctx = 0x%p, flags = %lu, handle pointer = 0x%p,\nbackup file name = %s,\nos file name = %s,\nos reserved size = %lu",
        context, flags, handle, backup_name ? backup_name : "NULL", os_name ? os_name : "NULL",
        static_cast<unsigned long>(os_reserved));
    tqv_logger_msg(ctx->debug_file_logger, "backup file name: %s",
                   backup_name ? backup_name : "NULL");
    tqv_logger_msg(ctx->debug_file_logger, "os file name: %s", os_name ? os_name : "NULL");
    uint64_t code = SBT_ERROR_FAILED;
    std::string os;
    sbtpc_object_t *o = nullptr;
    tqv_error_t err = handle ? proxy_prologue(ctx, 1)
                             : tqv_error_raise(fn, 110, 13, 18898, "Invalid argument");
    if (!err)
        err = marked(os_name, os);
    if (!err)
        err = qxorapc_sess_get_object_by_name(pc(ctx), os.c_str(), &o);
    // The query is made here if the database skipped it, with false for queried, so a missing
    // piece is recorded as a general failure.
    if (!err && !o)
        err = query_restore(ctx, os, os_name, backup_name, &o, &code, false);
    if (!err)
        err = sbtpc_object_sbtpcrestore(o, os_reserved);
    if (!err)
        err = qxorapc_sess_add_pb_object_t(pc(ctx), o->pb_objectlist_p->object);
    int result = 0;
    if (err) {
        // Removes an object made by an earlier sbtpcqueryrestore() too: after a failed call the
        // file has to be queried afresh.
        drop_object(ctx, o);
        result = frame.fail(err, code);
    } else {
        *static_cast<uint64_t *>(handle) = o->object_id;
        tqv_logger_msg(ctx->debug_file_logger, "%s: RUV object for %s:", fn, os_name);
        sbtpc_object_dump(o, ctx->debug_file_logger, 0);
    }
    tqv_logger_msg(ctx->debug_file_logger, "Leaving sbtpcrestore (%d)", result);
    return frame.leave(result, "Leaving sbtpcrestore (%d)");
}

int sbtpcstart(void *context, unsigned long flags, uint64_t handle, uint64_t file_size)
{
    Frame frame(context, "sbtpcstart");
    if (!frame.ok())
        return -1;
    qxora_globals_t *ctx = frame.ctx();
    log_plain(ctx, "sbtpcstart");
    qxora_sbt_trace(ctx, 2, "ctx = 0x%p, flags = %lu, handle = %lu, file size = %lu", context,
                    flags, static_cast<unsigned long>(handle),
                    static_cast<unsigned long>(file_size));
    sbtpc_object_t *o = nullptr;
    // The object stays in the session even if the start fails, so its handle can still be given to
    // sbtpcstatus() or sbtpccancel().
    tqv_error_t err = session_object(ctx, handle, &o);
    if (!err) {
        tqv_logger_msg(ctx->debug_file_logger, "Called for object %s", o->mbs_os_file_name);
        err = sbtpc_object_sbtpcstart(o);
    }
    qxora_sbt_index_destroy(ctx);
    const int result = err ? frame.fail(err) : 0;
    tqv_logger_msg(ctx->debug_file_logger, "Leaving sbtpcstart (%d)", result);
    return frame.leave(result, "Leaving sbtpcstart (%d)");
}

int sbtpcstatus(void *context, unsigned long flags, uint64_t handle, void *handle_out,
                void *file_status)
{
    Frame frame(context, "sbtpcstatus");
    if (!frame.ok())
        return -1;
    qxora_globals_t *ctx = frame.ctx();
    tqv_logger_msg_level(ctx->debug_file_logger, 1, "Entering sbtpcstatus()");
    qxora_sbt_trace(
        ctx, 2,
        "ctx = 0x%p, flags = %lu,\n handle = %lu, handle pointer = 0x%p, file status = 0x%p",
        context, flags, static_cast<unsigned long>(handle), handle_out, file_status);
    auto *status = static_cast<int32_t *>(file_status);
    tqv_error_t err = pc(ctx) ? nullptr : no_session();
    if (!err && !status)
        err = tqv_error_raise("sbtpcstatus", 110, 13, 18898, "Invalid argument");
    // Set before any work, so a caller that looks at the status after a failed call reads an error
    // and not an old value.
    if (status)
        *status = SBTPC_ERROR;
    uint64_t code = SBT_ERROR_FAILED;
    tqv_error_t object_error = nullptr;
    // With flag 1 the session chooses the object to report on, and its ID goes to handle_out; the
    // handle argument is not used. Without it, the object named by handle is asked at once and
    // handle_out is left alone.
    if (!err && (flags & 1)) {
        tqv_logger_msg_level(ctx->debug_file_logger, 2, "Status with wait");
        uint64_t out = 0;
        err = qxorapc_sess_sbtpcstatus(pc(ctx), &out, status, &object_error);
        if (!err && handle_out)
            *static_cast<uint64_t *>(handle_out) = out;
        // Code 507 tells that no file is left to wait for, which the database needs to know to end
        // its loop.
        if (err && err->code == 507)
            code = SBT_ERROR_NO_PROXY_LEFT;
    } else if (!err) {
        tqv_logger_msg_level(ctx->debug_file_logger, 2, "%s: Status without wait", "sbtpcstatus");
        sbtpc_object_t *o = nullptr;
        err = qxorapc_sess_get_object_by_id(pc(ctx), handle, &o);
        if (!err) {
            *status = o->sbptc_status;
            o->status_returned = 1;
            // The error still belongs to the object. It must not go through fail(), which would
            // destroy it; below it is recorded with qxora_sbt_error() directly.
            object_error = o->error;
        }
    }
    int result = 0;
    // A failed copy is not a failed call: the result stays 0, the status says SBTPC_ERROR, and the
    // reason waits in the context for sbterror().
    if (err)
        result = frame.fail(err, code);
    else if (*status == SBTPC_ERROR && object_error)
        qxora_sbt_error(ctx, object_error, SBT_ERROR_FAILED);
    qxora_sbt_index_destroy(ctx);
    tqv_logger_msg_level(ctx->debug_file_logger, 1, "Leaving sbtpcstatus (%d)", result);
    return frame.leave(result, "Leaving sbtpcstatus (%d)");
}

int sbtpccancel(void *context, unsigned long flags, uint64_t handle)
{
    Frame frame(context, "sbtpccancel");
    if (!frame.ok())
        return -1;
    qxora_globals_t *ctx = frame.ctx();
    log_plain(ctx, "sbtpccancel");
    qxora_sbt_trace(ctx, 2, "ctx = 0x%p, flags = %lu, handle = %lu", context, flags,
                    static_cast<unsigned long>(handle));
    sbtpc_object_t *o = nullptr;
    tqv_error_t err = session_object(ctx, handle, &o);
    if (!err)
        err = sbtpc_object_sbtpccancel(o);
    // A cancelled file leaves the session even when the cancel itself failed, so its handle is
    // invalid after this call. The cancel error goes before the removal error.
    if (o) {
        tqv_error_t removed = qxorapc_sess_remove_sbtpc_and_pb_object(pc(ctx), o);
        free_object(o);
        if (!err)
            err = removed;
        else
            tqv_error_destroy(removed);
    }
    const int result = err ? frame.fail(err) : 0;
    tqv_logger_msg(ctx->debug_file_logger, "Leaving sbtpccancel (%d)", result);
    return frame.leave(result, "Leaving sbtpccancel (%d)");
}

int sbtpccommit(void *context, unsigned long flags, uint64_t handle)
{
    Frame frame(context, "sbtpccommit");
    if (!frame.ok())
        return -1;
    qxora_globals_t *ctx = frame.ctx();
    log_plain(ctx, "sbtpccommit");
    qxora_sbt_trace(ctx, 2, "ctx = 0x%p, flags = %lu, handle = %lu", context, flags,
                    static_cast<unsigned long>(handle));
    sbtpc_object_t *o = nullptr;
    tqv_error_t err = session_object(ctx, handle, &o);
    // Committing changes nothing in the object: the call answers whether this file may count as a
    // backup, and the object stays in the session until sbtpcend().
    if (!err) {
        tqv_logger_msg(ctx->debug_file_logger, "%s: In sbtpccommit() for file %s with status %d",
                       "sbtpccommit", o->mbs_os_file_name, o->sbptc_status);
        // 2 is the restore direction, the same number with which proxy_prologue() starts a restore
        // session.
        if (o->op == 2)
            err = tqv_error_raise("sbtpccommit", 110, 100, 24521,
                                  "The sbtpccommit() function wsa called during restore.");
        // Only a saved file is a backup the database may keep.
        else if (o->sbptc_status != SBTPC_SAVED)
            err = tqv_error_raise("sbtpccommit", 110, 100, 0,
                                  "A proxy copy not saved (status %d) cannot be committed: %s",
                                  ARGDESC_INT, inttostr(o->sbptc_status), ARGDESC_STRING,
                                  o->mbs_os_file_name ? o->mbs_os_file_name : "NULL");
    }
    const int result = err ? frame.fail(err) : 0;
    tqv_logger_msg(ctx->debug_file_logger, "Leaving sbtpccommit (%d)", result);
    return frame.leave(result, "Leaving sbtpccommit (%d)");
}

int sbtpcvalidate(void *context, unsigned long flags)
{
    Frame frame(context, "sbtpcvalidate");
    if (!frame.ok())
        return -1;
    qxora_globals_t *ctx = frame.ctx();
    log_plain(ctx, "sbtpcvalidate");
    qxora_sbt_trace(ctx, 2, "ctx = 0x%p, flags = %lu", context, flags);
    qxora_sbt_index_destroy(ctx);
    // Works on the session as a whole rather than on one handle, and needs a session started by an
    // earlier query, backup or restore call.
    tqv_error_t err = pc(ctx) ? qxorapc_sess_sbtpcvalidate(pc(ctx)) : no_session();
    const int result = err ? frame.fail(err) : 0;
    tqv_logger_msg(ctx->debug_file_logger, "Leaving sbtpcvalidate (%d)", result);
    return frame.leave(result, "Leaving sbtpcvalidate (%d)");
}

int sbtpcend(void *context, unsigned long flags)
{
    Frame frame(context, "sbtpcend");
    if (!frame.ok())
        return -1;
    qxora_globals_t *ctx = frame.ctx();
    log_plain(ctx, "sbtpcend");
    qxora_sbt_trace(ctx, 2, "ctx = 0x%p, flags = %lu", context, flags);
    tqv_error_t err = pc(ctx) ? qxorapc_sess_sbtpcend(pc(ctx)) : no_session();
    // The session is released whether or not its end succeeded. With the pointer null, the next
    // proxy call starts a new one, and a second sbtpcend() gets the "handle is NULL" error.
    if (qxorapc_sess_t *s = pc(ctx)) {
        qxorapc_sess_destroy(s);
        free(s);
        ctx->pc_sess = nullptr;
    }
    const int result = err ? frame.fail(err) : 0;
    tqv_logger_msg(ctx->debug_file_logger, "Leaving sbtpcend (%d)", result);
    return frame.leave(result, "Leaving sbtpcend (%d)");
}

// This and the five functions after it exist by name alone: they fail at once, touch no context
// and record no error. The vector handed out by sbtinit() does not contain them; the working calls
// are those listed there.
int sbtopen()
{
    return -1;
}
int sbtread()
{
    return -1;
}
int sbtwrite()
{
    return -1;
}
int sbtclose()
{
    return -1;
}
int sbtremove()
{
    return -1;
}
void *sbtinfo()
{
    return nullptr;
}

}  // extern "C"
