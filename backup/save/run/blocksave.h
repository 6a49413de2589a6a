// The block-based save of a volume, as the save program calls it. The save
// library does not carry it: the program that does (krixsave) installs its
// operations once at start; without them every call fails cleanly, naming
// what is missing.
//
// State: one process-wide operations table (const, the installer's), set
// once and read under no lock; install before any save runs.
#pragma once

#include <cstdint>

struct attr;
struct errinfo;
struct save_flags_t;
struct savelist;

// What a block-based save provides. Errors are the caller's to free; codes
// 210000 to 219999 from init_vars mean the volume cannot be saved block by
// block (the caller then saves it file by file).
struct blocksave_ops {
    errinfo *(*init_vars)(save_flags_t *flags, savelist *list, const char *ssname, int64_t since);
    errinfo *(*get_preferred_volume)(const char *client, const char *ssname, int64_t since,
                                     attr **attrs);
    errinfo *(*save)(const char *ssname, attr *attrs, int64_t savetime);
    uint64_t (*get_image_size)(const char *ssname);
    void (*free_all)();
};

// Installs ops (kept, not copied) once: krixsave fills it at start from its
// block-based save (backup/blockbased/); a later call or nullptr changes
// nothing. Not thread-safe against running saves.
void blocksave_install(const blocksave_ops *ops);

// Prepares a block-based save of the list. Without an installed save: an
// error (code 55000) outside the fall-back range, so the run fails.
errinfo *blocksave_init_vars(save_flags_t *flags, savelist *list, const char *ssname, int zero,
                             int64_t since, int zero2);
// The volume choice of an incremental, set in *attrs; an error the caller
// may drop.
errinfo *blocksave_get_preferred_volume(const char *client, const char *ssname, int64_t since,
                                        attr **attrs);
// Runs the save of the set prepared by blocksave_init_vars.
errinfo *qvrBlockSave(const char *ssname, attr *attrs, int64_t savetime);
// The saved image's size in bytes; 0 without an installed save.
uint64_t blocksave_get_image_size(const char *ssname);
// Frees the block-based state; safe to call when nothing was prepared.
void blocksave_free_all();
