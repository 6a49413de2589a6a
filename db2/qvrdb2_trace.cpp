// The DB2 vendor library's trace writer and the tracers of DB2's records.
#include "db2/qvrdb2_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "db2/qvrdb2_session.h"
#include "liblocal/proc/qjpwd.h"
#include "liblocal/text/qjtime.h"

extern char **environ;

int32_t Qvrdb2_debug_level = 0;
int32_t Qvrdb2_debug_lock = 0;
FILE *Qvrdb2_debug_default_log_fhp = nullptr;

namespace {

constexpr size_t kLineMax = 12288;

long trace_pid()
{
    static long pid = 0;
    if (pid == 0)
        pid = static_cast<long>(getpid());
    return pid;
}

bool level_refused(int32_t level)
{
    return Qvrdb2_debug_level != -1 && Qvrdb2_debug_level < level;
}

FILE *destination(FILE *file)
{
    if (file)
        return file;
    if (Qvrdb2_debug_default_log_fhp)
        return Qvrdb2_debug_default_log_fhp;
    return stderr;
}

void write_line(FILE *out, const char *function, const char *text)
{
    char when[64] = "";
    nctime(qj_time(nullptr), when, 36);
    bool locked = Qvrdb2_debug_lock && qvrdb2_file_lock_unlock(out, 1) == 0;
    fprintf(out, "%ld#%ld %s %35s: %s\n", trace_pid(), 0L, when, function ? function : "", text);
    fflush(out);
    if (locked)
        qvrdb2_file_lock_unlock(out, 0);
}

const char *text_or_null(const char *s)
{
    return s ? s : "NULL";
}

}  // namespace

int qvrdb2_file_lock_unlock(FILE *file, int lock)
{
    if (!file)
        return -1;
    struct flock fl = {};
    fl.l_type = static_cast<short>(lock ? F_WRLCK : F_UNLCK);
    fl.l_whence = SEEK_SET;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (fcntl(fileno(file), F_SETLK, &fl) == 0)
            return 0;
        if (!lock || attempt == 4)
            break;
        qj_sleep_ms(2000);
    }
    return -1;
}

void log_message(int32_t level, FILE *file, const char *function, const char *format, ...)
{
    if (!format || strlen(format) > kLineMax - 1 || level_refused(level))
        return;
    char text[kLineMax];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    write_line(destination(file), function, text);
}

void log_env_line(int32_t level, FILE *file, const char *function, const char *text)
{
    if (level_refused(level))
        return;
    write_line(destination(file), function, text ? text : "");
}

void log_arguments(FILE *file, int argc, char **argv)
{
    for (int i = 0; i < argc && argv; ++i)
        log_message(2, file, "log_arguments", "argv[%2d] = %s", i, text_or_null(argv[i]));
}

void log_env_var(FILE *file, const char *name)
{
    const char *value = name ? getenv(name) : nullptr;
    log_message(2, file, "log_env_var", "%s = %s", text_or_null(name), text_or_null(value));
}

void log_environment(FILE *file)
{
    if (level_refused(2))
        return;
    log_message(2, file, "log_environment", "Environment contains");
    for (char **e = environ; e && *e; ++e)
        log_env_line(2, file, "log_environment", *e);
    char user[8192] = "";
    getusername(user, sizeof user);
    log_message(2, file, "log_environment", "process running as user: %s", user);
}

void log_session(qvrdb2_session_t *s)
{
    if (!s)
        return;
    if (s->logger) {
        tqv_logger_msg_level(s->logger, 9,
                             "%s: bsa_handle = 0x%p, action = %d, status = %d, num_sessions = %u",
                             "log_session", reinterpret_cast<void *>(s->bsa_handle), s->action,
                             s->status, static_cast<unsigned>(s->num_sessions));
        return;
    }
    log_message(2, nullptr, "log_session",
                "bsa_handle = 0x%p, action = %d, status = %d, num_sessions = %u",
                reinterpret_cast<void *>(s->bsa_handle), s->action, s->status,
                static_cast<unsigned>(s->num_sessions));
}

