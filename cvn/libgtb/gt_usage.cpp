// Object creation and freeing through the usage table of live objects.
#include "cvn/libgtb/gt_usage.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "liblocal/core/qjalloc.h"
#include "messages/debug.h"

namespace {

// Creates and frees console objects and, while tracking is on, keeps each new one in a table keyed
// by its own address, so that a dump can report those still alive. Creation stamps file and line
// into the meta list and then inserts the object; freeing removes it from the table before its
// memory goes. usage_lock covers the making, use and detaching of the table, and after a dump the
// next tracked creation starts a new one.
int tracking_level = 9;
gt_table_t *usage_table = nullptr;
std::mutex usage_lock;  // guards usage_table itself

bool tracking_on()
{
    return Debug >= tracking_level;
}

int compare_addresses(const void *a, const void *b)
{
    // std::less gives a total order even for pointers into unrelated blocks, which the built-in <
    // does not promise and the sorted index needs.
    const std::less<const void *> below;
    return below(a, b) ? -1 : (below(b, a) ? 1 : 0);
}

void free_untracked(gt_obj_t *obj)
{
    if (obj->meta)
        gt_attrlist_free(obj->meta);
    if (obj->attrs)
        gt_attrlist_free(obj->attrs);
    std::free(obj);
}

void report_unknown(const gt_obj_t *obj)
{
    const char *type = gt_attrlist_getstring(obj->attrs, "object_type");
    const char *file = gt_attrlist_getstring(obj->meta, "filename");
    debugprintf_0("Couldn't REMOVE OBJECT TYPE %s FROM USAGE LIST created in file %s line %d\n",
                  type ? type : "unknown", file ? file : "unknown",
                  gt_attrlist_getint(obj->meta, "line"));
    for (const gt_attrnode *n = obj->attrs; n; n = n->next) {
        const gt_attr_t *a = n->attr;
        if (!a)
            continue;
        const char *name = a->name ? a->name : "";
        if (!a->values || !a->values->val) {
            debugprintf_0("%s;", name);
            continue;
        }
        // Values of other types print as an empty text after the name.
        const char *text = a->type == GT_STRING ? gt_attr_getstring(a) : nullptr;
        debugprintf_0("%s = %s", name, text ? text : "");
    }
}

}  // namespace

int gt_obj_alloc(const char *file, int line, gt_obj_t **out)
{
    if (!out)
        return 0;
    gt_obj_t *obj = static_cast<gt_obj_t *>(xcalloc(1, sizeof(gt_obj_t)));
    *out = obj;
    if (!tracking_on())
        return 1;
    gt_attrlist_setstring(&obj->meta, "filename", file ? file : "");
    gt_attrlist_setint(&obj->meta, "line", line);
    // One lock spans the test, the creation and the insert, so two threads cannot each make a
    // table.
    std::lock_guard<std::mutex> held(usage_lock);
    if (!usage_table)
        usage_table = gt_table_new(nullptr, nullptr, compare_addresses, nullptr, 0);
    // Without a table the object is still handed out, just untracked.
    if (usage_table)
        gt_table_insert(usage_table, obj, obj);
    return 1;
}

int gt_obj_free(gt_obj_t *obj)
{
    if (!obj)
        return 1;
    if (tracking_on()) {
        int removed;
        {
            std::lock_guard<std::mutex> held(usage_lock);
            // An object created while tracking was off is not in the table, so freeing it with
            // tracking on leads to the report.
            removed = usage_table ? gt_table_remove(usage_table, obj, nullptr) : GT_TABLE_NOTFOUND;
        }
        if (removed != GT_TABLE_OK)
            report_unknown(obj);
    }
    free_untracked(obj);
    return 1;
}

void gt_usage_dump(gt_table_each_fn report)
{
    if (!tracking_on())
        return;
    gt_table_t *table;
    {
        std::lock_guard<std::mutex> held(usage_lock);
        // Detaching the table first lets report create or free objects, since usage_lock is not
        // recursive and is no longer held.
        table = usage_table;
        usage_table = nullptr;
    }
    debugprintf_0("DUMPING OBJECT USAGE TABLE %d OBJECTS LEAKED **********************\n",
                  table ? gt_table_count(table) : 0);
    if (!table)
        return;
    int one = 1;
    if (report)
        gt_table_foreach(table, report, &one);
    gt_table_destroy(table);
}

void gt_usage_set_level(int level)
{
    tracking_level = level;
}

gt_table_t *gt_usage_table()
{
    std::lock_guard<std::mutex> held(usage_lock);
    return usage_table;
}
