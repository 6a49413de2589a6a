// The block-based save's variables of each save set, the process list that
// holds them, the step counter's lines, and the operations the save program
// reaches through its block-save table (blocksave_install).
//
// Everything here runs on the save program's thread; nothing is locked.
#pragma once

#include <cstdint>

struct attr;
struct blocksave_ops;
struct errinfo;
struct save_flags_t;
struct savelist;
struct ss_lst;
class WTFSVolume;

// One save set's variables. Texts are NUL-terminated and cut to their size.
class blocksavevars {
public:
    blocksavevars() = default;
    blocksavevars(const blocksavevars &) = delete;
    blocksavevars &operator=(const blocksavevars &) = delete;
    virtual ~blocksavevars() = default;

    char host_name[256] = {};
    char ssname[12288] = {};
    blocksavevars *next = nullptr;
    int64_t image_size = 0;
    attr *ss_attrs = nullptr;  // not owned
    char vhdx_name[12288] = {};
    char vhdx_path[12288] = {};
    int64_t prev_time = 0;
    char host_addr[256] = {};
    char level_name[64] = {};
    int32_t level = 0;
    int32_t prev_block_level = 0;
    WTFSVolume *volume = nullptr;  // owned by blocksavedata
    ss_lst *prev_ss = nullptr;     // owned by blocksavedata
    int32_t no_shadow = 0;
    int32_t no_fs_parser = 0;
    int32_t no_tracking = 0;
    uint16_t incr_threshold = 0;
    int32_t virtual_full = 0;
};

// The variables that own their volume (deleting it ends its open backup
// session) and the previous save-set list.
class blocksavedata : public blocksavevars {
public:
    blocksavedata() = default;
    ~blocksavedata() override;
};

// Makes the save set's variables, opens its volume and checks that it can be
// saved block by block; a second call for a name keeps the first object.
// Codes 210000-219999 mean: save the path file by file. The error is the
// caller's; on failure nothing stays in the list.
errinfo *bbb_init_vars(save_flags_t *flags, savelist *list, const char *ssname, int64_t since);
// Puts the previous backup's volume id into *attrs as "ID of the preferred
// volume for backup"; an error the caller posts and drops.
errinfo *bbb_get_preferred_volume(const char *client, const char *ssname, int64_t since,
                                  attr **attrs);
// Bytes written for the save set's image; -1 (after posting 100510) without
// variables.
int64_t bbb_get_image_size(const char *ssname);
// Deletes every save set's variables (and so their volumes).
void bbb_free_all();

// The list: exact, case-sensitive names; add appends and takes ownership.
blocksavevars *blocksave_find(const char *ssname);
void blocksave_add(blocksavevars *vars);
// Whether QVR_MAST was present at the last bbb_init_vars.
int blocksave_is_scheduled();
// The client resource's and the environment's switches and the volume's
// file-system, shadow and tracker support; fills the variables' switches.
// Reads the server of the thread's save_t; the error is the caller's.
errinfo *blocksave_check_support(blocksavevars *vars);

// The step counter's lines (msg_print, flags 2): "Step (%d%c-%c of %d) for
// PID-%d: " then text, whose one %s is the save set name; the sub-step
// advances the letter, the main step the step number.
void blocksave_substep(int msgnum, int code, const char *text, const char *ssname);
void blocksave_mainstep(int msgnum, int code, const char *text, const char *ssname);

// The table the save program installs at its start.
extern const blocksave_ops bbb_blocksave_ops;
