// A stored type description (resource text) read back into attribute
// descriptions: value types, flag texts, number ranges, quoted choice lists
// and reference queries come from the database.
#include "fuzz/fuzz_common.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/rap_typeinfo.h"
#include "qvr/lib/rap/resdb_mem.h"
#include "qvr/lib/rap/restext.h"

// Parses the input as a resource, stores it in an in-memory database under a fixed type name, then
// asks for that type's descriptions and checks the resulting list. The lookup depends on the name
// set before the store. Input that fails to parse ends the run early.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    std::string text(in.bytes.begin(), in.bytes.end());
    // The parser gets no length, so the string's terminating NUL marks the end; text must outlive
    // p.
    const char *p = text.c_str();
    int line = 0, column = 0;
    resource desc{};
    if (errinfo *err = res_parsebuf(&p, &line, &column, &desc)) {
        err_free(err);
        // A failed parse may leave attributes already attached to desc.
        attrlist_free(desc.attrs);
        return 0;
    }
    attrlist_set(&desc.attrs, "type", "type");
    // This is the name the lookup below asks for.
    attrlist_set(&desc.attrs, "type name", "F");

    Type_info_cache_timeout = 0;  // each input has its own database
    val *types = vallist_build("type", nullptr);
    resdb *db = nullptr;
    errinfo *err = resdb_mem(types, &db);
    vallist_free(types);
    if (err || !db) {
        err_free(err);
        attrlist_free(desc.attrs);
        return 0;
    }
    // A create error is dropped; the lookup still runs, and an empty result skips the checks.
    err_free(db->ops->create(db, &desc));
    attrlist_free(desc.attrs);

    attr *which = nullptr;
    attrlist_set(&which, "type", "F");
    resinfo *list = info_get(db, which);
    if (list) {
        FZ_CHECK(resinfo_find(list, "type") != nullptr);
        for (const resinfo *r = list; r; r = r->next) {
            FZ_CHECK(r->flags & ATTR_OWNSTEXT);
            FZ_CHECK(!r->next || r->next->prev == r);
            // Six characters are compared, so "choices" would enter here and fail the exact match.
            if (std::strncmp(r->type, "choice", 6) == 0)
                FZ_CHECK(std::strcmp(r->type, "choice") == 0);
        }
        resinfo *tied = resinfo_get(list, which);
        attr *defaults = info_default(tied);
        attrlist_free(defaults);
        resinfo_free(tied);
    }
    resinfo_free(list);
    attrlist_free(which);
    err_free(db->ops->close(db));
    return 0;
}
