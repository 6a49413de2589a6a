// The module's small utilities for front ends and the libraries they load:
// directory, mount point and drive listings, text files, the client's
// description, a file challenge answered with its cksum CRC, an installed
// program's version, and the client libraries' start-up settings handed to a
// loaded library. Each returns 0 or one of the KXWU_ codes and never throws;
// lists handed back through a pointer must be empty on entry (else 8) and
// belong to the caller (kxwu_vallist_free, kxwu_attrlist_free).
#pragma once

#include <cstddef>
#include <cstdint>

struct attr;
struct val;
struct reslist;

enum : int {
    KXWU_OK = 0,
    KXWU_OPEN = 1,
    KXWU_CREATE = 2,
    KXWU_EXISTS = 3,
    KXWU_NO_PATH = 4,
    KXWU_NOT_DIR = 5,
    KXWU_BAD_ARG = 8,
    KXWU_CHECKSUM = 13,
    KXWU_TOO_SMALL = 15,
    KXWU_NO_TAG = 17,
    KXWU_NO_MEMORY = 18,
    KXWU_NOT_BUILT = 19,
};

// The start-up settings a front end hands a library it loads.
struct dll_init_t {
    char **argv;
    int argc;
    const char *prefix;
    void (*qjinit)(const char *appname, int argc, char **argv);
    int32_t *debug;
    int timestamps;
    const char *logPath;
};

// Combined: "D-name", "DS<name><target>", "F-name" sorted in *children;
// else names in *children and flags (+ a link's target) in *flags, parallel.
int kxwu_list_dir(const char *dir, int subdirsOnly, int combined, val **children, val **flags);
// Raw names and "D-", "F-", "S-<target>", "O-" flags; entries on another
// device or whose directory inode differs from their own are left out.
int kxwu_list_dir2(const char *dir, int ignored, val **children, val **flags);
// Each value on its own line; 3 when mustBeNew and the file exists.
int kxwu_write_txt_file(const char *file, int mustBeNew, const val *values);
// Local file systems' mount points, in reverse mount-table order.
int kxwu_list_local_mntpts(val **mounts);
// "/" of type "UNIX_ROOT_DIR".
int kxwu_list_drives(val **drives, val **types);
int kxwu_dll_init_write(int argc, char **argv, int timestamps, const char *logPath,
                        dll_init_t *out);
// 19 for a record this module made itself (not a front end's).
int kxwu_dll_init_read(const dll_init_t *record);
int kxwu_desc_self(attr **out);
// The POSIX cksum CRC of the whole file; *checksum must be 0 on entry.
int kxwu_ans_challenge(const char *file, uint32_t *checksum);
// The text after "@(#) Release:" of the first printable string of the file
// holding it; 15 (with *length the size needed) when it does not fit.
int kxwu_get_binfile_vers(const char *path, char *version, uint32_t *length);
// Appends a copy of values as a new attribute; *tail follows it.
void kxwu_attrlist_append(attr **head, attr **tail, const char *name, const val *values);
// A new unique name in the instance's tmp directory (caller frees), the
// file itself not left behind; none on failure.
char *kxwu_get_temp_filename(const char *templ);
// 1 found in /bin, /usr/bin, /sbin, /usr/sbin or /usr/local/bin (copied),
// 2 found but too long for size, 0 not found.
int kxwu_find_program(const char *name, char *buffer, size_t size);
// 1 the text and the rest of its line copied, 2 it does not fit, 0 not found.
int find_string_in_file(const char *file, const char *text, char *buffer, size_t size);
void kxwu_reslist_free(reslist *list);
void kxwu_attrlist_free(attr *list);
void kxwu_vallist_free(val *list);
void kxwu_free(void *block);
