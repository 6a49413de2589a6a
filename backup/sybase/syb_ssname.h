// Sybase save-set names "SYBASE:/instance[/dbname]", the checks of a run's
// list of them, and the exclude file that drops databases from a run. No
// shared state.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "backup/sybase/syb_query.h"
#include "messages/errtype.h"

struct syb_ssname {
    std::string prefix, instance, db, extra;  // db empty: the whole instance
};

// A deep copy of one node; none for an absent node or when memory runs out.
std::unique_ptr<syb_ssname> syb_ssname_node_dup(const syb_ssname *node);
// Empties a list and gives back its storage; an absent list is allowed.
void syb_ssname_list_free(std::vector<syb_ssname> *list);
// Splits at "/" (empty components vanish). false after printing why (53022,
// 24214, 24215) on standard error.
bool syb_parse_ssname(const char *name, syb_ssname *out);
// The names in order; the first that does not parse gives 72488.
errinfo *syb_build_ssname_list(const std::vector<std::string> &names, std::vector<syb_ssname> *out);
// Empty (72875), a name longer than ASE keeps (24206), whole instance beside
// databases (24207), two instances (24208).
errinfo *syb_validate_db_list(const std::vector<syb_ssname> &list);
// The file's lines without their line ends; false when it cannot be opened
// (24143 printed).
bool read_exclude_file(const char *path, std::vector<std::string> *lines);
// 0 when one line of the list equals line exactly (case and blanks count),
// else -1; absent arguments match nothing.
int syb_exclude_list_find(const char *line, const std::vector<std::string> *list);
// Empties an exclude list and gives back its storage; absent is allowed.
void free_exclude_list(std::vector<std::string> *list);
// The lines of an exclude file's text, each cut at its first carriage
// return or line feed and at 12287 bytes.
std::vector<std::string> syb_exclude_lines(const std::string &text);
// apply_exclude_file over lines already read.
int apply_exclude_lines(const std::vector<std::string> &lines, const char *instance,
                        const syb_db_list *server_dbs, std::vector<std::string> *dbs);
// Drops the databases the exclude lines name ("SYBASE:/<instance>/<db>",
// exactly) from dbs, which holds the server's databases the run backs up.
// Invalid lines are reported as warnings, to the job daemon too. 1 when
// applied, -1 when the file holds nothing or cannot be read (24143; the
// option is ignored), 0 when nothing is left to back up (24142 printed).
int apply_exclude_file(const char *path, const char *instance, const syb_db_list *server_dbs,
                       std::vector<std::string> *dbs);
