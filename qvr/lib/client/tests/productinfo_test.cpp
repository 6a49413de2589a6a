// Product information read from a product.res file of the test's tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "liblocal/fs/qjdirtree.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/lib/client/productinfo.h"
#include "qvr/lib/rap/resource.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

class ProductInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = testutil::make_temp_dir("productinfo");
        base = root + "/a/b/bin";
        qj_mkdirpath(base.c_str(), 0700);
        qj_mkdirpath((root + "/a/b/lib/qvr").c_str(), 0700);
        qj_mkdirpath((root + "/a/lib/qvr").c_str(), 0700);
    }
    void TearDown() override { testutil::remove_tree(root); }
    static void put(const std::string &path, const std::string &text)
    {
        std::ofstream(path, std::ios::trunc) << text;
    }
    static std::string product(const char *name, const char *release)
    {
        return std::string("type: product information;\nname: krix;\nproduct name: ") + name +
               ";\nproduct release: " + release +
               ";\ncompany: Example Co;\nsupport FAX number: ;\nbitmap width: 16;\n"
               "bitmap height: 2;\nbitmap depth: 1;\nbitmap bits: 0x1f, 255, 010, 7;\n\n";
    }
    resdbt::Tree tree;  // the resource file's lock in a system root of the test's own
    std::string root, base;
};

TEST_F(ProductInfo, FileIsTakenFromTheFirstReadablePlace)
{
    struct Case {
        bool near, far, own;
        const char *expected;  // product name read, or absent
    };
    const Case cases[] = {
        {true, true, true, "near"},
        {false, true, true, "far"},
        {false, false, true, "own"},
        {false, false, false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected ? c.expected : "(none)");
        const std::string near = base + "/../lib/qvr/product.res";
        const std::string far = base + "/../../lib/qvr/product.res";
        const std::string own = base + "/product.res";
        for (auto [want, path, name] :
             {std::tuple{c.near, near, "near"}, std::tuple{c.far, far, "far"},
              std::tuple{c.own, own, "own"}}) {
            if (want)
                put(path, product(name, "1.0"));
            else
                std::remove(path.c_str());
        }
        char *path = find_pcdb(base.c_str(), "product.res");
        const std::string expect_path = c.near ? near : c.far ? far : own;
        EXPECT_EQ(path, expect_path);
        free(path);

        reslist *list = reinterpret_cast<reslist *>(1);
        errinfo *err = read_conf(base.c_str(), "krix", &list);
        EXPECT_EQ(err, nullptr) << resdbt::text_of(err);
        if (!c.expected) {
            EXPECT_EQ(list, nullptr);
            continue;
        }
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->next, nullptr);
        char *name = product_name(&list->res);
        EXPECT_STREQ(name, c.expected);
        free(name);
        reslist_free(list);
    }
}

TEST_F(ProductInfo, AccessorsAndBitmap)
{
    put(base + "/product.res", product("Krix", "19.2") +
                                   "type: product information;\nname: other;\n"
                                   "product name: Other;\n\n");
    reslist *list = nullptr;
    ASSERT_EQ(read_conf(base.c_str(), "krix", &list), nullptr);
    ASSERT_NE(list, nullptr);
    const resource *res = &list->res;
    struct Case {
        char *(*get)(const resource *);
        const char *value;
    };
    const Case cases[] = {
        {product_name, "Krix"},       {product_release, "19.2"},
        {company_name, "Example Co"}, {product_support_fax_number, nullptr},
        {product_copyright, nullptr},
    };
    for (const Case &c : cases) {
        char *v = c.get(res);
        EXPECT_STREQ(v, c.value);
        free(v);
    }
    int w = 0, h = 0, d = 0;
    unsigned char *bits = product_bitmap(res, &w, &h, &d);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(d, 1);
    const unsigned char expected[] = {0x1f, 0xff, 0x08, 0x07};
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bits), 4),
              std::string(reinterpret_cast<const char *>(expected), 4));
    free(bits);
    // No bits, or more than a gigabyte of them: no bitmap.
    const resource no_bits{};
    EXPECT_EQ(product_bitmap(&no_bits, &w, &h, &d), nullptr);
    const struct {
        const char *width, *height;
        bool kept;
    } sizes[] = {{"32768", "262144", true}, {"32768", "262145", false}, {"0", "2", false}};
    for (const auto &c : sizes) {
        attrlist_set(&list->res.attrs, "bitmap width", c.width);
        attrlist_set(&list->res.attrs, "bitmap height", c.height);
        bits = product_bitmap(res, &w, &h, &d);
        EXPECT_EQ(bits != nullptr, c.kept) << c.width << "x" << c.height;
        if (bits) {
            EXPECT_EQ(bits[1], 0xff);
        }
        free(bits);
    }
    reslist_free(list);

    // A product that is not in the file: nothing, no error.
    list = nullptr;
    EXPECT_EQ(read_conf(base.c_str(), "absent", &list), nullptr);
    EXPECT_EQ(list, nullptr);

    // A file that is there but cannot be read is an error, not an absence.
    std::remove((base + "/product.res").c_str());
    qj_mkdirpath((base + "/product.res").c_str(), 0700);
    errinfo *err = read_conf(base.c_str(), "krix", &list);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(list, nullptr);
    err_free(err);
}

}  // namespace
