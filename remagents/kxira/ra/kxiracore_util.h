// What the Informix agent's handlers share: the error kinds, module errors
// of area 512, request attributes, reply objects and the traces. No state.
#pragma once

#include "remagents/common/ra/rautil.h"

#include "cvn/libgtb/gt_error.h"
#include "cvn/libgtb/obj.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "module/log/tqv_logger.h"
#include "module/util/tqv_error.h"

namespace kxira {

// Severity 16, reason 24 (out of memory) or 23 (internal), at file/line.
gt_obj_t *out_of_memory(const char *file, int line);
gt_obj_t *internal_error(const char *file, int line);
// Severity 4, reason 51: message 178165.
gt_obj_t *conversion_error();
// A message error (severity 4, reason 43, level 1): "<number>:" and the
// format with its tagged arguments.
template <typename... Args>
gt_obj_t *message_error(const char *literal, const Args &...args)
{
    return gt_error_new(4, 43, 1, literal, args...);
}
// The message error of a numbered format whose one %s is the module
// error's localised text; the error is destroyed.
gt_obj_t *from_tqv_error(const char *literal, tqv_error_t err);

// A module error of area 512 whose record (code 53000) carries the numbered
// message. Code 1 keeps its message too (the module's own code-1 object is
// the shared out-of-memory one, which carries none).
tqv_error_t wrap(const char *func, int64_t code, errinfo *record);
template <typename... Args>
tqv_error_t module_error(const char *func, int64_t code, int msgnum, const char *format,
                         const Args &...args)
{
    return wrap(func, code, msg_create(msgnum, 53000, format, args...));
}

// Appends obj (the list then owns it); on failure frees it: out of memory.
gt_obj_t *append(gt_objlist_t *reply, gt_obj_t *obj);

// "%s: ENTER." / "%s: EXIT." when the debug level is above 0 or trace bit
// 0x1 is set; exit() before an early return skips the exit line.
struct Trace {
    const char *name;
    bool done = false;
    explicit Trace(const char *n);
    ~Trace();
    void exit_early() { done = true; }
    Trace(const Trace &) = delete;
    Trace &operator=(const Trace &) = delete;
};

// Entry and exit of a discovery function in the message's logger.
struct LogTrace {
    tqv_logger_t logger;
    const char *name;
    LogTrace(tqv_logger_t l, const char *n) : logger(l), name(n) { tqv_logger_entry_msg(l, n); }
    ~LogTrace() { tqv_logger_exit_msg(logger, name, nullptr); }
    LogTrace(const LogTrace &) = delete;
    LogTrace &operator=(const LogTrace &) = delete;
};

// The message's module logger ("krixifxagent.log" in the logs directory);
// none without that directory. The caller destroys it.
tqv_logger_t open_logger();

}  // namespace kxira

#define KXIRA_OOM() kxira::out_of_memory(__FILE__, __LINE__)
#define KXIRA_INTERNAL() kxira::internal_error(__FILE__, __LINE__)
#define KXIRA_REPLY(type) ra_reply_object(__FILE__, __LINE__, (type))
