// Pass-through parameters, checked and turned into the forms each receiver takes.
#include "module/parm/krix_passthrough.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/text/qjargv.h"
#include "liblocal/text/qjprint.h"
#include "messages/errtype.h"
#include "module/log/tqv_mask.h"
#include "module/parm/tqv_nameval.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/util/tqv_strutil.h"
#include "qvr/lib/client/pathutil.h"

namespace {

constexpr size_t kBuf = 1024;
const char kPassThrough[] = "QVR_APPS_PASS_THROUGH";

enum Quoting { kPlain, kDouble, kSingle };

// Why a value cannot be forwarded in the given quoting, or none.
const char *unsafe(const char *value, Quoting q)
{
    if (std::strpbrk(value, "\r\n"))
        return "a line break";
    if (q != kPlain && std::strpbrk(value, "\"\\"))
        return "a double quote or a backslash";
    if (q == kSingle && std::strchr(value, '\''))
        return "a single quote";
    return nullptr;
}

bool refuse_unsafe(tqv_logger_t logger, const char *fn, const char *name, const char *value,
                   Quoting q)
{
    const char *why = unsafe(value, q);
    if (why)
        tqv_logger_msg_level(logger, 1,
                             "%s: The value of '%s' is not forwarded: it holds %s, which the "
                             "receiver would read as part of its own syntax.",
                             fn, name, why);
    return why != nullptr;
}

bool fits(tqv_logger_t logger, const char *fn, const char *name, const std::string &text)
{
    if (text.size() < kBuf)
        return true;
    tqv_logger_msg_level(logger, 1,
                         "%s: The setting of '%s' is longer than %zu bytes and is not forwarded.",
                         fn, name, kBuf - 1);
    return false;
}

// What the debug log may show of a setting or a whole text: secrets masked.
std::string shown(const char *text)
{
    return tqv_masked_options(text);
}
std::string shown(const std::string &text)
{
    return tqv_masked_options(text.c_str());
}
std::string shown_value(const char *name, const char *value)
{
    return tqv_masked_value(name, value);
}

char *dup(const std::string &s)
{
    return strdup(s.c_str());
}

std::string joined(const val *list)
{
    char *csv = vallist_to_csv(list, 0);
    std::string out = csv ? csv : "";
    std::free(csv);
    return out;
}

bool any_unsafe(tqv_logger_t logger, const char *fn, const val *list, Quoting q)
{
    for (const val *v = list; v; v = v->next)
        if (refuse_unsafe(logger, fn, kPassThrough, v->text, q))
            return true;
    return false;
}

const char *spec_of(const char *name)
{
    for (const tqv_parm_def_t *const *d = KRIX_Additional_Backup_Parms_Defs; *d; ++d)
        if (!std::strcmp((*d)->name, name))
            return (*d)->value_spec;
    return name;
}

void log_error(tqv_logger_t logger, tqv_error_t err)
{
    if (!err)
        return;
    tqv_logger_errinfo_msg(logger, tqv_error_to_errinfo(err));
    tqv_error_destroy(err);
}

// The shared walk of the forms that start from a parameter list. each(name,
// spec, value) forwards one additional parameter; pass(list) the pass-through
// list. Both return 0 or a result that ends the walk.
template <typename Each, typename Pass>
int32_t walk(tqv_logger_t logger, const char *fn, uint32_t operation, tqv_parms_list_t *parms,
             int skip_level, Each each, Pass pass)
{
    int32_t rc = 0;
    tqv_error_t err = nullptr;
    tqv_parms_list_t *own = tqv_parms_list_create(nullptr, 1);
    const tqv_parm_def_t *const *defs = krix_additional_parm_defs(operation);
    if (!own)
        err = tqv_error_create(fn, TQV_AREA_PARMLIST, TQV_ERR_NOMEM);
    else if (!defs)
        err = tqv_error_raise(fn, TQV_AREA_PARMLIST, TQV_ERR_INVALID, 0,
                              "There are no additional parameter definitions for the operation %d.",
                              ARGDESC_INT, inttostr(static_cast<int>(operation)));
    else
        err = tqv_parms_list_init(own, defs);
    bool walked = !err;
    for (tqv_parms_list_t *n = own && walked ? own->next : nullptr; n && !rc; n = n->next) {
        const char *name = n->parm->parm_name;
        char *value = nullptr;
        if ((err = tqv_parms_list_get(parms, name, &value))) {
            rc = static_cast<int32_t>(err->code);
            walked = false;
            break;
        }
        if (value && *value)
            rc = each(name, spec_of(name), value);
        else
            tqv_logger_msg_level(logger, skip_level, "%s: The '%s' parameter is not set. Skip.", fn,
                                 name);
        std::free(value);
        if (rc)
            walked = false;
    }
    if (walked) {
        val *list = nullptr;
        tqv_error_t pt = tqv_parms_list_get(parms, kPassThrough, &list);
        if (pt)
            log_error(logger, pt);
        else if (list && list->text[0])
            rc = pass(list);
        vallist_free(list);
    }
    tqv_parms_list_destroy(own);
    log_error(logger, err);
    return rc;
}

int32_t missing(tqv_logger_t logger, const char *fn, const char *what)
{
    tqv_logger_msg_level(logger, 1, "%s: Internal error. The %s is NULL.", fn, what);
    return KRIX_PT_MISSING_ARG;
}

}  // namespace

