// The SAP IQ run's env file for the IQ backup library, the library
// specifier that names it, and the XBSA environment vector of the run's
// own session. No shared state beyond the options record.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

#include "backup/iq/iq_options.h"

// Creates the env file anew (never over an existing file or through a
// link), mode 0644, and writes the run's NAME=VALUE lines; on an error the
// file is removed. Sets temp_filename and env_file_created. A ring record.
errinfo *write_iq_env_file(iq_options *o);
// 0 when every line was written, else the failing write's result; -1 for
// absent options.
int write_env_var_to_file(iq_options *o, FILE *f);
// "name=value\n"; 0 or the write's result. -1, nothing written, for an
// absent or empty name, a name with "=", a CR or LF in the name or value, or
// a line over the library's 1022 bytes.
int iq_write_env_var(FILE *f, const char *name, const char *value);
int iq_write_bool_env_var(FILE *f, const char *name, int value);
// "<tmpdir>/iq_<pid>_<now>.tmp" (at most 12286 bytes).
std::string iq_env_file_name(const iq_options *o);
// Appends "src_database=<database>" to the env file; 0 without an env file.
int append_src_database_env_file(iq_options *o, const char *database);
// "'qvriq::<db>.<time>.<type>.<level>.<env file>'", single quotes inside
// doubled; time 0 leaves the field empty. Empty when the env file path is
// longer than the 100 characters the library reads or the database longer
// than its 1512 bytes (a cut path would name another file).
std::string create_iq_lib_specifier(const char *database, time_t time, int level,
                                    const iq_options *o);
// At most 30 heap entries and an end; none when a 31st was asked for or
// memory ran out. Freed with iq_free_envpp.
char **create_iq_envpp(iq_options *o);
void iq_free_envpp(char **env);
