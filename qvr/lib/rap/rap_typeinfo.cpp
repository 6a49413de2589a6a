// Type information for clients: resource type descriptions, their cache, printing and defaults.
#include "qvr/lib/rap/rap_typeinfo.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/attrtext.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/rap_varp.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/restext.h"

// Turns the published description of a resource type into resinfo records a client can bind, print
// and take defaults from. info_get answers from a one-entry cache in the thread block or calls
// fetch, which reads the type resource through restype_get and parses each attribute in describe.
// resinfo_get_info then copies such a list and points each copy at the matching attribute of one
// resource; resinfo_print needs that binding and skips records without it. Lists handed out belong
// to the caller, while databases and bound attributes stay borrowed.
int64_t Type_info_cache_timeout = 57;
// Shared by all threads, unlike the cached entries: each thread compares it with its own
// cache_time on its next info_get.
time_t Type_info_cache_last_reset = 0;

namespace {

constexpr const char *NO_HELP = "No help information is available for this attribute.";
constexpr const char *NOT_DEFINED = "Not_Defined";

char *dup(const char *s)
{
    return s ? strdup(s) : nullptr;
}

// The result is borrowed from the list, and a missing attribute looks the same as one without
// values.
const val *values_of(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a ? a->values : nullptr;
}

const char *first_of(const attr *list, const char *name)
{
    const val *v = values_of(list, name);
    return v ? v->text : nullptr;
}

// Resets every cache field, so it can run on an empty entry, and again as the release hook of the
// thread block.
void release_cache(rap_t_varp *t)
{
    resinfo_free(t->cached_resinfo);
    t->cached_resinfo = nullptr;
    std::free(t->cached_type_name);
    t->cached_type_name = nullptr;
    t->cached_db = nullptr;
    t->cache_time = 0;
}

void state_init()
{
    static std::once_flag once;
    std::call_once(once, [] { rap_varp_add_release(release_cache, nullptr); });
}

// Overwrites class_name and subclass without freeing them, so callers release old strings first.
// The callout keeps its own strings, hence the copies. With a callout set, its answer stands even
// when absent; Not_Defined is used only when there is no callout and fallback is asked for.
void localise(const char *type_name, const char *attr_name, resinfo *r, bool fallback)
{
    rap_loc_callout loc = nullptr;
    get_callouts(&loc, nullptr, nullptr, nullptr);
    if (loc) {
        char *cls = nullptr, *sub = nullptr;
        int64_t weight = 0;
        loc(type_name, attr_name, &cls, &sub, &weight);
        r->class_name = dup(cls);
        r->subclass = dup(sub);
        r->weight = weight;
    } else if (fallback) {
        r->class_name = dup(NOT_DEFINED);
        r->subclass = dup(NOT_DEFINED);
        r->weight = 0;
    }
}

// "choice 'a' 'b\'c' ''": the quoted texts after the word.
val *choices_from(const char *text)
{
    val *out = nullptr;
    const char *p = text + std::strlen("choice");
    for (;;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        // The opening quote is optional: a bare word is read up to the next quote or the end. For
        // an empty pair '' this skips the first quote, the inner loop reads nothing, and an empty
        // choice is added.
        if (*p == '\'')
            ++p;
        if (!*p)
            break;
        std::string one;
        while (*p && *p != '\'') {
            if (*p == '\\') {
                // A backslash makes the next character literal, so b\'c gives b'c. One at the very
                // end has nothing to escape and is dropped; stepping past it keeps the read inside
                // the text.
                if (!p[1]) {
                    ++p;
                    break;
                }
                ++p;
            }
            one += *p++;
        }
        if (*p == '\'')
            ++p;
        vallist_add(&out, one.c_str());
    }
    return out;
}

// "number MIN MAX": both bounds, or 0 and 0 without a maximum.
void number_range(const char *rest, resinfo *r)
{
    while (*rest == ' ' || *rest == '\t')
        ++rest;
    // For " -5 10" this reads -5, the loop below steps over the same characters, and the second
    // strtol reads 10.
    r->min = static_cast<int32_t>(std::strtol(rest, nullptr, 10));
    while (std::isdigit(static_cast<unsigned char>(*rest)) || *rest == '-')
        ++rest;
    while (*rest == ' ' || *rest == '\t')
        ++rest;
    char *end = nullptr;
    long max = std::strtol(rest, &end, 10);
    // No digits were converted, so there is no maximum: " 5" yields 0 and 0, not 5 and 0.
    if (end == rest) {
        r->min = r->max = 0;
        return;
    }
    r->max = static_cast<int32_t>(max);
}

// Frees the old type text first, so the record must own it and text must not point into it.
void set_type(resinfo *r, const char *text)
{
    std::free(const_cast<char *>(r->type));
    r->type = strdup(text);
}

// A reference is three consecutive values: attribute name, query text, and the attribute whose
// values become the choices. The first match decides, and r->ref stays absent if the query does
// not parse.
void reference(resdb *db, const val *refs, resinfo *r)
{
    for (const val *v = refs; v; v = v->next) {
        if (qj_straicmp(v->text, r->name) != 0 || !v->next || !v->next->next)
            continue;
        std::string text = std::string(v->next->text) + "\n";
        const char *cursor = text.c_str();
        int line = 0, column = 0;
        resource q{};
        errinfo *err = res_parsebuf(&cursor, &line, &column, &q);
        if (err) {
            err_free(err);
            attrlist_free(q.attrs);
            return;  // the choices come from the value type then
        }
        auto *ref = static_cast<resinfo_ref *>(calloc(1, sizeof(resinfo_ref)));
        if (!ref) {
            attrlist_free(q.attrs);
            return;
        }
        ref->db = db;
        // The parsed attributes pass to the reference, which frees them with the description; db
        // stays borrowed.
        ref->query = q.attrs;
        ref->attr_name = strdup(v->next->next->text);
        r->ref = ref;
        return;
    }
}

// One description from a published attribute (value type, flag text, help,
// defaults).
resinfo *describe(resdb *db, const char *type_name, const attr *a, const val *refs)
{
    // Values are read by position: value type, flag text, help, then all the rest as defaults. A
    // shorter list leaves the later parts at their fallbacks.
    resinfo *r = resinfo_new();
    r->flags = ATTR_OWNSTEXT;
    r->name = strdup(a->name);
    const val *v = a->values;
    r->type = strdup(v ? v->text : "");
    const val *flagtext = v ? v->next : nullptr;
    bool have_class = false;
    if (flagtext) {
        char *cls = nullptr, *sub = nullptr;
        int64_t weight = 0;
        r->flags |= info_getflags(flagtext->text, &cls, &sub, &weight);
        r->class_name = cls;
        r->subclass = sub;
        r->weight = weight;
        // An empty class counts as missing, and then subclass and weight from the flag text are
        // replaced along with it.
        have_class = cls && *cls;
    }
    r->flags |= ATTR_OWNSTEXT;
    if (!have_class) {
        std::free(r->class_name);
        std::free(r->subclass);
        r->class_name = r->subclass = nullptr;
        localise(type_name, a->name, r, true);
    }
    const val *help = flagtext ? flagtext->next : nullptr;
    r->help = strdup(help ? help->text : NO_HELP);
    r->defaults = help ? vallist_dup(help->next) : nullptr;
    // A plain "number" has no seventh character and keeps the zeroed bounds; "number 1 10" is
    // parsed and then shortened to "number".
    if (std::strncmp(r->type, "number", 6) == 0 && r->type[6]) {
        number_range(r->type + 6, r);
        set_type(r, "number");
    } else if (std::strncmp(r->type, "choice", 6) == 0) {
        reference(db, refs, r);
        // The query runs only for a choice list flagged as truncated. If it yields nothing, the
        // choices written in the value type are used, so set_type must come last: it frees the
        // text choices_from reads.
        if (r->ref && (r->flags & ATTR_TRUNC))
            do_ref_type(r);
        if (!r->choices)
            r->choices = choices_from(r->type);
        set_type(r, "choice");
    }
    return r;
}

// Expects r->next to be absent, as resinfo_new leaves it; the new node ends the list.
void append(resinfo **head, resinfo **tail, resinfo *r)
{
    r->prev = *tail;
    if (*tail)
        (*tail)->next = r;
    else
        *head = r;
    *tail = r;
}

resinfo *fetch(resdb *db, const attr *attrs)
{
    attr *desc = restype_get(db, attrs);
    if (!desc)
        return nullptr;
    const char *tname = first_of(desc, "type name");
    std::string type_name = tname ? tname : attrlist_type(attrs);
    const char *help = first_of(desc, "type help");
    // tname, help and refs point into desc, which therefore has to live until the last describe
    // call is done.
    const val *refs = values_of(desc, "type references");

    // The published description of "type" itself.
    resinfo t{};
    t.name = "type";
    t.type = "string";
    t.flags = ATTR_RO | ATTR_SINGLE | ATTR_NOCREATE;
    t.help = const_cast<char *>(help ? help : "This is the type of this resource.");
    vallist_add(&t.defaults, type_name.c_str());
    rap_loc_callout loc = nullptr;
    get_callouts(&loc, nullptr, nullptr, nullptr);
    if (loc) {
        localise(type_name.c_str(), "type", &t, false);
    } else {
        t.class_name = strdup("System");
        t.subclass = strdup("Administration");
        t.weight = 100;
    }
    // Publishing the record as an attribute lets "type" go through describe like the others. Its
    // name, type and help are borrowed, so only the defaults and the two class strings are freed,
    // not the whole record.
    attr *published = resinfo_to_info(&t);
    vallist_free(t.defaults);
    std::free(t.class_name);
    std::free(t.subclass);

    // The attributes in the order of "type attributes", each once.
    std::vector<const attr *> order;
    for (const val *n = values_of(desc, "type attributes"); n; n = n->next) {
        const attr *a = attrlist_find(desc, n->text);
        bool seen = false;
        for (const attr *o : order)
            seen = seen || o == a;
        if (a && !seen)
            order.push_back(a);
    }
    bool type_listed = false;
    for (const attr *&o : order)
        if (std::strcmp(o->name, "type") == 0 && published) {
            type_listed = true;
            // The locally built description replaces the database's one in its listed place; when
            // "type" is not listed, it goes to the front.
            o = published;
        }
    if (!type_listed && published)
        order.insert(order.begin(), published);

    resinfo *head = nullptr, *tail = nullptr;
    for (const attr *a : order)
        append(&head, &tail, describe(db, type_name.c_str(), a, refs));
    attrlist_free(published);
    attrlist_free(desc);
    return head;
}

bool hidden_generic(const char *name)
{
    return std::strcmp(name, "hostname") == 0 || std::strncmp(name, "ONC ", 4) == 0;
}

}  // namespace