const tqv_parm_def_t *const *krix_additional_parm_defs(uint32_t operation)
{
    if (operation == 0)
        return KRIX_Additional_Backup_Parms_Defs;
    if (operation == 1)
        return KRIX_Additional_Restore_Parms_Defs;
    return nullptr;
}

char *krix_additional_env_setting(const char *name, const val *list)
{
    if (!name || !*name || !list || !list->text[0])
        return nullptr;
    return dup(std::string(name) + "=" + joined(list));
}

char *krix_additional_quoted_setting(const char *name, const val *list)
{
    if (!name || !*name || !list || !list->text[0])
        return nullptr;
    return dup(std::string(name) + "=\"" + joined(list) + "\"");
}

int32_t krix_additional_parms_to_envp(tqv_logger_t logger, uint32_t operation,
                                      tqv_parms_list_t *parms, char **envp, int32_t *index)
{
    static const char fn[] = "krix_additional_parms_to_envp";
    tqv_logger_entry_msg(logger, fn);
    int32_t rc;
    if (!parms) {
        rc = missing(logger, fn, "parameter list (parms)");
    } else if (!envp || !index) {
        rc = missing(logger, fn, "envpp");
    } else {
        auto store = [&](char *entry) {
            envp[*index] = entry;
            ++*index;
            envp[*index] = nullptr;
        };
        rc = walk(
            logger, fn, operation, parms, 9,
            [&](const char *name, const char *, const char *value) -> int32_t {
                if (refuse_unsafe(logger, fn, name, value, kPlain))
                    return KRIX_PT_REFUSED;
                if (*index >= KRIX_PT_ENV_MAX) {
                    tqv_logger_errinfo_msg(
                        logger, msg_create(101098, 52000,
                                           "The number of BSA environment variables exceeds the "
                                           "maximum limit, %d\n",
                                           ARGDESC_INT, inttostr(KRIX_PT_ENV_MAX)));
                    return KRIX_PT_ENV_FULL;
                }
                char *entry = dup(std::string(name) + "=" + value);
                if (!entry)
                    return KRIX_PT_ARGV_FAILED;
                tqv_logger_msg_level(logger, 5, "%s: Adding to envp: %s=%s. index=%d.", fn, name,
                                     shown_value(name, value).c_str(), *index);
                store(entry);
                return 0;
            },
            [&](const val *list) -> int32_t {
                if (any_unsafe(logger, fn, list, kPlain))
                    return KRIX_PT_REFUSED;
                if (*index >= KRIX_PT_ENV_MAX) {
                    tqv_logger_errinfo_msg(
                        logger, msg_create(101098, 52000,
                                           "The number of BSA environment variables exceeds the "
                                           "maximum limit, %d\n",
                                           ARGDESC_INT, inttostr(KRIX_PT_ENV_MAX)));
                    return KRIX_PT_ENV_FULL;
                }
                char *entry = krix_additional_env_setting(kPassThrough, list);
                if (!entry)
                    return 0;
                tqv_logger_msg_level(logger, 5, "%s: Environment variable setting is '%s'.", fn,
                                     shown(entry).c_str());
                store(entry);
                return 0;
            });
    }
    tqv_logger_exit_msg(logger, fn, nullptr);
    return rc;
}

