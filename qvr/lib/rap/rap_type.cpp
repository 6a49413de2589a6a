// The type registry and the published type descriptions.
//
// State: the type list (registration order) and the cursor in the RAP process
// block; the callouts record (Callouts, owned by that block through
// i18n_callouts); Type_generation, which grows whenever a type list is freed so
// that a thread's remembered last type from an older list is never used.
#include "qvr/lib/rap/rap_type.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/rap_handler.h"
#include "qvr/lib/rap/rap_typeinfo.h"
#include "qvr/lib/rap/rap_varp.h"
#include "qvr/lib/rap/resdb.h"

namespace {

struct callouts {
    rap_loc_callout loc;
    rap_list_callout classes;
    rap_list_callout refs;
    rap_list_callout table;
    rap_i18n_rname_fn rname;
};

std::atomic<uint64_t> Type_generation{1};
thread_local uint64_t Last_type_generation;

constexpr const char *NO_TYPE_HELP = "No resource type information is available.";
constexpr const char *NO_ATTR_HELP = "No help information is available for this attribute.";
constexpr int REF_QUERY_MAX = 0x7ffffff;
constexpr size_t CLASS_MAX = 64;

rap_p_varp *proc()
{
    return Rap_p_varp ? Rap_p_varp : get_rap_p_varp();
}

callouts *get_callouts_record(bool make)
{
    rap_p_varp *p = proc();
    if (!p->i18n_callouts && make)
        p->i18n_callouts = xcalloc(1, sizeof(callouts));
    return static_cast<callouts *>(p->i18n_callouts);
}

void release_process(rap_p_varp *p)
{
    typelist_free(p->type_list);
    p->type_list = nullptr;
    p->type_cursor = nullptr;
    handlist_free(p->query_handlers);
    p->query_handlers = nullptr;
    handlist_free(p->retrieve_handlers);
    p->retrieve_handlers = nullptr;
    std::free(p->i18n_callouts);
    p->i18n_callouts = nullptr;
}

void release_thread(rap_t_varp *t)
{
    t->last_type = nullptr;
}

char *dup_cut(const char *text, size_t max)
{
    if (!text)
        return nullptr;
    size_t n = std::strlen(text);
    if (n > max)
        n = max;
    auto *copy = static_cast<char *>(xmalloc(n + 1));
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

// Replaces (or inserts) the attribute of a's name in *list by a; a is used up.
void put_attr(attr **list, attr *a)
{
    attrlist_setlist_nodup(list, a->name, a->values);
    a->values = nullptr;
    attr_elem_free(a);
}

void append_value(attr **list, const char *name, const char *text)
{
    attr *a = attrlist_find(*list, name);
    if (!a)
        a = attrlist_setlist_nodup(list, name, nullptr);
    vallist_add(&a->values, text);
}

void quote_choice(std::string &out, const char *text)
{
    out += " '";
    for (const char *c = text; *c; ++c) {
        if (*c == '\'' || *c == '\\')
            out += '\\';
        out += *c;
    }
    out += '\'';
}

// The choice text grows in a buffer with this capacity rule; when it cannot
// grow, the text keeps the choices so far and *truncated is set.
std::string choice_text(const resinfo *info, int *truncated)
{
    size_t cap = 2048;
    auto *buf = static_cast<char *>(std::malloc(cap));
    if (!buf) {
        *truncated = 1;
        return "choice";
    }
    std::string piece;
    size_t len = qj_strlcpy(buf, "choice", cap);
    for (const val *v = info->choices; v; v = v->next) {
        const size_t room = 2 * std::strlen(v->text) + 4;
        if (len + room > cap) {
            const size_t grown = room > cap ? cap + room : 2 * cap;
            auto *bigger = static_cast<char *>(std::realloc(buf, grown));
            if (!bigger) {
                *truncated = 1;
                DPRINTF(7, "resinfo_to_info: realloc failed\n");
                break;
            }
            buf = bigger;
            cap = grown;
        }
        piece.clear();
        quote_choice(piece, v->text);
        std::memcpy(buf + len, piece.c_str(), piece.size() + 1);
        len += piece.size();
    }
    std::string out(buf, len);
    std::free(buf);
    return out;
}

std::string type_text(const resinfo *info, int *truncated)
{
    const char *type = info->type ? info->type : "";
    if (std::strcmp(type, "choice") == 0)
        return choice_text(info, truncated);
    if (std::strcmp(type, "number") == 0 && info->min != info->max)
        return "number " + std::to_string(info->min) + " " + std::to_string(info->max);
    return type;
}

std::string reference_query_text(const attr *query)
{
    std::string out;
    for (const attr *a = query; a; a = a->next) {
        if (a != query)
            out += "; ";
        out += a->name;
        out += ':';
        for (const val *v = a->values; v; v = v->next) {
            out += ' ';
            out += v->text;
        }
    }
    return out;
}

struct flag_word {
    uint32_t bit;
    const char *word;
};

constexpr flag_word Flag_words_a[] = {
    {ATTR_GUIRO, "guiro"},       {ATTR_DYNAMIC, "dynamic"}, {ATTR_HIDDEN, "hidden"},
    {ATTR_INTERNAL, "internal"}, {ATTR_SINGLE, "single"},   {ATTR_NULLOK, "nullok"},
    {ATTR_NOCREATE, "nocreate"}, {ATTR_KEY, "key"},         {ATTR_ENCRYPT, "encrypt"},
    {ATTR_FIXED, "fixed"},       {ATTR_RADIO, "radio"},     {ATTR_BOOLEAN, "boolean"},
    {ATTR_TEMPLATE, "template"},
};
constexpr flag_word Flag_words_b[] = {
    {ATTR_DATE, "date"},
    {ATTR_ECHOMBT, "echombt"},
    {ATTR_GUINOSORT, "guinosort"},
};

void link_handler(rap_handler **list, rap_handler *h)
{
    rap_handler **link = list;
    while (*link && qj_straicmp((*link)->info->name, h->info->name) < 0)
        link = &(*link)->next;
    h->next = *link;
    *link = h;
}

}  // namespace

void rap_type_state_init()
{
    static std::once_flag once;
    std::call_once(once, [] { rap_varp_add_release(release_thread, release_process); });
}

const char *rap_op_to_str(int op)
{
    switch (op) {
    case HANDOP_CREATERES:
        return "HANDOP_CREATERES";
    case HANDOP_DELETERES:
        return "HANDOP_DELETERES";
    case HANDOP_UPDATERES:
        return "HANDOP_UPDATERES";
    case HANDOP_INITRES:
        return "HANDOP_INITRES";
    case HANDOP_CHECKRES:
        return "HANDOP_CHECKRES";
    case HANDOP_UPDATEATTR:
        return "HANDOP_UPDATEATTR";
    case HANDOP_RETREVATTR:
        return "HANDOP_RETREVATTR";
    case HANDOP_CHECKATTR:
        return "HANDOP_CHECKATTR";
    case HANDOP_INITATTR:
        return "HANDOP_INITATTR";
    case HANDOP_TYPEATTR:
        return "HANDOP_TYPEATTR";
    default:
        return "Unknown rap operation";
    }
}

// ---- descriptions ---------------------------------------------------------

resinfo *resinfo_new()
{
    return static_cast<resinfo *>(xcalloc(1, sizeof(resinfo)));
}

void resinfo_free(resinfo *list)
{
    while (list) {
        resinfo *next = list->next;
        if (list->flags & ATTR_OWNSTEXT) {
            std::free(const_cast<char *>(list->name));
            std::free(const_cast<char *>(list->type));
        }
        std::free(list->help);
        vallist_free(list->choices);
        vallist_free(list->defaults);
        std::free(list->class_name);
        std::free(list->subclass);
        if (list->ref) {
            attrlist_free(list->ref->query);
            std::free(list->ref->attr_name);
            std::free(list->ref);
        }
        std::free(list);
        list = next;
    }
}

namespace {

bool dup_text(const char *src, char **dst)
{
    *dst = nullptr;
    if (!src)
        return true;
    *dst = strdup(src);
    return *dst != nullptr;
}

resinfo *dup_node(const resinfo *src)
{
    auto *d = static_cast<resinfo *>(std::calloc(1, sizeof(resinfo)));
    if (!d)
        return nullptr;
    d->flags = src->flags;
    d->min = src->min;
    d->max = src->max;
    d->weight = src->weight;
    d->choices = vallist_dup(src->choices);
    d->defaults = vallist_dup(src->defaults);
    bool ok = dup_text(src->help, &d->help) && dup_text(src->class_name, &d->class_name) &&
              dup_text(src->subclass, &d->subclass);
    if (ok && (src->flags & ATTR_OWNSTEXT)) {
        char *name = nullptr, *type = nullptr;
        ok = dup_text(src->name, &name) && dup_text(src->type, &type);
        d->name = name;
        d->type = type;
    } else if (!(src->flags & ATTR_OWNSTEXT)) {
        d->name = nullptr;
        d->type = nullptr;
    }
    if (ok && src->ref) {
        d->ref = static_cast<resinfo_ref *>(std::calloc(1, sizeof(resinfo_ref)));
        ok = d->ref && dup_text(src->ref->attr_name, &d->ref->attr_name);
        if (d->ref)
            d->ref->query = attrlist_dup(src->ref->query);
    }
    if (!ok) {
        resinfo_free(d);
        return nullptr;
    }
    return d;
}

}  // namespace

resinfo *resinfo_dup(const resinfo *list)
{
    resinfo *head = nullptr, *tail = nullptr;
    for (const resinfo *s = list; s; s = s->next) {
        resinfo *d = dup_node(s);
        if (!d) {
            resinfo_free(head);
            return nullptr;
        }
        d->prev = tail;
        (tail ? tail->next : head) = d;
        tail = d;
    }
    return head;
}

resinfo *resinfo_find(resinfo *list, const char *name)
{
    if (!name)
        return nullptr;
    for (resinfo *r = list; r; r = r->next)
        if (r->name && qj_straicmp(r->name, name) == 0)
            return r;
    return nullptr;
}

void info_setflags(char *buf, const resinfo *info, int truncated)
{
    std::string out = (info->flags & ATTR_RO) ? "ro" : "rw";
    for (const auto &w : Flag_words_a)
        if (info->flags & w.bit)
            out.append(" ").append(w.word);
    if (truncated)
        out += " trunc";
    for (const auto &w : Flag_words_b)
        if (info->flags & w.bit)
            out.append(" ").append(w.word);
    if (info->flags & ATTR_SECAUDIT)
        out += " security audit";
    out += " weight=" + std::to_string(info->weight);
    if (info->subclass)
        out.append(" subcls=").append(info->subclass);
    out.append(" class=").append(info->class_name ? info->class_name : "");
    qj_strlcpy(buf, out.c_str(), RAP_FLAGTEXT_SIZE);
}

uint32_t info_getflags(const char *text, char **cls, char **subclass, int64_t *weight)
{
    if (cls)
        *cls = nullptr;
    if (subclass)
        *subclass = nullptr;
    if (weight)
        *weight = 0;
    if (!text)
        return 0;
    const std::string t = text;
    const size_t sub = t.find("subcls=");
    const size_t cl = t.find("class=");
    if (sub != std::string::npos && subclass) {
        const size_t from = sub + 7;
        size_t to = t.size();
        const size_t next = t.find(" class=", from);
        if (next != std::string::npos)
            to = next;
        *subclass = xstrdup(t.substr(from, to - from).c_str());
    }
    if (cl != std::string::npos && cls)
        *cls = xstrdup(t.substr(cl + 6).c_str());

    uint32_t flags = 0;
    bool after_security = false;
    size_t pos = 0;
    while (pos < t.size()) {
        const size_t end = std::min(t.find(' ', pos), t.size());
        const std::string word = t.substr(pos, end - pos);
        pos = end + 1;
        if (word.empty())
            continue;
        const bool was_security = after_security;
        after_security = false;
        const char *w = word.c_str();
        if (strcasecmp(w, "ro") == 0) {
            flags |= ATTR_RO;
        } else if (strcasecmp(w, "trunc") == 0) {
            flags |= ATTR_TRUNC;
        } else if (strcasecmp(w, "security") == 0) {
            after_security = true;
        } else if (strcasecmp(w, "audit") == 0 && was_security) {
            flags |= ATTR_SECAUDIT;
        } else if (strncmp(w, "weight=", 7) == 0) {
            if (weight)
                *weight = std::strtoll(w + 7, nullptr, 10);
        } else {
            for (const auto &fw : Flag_words_a)
                if (strcasecmp(w, fw.word) == 0)
                    flags |= fw.bit;
            for (const auto &fw : Flag_words_b)
                if (strcasecmp(w, fw.word) == 0)
                    flags |= fw.bit;
        }
    }
    return flags;
}

void do_ref_type(resinfo *info)
{
    if (!info || !info->ref || !info->ref->attr_name)
        return;
    attr *selection = attr_new(info->ref->attr_name, nullptr);
    reslist *found = nullptr;
    errinfo *err = resdb_query(info->ref->db, info->ref->query, selection, REF_QUERY_MAX, &found);
    attrlist_free(selection);
    if (err) {
        err_free(err);
        reslist_free(found);
        return;
    }
    vallist_free(info->choices);
    info->choices = nullptr;
    for (reslist *r = found; r; r = r->next)
        if (const attr *a = attrlist_find(r->res.attrs, info->ref->attr_name))
            for (const val *v = a->values; v; v = v->next)
                vallist_addsort_exact(&info->choices, v->text);
    reslist_free(found);
}

attr *resinfo_to_info(resinfo *info)
{
    if (!info)
        return nullptr;
    if (info->ref && (!info->choices || !(info->flags & ATTR_REFCURRENT)))
        do_ref_type(info);
    int truncated = 0;
    const std::string type = type_text(info, &truncated);
    char flags[RAP_FLAGTEXT_SIZE];
    info_setflags(flags, info, truncated);
    attr *a = attr_new(info->name, nullptr);
    vallist_add(&a->values, type.c_str());
    vallist_add(&a->values, flags);
    vallist_add(&a->values, info->help ? info->help : NO_ATTR_HELP);
    for (const val *v = info->defaults; v; v = v->next)
        vallist_add(&a->values, v->text);
    return a;
}

// ---- registry -----------------------------------------------------------

rap_type *type_init(const char *name, uint32_t flags, const char *help, resdb *db,
                    rap_res_fn handler, void *data, val *classes, val *table)
{
    rap_type_state_init();
    if (rap_type *t = type_find(name))
        return t;
    rap_p_varp *p = proc();
    auto *t = static_cast<rap_type *>(xcalloc(1, sizeof(rap_type)));
    t->name = name;
    t->flags = flags;
    t->db = db;
    t->classes = classes;
    t->table = table;
    t->res_handler = static_cast<rap_handler *>(xcalloc(1, sizeof(rap_handler)));
    t->res_handler->data = data;
    t->res_handler->db = db;
    t->res_handler->fn.res = handler;
    resid_set(&t->description.id);

    attr **d = &t->description.attrs;
    attrlist_set(d, "type", "type");
    attrlist_set(d, "type name", name);
    attrlist_set(d, "type attributes", "type");
    attrlist_set(d, "type help", help ? help : NO_TYPE_HELP);
    attrlist_setlist_nodup(d, "type references", nullptr);
    attrlist_setlist(d, "type table", table);
    attrlist_setlist(d, "type classes", classes);

    val *defaults = val_new(name);
    attrhand_set(t, "type", ATTR_RO | ATTR_SINGLE, help, defaults, hand_string, nullptr);
    vallist_free(defaults);

    rap_type **link = &p->type_list;
    while (*link)
        link = &(*link)->next;
    *link = t;
    if (!p->type_cursor || p->type_list == t)
        p->type_cursor = t;
    return t;
}

void attrhand_set(rap_type *type, const char *name, uint32_t flags, const char *help,
                  const val *defaults, rap_attr_fn handler, void *data)
{
    if (!type || !name || attrhand_find(type, name))
        return;
    char *cls = nullptr, *subclass = nullptr;
    int64_t weight = 0;
    const callouts *c = get_callouts_record(false);
    if (c && c->loc)
        c->loc(type->name, name, &cls, &subclass, &weight);
    else
        cls = subclass = const_cast<char *>("Not_Defined");

    resinfo *info = resinfo_new();
    info->flags = flags;
    info->help = help ? xstrdup(help) : nullptr;
    info->name = name;
    info->defaults = vallist_dup(defaults);
    info->class_name = dup_cut(cls, CLASS_MAX);
    info->subclass = dup_cut(subclass, CLASS_MAX);
    info->weight = weight;

    if (handler) {
        attr *scratch = attr_new(name, nullptr);
        err_free(handler(data, &type->description, scratch, HANDOP_TYPEATTR, type->db, info));
        attrlist_free(scratch);
    }
    attr **d = &type->description.attrs;
    if (qj_straicmp(name, "type") != 0)
        put_attr(d, resinfo_to_info(info));
    append_value(d, "type attributes", name);
    if (info->ref) {
        append_value(d, "type references", name);
        append_value(d, "type references", reference_query_text(info->ref->query).c_str());
        append_value(d, "type references", info->ref->attr_name ? info->ref->attr_name : "");
    }

    auto *h = static_cast<rap_handler *>(xcalloc(1, sizeof(rap_handler)));
    h->data = data;
    h->info = info;
    h->db = type->db;
    h->fn.attr = handler;
    link_handler(&type->attr_handlers, h);
}

rap_type *type_find(const char *name)
{
    if (!name)
        return nullptr;
    rap_p_varp *p = proc();
    if (!p->type_list)
        return nullptr;
    rap_t_varp *t = get_rap_t_varp();
    const uint64_t gen = Type_generation.load();
    if (t->last_type && Last_type_generation == gen && qj_straicmp(t->last_type->name, name) == 0)
        return t->last_type;
    for (rap_type *r = p->type_list; r; r = r->next)
        if (qj_straicmp(r->name, name) == 0) {
            t->last_type = r;
            Last_type_generation = gen;
            return r;
        }
    return nullptr;
}

rap_handler *attrhand_find(const rap_type *type, const char *name)
{
    if (!type || !name)
        return nullptr;
    for (rap_handler *h = type->attr_handlers; h; h = h->next)
        if (qj_straicmp(h->info->name, name) == 0)
            return h;
    return nullptr;
}

void update_choice_list(const char *type_name, resinfo *info)
{
    if (!type_name || !info)
        return;
    for (rap_type *t = proc()->type_list; t; t = t->next)
        if (std::strcmp(t->name, type_name) == 0) {
            put_attr(&t->description.attrs, resinfo_to_info(info));
            return;
        }
}

void refresh_choices()
{
    for (rap_type *t = proc()->type_list; t; t = t->next)
        t->flags &= ~RAP_TYPE_CURRENT;
    refresh_type_info_cache();
}

void set_callouts(rap_loc_callout loc, rap_list_callout classes, rap_list_callout refs,
                  rap_list_callout table)
{
    rap_type_state_init();
    callouts *c = get_callouts_record(true);
    c->loc = loc;
    c->classes = classes;
    c->refs = refs;
    c->table = table;
}

void get_callouts(rap_loc_callout *loc, rap_list_callout *classes, rap_list_callout *refs,
                  rap_list_callout *table)
{
    const callouts *c = get_callouts_record(false);
    if (loc)
        *loc = c ? c->loc : nullptr;
    if (classes)
        *classes = c ? c->classes : nullptr;
    if (refs)
        *refs = c ? c->refs : nullptr;
    if (table)
        *table = c ? c->table : nullptr;
}

void set_qjmo_i18n_rname_callout(rap_i18n_rname_fn fn)
{
    rap_type_state_init();
    get_callouts_record(true)->rname = fn;
}

rap_i18n_rname_fn get_qjmo_i18n_rname_callout()
{
    const callouts *c = get_callouts_record(false);
    return c ? c->rname : nullptr;
}

void handler_free(rap_handler *handler)
{
    if (!handler)
        return;
    resinfo_free(handler->info);
    std::free(handler);
}

void handlist_free(rap_handler *list)
{
    while (list) {
        rap_handler *next = list->next;
        handler_free(list);
        list = next;
    }
}

void typelist_free(rap_type *list)
{
    if (list)
        Type_generation.fetch_add(1);
    while (list) {
        rap_type *next = list->next;
        handler_free(list->res_handler);
        handlist_free(list->attr_handlers);
        attrlist_free(list->description.attrs);
        std::free(list);
        list = next;
    }
}
