// The base attribute rules and the ready attribute handlers.
#include "qvr/lib/rap/rap_handler.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>

#include "liblocal/net/qjaddr.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjdateexpr.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/structext.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/rap_access.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resencrypt.h"
#include "rpc/lib/auth/auth_methods.h"

namespace {

constexpr const char *NO_ATTR_HELP = "No help information is available for this attribute.";
constexpr const char *STATS_HELP =
    "A list of names and values in the form: name=value. The name 'elapsed'\n"
    "gives the number of seconds since statistics counting started. A value can\n"
    "have an optional range represented by '/number' following the value.";

const char *name_of(const resinfo *info, const attr *a)
{
    if (info && info->name)
        return info->name;
    return a ? a->name : "<NULL>";
}

bool has(const resinfo *info, uint32_t bits)
{
    return (info->flags & bits) == bits;
}

const char *first_value(const attr *a)
{
    return a && a->values ? a->values->text : nullptr;
}

// Removes the values for which drop() is true.
template <typename F>
void remove_values(attr *a, F drop)
{
    for (val **link = &a->values; *link;) {
        if (drop(*link)) {
            val *gone = *link;
            *link = gone->next;
            gone->next = nullptr;
            val_free(gone);
        } else {
            link = &(*link)->next;
        }
    }
}

void set_values(attr *a, val *values)
{
    vallist_free(a->values);
    a->values = values;
}

void keep_first_value(attr *a)
{
    if (a->values) {
        vallist_free(a->values->next);
        a->values->next = nullptr;
    }
}

std::string num(long v)
{
    return std::to_string(v);
}

// The defaults given as handler data put first.
void default_first(void *data, resinfo *info)
{
    if (data)
        vallist_insert(&info->defaults, static_cast<const char *>(data));
}

errinfo *typed_string(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info,
                      const char *type)
{
    if (op == HANDOP_TYPEATTR && info) {
        info->type = type;
        default_first(data, info);
    }
    return hand_attr(data, res, a, op, db, info);
}

// Bounds from a value list of two numbers; false when malformed.
bool parse_bounds(void *data, resinfo *info)
{
    auto *bounds = static_cast<const val *>(data);
    if (!bounds) {
        info->min = info->max = 0;
        return true;
    }
    auto numeric = [](const val *v) {
        return v && (std::isdigit(static_cast<unsigned char>(v->text[0])) || v->text[0] == '-');
    };
    if (!numeric(bounds) || !numeric(bounds->next))
        return false;
    info->min = static_cast<int32_t>(std::strtol(bounds->text, nullptr, 10));
    info->max = static_cast<int32_t>(std::strtol(bounds->next->text, nullptr, 10));
    return true;
}

// "must have a value" of the network handlers: false when it stops the check.
errinfo *network_value_rule(const attr *a, const resinfo *info)
{
    if (!(info->flags & ATTR_NULLOK) && (!a->values || !a->values->text[0]))
        return msg_create(88002, 30005, "Attribute '%s' must have a value", ARGDESC_ATTRIBUTE,
                          name_of(info, a));
    return nullptr;
}

bool port_in(const char *text, long lo, long hi)
{
    if (!*text)
        return false;
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    return errno == 0 && *end == '\0' && v >= lo && v <= hi;
}

errinfo *check_ports(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info, long lo,
                     int msgnum, const char *form)
{
    if (op == HANDOP_CHECKATTR && a && info) {
        if (errinfo *e = network_value_rule(a, info))
            return e;
        for (const val *v = a->values; v; v = v->next)
            if (!port_in(v->text, lo, 65535))
                return msg_create(msgnum, 30005, form, ARGDESC_STRING, v->text);
    }
    return hand_string(data, res, a, op, db, info);
}

// A handler run with "ro" cleared, then set (the server's own update).
errinfo *with_ro_lifted(rap_attr_fn base, void *data, resource *res, attr *a, int op, resdb *db,
                        resinfo *info)
{
    if (op != HANDOP_UPDATEATTR || !info)
        return base(data, res, a, op, db, info);
    info->flags &= ~ATTR_RO;
    errinfo *e = base(data, res, a, op, db, info);
    info->flags |= ATTR_RO;
    return e;
}

errinfo *describe_choices(void *data, resinfo *info, const char *yes, const char *no, int msgnum,
                          const char *help, bool want_default)
{
    if (!info->help)
        info->help = xstrdup(msg_lit_create(msgnum, help));
    vallist_free(info->choices);
    info->choices = vallist_build(yes, no, nullptr);
    if (!info->defaults && want_default)
        vallist_add(&info->defaults, data ? yes : no);
    info->flags |= ATTR_SINGLE;
    info->flags &= ~ATTR_NULLOK;
    info->type = "choice";
    return nullptr;
}

void free_entry(rap_message_entry &e)
{
    std::free(e.message);
    std::free(e.text2);
    std::free(e.text3);
    e = rap_message_entry{};
}

char *dup_or_null(const char *text)
{
    return text ? xstrdup(text) : nullptr;
}

}  // namespace

