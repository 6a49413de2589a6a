// Value lists.
#include "messages/vallist.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <strings.h>
#include <unordered_map>
#include <vector>

#include "liblocal/text/qjencode.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/data/qjhash.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/core/qjvarp.h"
#include "messages/debug.h"
#include "messages/msgrec.h"

namespace {

constexpr size_t COLLATE_AREA = 18432;  // texts are cut here before collation
constexpr size_t LINE_AREA = 12288;     // file lines and marked-text results
constexpr size_t QUOTE_WIDTH = 2048;

inline bool is_space(char c)
{
    return isspace(static_cast<unsigned char>(c)) != 0;
}

val *make_val(const char *text, size_t len)
{
    auto *v = static_cast<val *>(xmalloc(sizeof(val) + len + 1));
    v->next = nullptr;
    memcpy(v->text, text, len);
    v->text[len] = '\0';
    return v;
}

inline val *make_val(const char *text)
{
    if (!text)
        text = "";
    return make_val(text, strlen(text));
}

inline const val *as_val(const void *p)
{
    return static_cast<const val *>(p);
}

int cmp_case(const void *a, const void *b)
{
    return strcasecmp(as_val(a)->text, as_val(b)->text);
}
int cmp_exact(const void *a, const void *b)
{
    return strcmp(as_val(a)->text, as_val(b)->text);
}
int cmp_desc(const void *a, const void *b)
{
    return -strcasecmp(as_val(a)->text, as_val(b)->text);
}

// Collation of two UTF-8 texts in the locale's encoding.
struct FreeDeleter {
    void operator()(char *p) const { free(p); }
};
using Area = std::unique_ptr<char, FreeDeleter>;

inline Area new_area(size_t size)
{
    return Area(static_cast<char *>(xmalloc(size)));
}

struct CollateAreas {
    Area a = new_area(COLLATE_AREA);
    Area b = new_area(COLLATE_AREA);
};

void to_collatable(char *out, const char *text)
{
    out[0] = '\0';
    if (strlen(text) < COLLATE_AREA) {
        qj_utf8s_to_mbs(out, text, COLLATE_AREA, nullptr);
    } else {
        const std::string cut(text, COLLATE_AREA - 1);
        qj_utf8s_to_mbs(out, cut.c_str(), COLLATE_AREA, nullptr);
    }
}

int collate(const char *x, const char *y)
{
    thread_local CollateAreas areas;
    to_collatable(areas.a.get(), x);
    to_collatable(areas.b.get(), y);
    return strcoll(areas.a.get(), areas.b.get());
}

int cmp_collate(const void *a, const void *b)
{
    return collate(as_val(a)->text, as_val(b)->text);
}
int val_cmp_collate(const val *a, const val *b)
{
    return collate(a->text, b->text);
}

int addsort(val **slot, const char *text, list_cmp_fn compare)
{
    if (!slot)
        return 0;
    val *v = make_val(text);
    void *dup = nullptr;
    list_addelem(v, slot, &dup, compare);
    if (dup) {
        val_free(v);
        return 0;
    }
    return 1;
}

// Unlinks and releases the value at *link.
inline void unlink_at(val **link)
{
    val *v = *link;
    *link = v->next;
    val_free(v);
}

inline val **end_link(val **link)
{
    while (*link)
        link = &(*link)->next;
    return link;
}

// Grows a per-thread work area (never shrinks).
char *work_area(char *&buffer, size_t &size, size_t need)
{
    if (size < need || !buffer) {
        free(buffer);
        buffer = static_cast<char *>(xmalloc(need));
        size = need;
    }
    return buffer;
}

// The block whose sort_compare holds the comparison of the sort running in
// this thread, looked up once per sort rather than once per comparison.
thread_local liblocal_t_varp_t *Sorting = nullptr;

int sort_trampoline(const void *a, const void *b)
{
    return Sorting->sort_compare(*static_cast<val *const *>(a), *static_cast<val *const *>(b));
}

// Sorts the list's values into a new array; the count is returned.
uint32_t sorted_array(const val *first, val_cmp_fn compare, val ***out)
{
    const uint32_t n = vallist_count(first);
    auto **array = static_cast<val **>(xmalloc(std::max<size_t>(n, 1) * sizeof(val *)));
    uint32_t i = 0;
    for (const val *v = first; v; v = v->next)
        array[i++] = const_cast<val *>(v);
    if (n > 1) {
        liblocal_t_varp_t *t = get_liblocal_t_varp();
        auto *saved = t->sort_compare;  // a comparison may itself sort
        liblocal_t_varp_t *saved_block = Sorting;
        t->sort_compare = compare ? compare : val_cmp;
        Sorting = t;
        qsort(array, n, sizeof(val *), sort_trampoline);
        t->sort_compare = saved;
        Sorting = saved_block;
    }
    *out = array;
    return n;
}

int32_t sort_list(val **slot, val_cmp_fn compare, bool drop, val **duplicates)
{
    if (!slot || !*slot)
        return 0;
    if (!compare)
        compare = val_cmp;
    val **array = nullptr;
    uint32_t n = sorted_array(*slot, compare, &array);
    for (uint32_t i = 0; i + 1 < n; i++)
        array[i]->next = array[i + 1];
    array[n - 1]->next = nullptr;
    *slot = array[0];
    free(array);
    if (drop) {
        for (val *cur = *slot; cur->next;) {
            if (compare(cur, cur->next) != 0) {
                cur = cur->next;
                continue;
            }
            if (duplicates)
                vallist_addsort(duplicates, cur->next->text);
            unlink_at(&cur->next);
            n--;
        }
    }
    return static_cast<int32_t>(n);
}

// Lower-cases a text into this thread's area.
const char *lowered(const char *text)
{
    liblocal_t_varp_t *t = get_liblocal_t_varp();
    const size_t len = strlen(text);
    char *out = work_area(t->lower_buffer, t->lower_buffer_size, len + 1);
    for (size_t i = 0; i < len; i++) {
        const auto c = static_cast<unsigned char>(text[i]);
        out[i] = static_cast<char>(isupper(c) ? tolower(c) : c);
    }
    out[len] = '\0';
    return out;
}

regex_prog *compile_lowered(const char *pattern)
{
    if (!*pattern)
        return nullptr;
    return regex_cmp(lowered(pattern));
}

char *quote(const char *text, bool force, size_t width)
{
    if (!text)
        text = "";
    liblocal_t_varp_t *t = get_liblocal_t_varp();
    const size_t len = strlen(text);
    char *out = work_area(t->quote_buffer, t->quote_buffer_size, 3 * len + 4);
    if (len == 0) {
        memcpy(out, "\"\"", 3);
        return out;
    }
    const bool quoted = force || (width && 3 * len + 4 > width) ||
                        strpbrk(text, ":,;\\\n\"#") != nullptr || text[0] == ' ' ||
                        text[0] == '\t' || text[len - 1] == ' ' || text[len - 1] == '\t';
    char *o = out;
    size_t column = 0;
    if (quoted) {
        *o++ = '"';
        column++;
    }
    for (size_t i = 0; i < len; i++) {
        const char c = text[i];
        if (c == '\n' && i + 1 == len)
            break;
        if (c == '"' || c == '\\') {
            *o++ = '\\';
            column++;
        }
        *o++ = c;
        column = c == '\n' ? 0 : column + 1;
        // Continue the line only between characters, never inside an escape.
        if (width && column >= width - 4) {
            *o++ = '\\';
            *o++ = '\n';
            column = 0;
        }
    }
    if (quoted)
        *o++ = '"';
    *o = '\0';
    return out;
}

}  // namespace

