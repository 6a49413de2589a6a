// The env file of NAME=VALUE lines and the library specifier through which
// a Sybase run hands its settings to the backup server's archive library:
// "<tmp>/sybtmp_<pid>.txt" and "\"qvrsyb::<db>.<time>.<dbid>.<stripes>.<env
// file>\"". No shared state.
#pragma once

#include <cstdio>
#include <string>

#include "backup/sybase/syb_options.h"
#include "messages/errtype.h"

// One "name=value\n" line; 0, or -1 when the write fails, the line would
// pass the archive library's 1023 bytes (a cut line carries another value),
// or the name is empty or holds "=", or either holds a CR or LF (nothing is
// written then).
int write_env_var(FILE *f, const char *name, const char *value);
// "TRUE" for 1, "FALSE" for any other value; as write_env_var.
int write_bool_env_var(FILE *f, const char *name, int value);
// The run's entries in the archive library's order; 0, or -1 for absent
// options or at the first failed write.
int write_env_var_to_file(const syb_options *options, FILE *f);
// "<tmpdir>/sybtmp_<pid>.txt".
std::string syb_env_file_name(const syb_options *options, unsigned long pid);
// Makes the directory (01755 and parents), then the file anew (0644, never
// through a link; the umask applies) with the run's entries; on success
// options->env_file names it. 24228, 88227, 24231, 24230; on an error the
// file is removed.
errinfo *write_env_file(syb_options *options, unsigned long pid);
// Appends "sybase_db_name_<dbid>=<name>" per database. 0, or -1 when a
// write failed; a file that cannot be opened is reported and gives 0.
int append_db_name_list_env_file(const syb_options *options, const std::vector<std::string> &names,
                                 const std::vector<int32_t> &ids);
// Appends "src_instance=<instance>" for a non-empty instance; as above.
int append_src_instance_env_file(const syb_options *options, const char *instance);
// The quoted specifier; time 0 leaves the time field empty.
std::string create_syb_lib_specifier(const char *db, int32_t dbid, long time, const char *env_file,
                                     int stripes);