void refresh_type_info_cache()
{
    // Only stamps the time; no list is freed here, so threads may keep using theirs until they
    // call info_get again.
    Type_info_cache_last_reset = qj_time(nullptr);
}

attr *restype_get(resdb *db, const attr *attrs)
{
    const char *type = attrlist_type(attrs);
    if (!db || !type)
        return nullptr;
    attr *q = nullptr;
    attrlist_set(&q, "type", "type");
    attrlist_set(&q, "type name", type);
    reslist *found = nullptr;
    errinfo *err = resdb_query(db, q, nullptr, 1, &found);
    attrlist_free(q);
    if (err || !found) {
        err_free(err);
        reslist_free(found);
        return nullptr;
    }
    attr *desc = found->res.attrs;
    // Detached so that freeing the result list leaves the attributes alive; they are the return
    // value, which the caller frees.
    found->res.attrs = nullptr;
    reslist_free(found);

    rap_list_callout classes = nullptr, refs = nullptr, table = nullptr;
    get_callouts(nullptr, &classes, &refs, &table);
    // Values from the database win; a callout only fills an attribute that is absent, and its list
    // is handed over without a copy.
    auto complete = [&](const char *name, rap_list_callout callout, const char *fallback) {
        if (attrlist_find(desc, name))
            return;
        val *v = callout ? callout(type) : nullptr;
        if (!v && fallback)
            vallist_add(&v, fallback);
        attrlist_setlist_nodup(&desc, name, v);
    };
    complete("type classes", classes, NOT_DEFINED);
    complete("type references", refs, nullptr);
    complete("type table", table, nullptr);
    return desc;
}

