// Parameter lists: a program's typed parameters, built from tables and set and read by name.
#include "module/parm/tqv_parms_list.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjyesno.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/vallist.h"
#include "module/log/tqv_mask.h"

namespace {

std::atomic<tqv_parms_putenv_method_t> putenv_method{tqv_parms_putenv};

// Aliases of aliases are followed at most this deep, so that a cycle in a
// caller's tables cannot recurse without end.
constexpr int ALIAS_DEPTH_MAX = 16;

template <typename... Args>
tqv_error_t list_error(const char *fn, int64_t code, int msgnum, int rcode, const char *format,
                       const Args &...args)
{
    tqv_error_t err = tqv_error_create(fn, TQV_AREA_PARMLIST, code);
    if (err == &No_mem_err)
        return err;
    errinfo *record = msg_create(msgnum, rcode, format, args...);
    tqv_error_set_errinfo(err, record);
    return err;
}

tqv_error_t no_mem(const char *fn)
{
    return tqv_error_create(fn, TQV_AREA_PARMLIST, TQV_ERR_NOMEM);
}

void free_help(errinfo *help)
{
    if (!help)
        return;
    err_free(help);
    free(help);
}

void free_node(tqv_parms_list_t *node)
{
    tqv_parm_destroy(node->parm);
    free_help(node->help);
    std::memset(node, 0, sizeof *node);
    free(node);
}

tqv_parms_list_t *find_node(tqv_parms_list_t *list, const char *name)
{
    for (tqv_parms_list_t *n = list ? list->next : nullptr; n; n = n->next)
        if (n->parm && n->parm->parm_name && strcmp(n->parm->parm_name, name) == 0)
            return n;
    return nullptr;
}

const char *alias_target(const tqv_parms_list_t *node)
{
    return static_cast<const char *>(node->parm->parm_value);
}

tqv_error_t call_handler(tqv_parm_t *parm, int op, void *value)
{
    switch (parm->parm_type) {
    case TQV_PARM_CHAR:
        return tqv_parm_char(parm, op, value);
    case TQV_PARM_BOOL:
        return tqv_parm_bool(parm, op, value);
    case TQV_PARM_LONG:
        return tqv_parm_long(parm, op, value);
    case TQV_PARM_STRING:
        return tqv_parm_string(parm, op, value);
    case TQV_PARM_LEVEL:
        return tqv_parm_level(parm, op, value);
    case TQV_PARM_TIME:
        return tqv_parm_time(parm, op, value);
    case TQV_PARM_VALLIST:
        return tqv_parm_vallist(parm, op, value);
    default:
        return nullptr;
    }
}

tqv_error_t no_handler(const char *fn, const char *name)
{
    return list_error(fn, TQV_ERR_INVALID, 23793, 2,
                      "The parameter '%s' does not have recognized handler type.", ARGDESC_STRING,
                      name);
}

tqv_error_t unsupported(const char *fn, const char *name)
{
    return list_error(fn, TQV_ERR_INVALID, 125906, 53000,
                      "The parameter '%s' is not supported. Check the administration guide for "
                      "the current list of supported parameters.\n.",
                      ARGDESC_STRING, name);
}

tqv_error_t not_held(const char *name)
{
    return list_error("tqv_parms_list_get_param", TQV_ERR_NOT_FOUND, 23786, 2,
                      "The name '%s' does not correspond to a valid TQV parameter.", ARGDESC_STRING,
                      name);
}

int is_alias(const tqv_parms_list_t *node)
{
    return node->parm->parm_type == TQV_PARM_ALIAS;
}

tqv_error_t get_at(tqv_parms_list_t *list, const char *name, void *result, int depth);
tqv_error_t get_string_at(tqv_parms_list_t *list, const char *name, char **text, int depth);
tqv_error_t overwrite_at(tqv_parms_list_t *list, const char *name, const void *value, int depth);

tqv_error_t get_at(tqv_parms_list_t *list, const char *name, void *result, int depth)
{
    const char *fn = "tqv_parms_list_get";
    if (tqv_error_t err = tqv_parms_list_check(list))
        return err;
    if (!result)
        return list_error(fn, TQV_ERR_MISSING_ARG, 23791, 2,
                          "The parameter value was not specified.");
    tqv_parms_list_t *node = nullptr;
    if (tqv_error_t err = tqv_parms_list_get_param(list, name, &node))
        return err;
    if (node->parm->state == TQV_PARM_UNSUPPORTED)
        return unsupported(fn, name);
    int32_t type = node->parm->parm_type;
    if (type == TQV_PARM_ALIAS) {
        if (depth >= ALIAS_DEPTH_MAX || !alias_target(node))
            return no_handler(fn, name);
        return get_at(list, alias_target(node), result, depth + 1);
    }
    if (type < TQV_PARM_CHAR || type > TQV_PARM_ALIAS)
        return no_handler(fn, name);
    return call_handler(node->parm, TQV_PARM_GET, result);
}

tqv_error_t get_string_at(tqv_parms_list_t *list, const char *name, char **text, int depth)
{
    const char *fn = "tqv_parms_list_get_string";
    if (tqv_error_t err = tqv_parms_list_check(list))
        return err;
    if (!text)
        return list_error(fn, TQV_ERR_MISSING_ARG, 23791, 2,
                          "The parameter value was not specified.");
    tqv_parms_list_t *node = nullptr;
    if (tqv_error_t err = tqv_parms_list_get_param(list, name, &node))
        return err;
    if (is_alias(node)) {
        if (depth >= ALIAS_DEPTH_MAX || !alias_target(node))
            return no_handler(fn, name);
        return get_string_at(list, alias_target(node), text, depth + 1);
    }
    return tqv_parm_get_string(node->parm, text);
}

tqv_error_t overwrite_at(tqv_parms_list_t *list, const char *name, const void *value, int depth)
{
    const char *fn = "tqv_parms_list_overwrite";
    if (tqv_error_t err = tqv_parms_list_check(list))
        return err;
    if (!name)
        return list_error(fn, TQV_ERR_MISSING_ARG, 23790, 2,
                          "The parameter name was not specified.");
    if (!value)
        return list_error(fn, TQV_ERR_MISSING_ARG, 23794, 2,
                          "The value of parameter '%s' was not specified.", ARGDESC_STRING, name);
    tqv_parms_list_t *node = find_node(list, name);
    if (!node)
        return not_held(name);
    tqv_parm_t *parm = node->parm;
    if (parm->state == TQV_PARM_UNSUPPORTED)
        return unsupported(fn, name);
    if (parm->state == TQV_PARM_IGNORED) {
        msg_print(125908, 51000, 10,
                  "The parameter '%s' is being ignored. Check the administration guide for the "
                  "current list of supported parameters.\n",
                  ARGDESC_STRING, name);
        return nullptr;
    }
    if (parm->state == TQV_PARM_DEPRECATED)
        msg_print(125907, 52000, 10,
                  "The parameter '%s' has been deprecated. Check the administration guide for "
                  "the current list of supported parameters.\n",
                  ARGDESC_STRING, name);
    if (parm->parm_type == TQV_PARM_ALIAS) {
        const char *target = alias_target(node);
        if (depth >= ALIAS_DEPTH_MAX || !target)
            return no_handler(fn, name);
        tqv_logger_msg_no_nl_level(list->logger, 5,
                                   "The parameter '%s' is an alias for the parameter '%s'.\n", name,
                                   target);
        if (tqv_error_t err = overwrite_at(list, target, value, depth + 1))
            return err;
        node->is_set = 1;
        return nullptr;
    }
    if (parm->parm_type < TQV_PARM_CHAR || parm->parm_type > TQV_PARM_ALIAS)
        return no_handler(fn, name);
    if (tqv_error_t err = call_handler(parm, TQV_PARM_SET, const_cast<void *>(value)))
        return err;
    node->is_set = 1;
    return nullptr;
}

tqv_error_t set_common(tqv_parms_list_t *list, const char *name, const void *value, int warn)
{
    const char *fn = "tqv_parms_list_set";
    if (tqv_error_t err = tqv_parms_list_check(list))
        return err;
    if (!name)
        return list_error(fn, TQV_ERR_MISSING_ARG, 23790, 2,
                          "The parameter name was not specified.");
    tqv_parms_list_t *node = nullptr;
    if (tqv_error_t err = tqv_parms_list_get_param(list, name, &node)) {
        if (!tqv_parms_list_check_recognized(list, name))
            return err;
        tqv_error_destroy(err);
        if (warn)
            msg_print(125908, 52000, 10,
                      "The parameter '%s' is being ignored. Check the administration guide for "
                      "the current list of supported parameters.\n",
                      ARGDESC_STRING, name);
        else
            msg_print(141540, 51000, 10, "The parameter '%s' is being ignored.\n", ARGDESC_STRING,
                      name);
        return nullptr;
    }
    if (list->mode == 1 && node->is_set == 1)
        return list_error(fn, TQV_ERR_ALREADY_SET, 23795, 2,
                          "The parameter '%s' has already been set.", ARGDESC_STRING, name);
    return tqv_parms_list_overwrite(list, name, value);
}

}  // namespace

