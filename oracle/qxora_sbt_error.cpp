// The channel's failures as sbterror hands them out, the trace file, the
// message log and the debug log of a channel, and the context dump.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "liblocal/core/qjsyspaths.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "module/log/krix_debuglog.h"
#include "module/app/krix_product.h"
#include "module/session/tqv_index.h"
#include "oracle/qxora_info.h"
#include "oracle/qxora_parms.h"
#include "oracle/qxora_sbt.h"
#include "oracle/qxora_sess.h"
#include "oracle/qxora_util.h"
#include "qvr/lib/rap/locators.h"
#include "liblocal/text/qjtime.h"

namespace {

// The text qxora_sbt_error stores when it gets no error or one without a record. It stands in the
// context bare, without the time stamp or function name that the logged lines carry.
const char Lost_text[] =
    "The Krix error message has been lost. Set QVR_DEBUG_LEVEL to a value greater than 0 and run Krix.";

// Stands in for null pointers, since building a std::string from null or printing it with %s is
// undefined.
std::string or_null(const char *s)
{
    return s ? s : "NULL";
}

// The limit does not count the terminator, so dst must hold limit + 1 bytes: the 1024-byte texts
// of the context are filled with a limit of 1023. Longer text is cut without notice.
void copy_cut(char *dst, const std::string &src, size_t limit)
{
    const size_t n = src.size() < limit ? src.size() : limit;
    memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// The caller must have ruled out a null err. The text getter hands over memory that is freed here,
// and a null text prints as NULL. Area 100, code 3 and errno 0 append " (100:3:0)".
std::string error_line(tqv_error_t err, bool ascii)
{
    char *text = ascii ? tqv_error_get_ascii_text(err) : tqv_error_get_i18n_text(err);
    char tail[96];
    snprintf(tail, sizeof tail, " (%ld:%ld:%d)", static_cast<long>(err->area),
             static_cast<long>(err->code), err->saved_errno);
    std::string line = or_null(text) + tail;
    free(text);
    return line;
}

// The last catalogue answer: names, labels and comments are texts, the
// rest numbers (the remote flag too).
void dump_answer(const qxora_sbt_item_t *items, tqv_logger_t logger)
{
    tqv_logger_dump_msg(logger, nullptr, "<last_sbtinfo2_mem>");
    tqv_logger_dump_push_tab(logger);
    // A null list prints NULL and then skips the loop, whose condition tests the pointer first. A
    // real list has no count and must end with a QXORA_INFO_END item, or the walk runs past it.
    if (!items)
        tqv_logger_dump_msg(logger, nullptr, "NULL");
    for (const qxora_sbt_item_t *i = items; i && i->type != QXORA_INFO_END; ++i) {
        tqv_logger_dump_msg(logger, nullptr, "type: %d", static_cast<int>(i->type));
        // The type decides how the untyped value is read: as a C string, or as a 64-bit number. A
        // new text type has to be added here, or its pointer would be read as a number. A
        // QXORA_INFO_NOT_FOUND item shows its type alone.
        if (i->type == QXORA_INFO_NAME || i->type == QXORA_INFO_LABEL ||
            i->type == QXORA_INFO_COMMENT)
            tqv_logger_dump_msg(logger, nullptr, "value: %s",
                                or_null(static_cast<const char *>(i->value)).c_str());
        else if (i->type != QXORA_INFO_NOT_FOUND && i->value)
            tqv_logger_dump_msg(logger, nullptr, "value: %lu",
                                static_cast<unsigned long>(
                                    *static_cast<const uint64_t *>(i->value)));
    }
    tqv_logger_dump_pop_tab(logger);
    tqv_logger_dump_msg(logger, nullptr, "</last_sbtinfo2_mem>");
}

}  // namespace

void qxora_sbt_time_stamp(char *buf, size_t size)
{
    // This text stays in the stamp when the clock or the conversion to local time fails, so a line
    // still gets its process number.
    char when[128] = "no time";
    const time_t now = qj_time(nullptr);
    struct tm local;
    if (now != static_cast<time_t>(-1) && localtime_r(&now, &local))
        strftime(when, sizeof when, "%x %X", &local);
    // The trailing blank matters: qxora_sbt_trace appends its message directly behind it, and
    // qxora_sbt_error counts on it when it cuts the last character off.
    snprintf(buf, size, "SBT-%d %s ", static_cast<int>(getpid()), when);
}

void qxora_sbt_clean_errmsg(qxora_globals_t *ctx)
{
    if (!ctx)
        return;
    // Both texts are read as C strings, so a zero first byte empties them. The loggers and the
    // rest of the context stay as they are.
    ctx->error_code = 0;
    ctx->error_text[0] = '\0';
    ctx->error_text_utf8[0] = '\0';
}

// The null test has to come first because the second test reads the context. The returned error is
// the caller's to record and destroy.
tqv_error_t qxora_sbt_check_initialized(const qxora_globals_t *ctx)
{
    static const char fn[] = "qxora_sbt_check_inititalized";
    if (!ctx)
        return tqv_error_raise(fn, 100, 3, 24362, "The Oracle context is NULL.");
    if (!ctx->initialized)
        return tqv_error_raise(
            fn, 100, 107, 72714,
            "The function sbtinit() or sbtinit2() has not been called or has failed. Refer to "
            "the debug messages for further details.");
    return nullptr;
}

void qxora_sbt_trace(qxora_globals_t *ctx, int level, const char *format, ...)
{
    if (!ctx || !ctx->trace_file_logger)
        return;
    char line[1024];
    qxora_sbt_time_stamp(line, sizeof line);
    // The stamp is terminated within the buffer, so at least one byte is left for the message. A
    // message that does not fit behind the stamp is cut.
    const size_t used = strlen(line);
    va_list ap;
    va_start(ap, format);
    vsnprintf(line + used, sizeof line - used, format, ap);
    va_end(ap);
    // The finished line goes through "%s", so a percent sign that came in with an argument is not
    // taken as a format a second time.
    tqv_logger_msg_level(ctx->trace_file_logger, level, "%s", line);
}

// Texts of up to 80 characters stay untouched. In longer ones a break follows every 79 characters
// without a newline and also the last character: 200 characters without a newline are broken after
// 79, 158 and 200 and become 203.
void qxora_sbt_format_msg(char *text)
{
    const size_t n = strlen(text);
    if (n <= 80)
        return;
    std::string out;
    size_t piece = 0;
    for (size_t i = 0; i < n; ++i) {
        out += text[i];
        ++piece;
        // A newline already in the text restarts the count, and a text that ends in one gets no
        // second.
        if (text[i] == '\n') {
            piece = 0;
        } else if (piece == 79 || i + 1 == n) {
            out += '\n';
            piece = 0;
        }
    }
    // The added breaks can push the end out of the 1024-byte buffer: 1023 characters without a
    // newline grow to 1036, and the last 13 are cut.
    copy_cut(text, out, 1023);
}

void qxora_sbt_error(qxora_globals_t *ctx, tqv_error_t err, uint64_t sbt_code)
{
    if (!ctx)
        return;
    // Nothing is logged on this path, and the caller's sbt_code gives way to 7501.
    if (!err || !err->err) {
        copy_cut(ctx->error_text, Lost_text, 1023);
        ctx->error_code = SBT_ERROR_FAILED;
        return;
    }
    char stamp[256];
    qxora_sbt_time_stamp(stamp, sizeof stamp);
    const std::string prefix = std::string(stamp, strlen(stamp) - 1) + " " +
                               or_null(err->func_name) + ": ";
    // The prefix goes to the logs and not into the context, yet both texts are shortened to leave
    // room for it. With a 60-character prefix they keep at most 963 characters, so a logged line
    // stays within 1023.
    const size_t room = prefix.size() < 1023 ? 1023 - prefix.size() : 0;
    std::string english = error_line(err, true), local = error_line(err, false);
    if (english.size() > room)
        english.resize(room);
    if (local.size() > room)
        local.resize(room);
    copy_cut(ctx->error_text, english, 1023);
    copy_cut(ctx->error_text_utf8, local, 1023);
    ctx->error_code = sbt_code;
    tqv_logger_plain_text_msg(ctx->debug_file_logger, "%s%s", prefix.c_str(), english.c_str());
    // The end of a piece is a normal outcome of reading, so it reaches the debug log but neither
    // the message log nor the trace file.
    if (sbt_code != SBT_ERROR_EOF) {
        msg_post(8, tqv_error_to_errinfo(err));
        if (ctx->trace_file_logger)
            tqv_logger_msg_level(ctx->trace_file_logger, 0, "%s%s", prefix.c_str(),
                                 english.c_str());
    }
    qxora_sbt_dump_globals(ctx, ctx->debug_file_logger, 0);
    // Only the ASCII text is broken into lines. The log lines were written from the unbroken copy.
    qxora_sbt_format_msg(ctx->error_text);
}

tqv_error_t qxora_sbt_setup_error_file(qxora_globals_t *ctx)
{
    const char *name = is_mysql() ? "krix_mysql.messages.raw" : "krix_oracle.messages.raw";
    // The first directory whose log opens wins. If neither does, the result is still no error and
    // default_error_file keeps its former value, so a channel can work without a message log.
    for (const std::string &dir :
         {std::string(find_qvrapps_logsdir().shown()), qj_syspath("/tmp")}) {
        if (dir.empty())
            continue;
        const std::string path = dir + "/" + name;
        if (msg_log_open(path.c_str(), product_get_module_name(), 2)) {
            print_timestamps(1);
            free(ctx->default_error_file);
            ctx->default_error_file = strdup(path.c_str());
            return nullptr;
        }
        // The failed attempt is closed before the next directory is tried.
        msg_log_close();
    }
    return nullptr;
}

tqv_error_t qxora_create_debug_logger(qxora_globals_t *ctx)
{
    static const char fn[] = "qxora_create_debug_logger";
    // A channel that already has its debug logger keeps it, so the call can be repeated whenever
    // parameters may have changed.
    if (!ctx || ctx->debug_file_logger)
        return nullptr;
    int64_t level = 0;
    // An unreadable level counts as no wish for a log, and so does a level of 0 or less.
    if (tqv_error_t err = qxora_parms_get(ctx->parms, "QVR_DEBUG_LEVEL", &level)) {
        tqv_error_destroy(err);
        return nullptr;
    }
    if (level <= 0)
        return nullptr;
    int32_t dprintf = 0;
    char *dest = nullptr;
    tqv_error_destroy(qxora_parms_get(ctx->parms, "QVR_DPRINTF", &dprintf));
    tqv_error_destroy(qxora_parms_get(ctx->parms, "QVR_DIAGNOSTIC_DEST", &dest));
    char *file = nullptr;
    const char *identity = is_mysql() ? "libkrixmeb" : "libkrixsbt";
    errinfo *record = get_app_debug_file(identity, is_mysql() ? 7 : 4, getpid(), -1, &file);
    // A non-empty QVR_DIAGNOSTIC_DEST replaces the logs directory. The string takes its own copy,
    // so dest can be freed next.
    const std::string dir = dest && *dest ? dest : find_qvrapps_logsdir().shown();
    free(dest);
    if (record || !file) {
        free(file);
        return nullptr;
    }
    const std::string path = dir + "/" + file;
    free(file);
    tqv_logger_t logger = qxora_get_debug_file_logger(path.c_str(), level, dprintf);
    if (!logger) {
        tqv_error_t err = tqv_error_from_errinfo(fn, 100, 111,
                                                 msg_create(115988, 53000,
                                                            "Unable to open the debug file '%s'.",
                                                            ARGDESC_STRING, path.c_str()));
        // The failure is both recorded in the context and returned. Recording does not consume it,
        // so the caller still has to destroy it.
        qxora_sbt_error(ctx, err, SBT_ERROR_FAILED);
        return err;
    }
    // The context learns of the logger only once it is open, and the parameters get it too, so
    // that they log to the same place.
    ctx->debug_file_logger = logger;
    ctx->debug_file_name = strdup(path.c_str());
    ctx->debug_file_level = level;
    tqv_error_destroy(tqv_logger_set_level(logger, nullptr, static_cast<int32_t>(level)));
    tqv_error_destroy(qxora_parms_set_logger(ctx->parms, logger));
    tqv_logger_system_info(logger);
    tqv_logger_entry_msg(logger, fn);
    return nullptr;
}

void qxora_sbt_dump_globals(const qxora_globals_t *ctx, tqv_logger_t logger, int level)
{
    // Callers pass the channel's logger unchecked, and it is null when no debug log was asked for.
    if (!logger)
        return;
    tqv_logger_dump_msg(logger, nullptr, "<qxora_globals_t> (0x%p)",
                        static_cast<const void *>(ctx));
    tqv_logger_dump_push_tab(logger);
    if (!ctx) {
        tqv_logger_dump_msg(logger, nullptr, "NULL");
    } else if (ctx->debug_file_level > 9) {
        // The contents are written from debug level 10 up. Below that the dump is just the opening
        // and closing tags, which matters because qxora_sbt_error dumps the context for each error
        // it records.
        tqv_logger_dump_msg(logger, nullptr, "initialized: %d", ctx->initialized);
        tqv_logger_dump_msg(logger, nullptr, "appID: %lu\n",
                            static_cast<unsigned long>(ctx->appID));
        tqv_logger_dump_msg(logger, nullptr, "parameters_read: %s\n",
                            ctx->parameters_read == 1 ? "TRUE" : "FALSE");
        qxora_parms_dump(ctx->parms, logger, level);
        tqv_logger_dump_msg(logger, nullptr, "debug_file_name: %s",
                            or_null(ctx->debug_file_name).c_str());
        tqv_logger_dump_msg(logger, nullptr, "debug_file_logger: 0x%p",
                            static_cast<void *>(ctx->debug_file_logger));
        tqv_logger_dump_msg(logger, nullptr, "debug_file_level: %ld\n",
                            static_cast<long>(ctx->debug_file_level));
        tqv_logger_dump_msg(logger, nullptr, "trace_file_name: %s",
                            or_null(ctx->trace_file_name).c_str());
        tqv_logger_dump_msg(logger, nullptr, "trace_file_logger: 0x%p",
                            static_cast<void *>(ctx->trace_file_logger));
        tqv_logger_dump_msg(logger, nullptr, "trace_level: %d\n", ctx->trace_level);
        tqv_logger_dump_msg(logger, nullptr, "default_error_file: %s",
                            or_null(ctx->default_error_file).c_str());
        tqv_logger_dump_msg(logger, nullptr, "current_backup_piece_: %s\n",
                            or_null(ctx->current_backup_piece_).c_str());
        tqv_logger_dump_msg(logger, nullptr, "backup_piece_names:\n");
        tqv_logger_dump_push_tab(logger);
        for (const val *v = ctx->backup_piece_names; v; v = v->next)
            tqv_logger_dump_msg(logger, nullptr, "%s\n", v->text);
        tqv_logger_dump_pop_tab(logger);
        tqv_index_dump(static_cast<tqv_index_t>(ctx->index), logger, nullptr);
        tqv_index_dump(static_cast<tqv_index_t>(ctx->secondary_index), logger, nullptr);
        tqv_logger_dump_msg(logger, nullptr, "cfx_retries: %ld",
                            static_cast<long>(ctx->cfx_retries));
        tqv_logger_dump_msg(logger, nullptr, "mmdb_retry_secs: %ld\n",
                            static_cast<long>(ctx->mmdb_retry_secs));
        dump_answer(static_cast<const qxora_sbt_item_t *>(ctx->last_sbtinfo2_mem), logger);
        qxora_sess_dump(static_cast<const qxora_sess_t *>(ctx->sess), logger, level);
    }
    tqv_logger_dump_pop_tab(logger);
    tqv_logger_dump_msg(logger, nullptr, "</qxora_globals_t>");
}