resinfo *info_get(resdb *db, const attr *attrs)
{
    const char *type = attrlist_type(attrs);
    if (!db || !type)
        return nullptr;
    state_init();
    rap_t_varp *t = get_rap_t_varp();
    // Times are whole seconds, so a reset in the same second as the fill also counts. Zeroing
    // cache_time makes the age test below fail.
    if (Type_info_cache_last_reset >= t->cache_time)
        t->cache_time = 0;
    const time_t now = qj_time(nullptr);
    // The entry fits one database and one type name, compared case-blind. Filled at 1000 with a
    // timeout of 57, it serves until 1056 and is fetched anew at 1057. A timeout of 0 or less
    // turns reuse off.
    if (Type_info_cache_timeout > 0 && t->cached_resinfo && t->cached_db == db &&
        t->cached_type_name && qj_straicmp(t->cached_type_name, type) == 0 &&
        now - t->cache_time < Type_info_cache_timeout) {
        if (resinfo *copy = resinfo_dup(t->cached_resinfo))
            return copy;
        // When the copy fails, the caller gets the cached list itself; clearing the pointer first
        // keeps release_cache from freeing it.
        resinfo *handed = t->cached_resinfo;
        t->cached_resinfo = nullptr;
        release_cache(t);
        return handed;
    }
    release_cache(t);
    resinfo *list = fetch(db, attrs);
    if (list) {
        // If this copy fails the caller still gets its list, and the next call fetches again
        // because cached_resinfo is absent.
        t->cached_resinfo = resinfo_dup(list);
        t->cached_type_name = strdup(type);
        t->cached_db = db;
        // Uses the time taken before the fetch, so a refresh that arrives during the query still
        // invalidates this entry.
        t->cache_time = now;
    }
    return list;
}