// ---- base -----------------------------------------------------------------

errinfo *attr_typecheck(resinfo *info, attr *a)
{
    if (!info || !a)
        return nullptr;
    const char *name = name_of(info, a);
    if (has(info, ATTR_RO | ATTR_NOCREATE | ATTR_NOSTORE) && info->defaults &&
        vallist_cmp(a->values, info->defaults) != 0) {
        set_values(a, vallist_dup(info->defaults));
        return msg_create(32877, 35025, "%s must be %s%s", ARGDESC_ATTRIBUTE, name, ARGDESC_STRING,
                          info->defaults->text, ARGDESC_STRING, info->defaults->next ? "..." : "");
    }
    if (!(info->flags & ATTR_NULLOK) && !a->values && info->defaults) {
        a->values = vallist_dup(info->defaults);
        return msg_create(84912, 35003, "Attribute '%s' must have a value", ARGDESC_ATTRIBUTE,
                          name);
    }
    if ((info->flags & ATTR_NULLOK) && a->values && !a->values->next && !a->values->text[0])
        set_values(a, nullptr);
    if ((info->flags & ATTR_SINGLE) && a->values && a->values->next) {
        keep_first_value(a);
        return msg_create(84913, 35024, "Attribute '%s' can take only a single value",
                          ARGDESC_ATTRIBUTE, name);
    }
    if (!(info->flags & ATTR_SINGLE) && (info->flags & ATTR_SORTED))
        vallist_sort(&a->values, nullptr, 0);
    return nullptr;
}

errinfo *hand_attr(void *, resource *res, attr *a, int op, resdb *, resinfo *info)
{
    const bool known = op == HANDOP_UPDATEATTR || op == HANDOP_RETREVATTR ||
                       op == HANDOP_CHECKATTR || op == HANDOP_INITATTR || op == HANDOP_TYPEATTR;
    if (!info || !res || !a || !known) {
        const char *type = attrlist_type(res ? res->attrs : nullptr);
        return msg_create(84916, 35017, "Invalid argument for handling attribute '%s', type '%s'",
                          ARGDESC_ATTRIBUTE, name_of(info, a), ARGDESC_RESTYPE,
                          type ? type : "<NULL>");
    }
    switch (op) {
    case HANDOP_UPDATEATTR:
        if (info->flags & ATTR_RO)
            return msg_create(2479, 35025, "%s is a read-only attribute", ARGDESC_ATTRIBUTE,
                              name_of(info, a));
        return nullptr;
    case HANDOP_RETREVATTR:
        if (!a->values)
            if (const attr *stored = attrlist_find(res->attrs, a->name); stored && stored->values)
                a->values = vallist_dup(stored->values);
        return nullptr;
    case HANDOP_CHECKATTR:
        return attr_typecheck(info, a);
    case HANDOP_TYPEATTR:
        if (!info->help)
            info->help = xstrdup(NO_ATTR_HELP);
        return nullptr;
    default:
        return nullptr;
    }
}

// ---- strings --------------------------------------------------------------

errinfo *hand_string(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info)
{
    // Values of secret attributes never reach a debug line.
    if (op == HANDOP_RETREVATTR && a && qj_debug_on(1) && !(info && (info->flags & ATTR_ENCRYPT))) {
        bool named = false;
        for (const val *v = a->values; v; v = v->next) {
            if (is_utf8_mbs(v->text))
                continue;
            if (!named)
                DPRINTF(1, "I18N: name = %s\n", a->name);
            named = true;
            DPRINTF(1, "    not Unicode: \"%s\"\n", v->text);
        }
    }
    return typed_string(data, res, a, op, db, info, "string");
}

errinfo *hand_text(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info)
{
    return typed_string(data, res, a, op, db, info, "text");
}