char *krix_additional_parms_to_env_str(tqv_logger_t logger, uint32_t operation,
                                       tqv_parms_list_t *parms)
{
    static const char fn[] = "krix_additional_parms_to_env_str";
    tqv_logger_entry_msg(logger, fn);
    if (!parms) {
        missing(logger, fn, "parameter list (parms)");
        return nullptr;
    }
    (void)operation;  // only the pass-through list travels this way
    val *list = nullptr;
    char *text = nullptr;
    if (tqv_error_t err = tqv_parms_list_get(parms, kPassThrough, &list))
        log_error(logger, err);
    else if (!any_unsafe(logger, fn, list, kPlain))
        text = krix_additional_env_setting(kPassThrough, list);
    if (text)
        tqv_logger_msg_level(logger, 5, "%s: Environment variable setting is '%s'.", fn,
                             shown(text).c_str());
    vallist_free(list);
    return text;
}

char *krix_additional_attrs_to_env_str(tqv_logger_t logger, uint32_t, const attr *attrs)
{
    static const char fn[] = "krix_additional_attrs_to_env_str";
    tqv_logger_entry_msg(logger, fn);
    const attr *a = attrlist_find(attrs, kPassThrough);
    char *text = nullptr;
    if (a && !any_unsafe(logger, fn, a->values, kPlain))
        text = krix_additional_env_setting(kPassThrough, a->values);
    if (text)
        tqv_logger_msg_level(logger, 5, "%s: Environment variable setting is '%s'.", fn,
                             shown(text).c_str());
    return text;
}

int32_t krix_additional_parms_to_file(tqv_logger_t logger, uint32_t operation, FILE *fp,
                                      tqv_parms_list_t *parms)
{
    static const char fn[] = "krix_additional_parms_to_file";
    tqv_logger_entry_msg(logger, fn);
    int32_t rc;
    if (!parms) {
        rc = missing(logger, fn, "parameter list (parms)");
    } else if (!fp) {
        rc = missing(logger, fn, "file pointer (fp)");
    } else {
        rc = walk(
            logger, fn, operation, parms, 5,
            [&](const char *name, const char *, const char *value) -> int32_t {
                std::string line = std::string(name) + "=" + value + "\n";
                if (refuse_unsafe(logger, fn, name, value, kPlain) || !fits(logger, fn, name, line))
                    return KRIX_PT_REFUSED;
                if (qj_fputs(line.c_str(), fp) < 0) {
                    tqv_logger_msg_level(logger, 0,
                                         "%s: Unable to add the parameter setting '%s=%s' to file "
                                         "(rc=%d, errno=%d).",
                                         fn, name, shown_value(name, value).c_str(),
                                         KRIX_PT_WRITE_FAILED, errno);
                    return KRIX_PT_WRITE_FAILED;
                }
                tqv_logger_msg_level(logger, 5,
                                     "%s: Parameter setting '%s=%s' was add to the file.", fn, name,
                                     shown_value(name, value).c_str());
                return 0;
            },
            [&](const val *list) -> int32_t {
                if (any_unsafe(logger, fn, list, kPlain))
                    return KRIX_PT_REFUSED;
                char *setting = krix_additional_env_setting(kPassThrough, list);
                if (!setting)
                    return 0;
                int32_t r = 0;
                if (qj_fputs(setting, fp) < 0 || qj_fputs("\n", fp) < 0) {
                    tqv_logger_msg_level(logger, 0,
                                         "%s: Unable to add the parameter setting '%s' to file "
                                         "(rc=%d, errno=%d).",
                                         fn, shown(setting).c_str(), KRIX_PT_WRITE_FAILED, errno);
                    r = KRIX_PT_WRITE_FAILED;
                } else {
                    tqv_logger_msg_level(logger, 5,
                                         "%s: Parameter setting '%s' was added to the file.", fn,
                                         shown(setting).c_str());
                }
                std::free(setting);
                return r;
            });
    }
    tqv_logger_exit_msg(logger, fn, nullptr);
    return rc;
}

