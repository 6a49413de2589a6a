// Whole save files moved between a save stream and plain files on a target
// device: ssdfasm saves a file's bytes in the old chunked form and
// recovers such a save file into a new file of the same name below the
// device; cdsfasm rebuilds the tree a CDSF stream describes (directory
// begin and end, file data and end sections) below a root named after the
// save set's id file. Every name is taken below the device's root one
// component at a time, without following links and refusing "..".
#pragma once

#include <cstdint>

struct sv_t;
struct svsess_t;
struct sfhead;
struct statattr;
struct uca;
struct fhandle_t;

constexpr int CDSF_DIR_MAX = 12288;

// The target device: its root directory and its directory separator.
struct ssdf_device {
    const char *root;
    char dirsep;
};
// The calling thread's device (absent: none, the default).
void ssdfasm_set_device(const ssdf_device *dev);
const ssdf_device *ssdfasm_device();

// A CDSF stream's context, kept by whoever opened the stream.
struct cdsf_stream {
    const char *ssid_path;  // the save set's id file
    int32_t root_set;
    char cur_dir[CDSF_DIR_MAX];
};
// The calling thread's stream context (absent: none).
void cdsfasm_set_stream(cdsf_stream *s);

// CDSF section type words.
constexpr uint32_t CDSF_FILE_DATA = 0x00000100u;
constexpr uint32_t CDSF_DIR_BEGIN = 0x00009B00u;
constexpr uint32_t CDSF_DIR_END = 0x00009C00u;
constexpr uint32_t CDSF_FILE_BEGIN = 0x00009D00u;
constexpr uint32_t CDSF_FILE_END = 0x00009E00u;
constexpr uint32_t CDSF_FILE_DATA64 = 0xAAAA0100u;
const char *cdsf_label(uint32_t typevers);

int ssdfasm_query(sv_t *sv, statattr *st);
int ssdfasm_count(sv_t *sv, void *attrs, statattr *st);
int ssdfasm_save(sv_t *sv, void *attrs, statattr *st);
int ssdfasm_recover(svsess_t *ctx, sfhead *h, uca *attrs);
int ssdfasm_verify(svsess_t *ctx, sfhead *h);
// Status of the rebuilt part; the rest of the save file is always read.
int cdsfasm_recover(svsess_t *ctx, sfhead *h, uca *attrs);
// Reads the file past without writing it; 5 when the stream broke.
int cdsfasm_verify(svsess_t *ctx, sfhead *h);

// 3 made or nothing to make, 5 failed. path's separators become the
// device's in place; ssdfasm makes the directory part, cdsfasm the whole.
int ssdfasm_createdirs(char *path);
int cdsfasm_createdirs(char *path);
// 3 closed, 4 failed or nothing open; *fd becomes -1.
int cdsfasm_file_close(const char *name, int *fd);
void setssidFileName(const char *path, char *out);
void replace_dirsep(char *path, char now, char old);