errinfo *hand_rostring(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info)
{
    const bool lift = info && (op == HANDOP_UPDATEATTR ||
                               (op == HANDOP_CHECKATTR &&
                                has(info, ATTR_RO | ATTR_NOCREATE | ATTR_NOSTORE)));
    if (!lift)
        return hand_string(data, res, a, op, db, info);
    info->flags &= ~ATTR_RO;
    if (op == HANDOP_CHECKATTR && a && !a->values && !(info->flags & ATTR_NULLOK))
        a->values = vallist_dup(info->defaults);
    errinfo *e = hand_string(data, res, a, op, db, info);
    info->flags |= ATTR_RO;
    return e;
}

errinfo *hand_user_RO_string(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info)
{
    return with_ro_lifted(hand_string, data, res, a, op, db, info);
}

errinfo *hand_user_RO_number(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info)
{
    return with_ro_lifted(hand_number, data, res, a, op, db, info);
}

errinfo *hand_user_RO_choice(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info)
{
    return with_ro_lifted(hand_choice, data, res, a, op, db, info);
}

errinfo *hand_user_RO_yesno(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info)
{
    return with_ro_lifted(hand_yesno, data, res, a, op, db, info);
}

errinfo *hand_user_RO_text(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info)
{
    return with_ro_lifted(hand_text, data, res, a, op, db, info);
}

errinfo *hand_limitstring(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info)
{
    if (op == HANDOP_TYPEATTR && info)
        info->type = "string";
    if (op == HANDOP_CHECKATTR && a) {
        const size_t max = static_cast<size_t>(reinterpret_cast<intptr_t>(data));
        errinfo *last = nullptr;
        for (val **link = &a->values; *link; link = &(*link)->next) {
            if (std::strlen((*link)->text) <= max || max < 3)
                continue;
            std::string cut((*link)->text, max - 3);
            cut += "...";
            val *shorter = val_new(cut.c_str());
            shorter->next = (*link)->next;
            (*link)->next = nullptr;
            val_free(*link);
            *link = shorter;
            if (last)
                err_free(last);
            last = msg_create(84917, 35017,
                              "'%s' is longer than the maximum size [%ld bytes] allowed\n",
                              ARGDESC_STRING, cut.c_str(), ARGDESC_LONG,
                              num(static_cast<long>(max)).c_str());
        }
        if (last)
            return last;
    }
    return hand_attr(data, res, a, op, db, info);
}

// ---- choices --------------------------------------------------------------

errinfo *hand_choice(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info)
{
    if (op == HANDOP_TYPEATTR && info) {
        info->type = "choice";
        info->flags |= ATTR_FIXED;
        if (!data)
            return msg_create(84918, 35017, "Invalid initialization for attribute '%s'",
                              ARGDESC_ATTRIBUTE, name_of(info, a));
        vallist_free(info->choices);
        info->choices = vallist_dup(static_cast<const val *>(data));
        return hand_attr(data, res, a, op, db, info);
    }
    if (op != HANDOP_CHECKATTR || !a || !info)
        return hand_attr(data, res, a, op, db, info);

    errinfo *choice_err = nullptr;
    const bool lone_empty_ok = (info->flags & ATTR_NULLOK) && a->values && !a->values->next;
    remove_values(a, [&](const val *v) {
        if (!info->choices || vallist_find(info->choices, v->text) ||
            (lone_empty_ok && !v->text[0]))
            return false;
        if (!choice_err) {
            char *csv = vallist_to_csv(info->choices, 128);
            choice_err = msg_create(100024, 35022,
                                    "'%s' invalid choice for '%s', valid values are '%s'.",
                                    ARGDESC_STRING, v->text, ARGDESC_ATTRIBUTE,
                                    lookup_i18n_rname_val_attr(name_of(info, a)), ARGDESC_STRING,
                                    csv);
            std::free(csv);
        }
        return true;
    });
    errinfo *base = hand_attr(data, res, a, op, db, info);
    if (!choice_err)
        return base;
    err_free(base);
    return choice_err;
}

errinfo *hand_boolean(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info)
{
    if (op == HANDOP_TYPEATTR && info)
        return describe_choices(data, info, "True", "False", 2450,
                                "A boolean value of 'true' or 'false'.", true);
    return hand_choice(nullptr, res, a, op, db, info);
}

