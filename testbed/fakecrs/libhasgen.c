// Stand-in Clusterware client library "libhasgen<v>.so": the 17 clscrs_*
// calls the access layer binds, over resources scripted in the file that
// FAKECRS_RESOURCES names. Plain C with types of its own.
//
// Script lines: "res NAME TYPE" starts a resource of entity type TYPE (1
// resources such as databases, 4 servers); "attr NAME=VALUE" gives it an
// attribute. clscrs_stat2 answers the resources of the type asked, only
// those named when a name list is given, only those whose filter attribute
// has the filter value, each with the attributes asked for that it has.
// Built without clscrs_compfilter_create when FAKECRS_NO_FILTER is defined.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_ITEMS 64

struct sp {
    char *name, *value;
};
struct splist {
    int count, cursor;
    struct sp items[MAX_ITEMS];
};
struct res {
    char *name;
    int type;
    struct splist attrs;
};
struct reslist {
    int count, cursor;
    struct res items[MAX_ITEMS];
};
struct ctx {
    unsigned flags;
    void (*trace)(void *, const char *, int);
    void *trace_ctx;
};
struct filter {
    char *attr, *value;
};

// Contexts and filters have no release call: the library keeps them.
static void *Kept[4096];
static int Nkept;

static void *kept(void *p)
{
    if (p && Nkept < 4096)
        Kept[Nkept++] = p;
    return p;
}

static char *dup_text(const char *s)
{
    size_t n = strlen(s) + 1;
    char *d = malloc(n);
    if (d)
        memcpy(d, s, n);
    return d;
}

static void sp_add(struct splist *l, const char *name, const char *value)
{
    if (l->count >= MAX_ITEMS)
        return;
    l->items[l->count].name = dup_text(name);
    l->items[l->count].value = value ? dup_text(value) : NULL;
    l->count++;
}

static void sp_clear(struct splist *l)
{
    for (int i = 0; i < l->count; ++i) {
        free(l->items[i].name);
        free(l->items[i].value);
    }
    l->count = l->cursor = 0;
}

int clscrs_init_crs(struct ctx **out, void (*trace)(void *, const char *, int), void *trace_ctx,
                    unsigned flags)
{
    if (!out)
        return 1;
    *out = kept(calloc(1, sizeof **out));
    if (!*out)
        return 1;
    (*out)->flags = flags;
    (*out)->trace = trace;
    (*out)->trace_ctx = trace_ctx;
    if (trace)
        trace(trace_ctx, "fake clusterware context", 24);
    return 0;
}

int clscrs_splist_create(struct ctx *c, struct splist **out)
{
    (void)c;
    *out = calloc(1, sizeof **out);
    return *out ? 0 : 1;
}

int clscrs_splist_append(struct splist *l, const char *name, const char *value)
{
    if (!l || !name)
        return 1;
    sp_add(l, name, value);
    return 0;
}

int clscrs_splist_destroy(struct splist **l)
{
    if (l && *l) {
        sp_clear(*l);
        free(*l);
        *l = NULL;
    }
    return 0;
}

int clscrs_splist_count(struct splist *l, unsigned *count)
{
    *count = l ? (unsigned)l->count : 0;
    return 0;
}

int clscrs_splist_first(struct splist *l, struct sp **sp)
{
    if (!l || l->count == 0) {
        *sp = NULL;
        return 1;
    }
    l->cursor = 1;
    *sp = &l->items[0];
    return 0;
}

int clscrs_splist_next(struct splist *l, struct sp **sp)
{
    if (!l || l->cursor >= l->count) {
        *sp = NULL;
        return 1;
    }
    *sp = &l->items[l->cursor++];
    return 0;
}

int clscrs_sp_get(struct sp *sp, const char **name, const char **value)
{
    if (!sp)
        return 1;
    *name = sp->name;
    *value = sp->value ? sp->value : "";
    return 0;
}

int clscrs_reslist_create(struct ctx *c, struct reslist **out)
{
    (void)c;
    *out = calloc(1, sizeof **out);
    return *out ? 0 : 1;
}