char *krix_additional_parms_to_str(tqv_logger_t logger, uint32_t operation, tqv_parms_list_t *parms)
{
    static const char fn[] = "krix_additional_parms_to_str";
    tqv_logger_entry_msg(logger, fn);
    std::string text;
    bool any = false, refused = false;
    if (!parms) {
        missing(logger, fn, "parameter list (parms)");
    } else {
        walk(
            logger, fn, operation, parms, 5,
            [&](const char *name, const char *, const char *value) -> int32_t {
                std::string next = text + "," + name + "=" + value;
                if (refuse_unsafe(logger, fn, name, value, kPlain) ||
                    !fits(logger, fn, name, next)) {
                    refused = true;
                    return KRIX_PT_REFUSED;
                }
                tqv_logger_msg_level(logger, 5, "%s: Appending the parameter to the string: %s=%s.",
                                     fn, name, shown_value(name, value).c_str());
                text = next;
                any = true;
                tqv_logger_msg_level(logger, 5, "%s: SEND string setting is '%s'.", fn,
                                     shown(text).c_str());
                return 0;
            },
            [&](const val *list) -> int32_t {
                if (any_unsafe(logger, fn, list, kDouble)) {
                    refused = true;
                    return KRIX_PT_REFUSED;
                }
                char *q = krix_additional_quoted_setting(kPassThrough, list);
                if (q) {
                    text += std::string(",") + q;
                    any = true;
                    std::free(q);
                }
                return 0;
            });
    }
    tqv_logger_exit_msg(logger, fn, nullptr);
    return any && !refused ? dup(text) : nullptr;
}

char *krix_additional_attrs_values_to_str(tqv_logger_t logger, uint32_t, const attr *attrs)
{
    static const char fn[] = "krix_additional_attrs_values_to_str";
    tqv_logger_entry_msg(logger, fn);
    char *text = nullptr;
    if (const attr *a = attrlist_find(attrs, kPassThrough)) {
        if (a->values && a->values->text[0])
            text = dup(joined(a->values));
        tqv_logger_msg_level(logger, 5, "%s: The value string of QVR_APPS_PASS_THROUGH is '%s'.",
                             fn, shown(text).c_str());
    }
    tqv_logger_exit_msg(logger, fn, nullptr);
    return text;
}

void krix_additional_parms_to_attrs(tqv_logger_t logger, uint32_t operation,
                                    tqv_parms_list_t *parms, attr **alp)
{
    static const char fn[] = "krix_additional_parms_to_attrs";
    tqv_logger_entry_msg(logger, fn);
    if (!parms)
        missing(logger, fn, "parameter list (parms)");
    else if (!alp)
        missing(logger, fn, "attribute list (alp)");
    else
        walk(
            logger, fn, operation, parms, 5,
            [&](const char *name, const char *, const char *value) -> int32_t {
                tqv_logger_msg_level(
                    logger, 5, "%s: Adding the parameter setting to the attribute list: %s=%s.", fn,
                    name, shown_value(name, value).c_str());
                attrlist_set(alp, name, value);
                return 0;
            },
            [&](const val *list) -> int32_t {
                attrlist_setlist(alp, kPassThrough, list);
                return 0;
            });
    tqv_logger_exit_msg(logger, fn, nullptr);
}

