// The module's product what-strings and version forms.
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "module/app/krix_product.h"

TEST(KrixProduct, ValuesAfterTheColonAndTheVersionForm)
{
    EXPECT_STREQ(product_get_module_name(), "Corvane Krix");
    EXPECT_STREQ(product_get_module_name(), product_get_module_name_text_only());
    EXPECT_STREQ(product_get_version(), product_get_version_text_only());
    EXPECT_STREQ(product_get_value(2), "") << "the short name has no colon";
    EXPECT_STREQ(product_get_module_nickname(), "Krix");
    EXPECT_STREQ(product_get_value(9), "");
    EXPECT_STREQ(product_get_value(-1), "");
    std::string version = product_get_version();
    EXPECT_TRUE(std::regex_match(version, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+")))
        << version;
    EXPECT_EQ(version, std::string(product_get_majrel()) + "." + product_get_minrel() + "." +
                           product_get_increl() + "." + product_get_patchlvl());
    EXPECT_EQ(std::string(product_strings[1]), "@(#) Module Vers:  " + version);
    EXPECT_EQ(product_strings[9], nullptr);
    EXPECT_TRUE(
        std::regex_match(product_build_string, std::regex("@\\(#\\) Build number: [0-9]+")));
}

// Called at every start, inside the database's own process: the table holds
// no empty entry, so nothing reaches that process's standard output.
TEST(KrixProduct, WhatInfoWritesOnlyEmptyEntries)
{
    testing::internal::CaptureStdout();
    product_whatinfo();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(KrixProduct, InfoStringIsTheSameFromEveryThread)
{
    std::string want = std::string(product_get_module_name()) + " " + product_get_version() + " " +
                       product_build_string;
    std::vector<std::string> got(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&got, i] {
            for (int n = 0; n < 200; ++n)
                got[i] = product_get_module_info_string();
        });
    for (std::thread &t : threads)
        t.join();
    for (const std::string &g : got)
        EXPECT_EQ(g, want);
    EXPECT_EQ(product_get_module_info_string(), product_get_module_info_string());
}