tqv_parms_list_t *tqv_parms_list_create(tqv_logger_t logger, int32_t mode)
{
    tqv_parms_list_t *list = static_cast<tqv_parms_list_t *>(calloc(1, sizeof(tqv_parms_list_t)));
    if (!list)
        return nullptr;
    list->logger = logger;
    list->mode = mode;
    return list;
}

tqv_error_t tqv_parms_list_check(const tqv_parms_list_t *list)
{
    if (!list)
        return list_error("tqv_parms_list_check", TQV_ERR_INVALID, 23820, 2,
                          "The TQV parameter list handle is NULL.");
    return nullptr;
}

tqv_error_t tqv_parms_list_init(tqv_parms_list_t *list, const tqv_parm_def_t *const *defs)
{
    const char *fn = "tqv_parms_list_init";
    if (tqv_error_t err = tqv_parms_list_check(list))
        return err;
    if (!defs)
        return list_error(fn, TQV_ERR_MISSING_ARG, 23783, 2,
                          "The TQV parameter list definition is NULL.");
    if (list->next)
        return list_error(fn, TQV_ERR_STATE, 23784, 2,
                          "The TQV parameter list is already initialized.");
    // Built apart and linked only when every definition succeeded.
    tqv_parms_list_t *chain = nullptr;
    for (const tqv_parm_def_t *const *d = defs; *d; d++) {
        tqv_parms_list_t *node = static_cast<tqv_parms_list_t *>(calloc(1, sizeof *node));
        tqv_parm_t *parm = node ? tqv_parm_create() : nullptr;
        tqv_error_t err = nullptr;
        if (!parm)
            err = no_mem(fn);
        else
            err = tqv_parm_init(parm, *d);
        if (err) {
            tqv_parm_destroy(parm);
            free(node);
            while (chain) {
                tqv_parms_list_t *next = chain->next;
                free_node(chain);
                chain = next;
            }
            return err;
        }
        node->parm = parm;
        node->next = chain;
        chain = node;
    }
    list->next = chain;
    return nullptr;
}