void krix_additional_parms_to_qvrstart_attrs(tqv_logger_t logger, uint32_t operation,
                                             tqv_parms_list_t *parms, attr **alp)
{
    static const char fn[] = "krix_additional_parms_to_qvrstart_attrs";
    tqv_logger_entry_msg(logger, fn);
    if (!parms)
        missing(logger, fn, "parameter list (parms)");
    else if (!alp)
        missing(logger, fn, "attribute list (alp)");
    else
        walk(
            logger, fn, operation, parms, 5,
            [&](const char *, const char *spec, const char *value) -> int32_t {
                tqv_logger_msg_level(
                    logger, 5, "%s: Adding the attribute setting to the attribute list: %s=%s.", fn,
                    spec, shown_value(spec, value).c_str());
                attrlist_set(alp, spec, value);
                return 0;
            },
            [&](const val *list) -> int32_t {
                for (const val *v = list; v; v = v->next) {
                    attr *parsed = nullptr;
                    tqv_error_t err = tqv_str_to_attrlist(&parsed, v->text, '=', '\0');
                    if (err) {
                        attrlist_free(parsed);
                        log_error(logger, err);
                        break;
                    }
                    tqv_logger_attrlist(logger, parsed);
                    attrlist_merge_or_add(parsed, alp);
                    attrlist_free(parsed);
                }
                return 0;
            });
    tqv_logger_exit_msg(logger, fn, nullptr);
}

char *krix_additional_attrs_to_save_cmd_string_args(tqv_logger_t logger, uint32_t operation,
                                                    const attr *attrs, int quote)
{
    static const char fn[] = "krix_additional_attrs_to_save_cmd_string_args";
    tqv_logger_entry_msg(logger, fn);
    std::string text;
    bool refused = false;
    tqv_error_t err = nullptr;
    Quoting q = quote ? kSingle : kDouble;
    if (!attrs) {
        tqv_logger_msg_level(logger, 1, "%s: Internal error. The attribute list (al) is NULL.", fn);
    } else {
        tqv_parms_list_t *own = tqv_parms_list_create(nullptr, 1);
        const tqv_parm_def_t *const *defs = krix_additional_parm_defs(operation);
        if (!own)
            err = tqv_error_create(fn, TQV_AREA_PARMLIST, TQV_ERR_NOMEM);
        else if (!defs)
            err = tqv_error_raise(
                fn, TQV_AREA_PARMLIST, TQV_ERR_INVALID, 0,
                "There are no additional parameter definitions for the operation %d.", ARGDESC_INT,
                inttostr(static_cast<int>(operation)));
        else
            err = tqv_parms_list_init(own, defs);
        for (tqv_parms_list_t *n = !err && own ? own->next : nullptr; n && !refused; n = n->next) {
            const char *name = n->parm->parm_name;
            const attr *a = attrlist_find(attrs, name);
            const char *value = a && a->values ? a->values->text : nullptr;
            if (!value || tqv_skip_whitespace(value) < 0) {
                tqv_logger_msg(logger, "%s: The '%s' parameter is not set. Skip.", fn, name);
                continue;
            }
            const char *spec = spec_of(name);
            std::string next = text + " -a " + (quote ? "'\"" : "\"") + spec + "=" + value +
                               (quote ? "\"'" : "\"");
            if (refuse_unsafe(logger, fn, name, value, q) || !fits(logger, fn, name, next)) {
                refused = true;
                break;
            }
            tqv_logger_msg_level(logger, 5, "%s: Adding the save command argument to str_p: %s=%s.",
                                 fn, spec, shown_value(spec, value).c_str());
            text = next;
        }
        const attr *pt = attrlist_find(attrs, kPassThrough);
        if (!refused && pt && pt->values) {
            tqv_logger_msg_level(logger, 5, "%s: '%s' setting is '%s'.", fn, kPassThrough,
                                 shown(joined(pt->values)).c_str());
            if (any_unsafe(logger, fn, pt->values, q)) {
                refused = true;
            } else {
                if (!text.empty())
                    text = " " + text;
                for (const val *v = pt->values; v; v = v->next)
                    text += std::string(" -a ") + (quote ? "'\"" : "\"") + v->text +
                            (quote ? "\"'" : "\"");
            }
        }
        tqv_parms_list_destroy(own);
    }
    if (refused)
        text.clear();
    if (!text.empty())
        tqv_logger_msg_level(logger, 5, "%s: Whole string is '%s'.", fn, shown(text).c_str());
    else
        tqv_logger_msg(logger, "%s: Unable to get the additional parameters.", fn);
    log_error(logger, err);
    tqv_logger_exit_msg(logger, fn, nullptr);
    return text.empty() ? nullptr : dup(text);
}

