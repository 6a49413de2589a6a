// Binding the Open Client entry points from the stand-in libraries: each
// fault of one binding, and the error a whole load reports for the library
// or entry point that is missing. Every test runs in a process of its own,
// so no earlier load has filled the table.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "backup/sybase/syb_ocs.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "testutil/fresh_process.h"

namespace {

const std::string ocs_stand_in_dir = FAKEOCS_DIR;

int bind_error_number(errinfo *e)
{
    const int n = e ? static_cast<int>(e->structext.id) : 0;
    err_free(e);
    return n;
}

TEST(SybOcsBind, EachFaultHasItsMessage)
{
    void *ct = dlopen((ocs_stand_in_dir + "/libsybct64.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(ct, nullptr) << dlerror();
    void *intl = dlopen((ocs_stand_in_dir + "/libsybintl64.so").c_str(), RTLD_NOW);
    ASSERT_NE(intl, nullptr) << dlerror();
    void *slot = nullptr;
    struct Row {
        void *library;
        const char *name;
        void **out;
        int error;
    } rows[] = {
        {ct, "ct_diag", &slot, 0},       {ct, "ct_cursor", &slot, 0},
        {ct, "", &slot, 72719},          {ct, nullptr, &slot, 72719},
        {ct, "ct_diag", nullptr, 72720}, {ct, "ct_no_such_call", &slot, 72721},
        {intl, "ct_diag", &slot, 72721}, {nullptr, "ct_diag", &slot, 72721},
    };
    for (const Row &r : rows) {
        slot = nullptr;
        EXPECT_EQ(bind_error_number(syb_bind_ocs_function(r.library, r.name, r.out, "CT")), r.error)
            << (r.name ? r.name : "(none)");
        if (r.out) {
            EXPECT_EQ(slot != nullptr, r.error == 0) << (r.name ? r.name : "(none)");
        }
    }
    EXPECT_EQ(slot, nullptr);
    void *direct = dlsym(ct, "ct_cursor");
    ASSERT_EQ(syb_bind_ocs_function(ct, "ct_cursor", &slot, "CT"), nullptr);
    EXPECT_EQ(slot, direct);
    dlclose(intl);
    dlclose(ct);
}

void point_at_fakes()
{
    setenv("OCS_LIBINTL", (ocs_stand_in_dir + "/libsybintl64.so").c_str(), 1);
    setenv("OCS_LIBCOMN", (ocs_stand_in_dir + "/libsybcomn64.so").c_str(), 1);
    setenv("OCS_LIBTCL", (ocs_stand_in_dir + "/libsybtcl64.so").c_str(), 1);
    setenv("OCS_LIBCS", (ocs_stand_in_dir + "/libsybcs64.so").c_str(), 1);
    setenv("OCS_LIBCT", (ocs_stand_in_dir + "/libsybct64.so").c_str(), 1);
}

// A CS library without the CS entry points: the first of them is named and
// the table stays empty.
TEST(SybOcsBind, AMissingEntryPointFailsTheLoadByName)
{
    if (!testutil::in_fresh_process())  // the libraries stay loaded for the process
        return;
    point_at_fakes();
    setenv("OCS_LIBCS", (ocs_stand_in_dir + "/libsybintl64.so").c_str(), 1);
    errinfo *error = nullptr;
    int kind = -1;
    EXPECT_EQ(syb_load_ocs_api(nullptr, &kind, &error), -1);
    EXPECT_EQ(kind, 0);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error->structext.args[0]->arg, "cs_ctx_alloc");
    EXPECT_EQ(bind_error_number(error), 72721);
    EXPECT_EQ(syb_ocs_api_loaded(), 0);
    EXPECT_EQ(syb_API.ct_diag, nullptr);

    // With the right library the next load binds every slot.
    point_at_fakes();
    EXPECT_EQ(syb_load_ocs_api(nullptr, &kind, &error), 0);
    EXPECT_EQ(error, nullptr);
    EXPECT_NE(syb_API.cs_loc_drop, nullptr);
}

TEST(SybOcsBind, ALibraryThatDoesNotOpenIsNamed)
{
    if (!testutil::in_fresh_process())  // the libraries stay loaded for the process
        return;
    struct Row {
        const char *variable;
        int kind, error;
        const char *named;
    } rows[] = {
        {"OCS_LIBCOMN", 2, 72722, "/nonexistent/libcomn.so"},
        {"OCS_LIBCT", 5, 72722, "/nonexistent/libct.so"},
    };
    for (const Row &r : rows) {
        point_at_fakes();
        setenv(r.variable, r.named, 1);
        errinfo *error = nullptr;
        int kind = -1;
        EXPECT_EQ(syb_load_ocs_api(nullptr, &kind, &error), -1) << r.variable;
        EXPECT_EQ(kind, r.kind) << r.variable;
        ASSERT_NE(error, nullptr) << r.variable;
        EXPECT_STREQ(error->structext.args[0]->arg, r.named);
        EXPECT_EQ(bind_error_number(error), r.error);
    }
}

}  // namespace
