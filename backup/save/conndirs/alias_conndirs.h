// The connecting directories of saves that read through an alias mount: a
// climb from the alias name of the saved path (and from each path the
// side-by-side saves recorded) to the root, each directory merged with the
// list the index holds for it, then saved once with synthesized attributes.
//
// State: the registry of directories met during one gen_alias_conndirs call
// is process-wide and unguarded (one save set at a time runs this road); it
// is empty between calls. Each registered directory owns its path, its
// attributes (their entry list taken out) and its entry list.
#pragma once

struct srlookup;
struct sv_t;
struct uca;

// Climbs from alias (copied into the walk's name buffer, which becomes sv's
// sv_name) and from the simulation file's paths, then saves every
// registered directory through sv's save function inside sv's session
// (one save call each). 1, or 0 when memory ran out or a record could not
// be saved (posted); the registry is empty either way. The walk's attribute
// set-up is the one it found when it returns.
int gen_alias_conndirs(const char *alias, sv_t *sv);
// The climb of one sibling save's path (an absolute path in a 12288-byte
// buffer, changed in place): each directory above it registered with an
// entry for the child it leads to.
void gen_sibling_conndirs(sv_t *sv, char *path);
// Registers sv's directory ("D/") with sv's entry list (which it takes), or
// merges it into the node already registered for that path: 3, 5 when no
// attributes could be allocated (the list is freed), else the set-up's
// result.
int register_conndir(sv_t *sv);
// Merges sv's list into the node of sv's path: 3 when none has it, 0 after
// merging (sv's list is then empty), 5 when memory ran out.
int merge_conndir_node(sv_t *sv);
// The newest index record of sv_name with its continued lists fetched into
// one; a continuation that cannot be fetched is cut off with what follows
// it. Absent when the index has none. Free it with freesr.
srlookup *getsrbyname_expanded(sv_t *sv);
// sv's list becomes attrs' list (taken out of attrs) followed by the
// entries of sv's old list it lacks (the old list is freed): 1 when it
// appended one at least.
int merge_index_entries(sv_t *sv, uca *attrs);
// Makes conndir_ca_setup the walk's attribute set-up; ca_setup's status
// argument then carries prepared attributes (a uca) or nothing.
void use_conndir_ca_setup();
// Reads the simulation data file: absolute paths are climbed as siblings,
// other lines become entries of sv's directory. sv's name, list and
// pointers are as they were, plus those entries.
void open_conndir_data(sv_t *sv, const char *path);
// Directories waiting in the registry (0 between gen_alias_conndirs calls).
int conndir_registry_size();
