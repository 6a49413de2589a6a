// The Client Direct information interface for programs that write (or read)
// the save-set file themselves ("Proxy DFA"): a copy of where the file lies,
// on which device, with which credentials and descriptor; the close of that
// file when the program's descriptor is the record's; and the early release
// of the Client Direct record. The required-attribute service get_attr_v is
// the client layer's (qvr/lib/client/attrvalue.h).
#pragma once

#include <cstdint>

#include "liblocal/data/qjuuid.h"

struct attr;
struct errinfo;
struct gsinfo;
struct mm_handle;
struct qvr_t;
struct XDR;
struct aftdinfo;
struct zvinfo;

enum : int { DFA_INFO_SAVE = 0, DFA_INFO_RECOVER = 1 };
enum : int { DFA_KIND_APPLIANCE = 1, DFA_KIND_OTHER = 2, DFA_KIND_SCALEOUT = 6 };

// Owned by the program until freed with dfa_free_save_info or
// dfa_free_recv_info; every pointer is its own copy.
struct dfa_info_t {
    int direction;
    int kind;
    mm_handle *storage_session;  // save only (borrowed)
    zvinfo *zv_info_p;           // kind 1
    gsinfo *gs_info;             // kind 6
    aftdinfo *disk_info;         // always absent
    qjui_t ssid;
    int64_t fd;  // -1 when the file is not open
    char *path;
    char dirsep;
    int proxy;
    char *user;      // proxy only
    char *password;  // proxy only; wiped when freed
    attr *attributes;
};

// 1 with a new description in *info_out (which must be empty), else 0
// (96049 for bad parameters; 0 quietly outside DFA save mode).
int dfa_get_save_info(qvr_t *session, dfa_info_t **info_out);
// The same for the recover stream's record (96050).
int dfa_get_recv_info(qvr_t *session, XDR *rstream, dfa_info_t **info_out);
// Frees *info_inout and clears it: 0 done, 96051 posted and 1 otherwise.
int dfa_free_save_info(qvr_t *session, dfa_info_t **info_inout);
void dfa_free_recv_info(dfa_info_t **info_inout);
// Closes the save (recover) file when the program's descriptor is the
// record's: 96053 (96055) for bad parameters, 96054 (100717) for another
// descriptor (nothing closed), or the close's error.
errinfo *dfa_close_save_file(qvr_t *session, dfa_info_t *info);
errinfo *dfa_close_recv_file(qvr_t *session, XDR *rstream, dfa_info_t *info);
// Opens anew, empty, the save file dfa_close_save_file closed, for a writer
// that starts the save set over: refused (nothing changed) when the file is
// open, or proxy or directory mode, or bytes of the stream were written.
errinfo *dfa_reopen_save_file(qvr_t *session);
// Releases the record once its file is closed; otherwise posts 97542
// (97543) and keeps everything. Bad parameters post 96057 (96058).
void dfa_save_exit(qvr_t *session);
void dfa_recv_exit(XDR *rstream, qvr_t *session);
int is_dfa_save_mode();
int is_dfa_recv_mode();
