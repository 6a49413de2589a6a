// Sorted arrays of ids and save times: comparators, binary searches and id-pair merges.
#include "qvr/lib/sessions/records/idset.h"

#include <cstdlib>

#include "liblocal/data/qjsorted.h"

namespace {

// Compares instead of subtracting, because a 64-bit difference does not fit an int: 4294967296
// minus 0 cut to 32 bits would be 0 and look equal.
template <typename T>
int cmp_num(const void *a, const void *b)
{
    const T x = *static_cast<const T *>(a), y = *static_cast<const T *>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

int comp_pair(const void *a, const void *b)
{
    const int r = double_qjui_new_cmp(a, b);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// The second id stays zero; it plays no part, since pairs are ordered by their first id.
double_qjui_new pair_key(const qjui_t &id)
{
    double_qjui_new k{};
    k.first = id;
    return k;
}

}  // namespace

int comp_u_long(const void *a, const void *b)
{
    return cmp_num<uint64_t>(a, b);
}
int comp_u_time(const void *a, const void *b)
{
    return cmp_num<uint32_t>(a, b);
}
int comp_qj_time(const void *a, const void *b)
{
    return cmp_num<int64_t>(a, b);
}

int comp_qjui(const void *a, const void *b)
{
    const int r = qjui_cmp(static_cast<const qjui_t *>(a), static_cast<const qjui_t *>(b));
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// The binary search may land anywhere in a run of equal elements, so the hit is walked back to the
// run's start. With {3, 5, 5, 5}, key 5 and a hit at index 2, index 1 still matches and index 0
// does not, so index 1 is returned. The walk is linear in the length of the run.
void *bfsearch(const void *key, const void *base, int count, size_t size,
               int (*compare)(const void *, const void *))
{
    if (!base || count <= 0 || !compare)
        return nullptr;
    auto *hit = static_cast<const char *>(
        local_bsearch(key, base, count, static_cast<uint32_t>(size), compare));
    if (!hit)
        return nullptr;
    const char *start = static_cast<const char *>(base);
    // The bound is tested first, so nothing before the array is read.
    while (hit > start && compare(key, hit - size) == 0)
        hit -= size;
    return const_cast<char *>(hit);
}

int is_arraymem(uint64_t value, const uint64_t *array, int count)
{
    return array && count > 0 &&
           local_bsearch(&value, array, count, sizeof value, comp_u_long) != nullptr;
}

int is_in_time_array(uint32_t time, const uint32_t *array, int count)
{
    return array && count > 0 &&
           local_bsearch(&time, array, count, sizeof time, comp_u_time) != nullptr;
}

int is_in_qj_time_array(int64_t time, const int64_t *array, int count)
{
    return array && count > 0 &&
           local_bsearch(&time, array, count, sizeof time, comp_qj_time) != nullptr;
}

int is_in_qjui_array(const qjui_t *array, int count, qjui_t id)
{
    return array && count > 0 && local_bsearch(&id, array, count, sizeof id, comp_qjui) != nullptr;
}

int is_in_double_qjui_array_new(const double_qjui_new *pairs, int count, qjui_t id)
{
    return get_double_qjui_array_new(pairs, count, id) != nullptr;
}

// There is no walk back here: among pairs with equal first ids the caller gets whichever one the
// search met.
double_qjui_new *get_double_qjui_array_new(const double_qjui_new *pairs, int count, qjui_t id)
{
    if (!pairs || count <= 0)
        return nullptr;
    const double_qjui_new key = pair_key(id);
    return static_cast<double_qjui_new *>(local_bsearch(&key, pairs, count, sizeof key, comp_pair));
}

int add_sort_dids(double_qjui_list *list, const double_qjui_list *source)
{
    if (!list || !source)
        return 0;
    // Fixed first: a list merged into itself grows while it is read.
    const int n = source->count;
    for (int i = 0; i < n; ++i) {
        // Copied out before the call, since in a self-merge add_did may move the array being read.
        // A list of 3 merged into itself ends with 6 pairs.
        const double_qjui_new pair = source->items[i];
        add_did(list, &pair);
    }
    // Sorting once after all the appends is enough; until then the list must not be searched.
    if (n > 0)
        std::qsort(list->items, static_cast<size_t>(list->count), sizeof(double_qjui_new),
                   comp_pair);
    return n;
}
