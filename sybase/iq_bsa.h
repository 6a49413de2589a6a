// The SAP IQ helpers' XBSA calls: ending a session, the names and object
// information of IQ objects and the directory objects of a backup's
// dbspaces. No shared state; a handle is used by one thread at a time.
#pragma once

#include <cstddef>
#include <ctime>

#include "xbsa/xbsa.h"

struct dosdirentry;
struct syb_bsa_texts;

// The SAP IQ library's texts of XBSA failures (170503-170516).
extern const syb_bsa_texts Iq_bsa_texts;

// The Sybase functions of the same names without "iq_" (sybase/syb_bsa.h),
// with the SAP IQ texts where they write one.
extern "C" {
// 1 when err now holds a text: the XBSA layer's last error, else 170507-
// 170512 for results 3, 48, 4, 6, 66 and 5; 0 otherwise.
int iq_map_common_bsa_errors(char *err, size_t size, int result);
// The XBSA layer's last error text into buffer (1024 bytes); false for none.
bool iq_get_bsa_error_text(char *buffer);
// BSAInit then BSABeginTxn; 0, or -1 with 170504 (an invalid keyword),
// the mapped text or 170505, or for the transaction 170506 in err.
int iq_init_bsa(BSA_Handle *slot, ObjectOwner *owner, char **env, char *err, size_t size);
// Aborts the open transaction and terminates the session; results ignored.
void iq_cleanup_bsa_state(BSA_Handle handle);
void iq_set_up_obj_owner(ObjectOwner *owner, const char *name, const char *app_owner,
                         int use_effective);
void iq_copy_object_owner(char *destination, const char *source);
void iq_copy_object_name(char *destination, const char *source);
// BSACreateObject with block, then BSAEndData; 0, or -1 with the mapped text
// or 170515 / 170516 in err, the session ended (abort).
int iq_create_object(BSA_Handle handle, ObjectDescriptor *descriptor, DataBlock *block, char *err,
                     size_t size);
// BSAEndTxn with vote, then BSATerminate (which runs even when the end
// failed). 0, or -1 with 170513 or 170514 (or the XBSA layer's text) in err.
int iq_deinit_bsa(BSA_Handle handle, BSA_Vote vote, char *err, size_t size);
// Object space "/" + space, path "/" + path ("/" for an absent path). 0, or
// -1 when either would not fit (the name is then left empty).
int iq_set_up_obj_name(ObjectName *name, const char *space, const char *path);
// "<selective type>:<level name>:0", cut to size - 1 bytes.
void iq_set_up_object_info(char *buffer, size_t size, int selective_type, int level);
// Saves the directory object space:path (owner, the effective user as
// application owner, information from selective type and level) listing
// names. Takes the list over on every path: the caller never touches it
// again. On failure writes the reason into err (170503 when nothing better
// is known), ends the transaction (abort) and terminates the session; 0 or -1.
int iq_create_dir_entry(BSA_Handle handle, const char *space, const char *path, time_t created,
                        time_t modified, int selective_type, int level, const char *owner,
                        dosdirentry *names, char *err, size_t size);
}
