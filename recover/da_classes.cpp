// The recovery driver's program object, module logger and parameter and attribute list wrappers.
#include "recover/da_classes.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjtime.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "module/app/krix_appid.h"
#include "module/app/krix_product.h"
#include "module/util/tqv_init.h"
#include "qvr/lib/client/qvrlib_init.h"
#include "qvr/lib/rap/locators.h"

// Wraps the module layer's C handles in C++ objects that release them on destruction: module start
// and end, the logger, a parameter list and an attribute list. Module calls report failure as a
// tqv_error_t, and da_throw turns that into an errinfo record, destroys the module error and
// throws the pointer, so handlers catch errinfo *. A null error passes straight through, which
// lets callers hand over a call's result without testing it. The list objects borrow a logger for
// their messages, and values can move both ways, from a parameter list into an attribute list and
// back.
void da_throw(tqv_error_t err)
{
    if (!err)
        return;
    errinfo *record = tqv_error_to_errinfo(err);
    tqv_error_destroy(err);
    throw record;
}

// --- DAExecutable ---

DAExecutable::DAExecutable(int argc, char **argv) : argc_(argc), argv_(argv) {}

// Ends the module layer if the caller has not done so. With no error to report, end does nothing
// unless start completed.
DAExecutable::~DAExecutable()
{
    end(nullptr, nullptr);
}

// Sets started_ only as the last step, so a second call after success returns at once. When
// tqv_init fails, started_ stays false and end will not call tqv_end.
errinfo *DAExecutable::start(const char *domain)
{
    if (started_)
        return nullptr;
    // setvbuf has to come before other operations on a stream. Without buffering, text appears at
    // once and the two streams keep their order when they share a destination.
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    if (errinfo *err = tqv_init(domain, nullptr, argc_, argv_))
        return err;
    *printby_utf8() = 1;
    product_whatinfo();
    std::vector<char> host(12288);
    qj_getlocalhost(host.data(), host.size());
    qvrlib_init(host.data());
    krix_auth_as_module();
    if (argc_ > 0 && argv_ && argv_[0])
        qj_set_progname(argv_[0]);
    std::vector<char> name(8192);
    // Read back after qj_set_progname, so program_ holds the name as set from argv[0]; it is empty
    // if none is reported.
    program_ = qj_get_progname(name.data(), name.size()) ? name.data() : "";
    started_ = true;
    return nullptr;
}

// The error is reported before tqv_end, while the module layer is still up. The record is freed
// here, so the caller must not use it afterwards.
void DAExecutable::end(tqv_logger_t logger, errinfo *err)
{
    if (err) {
        if (logger)
            tqv_logger_errinfo_msg(logger, err);
        else
            msg_post(130, err);
        err_free(err);
    }
    if (started_) {
        tqv_end();
        started_ = false;
    }
}

// Two files steer the wait. The flag <program>.debug must exist for it to begin; then a file with
// the process id is made and polled once a second until someone removes it. For the program
// krixrecover with process id 4711 that file is krixrecover.pid.4711. start must have run, since
// program_ is empty until then.
void DAExecutable::waitForDebugger()
{
    if (!started_) {
        fprintf(stderr, "[DEBUG] DAExecutable is not initialized. Can't sleep to debug.\n");
        return;
    }
    // Only root's or this user's own flag asks for the wait, and only the
    // pid file made here ends it by its removal.
    const qj_shared_path tmp = find_qvrapps_tmpdir();
    if (qj_shared_exists(tmp / (program_ + ".debug"), 0) != 0)
        return;
    const qj_shared_path pidfile = tmp / (program_ + ".pid." +
                                          std::to_string(static_cast<unsigned long>(getpid())));
    // Append mode creates the file without cutting an existing one, and only its presence matters,
    // so it is closed at once. If it could not be made and does not exist, the loop below ends
    // immediately.
    if (FILE *f = qj_shared_fopen(pidfile, "a+", 0644, 0))
        fclose(f);
    fprintf(stderr, "[DEBUG] Attach a debugger and remove %s.\n", pidfile.shown());
    while (qj_shared_exists(pidfile, 0) == 0)
        qj_sleep_ms(1000);
    fprintf(stderr, "[DEBUG] Let's start to debug.\n");
}

// --- DALogger ---

DALogger::DALogger() = default;

DALogger::~DALogger()
{
    destroy();
}

tqv_logger_t DALogger::createStderrLogger(uint32_t app_type, const char *program)
{
    return create(app_type, program, 0, "stderr", 2, 3);
}

// Drops any earlier logger first, so its strings are freed. Both texts are copied because design_
// outlives this call, and destroy frees the copies. created_ turns true even if the logger comes
// back null, so that the copies are still released; this is why other methods test logger_ as
// well.
tqv_logger_t DALogger::create(uint32_t app_type, const char *program, int debug_file,
                              const char *console, uint32_t console_level, uint32_t log_level)
{
    destroy();
    design_ = {};
    design_.app_type = app_type;
    design_.program_name = strdup(program ? program : "");
    // One argument feeds two fields: 0 gives per_thread 0 and own_debug_file false, while 2 gives
    // 2 and true.
    design_.per_thread = static_cast<uint32_t>(debug_file);
    design_.file_mode = 0644;
    design_.owner = nullptr;
    design_.console = console ? strdup(console) : nullptr;
    design_.console_level = console_level;
    design_.log_level = log_level;
    design_.own_debug_file = debug_file != 0;
    logger_ = krix_create_tqv_logger(&design_);
    created_ = true;
    return logger_;
}

