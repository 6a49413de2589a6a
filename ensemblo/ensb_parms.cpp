// The Ensemblo parameter record, the interruption hook and the message functions.
#include "ensemblo/ensb_parms.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/core/qjalloc.h"
#include "liblocal/fs/qjreplace.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "qvr/lib/fsys/zvcl_conn.h"
#include "qvr/lib/fsys/zvcl_lib.h"

// Builds, empties and frees the parameter record, and turns failures into logged error records. A
// record passes through three stages: create allocates it with its sub-blocks, destroy closes the
// transport and releases what the blocks hold, and free gives back the blocks themselves, so
// destroy has to come before free. The message functions share one path that logs the new record
// at level 0 and hands it to the caller, and a null result stands for no error. The hook below is
// the one piece of global state; while it is null, interruption checks report nothing.
ensb_interrupt_hook_t ensb_interrupt_hook = nullptr;

errinfo *ensb_check_interrupt()
{
    return ensb_interrupt_hook ? ensb_interrupt_hook() : nullptr;
}

void ensb_parms_create(ensb_parms_t **parms)
{
    if (!parms)
        return;
    auto *record = static_cast<ensb_parms_t *>(xcalloc(1, sizeof(ensb_parms_t)));
    record->mount_info = static_cast<ensb_mount_info_t *>(xcalloc(1, sizeof(ensb_mount_info_t)));
    // The zeroed block would leave 0 here, which release_mount_info takes for an open connection;
    // -1 is the value it treats as none.
    record->mount_info->connection = -1;
    // Allocates a slot for one pointer, not the options themselves. The slot starts null, and
    // destroy looks at both levels before it frees anything.
    record->app_opts = static_cast<ensb_app_opts_t **>(xcalloc(1, sizeof(ensb_app_opts_t *)));
    record->backup_cfg = static_cast<ensb_backup_cfg_t *>(xcalloc(1, sizeof(ensb_backup_cfg_t)));
    record->recover_cfg = static_cast<ensb_recover_cfg_t *>(xcalloc(1, sizeof(ensb_recover_cfg_t)));
    // Sets every byte to 0xff, so an id not yet filled in differs from an id of zero.
    memset(&record->ssid, 0xff, sizeof record->ssid);
    *parms = record;
}

static void free_text(char **text)
{
    free(*text);
    *text = nullptr;
}

static void wipe_text(char **text)
{
    if (*text)
        memset(*text, 0, strlen(*text));
    free_text(text);
}

static void destroy_list(tqv_parms_list_t **list)
{
    tqv_parms_list_destroy(*list);
    *list = nullptr;
}

static void release_mount_info(tqv_logger_t logger, ensb_mount_info_t *info)
{
    if (!info)
        return;
    // Both calls in the braced list run, left to right, before the loop body starts: the
    // disconnect comes before the shutdown, and a failed disconnect does not skip the shutdown.
    // Errors are logged and released here, as the caller gets no result.
    if (info->connection != -1) {
        // The connection and the one initialisation of the transport that opened it.
        for (errinfo *err : {qx_zvcl_disconnect(info->connection), qx_zvcl_fini()})
            if (err) {
                tqv_logger_errinfo_msg(logger, err);
                msg_free(err);
            }
        info->connection = -1;
    }
    free_text(&info->user);
    wipe_text(&info->password);
    free_text(&info->remote_host_name);
    free_text(&info->remote_path_name);
    free_text(&info->storage_unit_name);
    free_text(&info->directory_name);
    free_text(&info->mount_point);
    info->connection = -1;
}

// Empties the record but keeps it and its sub-blocks allocated. Freed pointers are set to null and
// the connection goes back to -1, so the later ensb_parms_free finds only the bare blocks left to
// release.
void ensb_parms_destroy(tqv_logger_t logger, ensb_parms_t **parms)
{
    if (!parms || !*parms)
        return;
    ensb_parms_t *record = *parms;
    free_text(&record->diag_dest);
    free_text(&record->client_name);
    free_text(&record->server_name);
    if (record->app_opts && *record->app_opts) {
        free((*record->app_opts)->pg_f_opt);
        free((*record->app_opts)->pg_p_opt);
        free(*record->app_opts);
        *record->app_opts = nullptr;
    }
    free_text(&record->recover_list_file);
    free_text(&record->job_host);
    free_text(&record->save_set_name);
    attrlist_free(record->ss_attrs);
    record->ss_attrs = nullptr;
    release_mount_info(logger, record->mount_info);
    destroy_list(&record->parms_list);
    if (record->backup_cfg) {
        destroy_list(&record->backup_cfg->backup_comm_parms_list);
        destroy_list(&record->backup_cfg->full_backup_parms_list);
        destroy_list(&record->backup_cfg->incr_backup_parms_list);
        destroy_list(&record->backup_cfg->txnlog_backup_parms_list);
    }
    if (record->recover_cfg)
        destroy_list(&record->recover_cfg->recover_parms_list);
    // A WAL file never committed goes with its temporary.
    delete record->wal_pending;
    record->wal_pending = nullptr;
}