tqv_error_t tqv_parms_list_add(tqv_parms_list_t *list, const tqv_parm_def_t *const *defs)
{
    if (tqv_error_t err = tqv_parms_list_check(list))
        return err;
    tqv_parms_list_t *last = list;
    while (last->next)
        last = last->next;
    return tqv_parms_list_init(last, defs);
}

tqv_parms_list_t *tqv_parms_list_dupe(const tqv_parms_list_t *list)
{
    if (!list)
        return nullptr;
    tqv_parms_list_t *head = nullptr;
    tqv_parms_list_t **tail = &head;
    for (const tqv_parms_list_t *n = list; n; n = n->next) {
        tqv_parms_list_t *copy = static_cast<tqv_parms_list_t *>(calloc(1, sizeof *copy));
        if (!copy) {
            tqv_parms_list_destroy(head);
            return nullptr;
        }
        *tail = copy;
        tail = &copy->next;
        copy->mode = n->mode;
        copy->is_set = n->is_set;
        copy->logger = n->logger;
        copy->recognized = n->recognized;
        if (n->parm && !(copy->parm = tqv_parm_dupe(n->parm))) {
            tqv_parms_list_destroy(head);
            return nullptr;
        }
        if (n->help) {
            copy->help = static_cast<errinfo *>(calloc(1, sizeof(errinfo)));
            if (!copy->help) {
                tqv_parms_list_destroy(head);
                return nullptr;
            }
            err_dup2(n->help, copy->help);
        }
    }
    return head;
}

void tqv_parms_list_destroy(tqv_parms_list_t *list)
{
    while (list) {
        tqv_parms_list_t *next = list->next;
        free_node(list);
        list = next;
    }
}

tqv_error_t tqv_parms_list_set_logger(tqv_parms_list_t *list, tqv_logger_t logger)
{
    const char *fn = "tqv_parms_list_set_logger";
    if (tqv_error_t err = tqv_parms_list_check(list))
        return err;
    tqv_logger_entry_msg(list->logger, fn);
    list->logger = logger;
    tqv_logger_exit_msg(list->logger, fn, nullptr);
    return nullptr;
}