int clscrs_reslist_destroy(struct reslist **l)
{
    if (l && *l) {
        for (int i = 0; i < (*l)->count; ++i) {
            free((*l)->items[i].name);
            sp_clear(&(*l)->items[i].attrs);
        }
        free(*l);
        *l = NULL;
    }
    return 0;
}

int clscrs_reslist_count(struct reslist *l, unsigned *count)
{
    *count = l ? (unsigned)l->count : 0;
    return 0;
}

int clscrs_reslist_first(struct reslist *l, struct res **r)
{
    if (!l || l->count == 0) {
        *r = NULL;
        return 1;
    }
    l->cursor = 1;
    *r = &l->items[0];
    return 0;
}

int clscrs_reslist_next(struct reslist *l, struct res **r)
{
    if (!l || l->cursor >= l->count) {
        *r = NULL;
        return 1;
    }
    *r = &l->items[l->cursor++];
    return 0;
}

int clscrs_res_get_attr_list(struct res *r, struct splist **attrs)
{
    if (!r)
        return 1;
    *attrs = &r->attrs;
    return 0;
}

int clscrs_res_get_name(struct res *r, const char **name)
{
    if (!r)
        return 1;
    *name = r->name;
    return 0;
}

#ifndef FAKECRS_NO_FILTER
int clscrs_compfilter_create(struct ctx *c, const char *attr, int op, const char *value,
                             struct filter **out)
{
    (void)c;
    if (op != 1 || !attr || !value)
        return 1;
    *out = kept(calloc(1, sizeof **out));
    if (!*out)
        return 1;
    (*out)->attr = kept(dup_text(attr));
    (*out)->value = kept(dup_text(value));
    return 0;
}
#endif

static const char *attr_of(const struct splist *l, const char *name)
{
    for (int i = 0; i < l->count; ++i)
        if (strcmp(l->items[i].name, name) == 0)
            return l->items[i].value ? l->items[i].value : "";
    return NULL;
}

static int named(const struct splist *names, const char *name)
{
    if (!names || names->count == 0)
        return 1;
    return attr_of(names, name) != NULL;
}

int clscrs_stat2(struct splist *entities, int type, struct filter *filter, void *unused,
                 struct splist *attrs, unsigned flags, struct reslist *out)
{
    (void)unused, (void)flags;
    if (!out)
        return 1;
    const char *path = getenv("FAKECRS_RESOURCES");
    FILE *f = path ? fopen(path, "r") : NULL;
    if (!f)
        return 184;  // no Clusterware: the stack is down
    char line[4096];
    struct res cur = {0};
    int have = 0;
    for (;;) {
        char *got = fgets(line, sizeof line, f);
        if (got)
            line[strcspn(line, "\n")] = 0;
        if (!got || strncmp(line, "res ", 4) == 0) {
            if (have) {
                int keep = cur.type == type && named(entities, cur.name);
                if (keep && filter) {
                    const char *v = attr_of(&cur.attrs, filter->attr);
                    keep = v && strcmp(v, filter->value) == 0;
                }
                if (keep && out->count < MAX_ITEMS) {
                    struct res *r = &out->items[out->count++];
                    r->name = cur.name;
                    r->type = cur.type;
                    memset(&r->attrs, 0, sizeof r->attrs);
                    for (int i = 0; i < cur.attrs.count; ++i)
                        if (!attrs || attrs->count == 0 || attr_of(attrs, cur.attrs.items[i].name))
                            sp_add(&r->attrs, cur.attrs.items[i].name, cur.attrs.items[i].value);
                    cur.name = NULL;
                }
                free(cur.name);
                sp_clear(&cur.attrs);
                have = 0;
            }
            if (!got)
                break;
            char name[1024];
            int t = 0;
            if (sscanf(line + 4, "%1023s %d", name, &t) == 2) {
                cur.name = dup_text(name);
                cur.type = t;
                have = 1;
            }
        } else if (strncmp(line, "attr ", 5) == 0 && have) {
            char *eq = strchr(line + 5, '=');
            if (eq) {
                *eq = 0;
                sp_add(&cur.attrs, line + 5, eq + 1);
            }
        }
    }
    fclose(f);
    return 0;
}
