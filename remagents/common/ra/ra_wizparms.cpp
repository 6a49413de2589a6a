// The wizard parameter lists: checking attributes against the module's tables, ONCONFIG, the wizards' path check, the backup configuration text.
#include "remagents/common/ra/ra_wizparms.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cvn/libgtb/gt_error.h"
#include "liblocal/text/qjencode.h"
#include "messages/attrtext.h"
#include "messages/debug.h"
#include "messages/vallist.h"

namespace {

// Checks wizard attributes one by one against a parameter list built from definition tables, and
// copies the accepted ones to the caller's list. generate_parms and generate_parms2 share one
// path, which ends in generate_parms_set_value for each attribute. The remaining functions stand
// apart from it: they complete the ONCONFIG path, test that a path exists, and write attributes as
// one line of text, for which bkup_cfg_escape prepares each value.
constexpr size_t kOnconfigMax = 12288;

// Null covers both a missing attribute and one without values, so callers need a single test.
const char *first_value(const attr *a)
{
    return a && a->values ? a->values->text : nullptr;
}

}  // namespace

tqv_error_t generate_parms2(const attr *attrs, const tqv_parm_def_t *const *first,
                            const tqv_parm_def_t *const *second, attr **out)
{
    // This list lives only for the call and serves to have the values checked; the results go to
    // out.
    tqv_parms_list_t *parms = tqv_parms_list_create(nullptr, 0);
    if (!parms)
        return tqv_error_raise("generate_parms2", 1024, TQV_ERR_NOMEM, 72159,
                               "Memory allocation failure!");
    // From here on an error is kept in err instead of being returned at once, so that parms is
    // destroyed on every path.
    tqv_error_t err = tqv_parms_list_init(parms, first);
    if (!err && second)
        err = tqv_parms_list_add(parms, second);
    for (const attr *a = attrs; a && !err; a = a->next)
        err = generate_parms_set_value(a, parms, out);
    tqv_parms_list_destroy(parms);
    return err;
}

tqv_error_t generate_parms(const attr *attrs, const tqv_parm_def_t *const *defs, attr **out)
{
    return generate_parms2(attrs, defs, nullptr, out);
}

tqv_error_t generate_parms_set_value(const attr *attrs, tqv_parms_list_t *parms, attr **out)
{
    if (!parms)
        // Not out of memory: code 1 would be the shared object, without this message.
        return tqv_error_raise("generate_parms_set_value", 1024, TQV_ERR_INVALID, 128147,
                               "Internal error.  Invalid parameter list.");
    // An attribute without values is passed over silently, with neither an error nor a log line.
    if (!attrs || !attrs->values)
        return nullptr;
    const int32_t type = tqv_parms_list_get_type(parms, attrs->name);
    // An alias is replaced by a one-attribute list under the target's name and sent through this
    // function again. If A stands for B, A with value x is checked and stored as B with value x.
    if (type == TQV_PARM_ALIAS) {
        char *target = nullptr;
        if (tqv_error_t err = tqv_parms_list_get_name(parms, attrs->name, &target))
            return err;
        attr *one = nullptr;
        attrlist_setlist(&one, target ? target : "", attrs->values);
        free(target);
        tqv_error_t err = generate_parms_set_value(one, parms, out);
        attrlist_free(one);
        return err;
    }
    // A value-list parameter is given the whole chain of values, any other type only the first
    // text. The copy to out below takes all values in both cases.
    const void *value = type == TQV_PARM_VALLIST ? static_cast<const void *>(attrs->values)
                                                 : static_cast<const void *>(first_value(attrs));
    tqv_error_t err = tqv_parms_list_set(parms, attrs->name, value);
    if (!err) {
        attrlist_setlist(out, attrs->name, attrs->values);
        return nullptr;
    }
    // Only an unknown name is forgiven. That error is used up here, logged and destroyed, so the
    // caller sees success; any other error passes to the caller, who then owns it.
    if (err->code != TQV_ERR_NOT_FOUND)
        return err;
    char *text = tqv_error_get_ascii_text(err);
    DPRINTF(1, "%s Skipping...\n", text ? text : "");
    free(text);
    tqv_error_destroy(err);
    return nullptr;
}