tqv_error_t tqv_parms_list_set_mode(tqv_parms_list_t *list, int32_t mode)
{
    const char *fn = "tqv_parms_list_set_mode";
    if (tqv_error_t err = tqv_parms_list_check(list))
        return err;
    tqv_logger_entry_msg(list->logger, fn);
    tqv_error_t err = nullptr;
    if (mode == 0 || mode == 1)
        list->mode = mode;
    else
        err = list_error(fn, TQV_ERR_MISSING_ARG, 23785, 2,
                         "The TQV parameter list mode is invalid: %d", ARGDESC_INT, inttostr(mode));
    tqv_logger_exit_msg(list->logger, fn, err);
    return err;
}

tqv_error_t tqv_parms_list_set_recognized(tqv_parms_list_t *list, tqv_parm_tables_t tables)
{
    const char *fn = "tqv_parms_list_set_recognized";
    if (tqv_error_t err = tqv_parms_list_check(list))
        return err;
    if (!tables)
        tqv_logger_msg_no_nl_level(list->logger, 5,
                                   "%s: The recognized parameter list is being disabled.\n", fn);
    list->recognized = tables;
    return nullptr;
}

tqv_parms_putenv_method_t tqv_parms_set_putenv_method(tqv_parms_putenv_method_t method)
{
    putenv_method.store(method);
    return method;
}

tqv_error_t tqv_parms_list_get_param(tqv_parms_list_t *list, const char *name,
                                     tqv_parms_list_t **node)
{
    if (tqv_error_t err = tqv_parms_list_check(list))
        return err;
    if (!name || !*name)
        return list_error("tqv_parms_list_get_param", TQV_ERR_MISSING_ARG, 23787, 2,
                          "No TQV parameter name was specified.");
    tqv_parms_list_t *found = find_node(list, name);
    if (!found)
        return not_held(name);
    if (node)
        *node = found;
    return nullptr;
}

int32_t tqv_parms_list_get_type(tqv_parms_list_t *list, const char *name)
{
    tqv_parms_list_t *node = (list && name && *name) ? find_node(list, name) : nullptr;
    return node ? node->parm->parm_type : 0;
}

int32_t tqv_parms_list_get_state(tqv_parms_list_t *list, const char *name)
{
    tqv_parms_list_t *node = (list && name && *name) ? find_node(list, name) : nullptr;
    return node ? node->parm->state : TQV_PARM_UNSUPPORTED;
}

int tqv_parms_list_check_recognized(tqv_parms_list_t *list, const char *name)
{
    if (!list || !list->recognized || !name)
        return 0;
    for (tqv_parm_tables_t t = list->recognized; *t; t++)
        for (const tqv_parm_def_t *const *d = *t; *d; d++)
            if ((*d)->name && strcmp((*d)->name, name) == 0) {
                tqv_logger_msg_no_nl_level(
                    list->logger, 5,
                    "%s: The parameter '%s' was found in the recognized paramater list.\n",
                    "tqv_parms_list_check_recognized", name);
                return 1;
            }
    return 0;
}

tqv_error_t tqv_parms_list_get(tqv_parms_list_t *list, const char *name, void *result)
{
    return get_at(list, name, result, 0);
}

tqv_error_t tqv_parms_list_get_string(tqv_parms_list_t *list, const char *name, char **text)
{
    return get_string_at(list, name, text, 0);
}

tqv_error_t tqv_parms_list_get_name(tqv_parms_list_t *list, const char *name, char **text)
{
    const char *fn = "tqv_parms_list_get_string";
    if (tqv_error_t err = tqv_parms_list_check(list))
        return err;
    if (!text)
        return list_error(fn, TQV_ERR_MISSING_ARG, 23791, 53000,
                          "The parameter value was not specified.");
    tqv_parms_list_t *node = nullptr;
    if (tqv_error_t err = tqv_parms_list_get_param(list, name, &node))
        return err;
    const char *stands_for = (is_alias(node) && alias_target(node)) ? alias_target(node) : name;
    *text = strdup(stands_for);
    return *text ? nullptr : no_mem(fn);
}

