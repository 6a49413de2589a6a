// The raw-device module: a block or character device, or a plain file
// treated as one, saved as the data of one save file and written back into
// the existing device without creating, truncating or changing anything
// else; an optional length limit (-L) and a reserved area left untouched
// at the start of a device (QVR_RAW_DEVICE_SKIP_BYTES). The length limit
// and the data buffer belong to the thread.
#pragma once

#include <cstdint>

struct sv_t;
struct svsess_t;
struct sfhead;
struct statattr;
struct uca;
struct idasm;
struct fhandle_t;

// Set by the save program: a raw device is saved under this name.
extern const char *DestSv;

struct oracle_parms {
    int32_t status;  // -1 malformed, 0 valid
    uint64_t header;
    uint64_t reserved;
    uint64_t third;
};

int rawasm_query(sv_t *sv, statattr *st);
int rawasm_save(sv_t *sv, void *attrs, statattr *st);
// The save's reader: stops at the thread's raw length; 0 at the end, -1
// with EIO when the device ends before it.
long rawasm_read(void *handle, void *buf, long n);
int rawasm_recover(svsess_t *ctx, sfhead *h, uca *attrs);

// Bytes read by the thread's last raw save.
uint64_t get_rawasm_data_size();
void set_rawasm_data_size(uint64_t n);
// The thread's raw length (0: no limit), and its setting from a module
// directive (name, then arguments): "-L<n>" or "-L" "<n>"; without
// any -L the limit is 0, so no earlier device's limit carries over.
uint64_t rawasm_length();
void rawasm_set_length_value(uint64_t n);
void rawasm_setlength(const idasm *spec, const char *name);
// A length text: decimal, then a unit (b 512, k 1024, m 1024000,
// g 1024000000, none 1). 1 with the value, 0 (message 87314) when invalid.
int getlength(const char *text, uint64_t *value);
// Bytes to leave untouched at the start of path, from
// QVR_RAW_DEVICE_SKIP_BYTES ("dev=len:dev=len"); 0 when none.
uint64_t getskipvalue(const char *path);
// The -o "reserved|header|third" argument of a directive; absent
// when there is none or QVR_ORACLEASM_OFF is set. Release with free.
oracle_parms *get_oracle_parms(const idasm *spec);
// The Oracle raw recover of a file's sections into f's open device: the
// held-back region zeroed, the rest recovered, the saved header written
// last. The outcome is f->status.
void oracle_asdf_recover(svsess_t *ctx, uca *attrs, fhandle_t *f, const oracle_parms *parms,
                         const char *name);
