// The behaviour of sessions that Informix ON-Bar opens (object owner
// "INFORMIX"): backup levels, pools, the size estimate, option adjustments,
// owner matching, pass phrases and the message file name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xbsa/qxbsa_session.h"

struct attr;
struct errinfo;

// 1 for a session whose bsaObjectOwner is exactly "INFORMIX", else 0 (also
// for a bad handle).
int _qxbsa_is_informix_session(qxbsa_session_t *s);
// d as BSACreateObject checked it; an absent one is 1074.
int _qxbsa_informix_backup_level(qxbsa_session_t *s, qxbsa_options_t *o, ObjectDescriptor *d);
int _qxbsa_informix_set_options(qxbsa_session_t *s, ObjectDescriptor *d);
// mode 0 backup, 1 restore.
int _qxbsa_informix_check_dedup_settings(qxbsa_session_t *s, int mode);
int _qxbsa_informix_setMinZvlinkVersion(qxbsa_session_t *s);
// 13 on a match, 17 otherwise, or a validator's failure.
int _qxbsa_informix_compare_objectowner(qxbsa_session_t *s, const ObjectOwner *reference,
                                        const ObjectOwner *predicate);
// The object size's left word times 2048, held at UINT32_MAX when it would
// not fit.
int _qxbsa_informix_estimate(qxbsa_session_t *s, uint32_t *estimate, const BSA_UInt64 *size);
int _qxbsa_informix_get_environ(qxbsa_session_t *s, char ***environment);
// *pool: the pool option of the object's kind (exact "L" is a log object);
// d as the save path checked it, an absent one is 1074.
int _qxbsa_informix_volume_pool(qxbsa_session_t *s, attr **pool, attr *pools, ObjectDescriptor *d);
int _qxbsa_informix_set_aes_phrases(qxbsa_session_t *s, const char *phrases);
// The phrases of a QVR_ENCRYPTION_PHRASES text: split at commas, "\\" and
// "\," escaped, empty ones left out.
std::vector<std::string> qxbsa_split_phrases(const char *text);
// The process-wide Informix debug file name, built on the first call; a
// new text the caller frees, or absent.
char *_qxbsa_informix_create_dbg_file_name(const char *prefix, long pid, long second, char **name);
int _qxbsa_informix_update_ss_name(qxbsa_session_t *s, ObjectDescriptor *d);
char *find_ifmx_mes_dir();
// Registers the session's job once (type 2 with a save set, else 3); 0, or
// 1074 when the registration failed (the session counts as registered).
int _qxbsa_informix_setup_job(qxbsa_session_t *s);
// Ends a registered job: succeeded for a commit vote (with the save time
// when above 0), failed otherwise; 1088 when the daemon refuses the end.
int _qxbsa_informix_teardown_job(qxbsa_session_t *s, int vote, int64_t save_time);
int _qxbsa_informix_process_zvlink_parms(qxbsa_session_t *s);
// The host that owns the cluster database path (the local host outside a
// cluster), a new text the caller frees; absent (22 recorded) without one.
char *_qxbsa_informix_chk_clus(qxbsa_session_t *s, const char *path);

// Deletes the save set whose save time is the copy id's first word from the
// media database: 0, 26 for an unknown save time, 3 for other failures.
int qxbsa_informix_delete_object(qxbsa_session_t *s, const CopyId *id);
int _qxbsa_informix_change_debug_level(int level);