tqv_error_t tqv_parms_list_get_help(tqv_parms_list_t *list, const char *name, errinfo **help)
{
    const char *fn = "tqv_parms_list_get_help";
    if (tqv_error_t err = tqv_parms_list_check(list))
        return err;
    if (!help)
        return list_error(fn, TQV_ERR_MISSING_ARG, 23788, 2,
                          "The return pointer for the help was NULL.");
    tqv_parms_list_t *node = nullptr;
    if (tqv_error_t err = tqv_parms_list_get_param(list, name, &node))
        return err;
    if (!node->help)
        return list_error(fn, TQV_ERR_BAD_VALUE, 23789, 2,
                          "No help was provided for the TQV parameter %s", ARGDESC_STRING, name);
    *help = err_dup(node->help);
    return nullptr;
}

tqv_error_t tqv_parms_list_set(tqv_parms_list_t *list, const char *name, const void *value)
{
    return set_common(list, name, value, 1);
}

tqv_error_t tqv_parms_list_set_no_warning(tqv_parms_list_t *list, const char *name,
                                          const void *value)
{
    return set_common(list, name, value, 0);
}

tqv_error_t tqv_parms_list_overwrite(tqv_parms_list_t *list, const char *name, const void *value)
{
    return overwrite_at(list, name, value, 0);
}

tqv_error_t tqv_parms_list_set_help(tqv_parms_list_t *list, const char *name, errinfo *help)
{
    const char *fn = "tqv_parms_list_set_help";
    if (tqv_error_t err = tqv_parms_list_check(list))
        return err;
    if (!help)
        return list_error(fn, TQV_ERR_MISSING_ARG, 62318, 2,
                          "The parameter help was not specified.");
    tqv_parms_list_t *node = nullptr;
    if (tqv_error_t err = tqv_parms_list_get_param(list, name, &node))
        return err;
    if (node->help)
        return list_error(fn, TQV_ERR_MISSING_ARG, 62319, 2,
                          "Help for TQV parameter '%s' has already been defined.", ARGDESC_STRING,
                          name);
    // A ring record would be reused under the list: keep a heap copy.
    errinfo *copy = static_cast<errinfo *>(calloc(1, sizeof(errinfo)));
    if (!copy)
        return no_mem(fn);
    err_dup2(help, copy);
    err_free(help);
    node->help = copy;
    return nullptr;
}

tqv_error_t tqv_parms_list_to_attrlist(tqv_parms_list_t *list, attr **attrs, int only_set)
{
    const char *fn = "tqv_parms_list_to_attrlist";
    if (tqv_error_t err = tqv_parms_list_check(list))
        return err;
    if (!attrs)
        return list_error(fn, TQV_ERR_MISSING_ARG, 30416, 2, "The 'attrs_out' parameter is NULL.");
    for (tqv_parms_list_t *n = list->next; n; n = n->next) {
        tqv_parm_t *parm = n->parm;
        if (!parm->parm_value || (only_set && n->is_set != 1))
            continue;
        if (parm->parm_type == TQV_PARM_STRING && !*static_cast<const char *>(parm->parm_value))
            continue;
        if (parm->parm_type == TQV_PARM_VALLIST) {
            attrlist_setlist(attrs, parm->parm_name, static_cast<const val *>(parm->parm_value));
            continue;
        }
        char *text = nullptr;
        if (tqv_error_t err = tqv_parms_list_get_string(list, parm->parm_name, &text))
            return err;
        attrlist_add(attrs, parm->parm_name, text);
        free(text);
    }
    return nullptr;
}

tqv_error_t tqv_parms_list_set_from_attrlist(tqv_parms_list_t *list, const attr *attrs)
{
    const char *fn = "tqv_parms_list_set_from_attrlist";
    if (tqv_error_t err = tqv_parms_list_check(list))
        return err;
    for (const attr *a = attrs; a; a = a->next) {
        if (!a->values)
            continue;
        int32_t type = tqv_parms_list_get_type(list, a->name);
        if (a->values->next && type != 0 && type != TQV_PARM_VALLIST)
            return list_error(fn, TQV_ERR_MISSING_ARG, 28723, 2,
                              "The parameter '%s' cannot have more than one value.", ARGDESC_STRING,
                              a->name);
        const void *value = type == TQV_PARM_VALLIST ? static_cast<const void *>(a->values)
                                                     : static_cast<const void *>(a->values->text);
        tqv_error_t err = tqv_parms_list_set(list, a->name, value);
        if (!err)
            continue;
        if (err->code == TQV_ERR_ALREADY_SET) {
            tqv_error_destroy(err);
            continue;
        }
        if (err->code == TQV_ERR_NOT_FOUND) {
            tqv_error_destroy(err);
            return list_error(fn, TQV_ERR_NOT_FOUND, 72422, 2,
                              "The parameter '%s' is not supported.", ARGDESC_STRING, a->name);
        }
        return err;
    }
    return nullptr;
}