errinfo *hand_yesno(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info)
{
    if (op == HANDOP_TYPEATTR && info)
        return describe_choices(data, info, "Yes", "No", 2451, "A boolean value of 'Yes' or 'No'.",
                                !has(info, ATTR_RO | ATTR_NOCREATE));
    if (a && a->values) {
        char *t = a->values->text;
        if (strcasecmp(t, "yes") == 0)
            std::memcpy(t, "Yes", 3);
        else if (strcasecmp(t, "no") == 0)
            std::memcpy(t, "No", 2);
    }
    return hand_choice(nullptr, res, a, op, db, info);
}

// ---- numbers --------------------------------------------------------------

namespace {

// 0 accepted, else the message number of the rejection.
int check_u32_text(const char *text)
{
    if (std::strchr(text, '-'))
        return 84920;
    const char *p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '+')
        ++p;
    int digits = 0;
    while (digits < 10 && std::isdigit(static_cast<unsigned char>(*p))) {
        ++p;
        ++digits;
    }
    if (std::isdigit(static_cast<unsigned char>(*p)))
        return 84919;
    if (!digits)
        return 84920;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    return *p ? 84920 : 0;
}

int check_u64_text(const char *text)
{
    char *end = nullptr;
    int error = 0;
    const uint64_t v = qj_strtoui64(text, &end, 10, &error);
    if (!error && end && *end == '\0' && end != text)
        return 0;
    return error == ERANGE && v != 0 ? 84921 : 84920;
}

errinfo *number_error(int msgnum, const char *name)
{
    switch (msgnum) {
    case 84919:
        return msg_create(84919, 35023,
                          "The value of %s is too large for an unsigned 32-bit number",
                          ARGDESC_ATTRIBUTE, name);
    case 84921:
        return msg_create(84921, 35023,
                          "The value of %s is too large for an unsigned 64-bit number",
                          ARGDESC_ATTRIBUTE, name);
    default:
        return msg_create(84920, 35023, "The value of %s is not a positive number",
                          ARGDESC_ATTRIBUTE, name);
    }
}

errinfo *unsigned_handler(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info,
                          int (*check)(const char *))
{
    if (op == HANDOP_TYPEATTR && info) {
        info->type = "number";
        info->min = info->max = 0;
        if (const auto dflt = reinterpret_cast<intptr_t>(data)) {
            vallist_free(info->defaults);
            info->defaults = val_new(std::to_string(dflt).c_str());
        }
        return hand_attr(data, res, a, op, db, info);
    }
    if (op != HANDOP_CHECKATTR || !a)
        return hand_attr(data, res, a, op, db, info);
    int first = 0;
    remove_values(a, [&](const val *v) {
        const int rc = check(v->text);
        if (rc && !first)
            first = rc;
        return rc != 0;
    });
    errinfo *base = hand_attr(data, res, a, op, db, info);
    if (!first)
        return base;
    err_free(base);
    return number_error(first, name_of(info, a));
}

}  // namespace

errinfo *hand_number(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info)
{
    return unsigned_handler(data, res, a, op, db, info, check_u32_text);
}

errinfo *hand_uint64(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info)
{
    return unsigned_handler(data, res, a, op, db, info, check_u64_text);
}

errinfo *hand_range(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info)
{
    if (op == HANDOP_TYPEATTR && info) {
        info->type = "number";
        if (!parse_bounds(data, info))
            return msg_create(84922, 35017, "Illegal range for attribute '%s'", ARGDESC_ATTRIBUTE,
                              name_of(info, a));
        return hand_attr(data, res, a, op, db, info);
    }
    if (op != HANDOP_CHECKATTR || !a || !info)
        return hand_attr(data, res, a, op, db, info);
    errinfo *last = nullptr;
    const char *name = name_of(info, a);
    remove_values(a, [&](const val *v) {
        char *end = nullptr;
        errno = 0;
        const long long n = std::strtoll(v->text, &end, 10);
        errinfo *e = nullptr;
        if (end == v->text || *end)
            e = msg_create(84923, 35023, "The value of %s is not a number", ARGDESC_ATTRIBUTE,
                           name);
        else if (n < info->min || n > info->max || errno == ERANGE)
            e = msg_create(87038, 35023, "The value of %s is out of range [%d to %d].",
                           ARGDESC_ATTRIBUTE, name, ARGDESC_INT, num(info->min).c_str(),
                           ARGDESC_INT, num(info->max).c_str());
        if (!e)
            return false;
        if (last)
            err_free(last);
        last = e;
        return true;
    });
    return last ? last : hand_attr(data, res, a, op, db, info);
}

