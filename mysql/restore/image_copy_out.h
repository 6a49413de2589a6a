// The file-level copy out of a mounted block-based image: the list of files
// to recover read from the input file, and the copy of each file or folder to
// its destination (the place it was saved from, or the relocation directory).
//
// Every destination is made below the destination root with openat and
// O_NOFOLLOW, one name at a time, so no name from the image or the list ("..",
// an absolute link target, a link made earlier) writes outside it; the
// source is walked the same way below the mount point. Symbolic links are
// made after every file of the run was copied. One thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct bbb_options;

constexpr size_t BBB_COPY_PATH_MAX = 12288;

// One listed file or folder: its path inside the mounted image (extended
// and cut back in place while a folder is walked).
struct bbb_recovery_item {
    char path[BBB_COPY_PATH_MAX];
    char *line;  // the input line, corrected
    bbb_recovery_item *next;
};

// One copy run. ssid, source_prefix and saveset_name are the caller's;
// destination and timestamp are owned (bbb_copy_context_free).
struct bbb_copy_context {
    const char *ssid;           // as typed, for the rename suffix
    const char *source_prefix;  // the mount point
    const char *saveset_name;
    char *destination;       // destination prefix: relocation dir + save-set name
    char *timestamp;         // "%b%d%H%M%S" of the run's start, local time
    int32_t overwrite_mode;  // 0 rename, 1 skip, 2 overwrite
    // Links found so far (destination path below the prefix, target); made
    // by bbb_copy_recovery_list once every file is in place.
    std::vector<std::pair<std::string, std::string>> links;
};

// 1 when every listed item was copied; 0 otherwise. Sets mount_path of the
// option record. The image must be mounted at the save set's mount point.
int bbb_file_level_recover(bbb_options *options, const char *ssid);

// The items of the option record's input_file, in input order; absent when
// the file cannot be opened, no line names an existing path, or a line holds
// a ".." component (refused with a message: nothing is copied then).
bbb_recovery_item *bbb_build_recovery_list(const bbb_options *options);
void bbb_free_recovery_list(bbb_recovery_item *list);

// The context's destination prefix and timestamp (now, through the clock).
void bbb_copy_context_fill(bbb_copy_context *context, const bbb_options *options);
void bbb_copy_context_free(bbb_copy_context *context);

// Copies each item, then makes the links found; 1, or 0 at the first item
// (or link) that failed. Items copied before stay.
int bbb_copy_recovery_list(bbb_copy_context *context, bbb_recovery_item *list);
// One file or folder (folders recursively); 1 or 0.
int bbb_copy_tree_out(bbb_recovery_item *item, bbb_copy_context *context);
// One non-directory entry; special files are skipped (1). A link is only
// noted in the context. 1 or 0; a short read, a short write or a failed
// close of the copy is 0.
int bbb_copy_file_out(bbb_recovery_item *item, bbb_copy_context *context);

// out (BBB_COPY_PATH_MAX bytes) gets text with the first occurrence of
// pattern replaced; 0 (out untouched) when the pattern does not occur or the
// result would not fit.
int bbb_replace_prefix(const char *text, const char *pattern, const char *replacement, char *out);