void DALogger::addDebugDestination(DAParmsList &parms)
{
    addDebugDestination(parms.list());
}

// Returns quietly when there is no logger to extend. The call gets the same design_ the logger was
// created from. The error is logged with the exit message first and then thrown as it is, since it
// is already an errinfo record.
void DALogger::addDebugDestination(tqv_parms_list_t *parms)
{
    if (!created_ || !logger_)
        return;
    tqv_logger_entry_msg(logger_, "DARecover::addDebugDestination");
    errinfo *err = krix_add_debug_destination(logger_, &design_, parms, nullptr, nullptr);
    tqv_logger_exit_msg_errinfo(logger_, "DARecover::addDebugDestination", err);
    if (err)
        throw err;
}

void DALogger::addDebugDestination(DAAttrList &attrs)
{
    addDebugDestination(attrs.list());
}

// Same steps as the parameter list overload, but the attributes go in the fourth argument and the
// parameter list is null.
void DALogger::addDebugDestination(const attr *attrs)
{
    if (!created_ || !logger_)
        return;
    tqv_logger_entry_msg(logger_, "DARecover::addDebugDestination");
    errinfo *err = krix_add_debug_destination(logger_, &design_, nullptr, attrs, nullptr);
    tqv_logger_exit_msg_errinfo(logger_, "DARecover::addDebugDestination", err);
    if (err)
        throw err;
}

// Works before create too: without a logger the record goes to msg_post, which is how
// runRecoveryCommand logs its starting message.
void DALogger::logMessage(errinfo *err)
{
    if (!err)
        return;
    if (logger_)
        tqv_logger_errinfo_msg_level(logger_, 0, err);
    else
        msg_post(138, err);
}

// Gives no level to the logger, unlike logMessage, which passes 0; the fallback is the same.
void DALogger::logError(errinfo *err)
{
    if (err && logger_)
        tqv_logger_errinfo_msg(logger_, err);
    else if (err)
        msg_post(138, err);
}

void DALogger::logLevel1(errinfo *err)
{
    if (err)
        tqv_logger_errinfo_msg_level(logger_, 1, err);
}

void DALogger::logLevel3(errinfo *err)
{
    if (err)
        tqv_logger_errinfo_msg_level(logger_, 3, err);
}

void DALogger::logLevel5(errinfo *err)
{
    if (err)
        tqv_logger_errinfo_msg_level(logger_, 5, err);
}

// The logger is destroyed before the strings of the design it was created from. Clearing created_
// makes a repeated call do nothing, as when the destructor follows an explicit destroy.
void DALogger::destroy()
{
    if (!created_)
        return;
    if (logger_)
        krix_destroy_tqv_logger(logger_);
    logger_ = nullptr;
    ::free(design_.program_name);
    ::free(design_.console);
    design_ = {};
    created_ = false;
}

// --- DAParmsList ---

DAParmsList::DAParmsList(tqv_logger_t logger) : logger_(logger) {}

DAParmsList::~DAParmsList()
{
    destroy();
}

// Throws away any earlier list, so old parameters do not carry over. The layer signals failure
// here only by a null list, so a no-memory error is made for it.
void DAParmsList::create(int32_t mode)
{
    tqv_logger_entry_msg(logger_, "DAParmsList::create");
    destroy();
    list_ = tqv_parms_list_create(logger_, mode);
    tqv_logger_exit_msg(logger_, "DAParmsList::create", nullptr);
    if (!list_)
        da_throw(tqv_error_create("DAParmsList::create", TQV_AREA_PARMLIST, TQV_ERR_NOMEM));
}

void DAParmsList::destroy()
{
    if (!list_)
        return;
    tqv_parms_list_destroy(list_);
    list_ = nullptr;
}

// The exit message must come before da_throw, because da_throw destroys the error that the message
// shows.
void DAParmsList::setMode(int32_t mode)
{
    tqv_logger_entry_msg(logger_, "DAParmsList::setMode");
    tqv_error_t err = tqv_parms_list_set_mode(list_, mode);
    tqv_logger_exit_msg(logger_, "DAParmsList::setMode", err);
    da_throw(err);
}

// Null definitions are not an error: they are noted at level 5 and the list stays as it is.
void DAParmsList::init(const tqv_parm_def_t *const *defs)
{
    if (!defs) {
        tqv_logger_msg_level(logger_, 5, "%s: The input tqv_parms_list_def is NULL.",
                             "DAParmsList::init");
        return;
    }
    tqv_logger_entry_msg(logger_, "DAParmsList::init");
    tqv_error_t err = tqv_parms_list_init(list_, defs);
    tqv_logger_exit_msg(logger_, "DAParmsList::init", err);
    da_throw(err);
}