void log_vendor_session(tqv_logger_t logger, const Vendor_info *v)
{
    if (!v)
        return;
    if (logger) {
        tqv_logger_msg_level(
            logger, 9,
            "%s: vendor_id = %s, version = %s, server_id = %s, max_bytes_per_txn = %d, "
            "num_objects_in_backup = %d",
            "log_vendor_session", text_or_null(v->vendor_id), text_or_null(v->version),
            text_or_null(v->server_id), v->max_bytes_per_txn, v->num_objects_in_backup);
        return;
    }
    log_message(
        2, nullptr, "log_vendor_session",
        "vendor_id = %s, version = %s, server_id = %s, max_bytes_per_txn = %d, num_objects_in_backup = %d",
        text_or_null(v->vendor_id), text_or_null(v->version), text_or_null(v->server_id),
        v->max_bytes_per_txn, v->num_objects_in_backup);
}

void log_data(tqv_logger_t logger, const Data *d)
{
    if (!logger || !d)
        return;
    tqv_logger_msg_level(logger, 9,
                         "%s: obj_num = %d, buff_size = %d, actual_buff_size = %d, dataptr = %p",
                         "log_data", d->obj_num, d->buff_size, d->actual_buff_size, d->dataptr);
}

void log_init_input(FILE *file, const Init_input *in)
{
    if (!in || level_refused(2))
        return;
    const char *fn = "log_init_input";
    if (const DB2_info *i = in->DB2_session) {
        const struct {
            const char *label;
            const char *value;
        } texts[] = {{"DB2_id", i->DB2_id},       {"version", i->version},
                     {"release", i->release},     {"level", i->level},
                     {"action", i->action},       {"filename", i->filename},
                     {"server_id", i->server_id}, {"db2instance", i->db2instance},
                     {"type", i->type},           {"dbname", i->dbname},
                     {"alias", i->alias},         {"timestamp", i->timestamp},
                     {"sequence", i->sequence}};
        for (const auto &t : texts)
            log_message(2, file, fn, "DB2_session->%s = %s", t.label, text_or_null(t.value));
        log_message(2, file, fn, "DB2_session->obj_list = %s", i->obj_list ? "not NULL" : "NULL");
        log_message(2, file, fn, "DB2_session->max_bytes_per_txn = %d", i->max_bytes_per_txn);
        log_message(2, file, fn, "DB2_session->image_filename = %s",
                    text_or_null(i->image_filename));
        log_message(2, file, fn, "DB2_session->nodename = %s", text_or_null(i->nodename));
        log_message(2, file, fn, "DB2_session->owner = %s", text_or_null(i->owner));
        log_message(2, file, fn, "DB2_session->mcNameP = %s", text_or_null(i->mcNameP));
        log_message(2, file, fn, "DB2_session->nodeNum = %d", i->nodeNum);
    }
    log_message(2, file, fn, "size_options = %u", static_cast<unsigned>(in->size_options));
    log_message(2, file, fn, "size_HI_order = %d", static_cast<int>(in->size_HI_order));
    log_message(2, file, fn, "size_LOW_order = %d", static_cast<int>(in->size_LOW_order));
    // A serialised block is no text and may carry secrets: only an option
    // file's name is shown, never read past the block's size.
    const char *options = static_cast<const char *>(in->options);
    if (!options) {
        log_message(2, file, fn, "options = %s", "NULL");
    } else if (in->size_options > 0 && options[0] == '@') {
        const void *nul = memchr(options, '\0', in->size_options);
        int len = nul ? static_cast<int>(static_cast<const char *>(nul) - options)
                      : static_cast<int>(in->size_options);
        log_message(2, file, fn, "options = %.*s", len, options);
    } else {
        log_message(2, file, fn, "options = %s", "<serialized>");
    }
    log_message(2, file, fn, "prompt_lvl = %s", text_or_null(in->prompt_lvl));
    log_message(2, file, fn, "num_sessions = %u", static_cast<unsigned>(in->num_sessions));
}

namespace {

bool tm_is_zero(const struct tm &t)
{
    static const struct tm zero = {};
    return memcmp(&t, &zero, sizeof t) == 0;
}

void owner_and_name(tqv_logger_t logger, const char *fn, const ObjectOwner &owner,
                    const ObjectName &name)
{
    tqv_logger_msg_level(logger, 5, "%s: objectOwner.appObjectOwner = %s", fn,
                         owner.appObjectOwner);
    tqv_logger_msg_level(logger, 5, "%s: objectOwner.bsaObjectOwner = %s", fn,
                         owner.bsaObjectOwner);
    tqv_logger_msg_level(logger, 5, "%s: objectName.objectSpaceName = %s", fn,
                         name.objectSpaceName);
    tqv_logger_msg_level(logger, 5, "%s: objectName.pathName = %s", fn, name.pathName);
}

}  // namespace

