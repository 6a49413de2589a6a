// The XBSA helpers of the Sybase libraries: the session's opening and
// closing, owner names and the directory objects of a backup's entries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xbsa/xbsa.h"

struct dosdirentry;

// One message a library gives an XBSA failure: its number and English text.
struct syb_bsa_text {
    int number;
    const char *text;
};
// The texts of one library's XBSA failures (Sybase's or SAP IQ's), so that
// both libraries share the calls and differ only in what they say.
struct syb_bsa_texts {
    // By XBSA result: 3, 4, 5, 6, 48, 66.
    syb_bsa_text system, authenticate, sequence, bad_handle, owner_too_long, no_owner;
    syb_bsa_text invalid_env, init, begin_txn;  // the session's start
    syb_bsa_text end_txn, end_session;          // its end
    syb_bsa_text create, complete;              // an object made whole
    syb_bsa_text dir_entry;                     // a directory object
};
extern const syb_bsa_texts Syb_bsa_texts;

// The XBSA layer's last error text into buffer (at least 1024 bytes); false
// when it has none ("No error message available.").
bool get_bsa_error_text(char *buffer);
// Copies of an owner (64-byte texts) and of a name (1024-byte texts), cut
// to fit and always terminated.
void copy_object_owner(char *destination, const char *source);
void copy_object_name(char *destination, const char *source);

// The shared calls behind both libraries' functions, with the caller's texts.
int syb_map_bsa_errors(const syb_bsa_texts &t, char *err, size_t size, int result);
int syb_init_bsa(const syb_bsa_texts &t, BSA_Handle *slot, ObjectOwner *owner, char **env,
                 char *err, size_t size);
int syb_deinit_bsa(const syb_bsa_texts &t, BSA_Handle handle, BSA_Vote vote, char *err,
                   size_t size);
int syb_create_object(const syb_bsa_texts &t, BSA_Handle handle, ObjectDescriptor *descriptor,
                      DataBlock *block, char *err, size_t size);
// Saves d (its information, size and type already set) as the directory
// object space:path of owner listing entries (taken over on every path).
int syb_save_dir_entry(const syb_bsa_texts &t, BSA_Handle handle, ObjectDescriptor *d,
                       const char *space, const char *path, const char *owner, dosdirentry *entries,
                       char *err, size_t size);

// Fills owner with name (cut at 63 characters) and, when use_effective is 1
// and app_owner is absent, the effective user's name; app_owner otherwise.
void set_up_obj_owner(ObjectOwner *owner, const char *name, const char *app_owner,
                      int use_effective);

// BSAInit then BSABeginTxn. 0 with the handle in *slot; -1 with *slot 0 and
// the reason in err (at most size - 1 bytes): an invalid keyword (12) is
// 24055 whatever XBSA says. A failed BeginTxn terminates the session it
// opened. Not thread-safe for one slot.
int init_bsa(BSA_Handle *slot, ObjectOwner *owner, char **env, char *err, size_t size);

// BSAEndTxn with vote, then BSATerminate, which runs even when the end
// failed. 0, or -1 with the reason in err.
int deinit_bsa(BSA_Handle handle, BSA_Vote vote, char *err, size_t size);

// Aborts the open transaction and terminates the session; results ignored.
void cleanup_bsa_state(BSA_Handle handle);

// 1 when it wrote a text for result into err (the XBSA layer's last error
// text, else the common text of results 3, 4, 5, 6, 48 and 66), else 0.
int map_common_bsa_errors(char *err, size_t size, int result);

// Saves the directory object space:path listing the entries of *list, with
// the object information "<level name>:<stripes>" and the bsa owner given.
// Takes the list over and empties *list on every path. On failure ends the
// session (abort) and writes the reason into err; returns 0 or -1.
int create_dir_entry(BSA_Handle handle, const char *space, const char *path, uint32_t size_high,
                     uint32_t size_low, int level, int stripes, const char *owner,
                     dosdirentry **list, char *err, size_t size);