void DAParmsList::add(const tqv_parm_def_t *const *defs)
{
    if (!defs) {
        tqv_logger_msg_level(logger_, 5, "%s: The input tqv_parms_list_def is NULL.",
                             "DAParmsList::add");
        return;
    }
    tqv_logger_entry_msg(logger_, "DAParmsList::add");
    tqv_error_t err = tqv_parms_list_add(list_, defs);
    tqv_logger_exit_msg(logger_, "DAParmsList::add", err);
    da_throw(err);
}

namespace {

// Serves both set overloads through one untyped pointer. An "already set" answer is noted at level
// 9 and dropped, so the exit message and da_throw then see no error; other errors are thrown.
void set_value(tqv_logger_t logger, tqv_parms_list_t *list, const char *name, const void *value)
{
    tqv_logger_entry_msg(logger, "DAParmsList::set");
    tqv_error_t err = tqv_parms_list_set(list, name, value);
    if (err && err->code == TQV_ERR_ALREADY_SET) {
        tqv_logger_msg_level(logger, 9,
                             "%s: The parameter '%s' was already set. Do not update the parameter.",
                             "DAParmsList::set", name);
        // Must be destroyed here, since da_throw will receive null and so cannot do it.
        tqv_error_destroy(err);
        err = nullptr;
    }
    tqv_logger_exit_msg(logger, "DAParmsList::set", err);
    da_throw(err);
}

}  // namespace

void DAParmsList::set(const char *name, const char *value)
{
    set_value(logger_, list_, name, value);
}

void DAParmsList::set(const char *name, const val *values)
{
    set_value(logger_, list_, name, values);
}

void DAParmsList::get(const char *name, void *result)
{
    tqv_logger_msg_level(logger_, 9, "%s: parm name = %s.", "DAParmsList::get", name);
    da_throw(tqv_parms_list_get(list_, name, result));
}

std::string DAParmsList::text(const char *name)
{
    return krix_parm_text(list_, name);
}

void DAParmsList::setFromAttrList(const attr *list)
{
    tqv_logger_entry_msg(logger_, "DAParmsList::setFromAttrList(struct attrlist *al)");
    tqv_error_t err = tqv_parms_list_set_from_attrlist(list_, list);
    tqv_logger_exit_msg(logger_, "DAParmsList::setFromAttrList(struct attrlist *al)", err);
    da_throw(err);
}

void DAParmsList::setFromAttrList(DAAttrList &list)
{
    tqv_logger_entry_msg(logger_, "DAParmsList::setFromAttrList(DAAttrList&)");
    tqv_error_t err = tqv_parms_list_set_from_attrlist(list_, list.list());
    tqv_logger_exit_msg(logger_, "DAParmsList::setFromAttrList(DAAttrList&)", err);
    da_throw(err);
}

// May be called before create: only logger_ changes then, and create passes it on, which
// DARecovery::setupCommon relies on. An error from the list is destroyed, not thrown.
void DAParmsList::setLogger(tqv_logger_t logger)
{
    logger_ = logger;
    if (list_)
        tqv_error_destroy(tqv_parms_list_set_logger(list_, logger));
}

// --- DAAttrList ---

DAAttrList::DAAttrList(tqv_logger_t logger) : logger_(logger) {}

DAAttrList::~DAAttrList()
{
    free();
}

// Frees the held list first, so the converted one replaces it and does not add to it.
void DAAttrList::setFromParmsList(tqv_parms_list_t *parms)
{
    tqv_logger_entry_msg(logger_, "DAAttrList::setFromParmsList");
    free();
    tqv_error_t err = tqv_parms_list_to_attrlist(parms, &list_, 0);
    tqv_logger_exit_msg(logger_, "DAAttrList::setFromParmsList", err);
    da_throw(err);
}

void DAAttrList::setFromParmsList(DAParmsList &parms)
{
    tqv_logger_entry_msg(logger_, "DAAttrList::setFromParmsList");
    tqv_error_t err = tqv_parms_list_to_attrlist(parms.list(), &list_, 0);
    tqv_logger_exit_msg(logger_, "DAAttrList::setFromParmsList", err);
    da_throw(err);
}

// Leaves list_ null so the object can be filled again. A list handed over through setList is freed
// here as well, so the caller must not free it.
void DAAttrList::free()
{
    attrlist_free(list_);
    list_ = nullptr;
}

// The returned pointer lasts no longer than the list, so it must not be used after free or a
// refill.
const char *DAAttrList::findValue(const char *name)
{
    const char *v = attrlist_getvalue(list_, name);
    if (!v)
        tqv_logger_msg_level(logger_, 5, "%s: '%s' is not in the attribute list.",
                             "DAAttrList::findValue", name);
    return v;
}

// Returns the whole value chain, not just the first value. An absent name gives null and, unlike
// in findValue, is not logged.
val *DAAttrList::values(const char *name) const
{
    attr *a = attrlist_find(list_, name);
    return a ? a->values : nullptr;
}