// ---- hexadecimal strings and secrets ---------------------------------------

namespace {

errinfo *string_bounds(void *data, resinfo *info, const attr *a)
{
    info->type = "string";
    if (!parse_bounds(data, info))
        return msg_create(192374, 35017,
                          "The specified string size range for attribute '%s' is invalid",
                          ARGDESC_ATTRIBUTE, name_of(info, a));
    return nullptr;
}

// The first 16 hexadecimal digits of time, host name and a fixed number.
std::string engine_id()
{
    char host[256] = "";
    qj_getlocalhost(host, sizeof host);
    host[255] = '\0';
    const uint32_t n = htonl(160);
    std::string text = std::to_string(static_cast<long long>(qj_time(nullptr))) + host +
                       std::to_string(n);
    char hex[64];
    const size_t take = std::min<size_t>(text.size(), 8);
    qj_bin2HEX(text.data(), take, hex, sizeof hex);
    return std::string(hex).substr(0, 16);
}

}  // namespace

errinfo *hand_limitstringrange(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info)
{
    if (op == HANDOP_TYPEATTR && info) {
        if (errinfo *e = string_bounds(data, info, a))
            return e;
        return hand_attr(data, res, a, op, db, info);
    }
    if (op == HANDOP_CHECKATTR && a && info) {
        errinfo *last = nullptr;
        const char *name = name_of(info, a);
        for (const val *v = a->values; v; v = v->next) {
            const size_t len = std::strlen(v->text);
            errinfo *e = nullptr;
            if (len < static_cast<size_t>(std::max(info->min, 0)) ||
                static_cast<long>(len) > info->max)
                e = msg_create(192375, 35023,
                               "The hexadecimal string size of %s is not within the supported "
                               "range [%d to %d].",
                               ARGDESC_ATTRIBUTE, name, ARGDESC_INT, num(info->min).c_str(),
                               ARGDESC_INT, num(info->max).c_str());
            else if (len % 2)
                e = msg_create(192376, 35023,
                               "The hexadecimal string size of %s must be an even number.",
                               ARGDESC_ATTRIBUTE, name);
            else if (std::strspn(v->text, "0123456789ABCDEFabcdef") != len)
                e = msg_create(192377, 35023,
                               "The string value of %s is not in the hexadecimal format.",
                               ARGDESC_ATTRIBUTE, name);
            if (e) {
                if (last)
                    err_free(last);
                last = e;
            }
        }
        if (last)
            return last;
    }
    if (op == HANDOP_INITATTR && res && (!a || !a->values)) {
        attrlist_set(&res->attrs, "engineID", engine_id().c_str());
        err_free(resdb_set(db, res));
    }
    return hand_attr(data, res, a, op, db, info);
}

errinfo *hand_limit_password_string(void *data, resource *res, attr *a, int op, resdb *db,
                                    resinfo *info)
{
    if (op == HANDOP_TYPEATTR && info) {
        if (errinfo *e = string_bounds(data, info, a))
            return e;
    }
    if (op == HANDOP_CHECKATTR && a && info) {
        errinfo *last = nullptr;
        for (const val *v = a->values; v; v = v->next) {
            const long len = static_cast<long>(std::strlen(v->text));
            if (len >= info->min && len <= info->max)
                continue;
            if (last)
                err_free(last);
            last = msg_create(192200, 35023,
                              "The string size value of %s is not in the range [%d to %d].",
                              ARGDESC_ATTRIBUTE, name_of(info, a), ARGDESC_INT,
                              num(info->min).c_str(), ARGDESC_INT, num(info->max).c_str());
        }
        if (last)
            return last;
    }
    return hand_legacy_crypt_support(nullptr, res, a, op, db, info);
}

errinfo *hand_legacy_crypt_support(void *data, resource *res, attr *a, int op, resdb *db,
                                   resinfo *info)
{
    const char *first = first_value(a);
    if (op == HANDOP_RETREVATTR && info && (info->flags & ATTR_ENCRYPT) && first &&
        !is_legacy_crypt(first)) {
        if (errinfo *e = rap_s_decrypt(&a->values))
            return e;
        rap_crypt(a->values);
    } else if (op == HANDOP_INITATTR && res && first && first[0] && is_legacy_crypt(first)) {
        rap_crypt(a->values);
        errinfo *e = rap_s_encrypt(&a->values);
        if (!e)
            e = resdb_set(db, res);
        if (e) {
            msg_print(101056, 52000, MSG_STDERR, "Unable to migrate legacy ciphertext: %s\n",
                      ARGDESC_ERRSTR, e->text ? e->text : "");
            err_free(e);
        }
    }
    return hand_string(data, res, a, op, db, info);
}