int32_t krix_additional_parms_to_save_cmd_vallist_args(tqv_logger_t logger, uint32_t operation,
                                                       tqv_parms_list_t *parms, val **argvl)
{
    static const char fn[] = "krix_additional_parms_to_save_cmd_vallist_args";
    tqv_logger_entry_msg(logger, fn);
    int32_t rc;
    if (!parms) {
        rc = missing(logger, fn, "parameter list (parms)");
    } else if (!argvl) {
        rc = missing(logger, fn, "argument value list (argvl)");
    } else {
        rc = walk(
            logger, fn, operation, parms, 5,
            [&](const char *name, const char *spec, const char *value) -> int32_t {
                std::string arg = std::string(spec) + "=" + value;
                if (!fits(logger, fn, name, arg))
                    return KRIX_PT_REFUSED;
                tqv_logger_msg_level(logger, 5,
                                     "%s: Adding the save command argument to vallist: %s=%s.", fn,
                                     spec, value);
                vallist_add(argvl, "-a");
                vallist_add(argvl, arg.c_str());
                return 0;
            },
            [&](const val *list) -> int32_t {
                for (const val *v = list; v; v = v->next)
                    if (!fits(logger, fn, kPassThrough, v->text))
                        return KRIX_PT_REFUSED;
                for (const val *v = list; v; v = v->next) {
                    tqv_logger_msg_level(
                        logger, 5, "%s: Adding the parameter setting '%s' to the attribute list.",
                        fn, v->text);
                    vallist_add(argvl, "-a");
                    vallist_add(argvl, v->text);
                }
                return 0;
            });
    }
    tqv_logger_exit_msg(logger, fn, nullptr);
    return rc;
}

