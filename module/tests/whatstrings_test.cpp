// The product what-strings as `strings -a | grep '@(#)'` finds them in the
// built deliverables that carry the module.
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "module/app/krix_product.h"
#include "testutil/testfiles.h"

namespace {

// Searches each listed library with strings and grep and demands three identification lines:
// module name, version and build number. A required library must exist, an optional one is passed
// over when absent, and at least one must have been searched.
TEST(WhatStrings, EveryBuiltDeliverableCarriesTheThree)
{
    struct File {
        const char *path;
        bool required;  // built before these tests run
    } files[] = {
        {KRIX_MODULE_LIB, true},
#ifdef KRIXIFXBSA_SO
        {KRIXIFXBSA_SO, false},
#endif
    };
    // The dots of the version are escaped, since a plain dot in a pattern would accept any
    // character there.
    const std::vector<std::regex> wanted = {
        std::regex("@\\(#\\) Module Name:  Corvane Krix"),
        std::regex(
            "@\\(#\\) Module Vers:  " +
            std::regex_replace(std::string(product_get_version()), std::regex("\\."), "\\.")),
        std::regex("@\\(#\\) Build number: [0-9]+"),
    };
    int checked = 0;
    for (const File &f : files) {
        SCOPED_TRACE(f.path);
        struct stat st;
        if (stat(f.path, &st) != 0) {
            EXPECT_FALSE(f.required) << "not built";
            continue;
        }
        int status = -1;
        std::string out =
            testutil::run_output(std::string("strings -a '") + f.path + "' | grep '@(#)'", &status);
        ASSERT_EQ(status, 0) << out;
        for (const std::regex &w : wanted) {
            bool found = false;
            size_t start = 0;
            // Takes the output line by line up to each newline. regex_match needs the whole line
            // to fit, so extra text before or after the string fails.
            for (size_t nl; !found && (nl = out.find('\n', start)) != std::string::npos;
                 start = nl + 1)
                found = std::regex_match(out.substr(start, nl - start), w);
            EXPECT_TRUE(found) << out;
        }
        ++checked;
    }
    // Keeps the test from passing when no file was examined.
    EXPECT_GE(checked, 1);
}

}  // namespace
