// MariaDB's own reader of option files, the check the MySQL tests hold our
// written files against.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "testutil/testfiles.h"

namespace mysqltest {

// my_print_defaults' view of a file: option name to value for the groups.
inline std::map<std::string, std::string> print_defaults(const std::string &file,
                                                         const std::string &groups)
{
    int status = -1;
    std::string out = testutil::run_output("my_print_defaults --defaults-file='" + file + "' " +
                                               groups + " 2>&1",
                                           &status);
    EXPECT_EQ(status, 0) << out;
    std::map<std::string, std::string> options;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("--", 0) != 0)
            continue;
        size_t eq = line.find('=');
        options[line.substr(2, eq == std::string::npos ? std::string::npos : eq - 2)] =
            eq == std::string::npos ? "" : line.substr(eq + 1);
    }
    return options;
}

}  // namespace mysqltest