int32_t krix_additional_parms_to_save_cmd_charpp_args(tqv_logger_t logger, uint32_t operation,
                                                      tqv_parms_list_t *parms, int32_t *argc,
                                                      char ***argv)
{
    static const char fn[] = "krix_additional_parms_to_save_cmd_charpp_args";
    tqv_logger_entry_msg(logger, fn);
    int32_t rc;
    auto add = [&](const std::string &a) {
        char *copy = dup(a);
        if (copy && qj_add_argv(argc, argv, copy))
            return true;
        std::free(copy);
        return false;
    };
    if (!parms) {
        rc = missing(logger, fn, "parameter list (parms)");
    } else if (!argc) {
        rc = missing(logger, fn, "argument count (argc)");
    } else if (!argv) {
        rc = missing(logger, fn, "argument (argv)");
    } else {
        rc = walk(
            logger, fn, operation, parms, 5,
            [&](const char *name, const char *spec, const char *value) -> int32_t {
                std::string arg = std::string(spec) + "=" + value;
                if (!fits(logger, fn, name, arg))
                    return KRIX_PT_REFUSED;
                tqv_logger_msg_level(logger, 5,
                                     "%s: Adding the save command argument to argv: %s=%s.", fn,
                                     spec, value);
                return add("-a") && add(arg) ? 0 : KRIX_PT_ARGV_FAILED;
            },
            [&](const val *list) -> int32_t {
                for (const val *v = list; v; v = v->next) {
                    if (!add("-a") || !add(v->text)) {
                        tqv_logger_msg(logger,
                                       "%s: Adding the save command argument '%s' to argv failed.",
                                       fn, v->text);
                        return KRIX_PT_ARGV_FAILED;
                    }
                    tqv_logger_msg_level(logger, 5,
                                         "%s: Adding the save command argument '%s' to argv.", fn,
                                         v->text);
                }
                return 0;
            });
    }
    tqv_logger_exit_msg(logger, fn, nullptr);
    return rc;
}

tqv_error_t krix_additional_parms_from_env(tqv_logger_t logger, uint32_t operation,
                                           tqv_parms_list_t *parms)
{
    static const char fn[] = "krix_additional_parms_from_env";
    tqv_logger_entry_msg(logger, fn);
    tqv_error_t err = nullptr;
    if (!parms) {
        missing(logger, fn, "parameter list (parms)");
    } else if (const tqv_parm_def_t *const *defs = krix_additional_parm_defs(operation)) {
        for (const tqv_parm_def_t *const *d = defs; *d && !err; ++d) {
            const char *value = std::getenv((*d)->name);
            if (value && *value) {
                tqv_logger_msg_level(logger, 5, "%s: Setting the parameter: %s=%s.", fn, (*d)->name,
                                     value);
                err = tqv_parms_list_set(parms, (*d)->name, value);
            } else {
                tqv_logger_msg_level(logger, 5, "%s: The '%s' parameter is not set. Skip.", fn,
                                     (*d)->name);
            }
        }
    }
    tqv_logger_exit_msg(logger, fn, err);
    return err;
}

tqv_error_t krix_additional_parms_getopt(tqv_logger_t logger, tqv_parms_list_t *parms,
                                         const char *text)
{
    static const char fn[] = "krix_additional_parms_getopt";
    tqv_logger_entry_msg(logger, fn);
    tqv_logger_msg_level(logger, 5, "%s : Retrieving -a %s.", fn, text ? text : "");
    tqv_error_t err = nullptr;
    if (!is_skipped_additional_option(text)) {
        val *list = nullptr;
        err = tqv_parms_list_get(parms, kPassThrough, &list);
        bool held = false;
        for (const val *v = list; v && !err && !held; v = v->next)
            held = !std::strcmp(v->text, text);
        if (!err && !held) {
            val *tail = nullptr;
            for (val *v = list; v; v = v->next)
                tail = v;
            vallist_append(&list, &tail, text);
            err = tqv_parms_list_overwrite(parms, kPassThrough, list);
            if (!err)
                tqv_logger_msg_level(logger, 5, "%s: Stored '%s' in the parameter list.", fn, text);
        }
        vallist_free(list);
    }
    tqv_logger_exit_msg(logger, fn, err);
    return err;
}

int is_skipped_additional_option(const char *text)
{
    char *key = nullptr, *value = nullptr;
    if (!text || !get_keyvalue(text, &key, &value))
        return 1;
    int skipped = !std::strcmp(key, "QVR_NOTES_CHILD_OFFSET") ||
                  !std::strcmp(key, "QVR_NOTES_SHM_LIST");
    std::free(key);
    std::free(value);
    return skipped;
}

void free_argv(char **argv, int32_t count)
{
    if (!argv)
        return;
    for (int32_t i = 0; i < count && argv[i]; ++i)
        std::free(argv[i]);
    std::free(argv);
}