// ---- creating, copying, freeing ----

val *val_new(const char *text)
{
    return make_val(text);
}

val *val_new_nosp(const char *text)
{
    if (!text)
        return nullptr;
    std::string_view s(text);
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s.empty() ? nullptr : make_val(s.data(), s.size());
}

val *val_dup(const val *v)
{
    return v ? make_val(v->text) : nullptr;
}

void val_free(val *v)
{
    free(v);
}

void val_update(val **link, const char *text)
{
    if (!link)
        return;
    val *old = *link;
    val *v = make_val(text);
    v->next = old ? old->next : nullptr;
    *link = v;
    val_free(old);
}

val *vallist_dup(const val *first)
{
    val *head = nullptr;
    val **tail = &head;
    for (const val *v = first; v; v = v->next) {
        *tail = make_val(v->text);
        tail = &(*tail)->next;
    }
    return head;
}

void vallist_free(val *first)
{
    while (first) {
        val *next = first->next;
        val_free(first);
        first = next;
    }
}

val *vallist_build(const char *text, ...)
{
    val *head = nullptr;
    val **tail = &head;
    va_list ap;
    va_start(ap, text);
    for (const char *t = text; t; t = va_arg(ap, const char *)) {
        *tail = make_val(t);
        tail = &(*tail)->next;
    }
    va_end(ap);
    return head;
}