void log_objectdescriptor(tqv_logger_t logger, const char *function, const ObjectDescriptor *d)
{
    if (!logger)
        return;
    const char *fn = function ? function : "log_objectdescriptor";
    if (!d) {
        tqv_logger_msg_level(logger, 5, "%s: KXDB2_WARNING: ObjectDescriptor is NULL", fn);
        return;
    }
    time_t created = 0;
    if (!tm_is_zero(d->createTime)) {
        struct tm copy = d->createTime;
        created = qj_mktime(&copy);
    }
    char when[64] = "";
    if (created > 0)
        nctime(created, when, 36);
    tqv_logger_msg_level(logger, 5, "%s: ==== ObjectDescriptorPtr ====", fn);
    tqv_logger_msg_level(logger, 5, "%s: version %lu", fn, static_cast<unsigned long>(d->version));
    owner_and_name(logger, fn, d->objectOwner, d->objectName);
    tqv_logger_msg_level(logger, 5, "%s: createTime = %s %lu", fn, when,
                         static_cast<unsigned long>(created > 0 ? created : 0));
    tqv_logger_msg_level(logger, 5, "%s: copyType = %d", fn, static_cast<int>(d->copyType));
    tqv_logger_msg_level(logger, 5, "%s: copyId.left = %lu", fn,
                         static_cast<unsigned long>(d->copyId.left));
    tqv_logger_msg_level(logger, 5, "%s: copyId.right = %lu", fn,
                         static_cast<unsigned long>(d->copyId.right));
    tqv_logger_msg_level(logger, 5, "%s: restoreOrder.left = %lu", fn,
                         static_cast<unsigned long>(d->restoreOrder.left));
    tqv_logger_msg_level(logger, 5, "%s: restoreOrder.right = %lu", fn,
                         static_cast<unsigned long>(d->restoreOrder.right));
    tqv_logger_msg_level(logger, 5, "%s: lifeCycleGroupName = %s", fn, d->lGName);
    tqv_logger_msg_level(logger, 5, "%s: copyGpName = %s", fn, d->copyGpName);
    tqv_logger_msg_level(logger, 5, "%s: objectSize.left = %lu", fn,
                         static_cast<unsigned long>(d->objectSize.left));
    tqv_logger_msg_level(logger, 5, "%s: objectSize.right = %lu", fn,
                         static_cast<unsigned long>(d->objectSize.right));
    tqv_logger_msg_level(logger, 5, "%s: resourceType = %s", fn, d->resourceType);
    tqv_logger_msg_level(logger, 5, "%s: objectType = %d", fn, static_cast<int>(d->objectType));
    tqv_logger_msg_level(logger, 5, "%s: objectStatus = %d", fn, static_cast<int>(d->objectStatus));
    tqv_logger_msg_level(logger, 5, "%s: description = %s", fn, d->description);
    tqv_logger_msg_level(logger, 5, "%s: objectInfo = %s", fn, d->objectInfo);
    tqv_logger_msg_level(logger, 5, "%s: =============================", fn);
}

void log_querydescriptor(tqv_logger_t logger, const char *function, const QueryDescriptor *q)
{
    if (!logger)
        return;
    const char *fn = function ? function : "log_querydescriptor";
    if (!q) {
        tqv_logger_msg_level(logger, 5, "%s: KXDB2_WARNING: QueryDescriptor is NULL", fn);
        return;
    }
    tqv_logger_msg_level(logger, 5, "%s: ---- QueryDescriptorPtr ----", fn);
    owner_and_name(logger, fn, q->objectOwner, q->objectName);
    tqv_logger_msg_level(logger, 5, "%s: copyType = %d", fn, static_cast<int>(q->copyType));
    tqv_logger_msg_level(logger, 5, "%s: lifeCycleGroupName = %s", fn, q->lGName);
    tqv_logger_msg_level(logger, 5, "%s: copyGpName = %s", fn, q->copyGpName);
    tqv_logger_msg_level(logger, 5, "%s: resourceType = %s", fn, q->resourceType);
    tqv_logger_msg_level(logger, 5, "%s: objectType = %d", fn, static_cast<int>(q->objectType));
    tqv_logger_msg_level(logger, 5, "%s: objectStatus = %d", fn, static_cast<int>(q->objectStatus));
    tqv_logger_msg_level(logger, 5, "%s: description = %s", fn, q->description);
    tqv_logger_msg_level(logger, 5, "%s: ----------------------------", fn);
}
