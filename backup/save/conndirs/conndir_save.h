// The connecting directories of a save: for every directory above the saved
// paths one directory record whose entry list names the saved children,
// built from the list the index holds for it or from the disk.
//
// State: runs on the thread that runs the save set, inside its open save
// session; the walk's name buffer and save_t's context and status are used
// for the call and put back.
#pragma once

#include <cstdint>

struct conndir_sv;
struct savelist;
struct sv_t;

// Saves the connecting directories of every group of list (the groups'
// paths are consumed: freed and counted down). conndirs (-B) forces them for
// groups with a since-time; nolevel is 1 when the save has no level name;
// dtext is the -d name or absent; rollover, when given, is the highest
// directory saved. 1 on success, 0 when a climb failed (later groups still
// run).
int connect_dirs(savelist *list, sv_t *svp, int conndirs, int nolevel, int alias, const char *dtext,
                 const char *rollover);
// One group's climb from its paths (sorted deepest first) to the root,
// saving each directory once: 1, or 0 on a failure (posted).
int save_vars(savelist *group, int64_t t, sv_t *svp, int nolevel, const char *dtext,
              const char *rollover);
// Adds (or brings up to date) the entry of child in l's directory ("D/"),
// starting the list from the index (at time t) or the disk for its first
// child. 0 on a failure, which leaves l's list empty.
int conndir_add_entry(conndir_sv *l, const char *child, int64_t t, int nolevel, const char *dtext);
// l's list from the disk: ".." and every entry but ".", mount points and
// directives' skips marked. 0 when the directory cannot be read (posted).
int read_dir_entries(conndir_sv *l);
// Whether the connecting directories of path are wanted: always 1.
int needs_save(char *path, int size, int64_t t);