val *vallist_new_from_csv(const char *text)
{
    if (!text)
        return nullptr;
    val *head = nullptr;
    val **tail = &head;
    const char *p = text;
    for (;;) {
        while (*p && (*p == ',' || is_space(*p)))
            p++;
        if (!*p)
            break;
        const char *end = strchr(p, ',');
        if (!end)
            end = p + strlen(p);
        const char *item_end = end;
        while (item_end > p && is_space(item_end[-1]))
            item_end--;
        *tail = make_val(p, static_cast<size_t>(item_end - p));
        tail = &(*tail)->next;
        p = end;
    }
    return head;
}

int vallist_to_argv(const val *first, int32_t *count, char ***argv)
{
    if (!count || !argv)
        return -1;
    const uint32_t n = vallist_count(first);
    *count = 0;
    *argv = nullptr;
    auto **array = static_cast<char **>(malloc((static_cast<size_t>(n) + 1) * sizeof(char *)));
    if (!array)
        return -1;
    uint32_t i = 0;
    for (const val *v = first; v; v = v->next, i++) {
        array[i] = strdup(v->text);
        if (!array[i]) {
            while (i > 0)
                free(array[--i]);
            free(array);
            return -1;
        }
    }
    array[n] = nullptr;
    *count = static_cast<int32_t>(n);
    *argv = array;
    return 0;
}

// ---- adding ----

void vallist_add(val **slot, const char *text)
{
    if (slot)
        *end_link(slot) = make_val(text);
}

val *vallist_add_tail(val *first, const char *text)
{
    if (!first) {
        errno = EINVAL;
        return nullptr;
    }
    val *v = make_val(text);
    *end_link(&first->next) = v;
    return v;
}

void vallist_insert(val **slot, const char *text)
{
    if (!slot)
        return;
    val *v = make_val(text);
    v->next = *slot;
    *slot = v;
}

void vallist_append(val **slot, val **tail, const char *text)
{
    if (!slot || !tail)
        return;
    val *v = make_val(text);
    if (*tail) {
        v->next = (*tail)->next;
        (*tail)->next = v;
    } else {
        // An empty tail with a non-empty list would drop the list: append.
        *end_link(slot) = v;
    }
    *tail = v;
}

void vallist_add2(val **slot, val **tail, const char *text)
{
    if (!slot || !tail || (!*slot && *tail)) {
        DPRINTF(9, "vallist_add2(): invalid input\n");
        return;
    }
    val *v = make_val(text);
    if (!*slot)
        *slot = v;
    else
        *end_link(*tail ? &(*tail)->next : &(*slot)->next) = v;
    *tail = v;
}