// ---- times, dates and network values ---------------------------------------

errinfo *hand_time(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info)
{
    if (op == HANDOP_CHECKATTR && a && a->values) {
        const char *v = a->values->text;
        const char *name = name_of(info, a);
        const size_t len = std::strlen(v);
        auto bad_form = [&](const std::string &shown) {
            return msg_create(71174, 35005, "Invalid %s '%s', must be hh:mm", ARGDESC_ATTRIBUTE,
                              name, ARGDESC_STRING, shown.c_str());
        };
        if (len >= 16)
            return bad_form(std::string(v, 14) + "...");
        if (len >= 6)
            return bad_form(v);
        int hours = 0, minutes = 0;
        if (std::sscanf(v, "%d:%d", &hours, &minutes) != 2)
            return bad_form(v);
        if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59)
            return msg_create(71175, 35005,
                              "Invalid %s '%s', valid hours are 0 to 23 and minutes are 0 to 59",
                              ARGDESC_ATTRIBUTE, name, ARGDESC_STRING, v);
        char fixed[8];
        std::snprintf(fixed, sizeof fixed, "%02d:%02d", hours, minutes);
        set_values(a, val_new(fixed));
    }
    return hand_string(data, res, a, op, db, info);
}

errinfo *hand_qvrdate(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info)
{
    const char *first = first_value(a);
    if ((op == HANDOP_UPDATEATTR || op == HANDOP_CHECKATTR) && first && first[0] &&
        qvr_getdate(first) <= 0) {
        errinfo *e = msg_create(11528, 35003, "Illegal date format '%s' for %s", ARGDESC_STRING,
                                first, ARGDESC_ATTRIBUTE, name_of(info, a));
        if (op == HANDOP_CHECKATTR)
            set_values(a, nullptr);
        return e;
    }
    return hand_string(data, res, a, op, db, info);
}

errinfo *hand_address(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info)
{
    if (op == HANDOP_CHECKATTR && a && info) {
        if (errinfo *e = network_value_rule(a, info))
            return e;
        for (const val *v = a->values; v; v = v->next)
            if (!qj_inet_isvalidaddr(v->text))
                return msg_create(85706, 30005, "%s is not a valid internet address",
                                  ARGDESC_STRING, v->text);
    }
    return hand_string(data, res, a, op, db, info);
}

errinfo *hand_port(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info)
{
    return check_ports(data, res, a, op, db, info, 0, 85708,
                       "%s is not a valid internet port number within the range: 0-65535");
}

errinfo *hand_unreserved_port(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info)
{
    return check_ports(
        data, res, a, op, db, info, 1024, 85707,
        "%s is not a valid unreserved internet port number within the range: 1024-65535");
}

errinfo *hand_address_with_prefix(void *data, resource *res, attr *a, int op, resdb *db,
                                  resinfo *info)
{
    if (op == HANDOP_CHECKATTR && a && info) {
        if (errinfo *e = network_value_rule(a, info))
            return e;
        const char *first = first_value(a);
        if (first && first[0]) {
            bool ok = std::strchr(first, '/') != nullptr;
            if (ok) {
                char *host = nullptr;
                sockaddr_storage mask{};
                errinfo *e = parse_network_entry(first, &host, &mask);
                std::free(host);
                ok = e == nullptr;
                err_free(e);
            }
            if (!ok)
                return msg_create(89237, 30005,
                                  "Attribute '%s' must be in the form: <network address>/<prefix>",
                                  ARGDESC_ATTRIBUTE, name_of(info, a));
        }
    }
    return hand_string(data, res, a, op, db, info);
}

// ---- statistics and messages -------------------------------------------------

namespace {

// The type information both statistics attributes give; their clock starts.
void describe_statistics(resinfo *info, time_t &start)
{
    if (!info->help)
        info->help = xstrdup(msg_lit_create(2490, STATS_HELP));
    info->flags |= ATTR_RO | ATTR_DYNAMIC;
    info->type = "statistics";
    start = qj_time(nullptr);
}

}  // namespace