resinfo *resinfo_get(const resinfo *descs, attr *attrs)
{
    return resinfo_get_info(descs, attrs, 1);
}

// Builds a new list and leaves descs untouched. The attribute pointers lead into attrs, so attrs
// must outlive the result.
resinfo *resinfo_get_info(const resinfo *descs, attr *attrs, int add_generic)
{
    resinfo *head = nullptr, *tail = nullptr;
    for (const resinfo *d = descs; d; d = d->next) {
        resinfo *r = resinfo_new();
        // Name and type are duplicated here, so the flag is set even if the source only borrowed
        // them; without it resinfo_free would leave them allocated.
        r->flags = d->flags | ATTR_OWNSTEXT;
        r->name = dup(d->name);
        r->type = dup(d->type);
        r->help = dup(d->help);
        r->class_name = dup(d->class_name);
        r->subclass = dup(d->subclass ? d->subclass : NOT_DEFINED);
        r->weight = d->weight;
        r->defaults = vallist_dup(d->defaults);
        r->min = d->min;
        r->max = d->max;
        r->choices = vallist_dup(d->choices);
        if (d->ref) {
            auto *ref = static_cast<resinfo_ref *>(calloc(1, sizeof(resinfo_ref)));
            if (ref) {
                ref->db = d->ref->db;
                ref->query = attrlist_dup(d->ref->query);
                ref->attr_name = dup(d->ref->attr_name);
            }
            r->ref = ref;
        }
        r->attribute = d->name ? attrlist_find(attrs, d->name) : nullptr;
        append(&head, &tail, r);
    }
    if (add_generic) {
        for (attr *a = attrs; a; a = a->next) {
            // Searching the growing list also skips a repeated name, since its first occurrence
            // has already been added.
            if (resinfo_find(head, a->name))
                continue;
            resinfo *r = resinfo_new();
            r->flags = ATTR_OWNSTEXT | ATTR_RO | ATTR_NOCREATE;
            r->name = strdup(a->name);
            r->type = strdup("string");
            r->help = strdup(NO_HELP);
            r->attribute = a;
            if (hidden_generic(a->name))
                r->flags |= ATTR_HIDDEN | ATTR_SINGLE;
            else if (std::strcmp(a->name, "name") == 0)
                r->flags |= ATTR_KEY;
            else if (std::strcmp(a->name, "types created") == 0)
                r->flags |= ATTR_HIDDEN;
            else if (std::strcmp(a->name, "save set") == 0)
                r->flags |= ATTR_ECHOMBT;
            if (std::strcmp(a->name, "type") == 0) {
                r->flags |= ATTR_SINGLE;
                r->defaults = vallist_dup(a->values);
                // "type" goes to the front, the rest to the end; in an empty list it is also the
                // tail, or the next append would overwrite head.
                r->next = head;
                if (head)
                    head->prev = r;
                else
                    tail = r;
                head = r;
            } else {
                append(&head, &tail, r);
            }
        }
    }
    rap_loc_callout loc = nullptr;
    get_callouts(&loc, nullptr, nullptr, nullptr);
    const resinfo *typed = resinfo_find(head, "type");
    // The callout needs a type name, so classes are filled in only when a bound "type" exists, and
    // only on records still without a class.
    if (loc && typed && typed->attribute) {
        const char *type_name = attrlist_type(attrs);
        for (resinfo *r = head; r; r = r->next)
            if (!r->class_name)
                localise(type_name, r->name, r, false);
    }
    return head;
}

void resinfo_print(FILE *fp, const resource *res, const resinfo *descs, int options)
{
    if (!fp)
        return;
    for (const resinfo *d = descs; d; d = d->next) {
        // Unbound and internal attributes are skipped whatever the options say.
        if (!d->attribute || (d->flags & ATTR_INTERNAL))
            continue;
        // Option bit 0x2 admits attributes that are both read-only and dynamic, and 0x4 the hidden
        // ones; an attribute that is all three needs 0x6.
        if ((d->flags & ATTR_RO) && (d->flags & ATTR_DYNAMIC) && !(options & 0x2))
            continue;
        if ((d->flags & ATTR_HIDDEN) && !(options & 0x4))
            continue;
        int mode = ((d->flags & ATTR_ENCRYPT) ? 1 : 0) | ((options & 0x20) ? 2 : 0);
        attr_print(fp, d->attribute, mode);
    }
    if ((options & 0x10) && res)
        fprintf(fp, "%*s: %s;\n", 28, "resource identifier", resid_string(&res->id));
}

attr *info_default(const resinfo *descs)
{
    attr *out = nullptr;
    for (const resinfo *d = descs; d; d = d->next)
        if (d->name)
            attrlist_setlist(&out, d->name, d->defaults);
    return out;
}