void vallist_pos_insert(val **slot, const char *text, int32_t position)
{
    if (!slot)
        return;
    val **link = slot;
    if (*slot && position != 1) {
        if (position <= 0) {
            link = end_link(slot);
        } else {
            for (int32_t i = 1; i < position && *link; i++)
                link = &(*link)->next;
        }
    }
    val *v = make_val(text);
    v->next = *link;
    *link = v;
}

int vallist_addsort(val **slot, const char *text)
{
    return addsort(slot, text, cmp_case);
}
int vallist_addsort_exact(val **slot, const char *text)
{
    return addsort(slot, text, cmp_exact);
}
int i18n_vallist_addsort(val **slot, const char *text)
{
    return addsort(slot, text, cmp_collate);
}
int vallist_addsort_desc(val **slot, const char *text)
{
    return addsort(slot, text, cmp_desc);
}

// ---- removing ----

int vallist_delete(val **slot, const char *text)
{
    if (!slot || !text)
        return 0;
    for (val **link = slot; *link; link = &(*link)->next)
        if (strcmp((*link)->text, text) == 0) {
            unlink_at(link);
            return 1;
        }
    return 0;
}

int vallist_remove(val **slot, const char *text)
{
    return vallist_delete(slot, text);
}

int vallist_strstart_delete(val **slot, const char *prefix)
{
    if (!slot || !prefix)
        return 0;
    const size_t n = strlen(prefix);
    for (val **link = slot; *link; link = &(*link)->next)
        if (strncmp((*link)->text, prefix, n) == 0) {
            unlink_at(link);
            return 1;
        }
    return 0;
}

void vallist_pos_remove(val **slot, const char *expected, int32_t position)
{
    if (!slot || position <= 0)
        return;
    val **link = slot;
    for (int32_t i = 1; i < position && *link; i++)
        link = &(*link)->next;
    if (!*link)
        return;
    if (expected && strcasecmp((*link)->text, expected) != 0)
        return;
    unlink_at(link);
}

void vallist_remove_values(const val *texts, val **slot)
{
    for (const val *t = texts; t && slot && *slot; t = t->next)
        vallist_delete(slot, t->text);
}

// ---- finding and counting ----

val *vallist_find(const val *first, const char *text)
{
    if (!text)
        return nullptr;
    for (const val *v = first; v; v = v->next)
        if (strcasecmp(v->text, text) == 0)
            return const_cast<val *>(v);
    return nullptr;
}

val *vallist_find_exact(const val *first, const char *text)
{
    if (!text)
        return nullptr;
    for (const val *v = first; v; v = v->next)
        if (strcmp(v->text, text) == 0)
            return const_cast<val *>(v);
    return nullptr;
}

val *vallist_find_trim(val *first, const char *text)
{
    if (!text)
        return nullptr;
    for (val *v = first; v; v = v->next)
        if (strcasecmp(trim_string_with_newline_and_tab(v->text), text) == 0)
            return v;
    return nullptr;
}

val *vallist_search_substr(const val *first, const char *fragment)
{
    if (!fragment)
        return nullptr;
    for (const val *v = first; v; v = v->next)
        if (strstr(v->text, fragment))
            return const_cast<val *>(v);
    return nullptr;
}

int32_t vallist_find_pos(const val *first, const char *text)
{
    if (!text)
        return -1;
    int32_t pos = 1;
    for (const val *v = first; v; v = v->next, pos++)
        if (strcasecmp(v->text, text) == 0)
            return pos;
    return -1;
}

char *vallist_pos_value(const val *first, int32_t position)
{
    if (position <= 0)
        return nullptr;
    const val *v = first;
    for (int32_t i = 1; i < position && v; i++)
        v = v->next;
    return v ? const_cast<char *>(v->text) : nullptr;
}

uint32_t vallist_count(const val *first)
{
    uint32_t n = 0;
    for (const val *v = first; v; v = v->next)
        n++;
    return n;
}