errinfo *hand_statistics(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info)
{
    auto *block = static_cast<rap_statistics *>(data);
    if (!block)
        return msg_create(84925, 35017,
                          "Unable to handle attribute 'statistics': the statistics structure is "
                          "null.");
    if (op == HANDOP_TYPEATTR && info) {
        describe_statistics(info, block->start);
        return nullptr;
    }
    if (op == HANDOP_RETREVATTR && a) {
        set_values(a, svc_stats(block->names, block->counters, block->count - 1,
                                static_cast<unsigned long>(qj_time(nullptr) - block->start)));
        return nullptr;
    }
    return hand_attr(data, res, a, op, db, info);
}

errinfo *hand_server_statistics(void *data, resource *res, attr *a, int op, resdb *db,
                                resinfo *info)
{
    auto *block = static_cast<rap_server_statistics *>(data);
    if (!block || !block->record)
        return msg_create(84926, 35017,
                          "Unable to handle attribute 'server statistics': the server statistics "
                          "structure is null.");
    if (op == HANDOP_TYPEATTR && info)
        describe_statistics(info, block->start);
    if ((op == HANDOP_TYPEATTR || op == HANDOP_RETREVATTR) && a)
        set_values(a,
                   svc_server_stats(block->names, block->record,
                                    static_cast<unsigned long>(qj_time(nullptr) - block->start)));
    return hand_attr(data, res, a, op, db, info);
}

errinfo *hand_message(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info)
{
    if (op == HANDOP_TYPEATTR && info)
        info->type = "message";
    auto *ring = static_cast<rap_messages *>(data);
    if (op == HANDOP_RETREVATTR && a && ring) {
        const bool i18n = strcasecmp(a->name, "message list_I18N") == 0;
        const uint64_t start = ring->count % RAP_MESSAGES;
        for (int i = 0; i < RAP_MESSAGES; ++i) {
            const rap_message_entry &e = ring->entries[(start + i) % RAP_MESSAGES];
            if (!e.message)
                continue;
            char when[600];
            i18n_day_hm(e.time, when, sizeof when);
            if (!i18n) {
                char line[4096];
                std::snprintf(line, sizeof line, "%10.10" PRIu64 " %s %s\n", e.seq, when,
                              render_stbuf(nullptr, e.message));
                vallist_add(&a->values, line);
                continue;
            }
            if (std::strcmp(e.message, "0 0") == 0)
                continue;
            char seq[32];
            std::snprintf(seq, sizeof seq, "%" PRIu64, e.seq);
            char *st = msg_stbuf_create(38760, "%10.10lu %s %s\n", ARGDESC_LONG, seq, ARGDESC_TIME,
                                        when, ARGDESC_STBUF, e.message);
            if (st) {
                vallist_add(&a->values, st);
                std::free(st);
            }
        }
    }
    return hand_attr(data, res, a, op, db, info);
}

namespace {

// Stores one entry under the ring's lock; no sequence given: the count.
void add_entry(rap_messages *ring, const char *message, int32_t num1, int32_t num2,
               const char *text2, const char *text3, const uint64_t *seq)
{
    if (!ring)
        return;
    qj_guard g(ring->lock);
    rap_message_entry &e = ring->entries[ring->count % RAP_MESSAGES];
    free_entry(e);
    e.seq = seq ? *seq : ring->count;
    e.time = qj_time(nullptr);
    e.message = dup_or_null(message);
    e.text2 = dup_or_null(text2);
    e.text3 = dup_or_null(text3);
    e.num1 = num1;
    e.num2 = num2;
    ++ring->count;
}

}  // namespace

void rap_add_message_sequence(rap_messages *ring, const char *message, int32_t num1, int32_t num2,
                              const char *text2, const char *text3, uint64_t seq)
{
    add_entry(ring, message, num1, num2, text2, text3, &seq);
}

void rap_add_message(rap_messages *ring, const char *message, int32_t num1, int32_t num2,
                     const char *text2, const char *text3)
{
    add_entry(ring, message, num1, num2, text2, text3, nullptr);
}

void rap_free_messages(rap_messages *ring)
{
    if (!ring)
        return;
    {
        qj_guard g(ring->lock);
        for (auto &e : ring->entries)
            free_entry(e);
    }
    qj_mutex_destroy(ring->lock);
    std::free(ring);
}
