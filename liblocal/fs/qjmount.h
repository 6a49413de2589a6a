// Mount table, save-set names and system description: the shared list of
// mounted file systems worth backing up, disk usage, Windows save-set kinds,
// client OS types, the hypervisor, SELinux and the write-tracker driver.
#pragma once

#include <cstdint>
#include <cstdio>

struct errinfo;

// One mount entry. The mount point is in the internal encoding.
struct qj_mntent {
    char *mnt_fsname;  // device
    char *mnt_dir;     // mount point
    char *mnt_type;    // file-system type
    char *mnt_opts;    // options
    int32_t mnt_passno;
};

// Node of the shared mount list. The library owns nodes and their texts.
struct fstab_node {
    fstab_node *next;
    qj_mntent mnt;       // the node's own copy
    char *prev_mnt_dir;  // mount point before it was corrected from the mounted table
};

// getfstab error codes.
enum : int32_t {
    QJ_FSTAB_NO_FSTAB = 20,  // the file-system table cannot be read
    QJ_FSTAB_NO_MTAB = 21,   // the mounted table cannot be read
};

constexpr int SYSDESC_TEXT = 256;

struct sysdesc_t {
    char arch[SYSDESC_TEXT];
    char kernel_arch[SYSDESC_TEXT];
    char cpu_type[SYSDESC_TEXT];
    char machine_type[SYSDESC_TEXT];
    char os_desc[SYSDESC_TEXT];
    uint64_t space_used;  // units of 1024000 bytes
    int32_t num_processors;
    int32_t num_disks;  // -1 when not determined
    char client_os_type[SYSDESC_TEXT];
    int64_t reserved;  // always -1
    uint64_t total_memory;
    char timezone[SYSDESC_TEXT];
};

// Shared mount list: one reference per successful getfstab, released by donefstab.
fstab_node *getfstab(int32_t *err);
void donefstab();

// Mount table reading. qj_getmntent overwrites one static record.
FILE *qj_setmntent(const char *path, const char *mode);
int qj_endmntent(FILE *fp);
qj_mntent *qj_getmntent(FILE *fp);
FILE *qj_setmntent_wrap(const char *path, const char *mode);
int qj_endmntent_wrap(FILE *fp);
qj_mntent *qj_getmntent_wrap(FILE *fp);

// Save sets.
int is_local_saveset(const fstab_node *node);
int is_mntpt_saveset(const fstab_node *node);
int is_ow_saveset(const char *name);
int is_sow_saveset(const char *name);
int is_windows_saveset(const char *name);
int is_ossr_saveset(const char *name);
int is_WRF_saveset(const char *name);
int is_snapvss_saveset(const char *name);
int is_sow_fake_path(const char *name);
int is_winvane_client();
int is_bbb_supported_os();

// Total size of a file or a directory tree; 0 or a negative value.
int qj_diskusage(const char *path, int skip_special, uint64_t *total);

// Client OS types.
int get_client_os_type(const char *name);
const char *get_client_os_type_string(int type);
const char *get_client_os_string();
int is_nt_OS(const char *name);

// System description; always 0.
int sysdesc(sysdesc_t *desc);
// The environment entry through which a program hands its OS description to
// the programs it starts on the same host (the parallel save's children), so
// that they need not run lsb_release again.
constexpr const char SYSDESC_OS_ENV[] = "QVR_OS_DESCRIPTION";
// This process's OS description as sysdesc reports it, taken once (from
// SYSDESC_OS_ENV when the starting program gave one); empty when there is
// none. The first call must not race another, as sysdesc's.
const char *sysdesc_os_description();
// Hypervisor name ("VMware", "Hyper-V", "<n/a>") as a new text for the caller.
errinfo *get_client_os_vm_string(char **out);
int qj_is_selinux_enabled();