uint32_t vallist_count_val(const val *first, const char *text)
{
    if (!text)
        return 0;
    uint32_t n = 0;
    for (const val *v = first; v; v = v->next)
        if (strcasecmp(v->text, text) == 0)
            n++;
    return n;
}

char *vallist_has_dup_values(const val *first)
{
    const uint32_t n = vallist_count(first);
    if (n < 2)
        return nullptr;
    if (n <= 32) {
        for (const val *v = first; v; v = v->next)
            if (vallist_find(v->next, v->text))
                return const_cast<char *>(v->text);
        return nullptr;
    }
    // Long lists: order by text then position; the answer is the earliest
    // value that has an equal partner.
    std::vector<std::pair<const val *, uint32_t>> items;
    items.reserve(n);
    uint32_t i = 0;
    for (const val *v = first; v; v = v->next)
        items.emplace_back(v, i++);
    std::sort(items.begin(), items.end(), [](const auto &x, const auto &y) {
        const int c = strcasecmp(x.first->text, y.first->text);
        return c != 0 ? c < 0 : x.second < y.second;
    });
    const val *best = nullptr;
    uint32_t best_pos = UINT32_MAX;
    for (size_t k = 0; k + 1 < items.size(); k++) {
        if (strcasecmp(items[k].first->text, items[k + 1].first->text) != 0)
            continue;
        if (items[k].second < best_pos) {
            best = items[k].first;
            best_pos = items[k].second;
        }
        while (k + 1 < items.size() &&
               strcasecmp(items[k].first->text, items[k + 1].first->text) == 0)
            k++;
    }
    return best ? const_cast<char *>(best->text) : nullptr;
}

char *vallist_find_list(const val *a, const val *b)
{
    if (!b)
        return nullptr;
    for (const val *v = a; v; v = v->next)
        if (vallist_find(b, v->text))
            return const_cast<char *>(v->text);
    return nullptr;
}

val *vallist_find_unique(const val *a, const val *b)
{
    if (!a || !b)
        return const_cast<val *>(a);
    val *ca = vallist_dup(a);
    val *cb = vallist_dup(b);
    vallist_sort(&ca, val_cmp_collate, 1);
    vallist_sort(&cb, val_cmp_collate, 1);
    const val *x = ca, *y = cb;
    while (x && y) {
        const int c = collate(x->text, y->text);
        if (c == 0) {
            x = x->next;
            y = y->next;
        } else if (c < 0) {
            break;
        } else {
            y = y->next;
        }
    }
    val *result = x ? vallist_find(a, x->text) : nullptr;
    vallist_free(ca);
    vallist_free(cb);
    return result;
}

// ---- comparing and matching ----

int val_cmp(const val *a, const val *b)
{
    return strcasecmp(a->text, b->text);
}

int val_cmp_exact(const val *a, const val *b)
{
    return strcmp(a->text, b->text);
}

int vallist_cmp(const val *a, const val *b)
{
    return list_cmp(a, b, cmp_case);
}

int vallist_cmp_exact(const val *a, const val *b)
{
    return list_cmp(a, b, cmp_exact);
}

int vallist_match(const val *a, const val *b)
{
    if (!a || !b)
        return 1;
    for (const val *x = a; x; x = x->next)
        if (vallist_find(b, x->text))
            return 1;
    return 0;
}

int vallist_match_null(const val *a, const val *b)
{
    return vallist_match(a, b);
}

int vallist_subset(const val *a, const val *b)
{
    if (!b)
        return 1;
    val *only_b = nullptr;
    vallist_collide(a, b, nullptr, nullptr, &only_b);
    const int result = only_b ? 0 : 1;
    vallist_free(only_b);
    return result;
}

int vallist_patmatch(const val *patterns, const val *values)
{
    if (!patterns || !values || strcmp(patterns->text, "*") == 0)
        return 1;
    for (const val *p = patterns; p; p = p->next) {
        regex_prog *prog = compile_lowered(p->text);
        if (!prog)
            return 0;
        bool hit = false;
        for (const val *v = values; v && !hit; v = v->next)
            hit = regex_exec(prog, lowered(v->text)) != nullptr;
        regex_done(prog);
        if (hit)
            return 1;
    }
    return 0;
}