// Frees only the blocks, not the texts, lists or connection they refer to; those would be lost if
// ensb_parms_destroy had not run first. The caller's pointer becomes null, which turns a later
// destroy or free into a no-op.
void ensb_parms_free(ensb_parms_t **parms)
{
    if (!parms || !*parms)
        return;
    free((*parms)->mount_info);
    free((*parms)->app_opts);
    free((*parms)->backup_cfg);
    free((*parms)->recover_cfg);
    free(*parms);
    *parms = nullptr;
}

const char *ensb_errinfo_text(const errinfo *err, char *buf, size_t size)
{
    // With a size of zero there is no room even for the terminator, so the buffer is left
    // untouched.
    if (!size)
        return buf;
    buf[0] = '\0';
    if (!err || !err->text)
        return buf;
    snprintf(buf, size, "%s", err->text);
    // Strips all line ends at the tail, since the message texts carry their own: "is not set.\n"
    // is returned as "is not set.". Text longer than the buffer has already been cut to size - 1
    // characters.
    size_t len = strlen(buf);
    while (len && (buf[len - 1] == '\n' || buf[len - 1] == '\r'))
        buf[--len] = '\0';
    return buf;
}

// Returns the same record it logs, so a message function can create, log and return in one
// expression; the caller still has to release it.
static errinfo *logged(tqv_logger_t logger, errinfo *err)
{
    char text[4096];
    tqv_logger_msg_level(logger, 0, "%s", ensb_errinfo_text(err, text, sizeof text));
    return err;
}

errinfo *ensb_msg_parm_not_set(tqv_logger_t logger, const char *name)
{
    if (!name)
        return nullptr;
    return logged(logger, msg_create(180060, 53000, "The parameter '%s' is not set.\n",
                                     ARGDESC_STRING, name));
}

errinfo *ensb_msg_parm_invalid(tqv_logger_t logger, const char *name, const char *value)
{
    if (!name)
        return nullptr;
    // A null value selects the "not supported" message 180062; an empty string still counts as a
    // value and is reported as invalid with 180061.
    if (value)
        return logged(logger,
                      msg_create(180061, 53000, "The parameter '%s' has invalid value: '%s'.\n",
                                 ARGDESC_STRING, name, ARGDESC_STRING, value));
    return logged(logger, msg_create(180062, 53000, "The parameter '%s' is not supported.\n",
                                     ARGDESC_STRING, name));
}

