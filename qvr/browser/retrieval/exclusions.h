// Exclusion lists: path patterns from exclusion files (-e) and the input list's
// exclusion section that leave files out of a recover. A browse recover compiles them
// into a tree of path components walked with the browse tree; a save-set-id recover
// keeps them whole and matches each arriving path.
//
// State: one process-wide record made by `exclude_init` and released by
// `reset_exclude`; used by the command's thread only. Matching is POSIX fnmatch with
// FNM_PATHNAME, case-sensitive.
#pragma once

#include "qvr/browser/engine/browse_entry.h"

struct exclude_node {
    char *name;
    int last;
    exclude_node *children;
    exclude_node *next;
};

struct exclude_file {
    char *name;
    exclude_file *next;
};

void exclude_init();
int exclude_enabled();
void add_exclude_file(const char *name);
int exclude_file_count();
const exclude_file *exclude_file_list();
int exclude_files_relative();
// 1, or 0 (message 64081) when an exclusion file cannot be opened.
int load_exclude_files();
// One pattern line, as a tree path (browse recover) or whole (save-set-id recover).
void add_exclude_pattern(const char *line);
// Clears E_MARKED on the entries the patterns name, counting each mark cleared.
void apply_exclusions(browse_entry *root);
// Whether a path arriving in a save-set-id recover matches a whole pattern.
int exclude_path_match(const char *path, int is_dir, int unused);
unsigned excluded_count();
void reset_excluded_count();
void count_excluded();
// The pattern tree of a browse recover (its root node "/"), for inspection.
const exclude_node *exclude_patterns();
// Frees everything, switches exclusions and the save-set-id mode off.
void reset_exclude();
