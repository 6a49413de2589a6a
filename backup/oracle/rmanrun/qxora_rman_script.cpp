// The RMAN command file object; see the header for its state.
#include "backup/oracle/rmanrun/qxora_rman_script.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/oracle/rmanrun/qxora_rman_run.h"
#include "liblocal/fs/qjdirtree.h"
#include "messages/vallist.h"
#include "module/log/tqv_mask.h"
#include "module/util/tqv_strutil.h"
#include "qvr/lib/rap/locators.h"
#include "liblocal/text/qjtime.h"

namespace {

constexpr int AREA = 102;
constexpr int CODE_INVALID = 3;
constexpr int CODE_FILE = 16;
constexpr int CODE_WRITTEN = 100;
constexpr size_t ELEMENT_SIZE = 2048;

tqv_error_t refuse_written(const char *fn, const qxora_RMAN_script *s)
{
    if (tqv_error_t err = qxora_check_RMAN_script(s))
        return err;
    if (s->written == 1)
        return tqv_error_raise(fn, AREA, CODE_WRITTEN, 24567,
                               "The script is already written. New elements can not be added");
    return nullptr;
}

// Creates, appends and logs one element; the local copy is freed either way.
tqv_error_t add_text(const char *fn, qxora_RMAN_script *s, const std::string &text, int msgnum,
                     const char *msgtext, const char *adding_line)
{
    tqv_logger_msg_level(s->logger, 5, "%s: Creating a new RMAN script element.", fn);
    qxora_RMAN_script_element *e = qxora_RMAN_script_element_new(text.c_str());
    if (!e)
        return tqv_error_raise(fn, AREA, CODE_INVALID, msgnum, msgtext);
    tqv_logger_msg_level(s->logger, 5, adding_line, fn);
    tqv_error_t err = qxora_add_to_RMAN_script(s, e);
    if (!err)
        tqv_logger_msg_level(s->logger, 5, "%s: Element '%s' has been added to the script.", fn,
                             e->text);
    qxora_RMAN_script_elements_free(e);
    return err;
}

tqv_error_t add_fixed(const char *fn, qxora_RMAN_script *s, const std::string &text, int msgnum,
                      const char *msgtext)
{
    tqv_logger_entry_msg(s ? s->logger : nullptr, fn);
    tqv_error_t err = refuse_written(fn, s);
    if (!err && text.size() >= ELEMENT_SIZE)
        err = tqv_error_raise(fn, AREA, CODE_INVALID, 24568,
                              "RMAN script element overflows buffer.");
    if (!err)
        err = add_text(fn, s, text, msgnum, msgtext,
                       "%s: Adding the new RMAN script element to the script.");
    tqv_logger_exit_msg(s ? s->logger : nullptr, fn, err);
    return err;
}

const char *first_value(const attr *a)
{
    return a->values ? a->values->text : "";
}

// RMAN reads the file line by line and a quoted text to its quote: a text
// that holds either would add commands of its own. The text itself is not
// shown (a channel parameter may be a secret).
tqv_error_t refuse_unsafe(const char *fn, const char *what, const char *text, bool quoted)
{
    if (!tqv_has_line_break(text) && !(quoted && text && strchr(text, '\'')))
        return nullptr;
    return tqv_error_raise(fn, AREA, CODE_INVALID, 0,
                           "The %s holds a line break or a quote and cannot go into the RMAN "
                           "script.",
                           ARGDESC_STRING, what);
}

qj_shared_path default_script_dir()
{
    return find_qvrapps_tmpdir() / ".qxorapc";
}

tqv_error_t name_new_file(const char *fn, qxora_RMAN_script *s)
{
    char name[4096];
    snprintf(name, sizeof name, "qvroracat_%lu_%lu", static_cast<unsigned long>(qj_time(nullptr)),
             static_cast<unsigned long>(getpid()));
    const qj_shared_path dir = default_script_dir();
    if (qj_shared_exists(dir, QJ_SHARED_DIRECTORY | QJ_SHARED_OWN) != 0)
        tqv_logger_msg_level(s->logger, 5,
                             "%s: Creating the directory '%s' to contain the RMAN script.", fn,
                             dir.shown());
    // The user's own private directory in the shared one, its mode set
    // through it; a name another user took first costs only the name.
    qj_shared_path made;
    if (qj_shared_dir_beside(dir, 0700, nullptr, &made) != 0)
        return tqv_error_raise(fn, AREA, CODE_FILE, 24573,
                               "Could not create default RMAN script directory '%s'.",
                               ARGDESC_STRING, dir.shown());
    s->file_name = strdup((made / name).shown());
    if (!s->file_name)
        return tqv_error_create(fn, AREA, 1);
    tqv_logger_msg_level(s->logger, 5, "%s: The RMAN script will be written to '%s'.", fn,
                         s->file_name);
    return nullptr;
}

bool write_all(int fd, const char *text)
{
    size_t left = strlen(text);
    while (left > 0) {
        ssize_t n = write(fd, text, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// The file is made through one descriptor: exclusive, no link followed, its
// mode and owner set on that descriptor, so no other name or umask decides.
tqv_error_t create_and_fill(const char *fn, qxora_RMAN_script *s)
{
    struct stat st;
    if (lstat(s->file_name, &st) == 0) {
        tqv_logger_msg_level(s->logger, 5,
                             "%s: The RMAN script '%s' already exists. It will be removed.", fn,
                             s->file_name);
        if (unlink(s->file_name) != 0)
            return tqv_error_raise(fn, AREA, CODE_FILE, 24574,
                                   "RMAN script '%s' already exits.  Attempt to remove failed.",
                                   ARGDESC_STRING, s->file_name);
    }
    tqv_logger_msg_level(s->logger, 5, "%s: Creating the RMAN script file '%s'.", fn, s->file_name);
    int fd = open(s->file_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0)
        return tqv_error_raise(fn, AREA, CODE_FILE, 24575,
                               "Could not create RMAN script file '%s'.", ARGDESC_STRING,
                               s->file_name);
    tqv_logger_msg_level(s->logger, 5, "%s: Opening the RMAN script file '%s' for writing.", fn,
                         s->file_name);
    bool ok = fchmod(fd, 0700) == 0;
    if (ok && (s->owner_uid != static_cast<uid_t>(-1) || s->owner_gid != static_cast<gid_t>(-1)))
        ok = fchown(fd, s->owner_uid, s->owner_gid) == 0;
    if (ok) {
        tqv_logger_msg_level(s->logger, 5, "%s: Writing the RMAN script:", fn);
        qxora_RMAN_script_print(s->logger, s);
        for (auto *e = s->elements; ok && e; e = e->next)
            ok = write_all(fd, e->text);
    }
    if (close(fd) != 0)
        ok = false;
    if (!ok) {
        unlink(s->file_name);
        return tqv_error_raise(fn, AREA, CODE_FILE, 24576,
                               "Could not create temporary RMAN script file '%s'.", ARGDESC_STRING,
                               s->file_name);
    }
    s->written = 1;
    return nullptr;
}

}  // namespace

qxora_RMAN_script *qxora_RMAN_script_new(tqv_logger_t logger, const char *file_name, int keep,
                                         int written)
{
    auto *s = static_cast<qxora_RMAN_script *>(calloc(1, sizeof(qxora_RMAN_script)));
    if (!s)
        return nullptr;
    s->owner_uid = static_cast<uid_t>(-1);
    s->owner_gid = static_cast<gid_t>(-1);
    s->logger = logger;
    if (file_name) {
        s->file_name = strdup(file_name);
        if (!s->file_name) {
            free(s);
            return nullptr;
        }
        s->keep = keep ? 1 : 0;
        s->written = keep ? 1 : written;
    }
    return s;
}

tqv_error_t qxora_check_RMAN_script(const qxora_RMAN_script *script)
{
    if (!script)
        return tqv_error_raise("qxora_check_RMAN_script", AREA, CODE_INVALID, 24578,
                               "The QXORA RMAN script is NULL.");
    return nullptr;
}

tqv_error_t qxora_RMAN_script_INCLUDE_FILE(qxora_RMAN_script *script, const char *file)
{
    if (tqv_error_t err = refuse_unsafe("qxora_RMAN_script_INCLUDE_FILE", "included file name",
                                        file, false))
        return err;
    return add_fixed("qxora_RMAN_script_INCLUDE_FILE", script,
                     std::string("@") + (file ? file : "") + " \n", 24569,
                     "Could not create 'INCLUDE FILE' RMAN script element.");
}

tqv_error_t qxora_RMAN_script_CHANGE(qxora_RMAN_script *script, const char *handle)
{
    if (tqv_error_t err = refuse_unsafe("qxora_RMAN_script_CHANGE", "backup handle", handle, true))
        return err;
    return add_fixed("qxora_RMAN_script_CHANGE", script,
                     std::string("change proxy '") + (handle ? handle : "") + "' delete;\n", 24571,
                     "Could not create 'CHANGE' RMAN script element.");
}

tqv_error_t qxora_RMAN_script_RELEASE(qxora_RMAN_script *script)
{
    return add_fixed("qxora_RMAN_script_RELEASE", script, "release channel;\n", 24572,
                     "Could not create 'RELEASE' RMAN script element.");
}

tqv_error_t qxora_RMAN_script_ALLOCATE_CHANNEL(qxora_RMAN_script *script, const attr *parms)
{
    static const char fn[] = "qxora_RMAN_script_ALLOCATE_CHANNEL";
    tqv_logger_entry_msg(script ? script->logger : nullptr, fn);
    tqv_error_t err = refuse_written(fn, script);
    if (!err) {
        std::string pairs;
        for (const attr *a = parms; !err && a; a = a->next)
            if (!(err = refuse_unsafe(fn, "channel parameter name", a->name, true)))
                err = refuse_unsafe(fn, "channel parameter value", first_value(a), true);
        for (const attr *a = parms; !err && a; a = a->next) {
            tqv_logger_msg_level(script->logger, 5, "%s: Adding PARM '%s=%s'.", fn, a->name,
                                 tqv_is_secret_name(a->name) ? TQV_MASK_TEXT : first_value(a));
            if (!pairs.empty())
                pairs += ", ";
            pairs += std::string(a->name) + "=" + first_value(a);
        }
        std::string text = parms ? "allocate channel for delete type 'sbt_tape' parms='ENV=(" +
                                       pairs + ")';\n"
                                 : "allocate channel for delete type 'sbt_tape';\n";
        if (!err)
            err = add_text(fn, script, text, 24570,
                           "Could not create 'ALLOCATE CHANNEL' RMAN script element.",
                           "%s: Adding the new RMAN script element to the RMAN script.");
    }
    tqv_logger_exit_msg(script ? script->logger : nullptr, fn, err);
    return err;
}

tqv_error_t qxora_add_to_RMAN_script(qxora_RMAN_script *script,
                                     const qxora_RMAN_script_element *element)
{
    static const char fn[] = "qxora_add_to_RMAN_script";
    tqv_logger_entry_msg(script ? script->logger : nullptr, fn);
    tqv_error_t err = qxora_check_RMAN_script(script);
    if (!err) {
        tqv_logger_msg_level(script->logger, 5, "%s: Adding element '%s' to the RMAN script.", fn,
                             element && element->text ? element->text : "");
        tqv_logger_msg_level(script->logger, 5, "%s: Dup'ing the element.", fn);
        qxora_RMAN_script_element *copy = qxora_RMAN_script_element_dup(element);
        if (!copy) {
            err = tqv_error_raise(fn, AREA, CODE_INVALID, 24577,
                                  "Could not duplicate RMAN script element.");
        } else {
            qxora_RMAN_script_element **tail = &script->elements;
            while (*tail)
                tail = &(*tail)->next;
            *tail = copy;
        }
    }
    tqv_logger_exit_msg(script ? script->logger : nullptr, fn, err);
    return err;
}

void qxora_RMAN_script_print(tqv_logger_t logger, const qxora_RMAN_script *script)
{
    if (!logger || !script)
        return;
    // The log reaches the operator: connect lines go out as RMAN's echo does.
    for (auto *e = script->elements; e; e = e->next) {
        std::string shown = e->text ? e->text : "";
        qxora_mask_RMAN_connect(shown.data(), shown.size());
        tqv_logger_plain_text_msg(logger, "%s", shown.c_str());
    }
}

void qxora_RMAN_script_set_owner(qxora_RMAN_script *script, uid_t uid, gid_t gid)
{
    if (!script)
        return;
    script->owner_uid = uid;
    script->owner_gid = gid;
}

tqv_error_t qxora_write_RMAN_script(qxora_RMAN_script *script, char **out_name)
{
    static const char fn[] = "qxora_write_RMAN_script";
    tqv_error_t err = qxora_check_RMAN_script(script);
    if (!err && script->written != 1) {
        if (!script->file_name)
            err = name_new_file(fn, script);
        if (!err)
            err = create_and_fill(fn, script);
    }
    if (!err && out_name) {
        *out_name = script->file_name ? strdup(script->file_name) : nullptr;
        if (script->file_name && !*out_name)
            err = tqv_error_create(fn, AREA, 1);
    }
    tqv_logger_exit_msg(script ? script->logger : nullptr, fn, err);
    return err;
}

void qxora_RMAN_script_destroy(qxora_RMAN_script *script)
{
    if (!script)
        return;
    if (!script->keep && script->file_name && !getenv("QXORA_DONT_UNLINK_RMAN"))
        unlink(script->file_name);
    script->keep = 0;
    script->written = 0;
    free(script->file_name);
    script->file_name = nullptr;
    qxora_RMAN_script_elements_free(script->elements);
    script->elements = nullptr;
    script->logger = nullptr;
}

qxora_RMAN_script_element *qxora_RMAN_script_element_new(const char *text)
{
    if (!text)
        return nullptr;
    auto *e = static_cast<qxora_RMAN_script_element *>(
        calloc(1, sizeof(qxora_RMAN_script_element)));
    if (!e)
        return nullptr;
    e->text = strdup(text);
    if (!e->text) {
        free(e);
        return nullptr;
    }
    return e;
}

qxora_RMAN_script_element *qxora_RMAN_script_element_dup(const qxora_RMAN_script_element *e)
{
    return e ? qxora_RMAN_script_element_new(e->text) : nullptr;
}

void qxora_RMAN_script_elements_free(qxora_RMAN_script_element *first)
{
    while (first) {
        qxora_RMAN_script_element *next = first->next;
        free(first->text);
        free(first);
        first = next;
    }
}
