// Path names: canonical forms, components, trailing separators, joining,
// base and directory names, absolute physical paths and Windows UNC names.
// A separator of '\\' turns on Windows rules (drives, UNC names, long names).
#pragma once

#include <cstddef>
#include <cwchar>

struct errinfo;

constexpr size_t QJ_PATH_MAX = 12288;

// Canonical forms. Source and destination may be the same buffer.
char *canon(const char *src, char *dst);
void canon_dirsep(const char *src, char *dst, char sep);
void convertDriveToUpper(char *path);
void fullcanon(const char *name, char *dst, const char *cwd);
void fullcanon_dirsep(const char *name, char *dst, const char *cwd, char sep);

// Components. Without an output a new one is allocated (caller frees).
char *getpathchild(const char *path, char *out, size_t size);
char *getpathchild_dirsep(const char *path, char *out, size_t size, char sep);
char *getpathparent(const char *path, char *out, size_t size);
char *getpathparent_dirsep(const char *path, char *out, size_t size, char sep);
int getpathdepth(const char *path);
int getpathdepth_dirsep(const char *path, char sep);

// Trailing separators.
char *adddirsep(char *path, char sep);
int rmdirsep(char *path, char sep);
char *setdirsep(char *path, int count, char sep);
int qj_path_strip(char *path, char sep);

int ispathrelative(const char *path, char sep);
errinfo *valid_dirsep(const char *path);

// Joining: a new string freed by the caller, absent when both are absent.
char *path_concat(const char *dir, const char *name);
char *path_concat_dirsep(const char *dir, const char *name, char sep);

// Base and directory names into the caller's buffer: 0, or -1 with the last error.
int qj_path_basename(const char *path, char *out, size_t size);
int qj_path_basename_sep(const char *path, char *out, size_t size, char sep);
int qj_path_dirname(const char *path, char *out, size_t size);
int qj_path_dirname_sep(const char *path, char *out, size_t size, char sep,
                        const char *default_text);

// Absolute physical path. fullpath uses one process-wide buffer.
enum : int {
    QJ_FULLPATH_FOLLOW = 1,    // follow symbolic links of the named file itself
    QJ_FULLPATH_DIRSLASH = 2,  // no quick check; a directory gets a trailing "/"
};
char *fullpath(const char *name);
char *fullpath2(const char *name, char *out, size_t size, int flags);

// UNC names.
enum : int {
    UNC_OBJ_NONE = 0,
    UNC_OBJ_SHARE = 1,
    UNC_OBJ_PIPE = 2,
    UNC_OBJ_DEVICE = 3,
    UNC_OBJ_TAPE = 4,
};
int is_unc_path(const char *path);
const char *unc_skip_prefix(const char *path);
const wchar_t *unc_skip_prefixw(const wchar_t *path);
int get_unc_obj_type(const char *path);
const char *get_unc_file_path(const char *path);
int get_unc_host(const char *path, char *out, size_t size);
size_t get_unc_root(const char *path, char *out, size_t size);
int is_remote_unc_path(const char *path);

inline char *unc_skip_prefix(char *path)
{
    return const_cast<char *>(unc_skip_prefix(static_cast<const char *>(path)));
}
inline wchar_t *unc_skip_prefixw(wchar_t *path)
{
    return const_cast<wchar_t *>(unc_skip_prefixw(static_cast<const wchar_t *>(path)));
}
inline char *get_unc_file_path(char *path)
{
    return const_cast<char *>(get_unc_file_path(static_cast<const char *>(path)));
}
