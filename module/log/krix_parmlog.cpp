// Parameter and attribute lists logged and dumped with secrets masked; attribute renaming.
#include "module/log/krix_parmlog.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/fs/qjdirtree.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/fs/qjshared.h"
#include "messages/attrtext.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "module/log/tqv_mask.h"
#include "qvr/lib/rap/locators.h"

namespace {

// Turns a parameter list into a temporary attribute list, hides its secret values, and writes it
// to the logger or to the options dump file. The logging functions mask while they build a line
// and leave their input as it was, while the dump masks its converted list in place before
// printing it. Failures end here: they are logged or posted and the function returns nothing, so a
// caller cannot tell that a log or dump is absent. The renaming functions at the end work from a
// mapping table and share no data with the rest.
constexpr size_t ATTR_LINE_SIZE = 1536;
constexpr int LOG_LEVEL = 3;

// True for an empty text as well, so an attribute whose first value is "" is left out just like
// one holding only spaces.
bool all_blank(const char *text)
{
    // The cast matters: isspace is undefined for a negative char, which a byte above 127 can be.
    for (; *text; ++text)
        if (!isspace(static_cast<unsigned char>(*text)))
            return false;
    return true;
}

}  // namespace

void krix_mask_attrlist_values(attr *attrs)
{
    // An attribute without values stays as it is; no mask is added for it.
    for (attr *a = attrs; a; a = a->next) {
        if (!a->values)
            continue;
        if (tqv_is_secret_name(a->name)) {
            // The whole value list is replaced by one mask, so a secret with three values no
            // longer shows how many it had.
            vallist_free(a->values);
            a->values = val_new(KRIX_PARM_MASK_TEXT);
            continue;
        }
        // The new list is finished before the old one is freed, because the loop still reads the
        // old texts; the tail pointer keeps the values in their order.
        val *masked = nullptr, *tail = nullptr;
        for (const val *v = a->values; v; v = v->next)
            vallist_append(&masked, &tail, tqv_masked_options(v->text).c_str());
        vallist_free(a->values);
        a->values = masked;
    }
}

void krix_log_masked_attrlist(tqv_logger_t logger, const attr *attrs)
{
    // The first value alone decides whether the attribute is logged; later values are looked at
    // only after it has passed.
    for (const attr *a = attrs; a; a = a->next) {
        if (!a->values || all_blank(a->values->text))
            continue;
        if (tqv_is_secret_name(a->name)) {
            tqv_logger_msg_level(logger, LOG_LEVEL, "\t%s = %s", a->name, KRIX_PARM_MASK_TEXT);
            continue;
        }
        // A value of NAME=VALUE items (pass-through parameters) masks its secret ones.
        std::string line = std::string(a->name) + " = " + tqv_masked_options(a->values->text);
        for (const val *v = a->values->next; v; v = v->next)
            if (v->text[0])
                line += std::string(", ") + tqv_masked_options(v->text);
        // The cut comes after masking and counts name, separators and values but not the leading
        // tab: a line of 2000 bytes is logged as its first 1535.
        if (line.size() > ATTR_LINE_SIZE - 1)
            line.resize(ATTR_LINE_SIZE - 1);
        // The line goes in as an argument and not as the format, so a percent sign in a value is
        // printed as it is.
        tqv_logger_msg_level(logger, LOG_LEVEL, "\t%s", line.c_str());
    }
}

void krix_log_parms_list(tqv_logger_t logger, tqv_parms_list_t *parms)
{
    static const char fn[] = "krix_log_parms_list";
    if (!logger || !parms)
        return;
    // Starts as null because the list is freed at the end on both paths, also when the conversion
    // has failed.
    attr *attrs = nullptr;
    tqv_error_t err = tqv_parms_list_to_attrlist(parms, &attrs, 0);
    if (err) {
        tqv_logger_msg_level(logger, 1,
                             "%s: Could not convert the parameter list to an attribute list.", fn);
        tqv_error_destroy(err);
    } else {
        tqv_logger_msg_level(logger, LOG_LEVEL, "%s: Starting the log of the parameter list.", fn);
        krix_log_masked_attrlist(logger, attrs);
        tqv_logger_msg_level(logger, LOG_LEVEL, "%s: Completing the log of the parameter list.",
                             fn);
    }
    attrlist_free(attrs);
}

void krix_log_attrlist(tqv_logger_t logger, const attr *attrs)
{
    static const char fn[] = "krix_log_attrlist";
    if (!logger || !attrs)
        return;
    tqv_logger_msg_level(logger, LOG_LEVEL, "%s: Starting the log of the attribute list.", fn);
    krix_log_masked_attrlist(logger, attrs);
    tqv_logger_msg_level(logger, LOG_LEVEL, "%s: Completing the log of the attribute list.", fn);
}

