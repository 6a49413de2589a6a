// krixsybcheck: the ASE dbcc consistency checks of one database, a list of
// databases or every database of an instance, over one Open Client login.
// Exit status 0, or 255 when the login, any check or the logout failed, and
// after -h or -?. One run per process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backup/sybase/syb_ocs.h"
#include "backup/sybase/syb_ssname.h"
#include "messages/errtype.h"
#include "module/log/tqv_logger.h"

struct syb_check_args {
    std::string user, password, userkey;
    int verbosity = 1;
    int debug_level = 0;
    uint32_t checks = 0;  // SYB_DBCC_* bits of the -o options
    std::vector<syb_ssname> nodes;
    tqv_logger_t logger = nullptr;
    int help = 0;  // 1 after -h or -?, 2 after --help
    ~syb_check_args();
};

// The options and operands; the password comes from -P, else from the first
// line of a standard input that is a pipe or a file (how krixsave hands it
// over). 24168 for an unknown check, 24197, and the list checks.
errinfo *syb_check_parse_args(syb_check_args *a, int argc, char **argv);
// The checks of every node on command; 1 when the list was read and every
// check that ran succeeded (an absent database is reported, not failed).
int syb_check_databases(CS_COMMAND *command, const syb_check_args &a);
// Login, checks, logout; 0 or -1.
int syb_check_run(const syb_check_args &a);
int syb_check_main(int argc, char **argv);