int vallist_patmatch_all(const val *patterns, const val *values)
{
    if (!patterns || !values)
        return 1;
    std::vector<regex_prog *> progs(vallist_count(patterns), nullptr);
    int result = 1;
    for (const val *v = values; v && result; v = v->next) {
        bool hit = false;
        const char *subject = nullptr;  // v's lowered text, redone after a compile
        size_t i = 0;
        for (const val *p = patterns; p && !hit; p = p->next, i++) {
            if (!progs[i]) {
                progs[i] = compile_lowered(p->text);
                if (!progs[i]) {
                    result = 0;
                    break;
                }
                subject = nullptr;
            }
            if (!subject)
                subject = lowered(v->text);
            hit = regex_exec(progs[i], subject) != nullptr;
        }
        if (!hit)
            result = 0;
    }
    for (regex_prog *prog : progs)
        if (prog)
            regex_done(prog);
    return result;
}

// ---- set operations ----

void vallist_merge(const val *source, val **target)
{
    if (!source || !target)
        return;
    if (!*target) {
        *target = vallist_dup(source);
        return;
    }
    val **tail = end_link(target);
    for (const val *s = source; s; s = s->next) {
        if (vallist_find_exact(*target, s->text))
            continue;
        *tail = make_val(s->text);
        tail = &(*tail)->next;
    }
}

void vallist_intersect(const val *a, val **b)
{
    if (!b || !*b)
        return;
    val *fresh = nullptr;
    for (const val *x = a; x; x = x->next)
        if (vallist_find(*b, x->text))
            vallist_insert(&fresh, x->text);
    vallist_free(*b);
    *b = fresh;
}

void vallist_collide(const val *a, const val *b, val **in_both, val **only_a, val **only_b)
{
    if (in_both)
        *in_both = nullptr;
    if (only_a)
        *only_a = nullptr;
    if (only_b)
        *only_b = nullptr;
    if ((!in_both && !only_a && !only_b) || (!a && !b) || (!a && !only_b) || (!b && !only_a))
        return;
    // The copy of b is matched first-equal-first. Long lists index b's own
    // texts (the copies are released as they match) to avoid a quadratic scan.
    std::vector<val *> copy;
    for (const val *y = b; y; y = y->next)
        copy.push_back(make_val(y->text));
    struct Slots {
        std::vector<uint32_t> at;
        size_t used = 0;
    };
    std::unordered_map<std::string_view, Slots> where;
    const bool indexed = copy.size() > 16;
    if (indexed) {
        uint32_t i = 0;
        for (const val *y = b; y; y = y->next)
            where[y->text].at.push_back(i++);
    }
    val **both_tail = in_both;
    val **a_tail = only_a;
    for (const val *x = a; x; x = x->next) {
        int64_t hit = -1;
        if (indexed) {
            auto w = where.find(x->text);
            if (w != where.end() && w->second.used < w->second.at.size())
                hit = w->second.at[w->second.used++];
        } else {
            for (size_t i = 0; i < copy.size() && hit < 0; i++)
                if (copy[i] && strcmp(copy[i]->text, x->text) == 0)
                    hit = static_cast<int64_t>(i);
        }
        val ***tail = hit >= 0 ? &both_tail : &a_tail;
        if (hit >= 0) {
            val_free(copy[hit]);
            copy[hit] = nullptr;
        }
        if (*tail) {
            **tail = make_val(x->text);
            *tail = &(**tail)->next;
        }
    }
    val **b_tail = only_b;
    for (val *c : copy) {
        if (!c)
            continue;
        if (b_tail) {
            *b_tail = c;
            b_tail = &c->next;
        } else {
            val_free(c);
        }
    }
}