tqv_error_t ifmx_set_onconfig_path(attr **attrs)
{
    const char *dir = attrs ? attrlist_getvalue(*attrs, "INFORMIXDIR") : nullptr;
    const char *config = attrs ? attrlist_getvalue(*attrs, "ONCONFIG") : nullptr;
    const char *missing = !dir ? "INFORMIXDIR" : (!config ? "ONCONFIG" : nullptr);
    if (missing)
        return tqv_error_raise("ifmx_set_onconfig_path", TQV_AREA_PARM, TQV_ERR_SYSCALL, 77384,
                               "Could not find %s.", ARGDESC_STRING, missing);
    // With INFORMIXDIR /opt/ifx and ONCONFIG onconfig.a the result is /opt/ifx/etc/onconfig.a. As
    // it replaces ONCONFIG, a second call on the same list would put the directory in front again.
    std::string path = std::string(dir) + "/etc/" + config;
    // Longer paths are cut without an error to 12287 characters, one less than the limit.
    if (path.size() >= kOnconfigMax)
        path.resize(kOnconfigMax - 1);
    attrlist_set(attrs, "ONCONFIG", path.c_str());
    return nullptr;
}

char *bkup_cfg_escape(const char *value)
{
    std::string s;
    for (const char *c = value ? value : ""; *c; ++c) {
        // The extra backslash goes in ahead of the original: a\b becomes a\\b. A null value gives
        // an empty text, not null.
        if (*c == '\\')
            s += '\\';
        s += *c;
    }
    return strdup(s.c_str());
}

gt_obj_t *ra_wiz_check_path(const char *name, const attr *list)
{
    const char *value = first_value(attrlist_find(list, name));
    if (!value || !*value)
        return nullptr;
    // A value without a slash is refused without looking at the file system. With one, F_OK asks
    // only whether the path exists, not what kind of entry it is.
    if (std::strchr(value, '/')) {
        if (qj_access(value, F_OK) == 0)
            return nullptr;
        return gt_error_new(4, 43, 1,
                            "66621:Error verifying directory path for %s. Please ensure that %s "
                            "exists.",
                            ARGDESC_STRING, name, ARGDESC_STRING, value);
    }
    return gt_error_new(4, 43, 1,
                        "70321:Error verifying directory path for %s. Please specify a valid path.",
                        ARGDESC_STRING, name);
}

errinfo *create_bkup_cfg(const attr *attrs, char **text)
{
    if (!text)
        return msg_create(76936, 53000, "ERROR: Null bkup_cfg passed to create_bkup_cfg().\n");
    uint64_t size = 0;
    // The call without a buffer only serves to detect an empty list; size is not used afterwards,
    // since out grows by itself.
    if (attrlist_build_str(attrs, nullptr, &size) == 0 || size == 0)
        return msg_create(
            72133, 53000,
            "ERROR: Failed to create backup config because attribute list is empty.\n");
    std::string out;
    for (const attr *a = attrs; a; a = a->next) {
        // Keeps the password out of the text. The comparison is exact, including case.
        if (strcmp(a->name, "USER_PSWD") == 0)
            continue;
        out += a->name;
        out += ':';
        // An attribute NAME with the values a and c\d is written as NAME:"a","c\\d"; and one
        // without values as NAME:; with nothing between.
        for (const val *v = a->values; v; v = v->next) {
            char *escaped = bkup_cfg_escape(v->text);
            if (!escaped)
                return msg_create(72159, 53000, "Memory allocation failure!");
            out += '"';
            out += escaped;
            out += '"';
            free(escaped);
            if (v->next)
                out += ',';
        }
        out += "; ";
    }
    *text = strdup(out.c_str());
    if (!*text)
        return msg_create(72159, 53000, "Memory allocation failure!");
    return nullptr;
}
