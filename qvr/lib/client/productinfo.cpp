// Product information from the installation's product resource file.
#include "qvr/lib/client/productinfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjencode.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resdb_file.h"
#include "qvr/lib/rap/resource.h"

namespace {

constexpr size_t kPathMax = 12288;

const char *first(const resource *res, const char *name)
{
    const attr *a = res ? attrlist_find(res->attrs, name) : nullptr;
    return a && a->values ? a->values->text : nullptr;
}

char *copy_first(const resource *res, const char *name)
{
    const char *v = first(res, name);
    return v ? strdup(v) : nullptr;
}

}  // namespace

char *find_pcdb(const char *directory, const char *file)
{
    const char *d = directory ? directory : "";
    char buf[kPathMax];
    for (const char *sub : {"../lib/qvr", "../../lib/qvr"}) {
        std::snprintf(buf, sizeof buf, "%s%c%s%c%s", d, '/', sub, '/', file);
        if (qj_access(buf, R_OK) == 0)
            return xstrdup(buf);
    }
    std::snprintf(buf, sizeof buf, "%s%c%s", d, '/', file);
    return xstrdup(buf);
}

errinfo *read_conf(const char *directory, const char *product, reslist **out)
{
    return read_conf_f(directory, product, "product.res", out);
}

errinfo *read_conf_f(const char *directory, const char *product, const char *file, reslist **out)
{
    if (!out)
        return err_set(1, EINVAL);
    *out = nullptr;
    char *path = find_pcdb(directory ? directory : find_qvrdir(), file ? file : "product.res");
    attr *files = attrlist_build(path, nullptr, nullptr);
    free(path);
    if (!files)
        return err_set(1, ENOMEM);
    resdb *db = nullptr;
    errinfo *err = resdb_file(files, O_RDONLY | O_NONBLOCK, 0, &db);
    attrlist_free(files);
    if (err) {
        const bool missing = err->code >= 10000 && err->code <= 19999 && err->code % 1000 == 2;
        if (missing) {
            err_free(err);
            return nullptr;
        }
        return err;
    }
    attr *query = attrlist_build("type", "product information", nullptr, "name",
                                 product ? product : "", nullptr, "product name", nullptr, nullptr);
    if (!query) {
        err_free(db->ops->close(db));
        return err_set(1, ENOMEM);
    }
    err = resdb_query(db, query, nullptr, 1, out);
    attrlist_free(query);
    resdb_held_error held;
    held.keep(err);
    err_free(db->ops->close(db));
    return held.take();
}

char *product_name(const resource *res)
{
    return copy_first(res, "product name");
}
char *product_release(const resource *res)
{
    return copy_first(res, "product release");
}
char *product_nickname(const resource *res)
{
    return copy_first(res, "product nickname");
}
char *company_name(const resource *res)
{
    return copy_first(res, "company");
}
char *company_nickname(const resource *res)
{
    return copy_first(res, "company nickname");
}
char *icon_file_name(const resource *res)
{
    return copy_first(res, "icon file");
}
char *product_support_phone_number(const resource *res)
{
    return copy_first(res, "support phone number");
}
char *product_support_fax_number(const resource *res)
{
    return copy_first(res, "support FAX number");
}
char *product_copyright(const resource *res)
{
    return copy_first(res, "copyright");
}

unsigned char *product_bitmap(const resource *res, int *width, int *height, int *depth)
{
    int w = width ? *width : 0, h = height ? *height : 0;
    if (const char *v = first(res, "bitmap width"))
        w = std::atoi(v);
    if (const char *v = first(res, "bitmap height"))
        h = std::atoi(v);
    if (width)
        *width = w;
    if (height)
        *height = h;
    if (const char *v = first(res, "bitmap depth"); v && depth)
        *depth = std::atoi(v);
    const attr *bits = res ? attrlist_find(res->attrs, "bitmap bits") : nullptr;
    if (!bits || !bits->values)
        return nullptr;
    const long long size = static_cast<long long>(w) * h / 8;
    if (size <= 0 || size > (1LL << 30))
        return nullptr;
    auto *buf = static_cast<unsigned char *>(calloc(1, static_cast<size_t>(size)));
    if (!buf)
        return nullptr;
    long long i = 0;
    for (const val *v = bits->values; v && i < size; v = v->next, ++i)
        buf[i] = static_cast<unsigned char>(std::strtol(v->text, nullptr, 0) & 0xff);
    return buf;
}
