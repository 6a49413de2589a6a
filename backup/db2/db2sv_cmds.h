// Programs the DB2 driver runs around the backup: the user's pre- and
// post-commands, DB2's command-line tools dumping the instance's and
// database's configuration and the global registry into files, and the
// backup client's save program storing those files and the extra files a
// list names. Every program is started directly with its arguments, never
// through a shell, and waited for; main thread only.
#pragma once

#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "module/log/tqv_logger.h"
#include "module/parm/tqv_parms_list.h"

// Runs the command in the named parameter (PRECMD or POSTCMD). 0 when the
// parameter is not set or the command exited 0; its exit code otherwise;
// -1 when it could not start, was killed by a signal or its end is unknown.
int do_command(tqv_logger_t logger, const attr *list, const char *name);
// Runs command (split into words with quotes honoured) with standard
// output and error appended to output_file and standard input closed. 0,
// or -1 when it cannot start, fails or dies.
int execute_cmd(tqv_logger_t logger, const char *command, const char *output_file);
// Dumps DB2's configuration and the global registry with DB2's tools and
// saves the two files with the save program. A ring record or none; the
// commands run are recorded in *list (KXDB2_*_CMD).
errinfo *save_binfo(tqv_logger_t logger, attr **list);
// Saves the files listed in QVR_DR_FILE_LIST as the DB2 instance owner
// (the change of user is permanent). 0, the save program's wait status, or
// -1 when it cannot run.
int save_extra_files(tqv_logger_t logger, attr **list, tqv_parms_list_t *db2_parms);
// Becomes the user named by DB2INSTANCE (groups, group id, user id, each
// checked). 0, or -1 with nothing half changed that is reported as done.
int setdb2owner(tqv_logger_t logger);

// The save program's arguments up to its retention options (the program
// itself first); with_config adds the configuration save's -a options.
// Empty when the backup client's save program is not installed.
std::vector<std::string> db2_save_command(const attr *list, bool with_config);
// A DB2 tool's path ("bin/db2", "bin/db2greg", "bin/db2level", "adm/db2set")
// under INSTHOME/sqllib or DB2_INSTALL_PATH; empty when neither is set.
std::string db2_tool_path(const attr *list, const char *relative);