int vallist_diff_apply(const val *old_list, const val *new_list, val **target, int mode)
{
    if (!target)
        return 0;
    if (mode != 1) {
        int32_t pos = 1;
        for (;;) {
            const char *text = vallist_pos_value(*target, pos);
            if (!text)
                break;
            if (!vallist_find(new_list, text) && vallist_find(old_list, text))
                vallist_delete(target, text);
            else
                pos++;
        }
    }
    if (mode == 2)
        return 1;
    for (const val *n = new_list; n; n = n->next)
        if (!vallist_find(old_list, n->text) && !vallist_find(*target, n->text))
            vallist_add(target, n->text);
    return 1;
}

// ---- sorting ----

int32_t vallist_sort(val **slot, val_cmp_fn compare, int drop_duplicates)
{
    return sort_list(slot, compare, drop_duplicates != 0, nullptr);
}

int32_t vallist_sort2(const val *first, val_cmp_fn compare, val ***sorted)
{
    val **array = nullptr;
    const uint32_t n = sorted_array(first, compare, &array);
    if (sorted)
        *sorted = array;
    else
        free(array);
    return static_cast<int32_t>(n);
}

int32_t vallist_remove_get_dups(val **slot, val_cmp_fn compare, val **duplicates)
{
    return sort_list(slot, compare, true, duplicates);
}

// ---- text in and out ----

char *vallist_to_csv(const val *first, size_t limit)
{
    if (!first)
        return xstrdup("<empty>");
    size_t total = 0;
    const val *stop = nullptr;  // first value left out
    for (const val *v = first; v; v = v->next) {
        const size_t weight = strlen(v->text) + (v->next ? 2 : 0);
        if (limit && v != first && total + weight > limit) {
            stop = v;
            break;
        }
        total += weight;
    }
    std::string out;
    out.reserve(total + 6);
    for (const val *v = first; v != stop; v = v->next) {
        if (v != first)
            out += ", ";
        out += v->text;
    }
    if (stop)
        out += ", ...";
    return xstrdup(out.c_str());
}

void val_print(FILE *stream, const val *v)
{
    if (!v)
        return;
    qj_fputs(v->text, stream);
    qj_fputs(" ", stream);
}

void vallist_print(FILE *stream, const val *first)
{
    for (const val *v = first; v; v = v->next)
        val_print(stream, v);
    qj_fputs("\n", stream);
}

void vallist_dprint(const char *prefix, const val *first)
{
    char *csv = vallist_to_csv(first, 0);
    debugprintf("%s%s%s\n", prefix ? prefix : "", prefix ? ": " : "", csv);
    free(csv);
}

int32_t vallist_display(FILE *stream, const val *first)
{
    if (!stream)
        stream = stderr;
    std::vector<const char *> texts;
    for (const val *v = first; v; v = v->next)
        texts.push_back(v->text);
    const int n = static_cast<int>(texts.size());
    if (n <= 20) {
        for (int i = 0; i < n; i++)
            qj_fprintf(stream, "\t%2d) %s\n", i + 1, texts[i]);
    } else if (n <= 42) {
        const int left = (n + 1) / 2;
        for (int i = 0; i < left; i++) {
            qj_fprintf(stream, "\t%2d) %-24s", i + 1, texts[i]);
            if (left + i < n)
                qj_fprintf(stream, "\t%2d) %-24s", left + i + 1, texts[left + i]);
            qj_fputs("\n", stream);
        }
    } else {
        const int c1 = (n + 2) / 3, c2 = (n + 1) / 3, c3 = n - c1 - c2;
        for (int i = 0; i < c1; i++) {
            qj_fprintf(stream, " %2d) %-21s", i + 1, texts[i]);
            if (i < c2)
                qj_fprintf(stream, " %2d) %-21s", c1 + i + 1, texts[c1 + i]);
            if (i < c3)
                qj_fprintf(stream, " %2d) %-21s", c1 + c2 + i + 1, texts[c1 + c2 + i]);
            qj_fputs("\n", stream);
        }
    }
    return n;
}

