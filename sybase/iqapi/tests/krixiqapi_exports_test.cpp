// What the SAP IQ server and the helpers' callers find in libkrixiqapi.so:
// the six entry points, the iq_ helpers and the job functions under their
// C names, nothing more.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstddef>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "testutil/testfiles.h"

// Compares the library's dynamic symbols with a fixed list as two sets, so order does not matter,
// while one missing name or one extra name fails the test. The two tests after it load a library
// with dlopen and look names up at run time, as a caller bound to the C names would.
TEST(KrixIqApiLibrary, ExportsTheEntryPointsAndTheIqHelpersOnly)
{
    int status = -1;
    // nm prints address, type and name, so the third column is the symbol: a line ending in "T
    // syb_open" gives syb_open. Without --defined-only the list would also hold the symbols the
    // library imports from others. The quotes keep a path with spaces in one piece.
    std::istringstream out(testutil::run_output(std::string("nm -D --defined-only '") +
                                                    KRIXIQAPI_LIBRARY + "' | awk '{print $3}'",
                                                &status));
    ASSERT_EQ(status, 0);
    std::set<std::string> exported;
    for (std::string name; std::getline(out, name);)
        if (!name.empty())
            exported.insert(name);
    // The list is the library's whole C surface, so adding, renaming or dropping an export means
    // changing it here as well.
    const std::set<std::string> expected = {"syb_defineapi",
                                            "syb_queryapi",
                                            "syb_open",
                                            "syb_read",
                                            "syb_write",
                                            "syb_close",
                                            "iq_set_env_element",
                                            "iq_set_bool_env_element",
                                            "iq_set_int_env_element",
                                            "iq_stripe_specifier_to_time_t",
                                            "iq_stripe_specifier_to_tm",
                                            "iq_time_t_to_stripe_specifier",
                                            "tqv_iq_get_parameters_from_file",
                                            "iq_create_cancel_file",
                                            "iq_remove_cancel_file",
                                            "iq_set_cancel_file_path",
                                            "iq_get_cancel_file_path",
                                            "iq_get_os_username",
                                            "iq_create_dir_entry",
                                            "iq_cleanup_bsa_state",
                                            "iq_set_up_obj_owner",
                                            "iq_copy_object_owner",
                                            "iq_copy_object_name",
                                            "iq_init_bsa",
                                            "iq_map_common_bsa_errors",
                                            "iq_get_bsa_error_text",
                                            "iq_deinit_bsa",
                                            "iq_set_up_obj_name",
                                            "iq_create_object",
                                            "iq_set_up_object_info",
                                            "iq_setup_jobs",
                                            "iq_get_parent_jobid",
                                            "iq_teardown_jobs"};
    EXPECT_EQ(exported, expected);
}

// The Sybase library's job functions are found under their C names too.
TEST(KrixIqApiLibrary, TheSybaseLibraryExportsItsJobFunctions)
{
    // RTLD_NOW resolves undefined functions at load time, so a missing dependency fails here
    // rather than at a first call. RTLD_LOCAL keeps the symbols out of the global scope, which is
    // why names are looked up through the handle.
    void *library = dlopen(KRIXASEAPI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char *name : {"syb_setup_jobs", "syb_get_parent_jobid", "syb_teardown_jobs"})
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    dlclose(library);
}

// A caller binding a helper by its C name gets the IQ behaviour through it.
TEST(KrixIqApiLibrary, AHelperLookedUpByNameWorks)
{
    void *library = dlopen(KRIXIQAPI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using info_fn = void (*)(char *, size_t, int, int);
    // dlsym returns an untyped pointer, so the compiler cannot check the alias against the helper;
    // a changed signature has to be repeated here by hand.
    auto info = reinterpret_cast<info_fn>(dlsym(library, "iq_set_up_object_info"));
    ASSERT_NE(info, nullptr);
    char text[64] = "";
    info(text, sizeof text, 1, 10);
    EXPECT_STREQ(text, "1:incr:0");
    using env_fn = int (*)(char **, const char *, const char *, int *);
    auto set_env = reinterpret_cast<env_fn>(dlsym(library, "iq_set_env_element"));
    ASSERT_NE(set_env, nullptr);
    // One slot for the new entry and one that has to stay null, as the end of the list.
    char *env[2] = {nullptr, nullptr};
    int count = 0;
    ASSERT_EQ(set_env(env, "QVR_GROUP", "g1", &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(env[0], "QVR_GROUP=g1");
    EXPECT_EQ(env[1], nullptr);
    // The helper allocates the "name=value" string and the caller owns it.
    free(env[0]);
    // Both function pointers point into the library and are dead after this.
    dlclose(library);
}
