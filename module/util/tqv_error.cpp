// The module error object, its texts, and the process-wide out-of-memory error.
#include "module/util/tqv_error.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "liblocal/text/qjstring.h"
#include "messages/errtype.h"
#include "messages/render.h"

// Creates, fills, renders and frees the error objects of the module. Ordinary errors live on the
// heap with their own copies of name and record; when memory is short, this one static object is
// handed out instead, with its name in the static buffer. Code here recognises it by its address,
// which decides between clearing and freeing.
tqv_error_s No_mem_err;
char Fname[TQV_FNAME_SIZE];

namespace {

// Guards the fill and the clearing of No_mem_err; a plain mutex, since it is
// taken exactly when memory has run out.
std::mutex no_mem_lock;

// Allocates nothing, so it works when the heap is exhausted.
tqv_error_t fill_no_mem(const char *func_name, int64_t area, int64_t code, int saved)
{
    std::lock_guard<std::mutex> hold(no_mem_lock);
    No_mem_err.is_static = 1;
    std::memset(Fname, 0, sizeof Fname);
    if (func_name)
        qj_strlcpy(Fname, func_name, sizeof Fname);
    No_mem_err.func_name = Fname;
    No_mem_err.area = area;
    No_mem_err.code = code;
    No_mem_err.saved_errno = saved;
    No_mem_err.err = nullptr;
    return &No_mem_err;
}

char *render_text(tqv_error_t err, const char *locale)
{
    if (!err || !err->err)
        return nullptr;
    // The rendered messages are freed as a whole, so the text is duplicated first. A failed strdup
    // gives null, just like an error without a record.
    rendered_msgs *r = msg_render(err->err, locale);
    char *text = nullptr;
    if (r && r->text)
        text = strdup(r->text);
    free_rendered_msgs(&r);
    return text;
}

}  // namespace

tqv_error_t tqv_error_create(const char *func_name, int64_t area, int64_t code)
{
    // Taken before calloc and strdup, either of which may change errno.
    int saved = errno;
    tqv_error_t err = nullptr;
    char *name = nullptr;
    if (code != TQV_ERR_NOMEM) {
        err = static_cast<tqv_error_t>(calloc(1, sizeof *err));
        name = err ? strdup(func_name ? func_name : "") : nullptr;
        if (err && !name) {
            free(err);
            err = nullptr;
        }
    }
    // The caller's code is kept: a failed allocation for code 13 gives the static object with code
    // 13, so the code alone does not reveal it.
    if (!err)
        return fill_no_mem(func_name, area, code, saved);
    err->is_static = 0;
    err->func_name = name;
    err->area = area;
    err->code = code;
    err->saved_errno = saved;
    err->err = nullptr;
    return err;
}

void tqv_error_set_errinfo(tqv_error_t err, const errinfo *record)
{
    if (!err || !record)
        return;
    // err_free releases the contents and free the struct itself. As this happens before the copy,
    // record must not be the object's own record.
    if (err->err) {
        err_free(err->err);
        free(err->err);
        err->err = nullptr;
    }
    errinfo *copy = static_cast<errinfo *>(calloc(1, sizeof *copy));
    // The old record is already gone, so the error goes on without a message.
    if (!copy)
        return;
    err->err = err_dup2(record, copy);
}

tqv_error_t tqv_error_from_errinfo(const char *func_name, int64_t area, int64_t code,
                                   const errinfo *record)
{
    tqv_error_t err = tqv_error_create(func_name, area, code);
    tqv_error_set_errinfo(err, record);
    return err;
}

errinfo *tqv_error_to_errinfo(tqv_error_t err)
{
    if (!err)
        return nullptr;
    if (err->err)
        return err_dup(err->err);
    return err_dup2(nullptr, msg_get_next_errinfo());
}

char *tqv_error_get_ascii_text(tqv_error_t err)
{
    return render_text(err, "C");
}

char *tqv_error_get_i18n_text(tqv_error_t err)
{
    return render_text(err, nullptr);
}

void tqv_error_destroy(tqv_error_t err)
{
    if (!err)
        return;
    // The static object must not reach free; it is emptied under the lock that also guards its
    // filling.
    if (err == &No_mem_err) {
        std::lock_guard<std::mutex> hold(no_mem_lock);
        std::memset(Fname, 0, sizeof Fname);
        std::memset(&No_mem_err, 0, sizeof No_mem_err);
        return;
    }
    free(err->func_name);
    if (err->err) {
        err_free(err->err);
        free(err->err);
    }
    std::memset(err, 0, sizeof *err);
    free(err);
}

tqv_error_t msg_engine::tqv_error_raise(const char *func_name, int64_t area, int64_t code,
                                        int msgnum, const char *format, ...)
{
    tqv_error_t err = tqv_error_create(func_name, area, code);
    // Returns before the message is formatted, so an out-of-memory error carries no text.
    if (err == &No_mem_err)
        return err;
    va_list ap;
    va_start(ap, format);
    errinfo *record = msg_vcreate(msgnum, 0, format, ap);
    va_end(ap);
    // The error keeps a deep copy, so it does not depend on how long the created record lasts.
    tqv_error_set_errinfo(err, record);
    return err;
}