void krix_dump_cfg_file(tqv_logger_t logger, int also_print, tqv_parms_list_t *parms,
                        const attr *attrs)
{
    static const char fn[] = "krix_dump_cfg_file";
    char *name = nullptr;
    // A given parms settles the matter: when it holds no file name, attrs is not searched as a
    // second choice.
    if (parms) {
        tqv_error_t err = tqv_parms_list_get_string(parms, "QVR_CONFIG_FILE", &name);
        if (err) {
            char *text = tqv_error_get_ascii_text(err);
            tqv_logger_msg_level(logger, 1, "%s: %s", fn, text ? text : "error");
            free(text);
            tqv_error_destroy(err);
            return;
        }
    } else if (attrs) {
        // The value is copied so that name is an owned text in both branches and one free at the
        // end fits both.
        const attr *a = attrlist_find(attrs, "QVR_CONFIG_FILE");
        if (a && a->values)
            name = strdup(a->values->text);
    } else {
        return;
    }
    if (name && name[0])
        tqv_logger_dump_cfg_file(logger, also_print, name);
    else
        tqv_logger_msg_level(logger, 5, "%s: No config file is used.", fn);
    free(name);
}

void krix_dump_parms(const char *title, tqv_parms_list_t *parms)
{
    const qj_shared_path dir = find_qvrapps_logsdir();
    if (dir.empty())
        return;
    // The directory is created only when the check does not find it; if creation fails too, the
    // dump is given up with a message.
    if (qj_shared_exists(dir, QJ_SHARED_DIRECTORY) != 0) {
        if (qj_shared_dir(dir, 01777, QJ_SHARED_PARENTS | QJ_SHARED_SET_MODE, nullptr) != 0) {
            msg_print(72550, 52000, MSG_STDERR,
                      "ERROR: Unable to create default Debug File path, %s\n", ARGDESC_STRING,
                      dir.shown());
            return;
        }
    }
    const qj_shared_path path = dir / "krix_options_dump.log";
    // A name this user cannot have costs it only the name; its own file is
    // readable by all and written by it alone.
    qj_shared_path made;
    // Mode "a+" appends, so dumps of earlier runs stay in the file.
    FILE *fp = qj_shared_fopen_beside(path, "a+", 0644, QJ_SHARED_SET_MODE, &made);
    if (!fp) {
        msg_print(72265, 52000, MSG_STDERR, "Error opening %s.  Continuing...", ARGDESC_STRING,
                  path.shown());
        return;
    }
    attr *attrs = nullptr;
    tqv_error_t err = tqv_parms_list_to_attrlist(parms, &attrs, 0);
    if (!err) {
        // Must come before attrlist_print, which is given no hint about which names are secret.
        krix_mask_attrlist_values(attrs);
        const char *t = title ? title : "";
        fprintf(
            fp,
            "***********START: Krix - %s parms as retreived from config file******************\n",
            t);
        fprintf(fp, "Process ID: %d\n", static_cast<int>(getpid()));
        attrlist_print(fp, attrs);
        fprintf(fp,
                "***********END: Krix - %s parms as retreived from config file******************\n",
                t);
    }
    fflush(fp);
    fclose(fp);
    // The error is posted after the file is closed. A failed conversion leaves no START or END
    // line behind, since both are written only on success.
    if (err) {
        msg_post(MSG_STDERR, tqv_error_to_errinfo(err));
        tqv_error_destroy(err);
    }
    attrlist_free(attrs);
}

void name_mapping_attrlist(tqv_logger_t logger, int32_t level, attr **attrs_p,
                           const krix_attr_map_t *map)
{
    static const char fn[] = "name_mapping_attrlist";
    tqv_logger_entry_msg(logger, fn);
    tqv_logger_msg_level(logger, level, "Mapping attribute names");
    // Pairs are applied in table order to the list as changed so far, so the new name of one pair
    // can be the old name of a later one.
    for (const krix_attr_map_t *m = map; attrs_p && m && m->old_name && m->new_name; ++m) {
        const attr *old_attr = attrlist_find(*attrs_p, m->old_name);
        if (!old_attr || !old_attr->values || !old_attr->values->text[0])
            continue;
        // The copy is needed because the list is changed twice below, and the old attribute that
        // holds the text is deleted. Only this first value moves; further values go away with the
        // old name.
        std::string value = old_attr->values->text;
        tqv_logger_msg_level(logger, level, "%s  -->  %s.", m->old_name, m->new_name);
        attrlist_add(attrs_p, m->new_name, value.c_str());
        attr_delete(attrs_p, m->old_name);
    }
    tqv_logger_exit_msg(logger, fn, nullptr);
}

const char *get_mapped_attrname(const char *name, const krix_attr_map_t *map)
{
    if (!name)
        return nullptr;
    // A match ends the search even if its new name is null, so a null result means either no pair
    // or a pair without a new name.
    for (const krix_attr_map_t *m = map; m && m->old_name; ++m)
        if (strcasecmp(m->old_name, name) == 0)
            return m->new_name;
    return nullptr;
}