// Accepts only a single path component, so that a name joined to a directory stays in that
// directory. "../x" fails on its slash and ".." on the exact comparison, while "..x" passes. Null
// is reported as unsupported, an empty name as an invalid value.
errinfo *ensb_check_wal_name(tqv_logger_t logger, const char *name)
{
    if (!name)
        return ensb_msg_parm_invalid(logger, "pg_f_opt", nullptr);
    if (!*name || strchr(name, '/') || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return ensb_msg_parm_invalid(logger, "pg_f_opt", name);
    return nullptr;
}

errinfo *ensb_msg_function_failed(tqv_logger_t logger, const char *function, int error_number)
{
    if (!function)
        return nullptr;
    // Arguments go in as pairs of type and text, so even the number for %d is passed as a string.
    // The temporary from std::to_string lives until the whole expression ends, which covers both
    // calls.
    return logged(logger,
                  msg_create(180063, 53000,
                             "The function '%s' returned with error code %d and error '%s'.\n",
                             ARGDESC_STRING, function, ARGDESC_INT,
                             std::to_string(error_number).c_str(), ARGDESC_ERRSTR,
                             strerror(error_number)));
}

errinfo *ensb_msg_command_failed(tqv_logger_t logger, const char *command, const char *text,
                                 int exit_code)
{
    if (!command)
        return nullptr;
    std::string code = std::to_string(exit_code);
    if (text)
        return logged(logger,
                      msg_create(182247, 53000,
                                 "The command '%s' did not complete successfully. Exit code: %d. "
                                 "Error: %s.\n",
                                 ARGDESC_STRING, command, ARGDESC_INT, code.c_str(), ARGDESC_STRING,
                                 text));
    return logged(logger, msg_create(182248, 53000,
                                     "The command '%s' did not complete successfully. Exit code: "
                                     "%d.\n",
                                     ARGDESC_STRING, command, ARGDESC_INT, code.c_str()));
}

// Takes over err and destroys it; the caller keeps only the returned record.
errinfo *ensb_from_tqv_error(tqv_error_t err)
{
    if (!err)
        return nullptr;
    errinfo *record = tqv_error_to_errinfo(err);
    // Without a converted text the message falls back to the module's ASCII text, then the
    // function name, then "module error". The function name is read from err, so err may be
    // destroyed only afterwards.
    if (!record->text) {
        char *text = tqv_error_get_ascii_text(err);
        record = msg_create(0, 53000, "%s", ARGDESC_STRING,
                            text ? text : (err->func_name ? err->func_name : "module error"));
        free(text);
    }
    tqv_error_destroy(err);
    return record;
}

void ensb_print_msg(tqv_logger_t logger, const char *text, int quiet, int trim)
{
    if (!text || !*text)
        return;
    std::string line(text);
    if (trim) {
        size_t first = 0, last = line.size();
        // The cast is needed because isspace is undefined for negative char values. For "  ok \n"
        // first stops at 2 and last at 4, leaving "ok"; a text of blanks only ends as an empty
        // line.
        while (first < last && isspace(static_cast<unsigned char>(line[first])))
            first++;
        while (last > first && isspace(static_cast<unsigned char>(line[last - 1])))
            last--;
        line = line.substr(first, last - first);
    }
    tqv_logger_errinfo_msg(logger, msg_create(0, 50000, "%s", ARGDESC_STRING, line.c_str()));
    if (!quiet)
        msg_print(0, 50000, 2, "%s\n", ARGDESC_STRING, line.c_str());
}

void ensb_log_charpp(tqv_logger_t logger, const char *title, const char *name, int skip_qvr,
                     char *const *vector)
{
    if (!vector)
        return;
    if (title)
        tqv_logger_msg_level(logger, 5, "%s", title);
    int index = 0;
    // The vector must end with a null entry. The index advances only for entries that are logged,
    // so with skip_qvr the list QVR_A, PATH, HOME is numbered PATH 0, HOME 1.
    for (char *const *entry = vector; *entry; entry++) {
        if (skip_qvr && strncmp(*entry, "QVR", 3) == 0)
            continue;
        if (name)
            tqv_logger_msg_level(logger, 5, "\t%s[%d]=%s", name, index, *entry);
        else
            tqv_logger_msg_level(logger, 5, "\t[%02d]: %s", index, *entry);
        index++;
    }
}

// Expects a null-terminated vector whose entries and array were each allocated with malloc or a
// relative of it.
void ensb_free_argv(char ***vector)
{
    if (!vector || !*vector)
        return;
    for (char **entry = *vector; *entry; entry++)
        free(*entry);
    free(*vector);
    *vector = nullptr;
}

std::string ensb_error_text(const errinfo *err)
{
    char buf[4096];
    return ensb_errinfo_text(err, buf, sizeof buf);
}

void ensb_log_error(tqv_logger_t logger, const errinfo *err)
{
    // The text goes through "%s" so that percent signs in a message are not read as format
    // directives. The record stays with the caller.
    if (err)
        tqv_logger_msg_level(logger, 0, "%s", ensb_error_text(err).c_str());
}

void ensb_log_drop(tqv_logger_t logger, errinfo *err)
{
    ensb_log_error(logger, err);
    err_free(err);
}

// An empty result can mean a failure or a parameter without text; only *err tells them apart. It
// is written on failure alone, so the caller must set it to null beforehand.
std::string ensb_parms_text(tqv_parms_list_t *list, const char *name, errinfo **err)
{
    char *text = nullptr;
    if (tqv_error_t e = tqv_parms_list_get_string(list, name, &text)) {
        *err = ensb_from_tqv_error(e);
        return "";
    }
    std::string out = text ? text : "";
    free(text);
    return out;
}

// The old text is freed before the new one is copied, so text must not point into *slot. A null
// text just clears the slot.
void ensb_replace_text(char **slot, const char *text)
{
    free(*slot);
    *slot = text ? strdup(text) : nullptr;
}