tqv_error_t tqv_parms_list_putenv(tqv_parms_list_t *list, const char *name)
{
    const char *fn = "tqv_parms_list_putenv";
    if (tqv_error_t err = tqv_parms_list_check(list))
        return err;
    if (!name || !*name)
        return list_error(fn, TQV_ERR_MISSING_ARG, 18293, 0, "The 'name' parameter is NULL.");
    tqv_parms_list_t *node = find_node(list, name);
    if (!node)
        return list_error(fn, TQV_ERR_NOT_FOUND, 23792, 0,
                          "The name '%s' is not a valid parameter.", ARGDESC_STRING, name);
    char *text = nullptr;
    tqv_error_t err = nullptr;
    if (is_alias(node))
        err = tqv_parms_list_get_string(list, alias_target(node), &text);
    else
        err = tqv_parm_get_string(node->parm, &text);
    if (err)
        return err;
    err = putenv_method.load()(name, text);
    free(text);
    return err;
}

tqv_error_t tqv_parms_putenv(const char *name, const char *value)
{
    const char *fn = "tqv_parms_putenv";
    if (!name)
        name = "";
    if (!value)
        value = "";
    size_t size = strlen(name) + strlen(value) + 64;
    char *text = static_cast<char *>(malloc(size));
    if (!text)
        return no_mem(fn);
    snprintf(text, size, "%s=%s", name, value);
    tqv_error_t err = nullptr;
    if (qj_putenv2(text) != 0) {
        // The message never carries a secret value.
        if (tqv_is_secret_name(name))
            snprintf(text, size, "%s=%s", name, TQV_MASK_TEXT);
        err = list_error(fn, TQV_ERR_SYSCALL, 62967, 0, "We could not put '%s' in the environment.",
                         ARGDESC_STRING, text);
    }
    free(text);
    return err;
}

void tqv_parms_list_dump(const tqv_parms_list_t *list, tqv_logger_t logger, const char *destination)
{
    if (!logger)
        return;
    if (!list) {
        tqv_logger_dump_msg(logger, destination, "<tqv_parms_list_t> (0x%p)",
                            static_cast<const void *>(list));
        tqv_logger_dump_msg(logger, destination, "\tNULL");
        tqv_logger_dump_msg(logger, destination, "</tqv_parms_list_t>");
        return;
    }
    for (const tqv_parms_list_t *n = list; n; n = n->next) {
        tqv_logger_dump_msg(logger, destination, "<tqv_parms_list_t> (0x%p)",
                            static_cast<const void *>(n));
        tqv_logger_dump_push_tab(logger);
        tqv_logger_dump_msg(logger, destination, "mode: %d", n->mode);
        tqv_parm_dump(n->parm, logger, destination);
        tqv_logger_dump_msg(logger, destination, "help: %s",
                            (n->help && n->help->text) ? n->help->text : "NULL");
        tqv_logger_dump_msg(logger, destination, "is_set: %s", n->is_set == 1 ? "TRUE" : "FALSE");
        tqv_logger_dump_msg(logger, destination, "next: 0x%p", static_cast<const void *>(n->next));
        tqv_logger_dump_msg(logger, destination, "logger: 0x%p",
                            static_cast<const void *>(n->logger));
        tqv_logger_dump_pop_tab(logger);
        tqv_logger_dump_msg(logger, destination, "</tqv_parms_list_t>");
    }
}

std::string krix_parm_text(tqv_parms_list_t *list, const char *name)
{
    if (!list || tqv_parms_list_get_type(list, name) == 0)
        return "";
    char *v = nullptr;
    if (tqv_error_t e = tqv_parms_list_get_string(list, name, &v))
        tqv_error_destroy(e);
    std::string out = v ? v : "";
    std::free(v);
    return out;
}

std::vector<std::string> krix_deadline_settings(tqv_parms_list_t *list)
{
    std::vector<std::string> out;
    for (const char *name : {"QVR_MMD_SEND_TIMEOUT", "QVR_MMD_RECV_TIMEOUT"})
        if (const std::string v = krix_parm_text(list, name); !v.empty())
            out.push_back(std::string(name) + "=" + v);
    return out;
}

bool krix_parm_says_yes(std::string_view text)
{
    return qj_yesno(text) == QJ_WORD_YES;
}