errinfo *vallist_from_file(val **slot, const char *path)
{
    if (!slot)
        return nullptr;
    *slot = nullptr;
    FILE *fp = qj_fopen(path, "rt", 0);
    if (!fp)
        return msg_create(157515, 55000, "Unable to open file '%s' for reading\n", ARGDESC_FILE,
                          path ? path : "");
    Area line = new_area(LINE_AREA);
    val *tail = nullptr;
    while (qj_fgets(line.get(), static_cast<int>(LINE_AREA), fp)) {
        if (char *nl = strchr(line.get(), '\n'))
            *nl = '\0';
        vallist_add2(slot, &tail, line.get());
    }
    qj_fclose(fp);
    return nullptr;
}

errinfo *vallist_write_file(const val *first, const char *path)
{
    FILE *fp = qj_fopen(path, "wt", 0);
    if (!fp)
        return msg_create(157516, 55000, "Unable to open file '%s' for writing\n", ARGDESC_FILE,
                          path ? path : "");
    errinfo *err = nullptr;
    unsigned long number = 0;
    const val *last = nullptr;
    for (const val *v = first; v; v = v->next, number++) {
        last = v;
        const int rc = qj_fprintf(fp, "%s\n", v->text);
        if (rc < 0)
            err = msg_create(157517, 55000, "Unable to write value #%lu '%s' to file (rc=%d)",
                             ARGDESC_LONG, ulongtostr(number), ARGDESC_STRING, v->text, ARGDESC_INT,
                             inttostr(rc));
    }
    // Buffered output fails at the flush: a file that did not reach the disk
    // is reported against its last value rather than as success.
    const int rc = qj_fclose(fp);
    if (rc != 0 && !err && last)
        err = msg_create(157517, 55000, "Unable to write value #%lu '%s' to file (rc=%d)",
                         ARGDESC_LONG, ulongtostr(number - 1), ARGDESC_STRING, last->text,
                         ARGDESC_INT, inttostr(rc));
    return err;
}

void vlist_utf8_to_mbts(val **slot)
{
    if (!slot || !*slot)
        return;
    Area area = new_area(LINE_AREA);
    val *fresh = nullptr;
    val **tail = &fresh;
    std::string cut;
    for (const val *v = *slot; v; v = v->next) {
        // A text too long for the area is cut there, at a character boundary,
        // so that the conversion yields its cut form rather than nothing.
        const char *text = v->text;
        size_t n = strlen(text);
        if (n >= LINE_AREA) {
            n = LINE_AREA - 1;
            while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
                n--;
            cut.assign(text, n);
            text = cut.c_str();
        }
        area.get()[0] = '\0';
        size_t len = 0;
        const int rc = qj_utf8s_to_mbts(area.get(), text, LINE_AREA, &len);
        // A text that does not convert keeps its own form rather than being lost.
        const bool keep = rc != 0 && area.get()[0] == '\0';
        *tail = keep ? make_val(v->text) : make_val(area.get());
        tail = &(*tail)->next;
    }
    vallist_free(*slot);
    *slot = fresh;
}

char *val_str(const char *text, int force_quote)
{
    return quote(text, force_quote != 0, QUOTE_WIDTH);
}

char *val_str_nowrap(const char *text, int force_quote)
{
    return quote(text, force_quote != 0, 0);
}

char *trim_string_with_newline_and_tab(char *text)
{
    if (!text || !*text)
        return text;
    char *o = text;
    for (const char *p = text; *p; p++) {
        const char c = (*p == '\n' || *p == '\t') ? ' ' : *p;
        // A run of white space keeps only its last character.
        if (is_space(c) && p[1] && (is_space(p[1])))
            continue;
        *o++ = c;
    }
    *o = '\0';
    if (o > text && is_space(o[-1]))
        *--o = '\0';
    if (is_space(text[0]))
        memmove(text, text + 1, static_cast<size_t>(o - text));
    return text;
}
