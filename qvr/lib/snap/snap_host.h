// Host helpers of the snapshot code: a probe of the snapshot service, a
// host-name check, the storage arrays' command-line tools and an ssh
// client, a save-option list, the snapshot product's installation, the
// calling program, the array-to-appliance snapshot types, and a bounded
// resolution of symbolic links.
//
// Fixed locations go through qj_syspath. The locators and
// am_i_zvxa_qvrsnapd remember their first answer for the process (a race
// between two first calls only repeats the search).
#pragma once

#include <string>

#include "messages/attrlist.h"
#include "messages/msgrec.h"

// The caller's authentication parameters on the backup server (qjmo_parms)
// are asked for again while the answer is a busy one (severity 3, -13, or
// type 2 number 8), at most 15 times with 5000 ms between (the one sleep).
constexpr int SNAP_PARMS_ATTEMPTS = 15;
constexpr int SNAP_PARMS_PAUSE_MS = 5000;
struct snap_auth_settings {
    // Key of the scrambled NAS passwords; empty: the process's legacy key.
    std::string nas_crypt_key;
};
snap_auth_settings snap_get_auth_settings();
void snap_set_auth_settings(const snap_auth_settings &s);

// 1 when the caller holds "Operate Corvane", "Backup Local Data" and
// "Recover Local Data" on server (always inside zvbsmd), else 0.
int check_qx_permissions(const char *server);
// None when the caller is on the server's administrator list.
errinfo *snap_auth_acl(const char *server, const char *identity);
// Posts "first: second: third." to the server's monitoring service.
errinfo *log_corvane_message(const char *first, const char *second, const char *third);
// NAS device credentials of host from the server's client or NAS device
// resources; each given output is a new string (free()) or absent.
errinfo *get_nas_management_info_ex(const char *server, const char *host, const char *group,
                                    char **mgmt_name, char **mgmt_user, char **mgmt_password,
                                    char **access_user, char **access_password, char **remote_user,
                                    char **remote_password);
errinfo *get_nas_management_info(const char *server, const char *host, const char *group,
                                 char **mgmt_name, char **mgmt_user, char **mgmt_password);

// 1 when (program, version) answers a null call over TCP on host.
int check_qvrsnapd_running(const char *host, unsigned long prog, unsigned long vers);
// None when the host is absent or resolves; else message 61239.
errinfo *check_valid_host(const char *host);

// The first executable "<dir>/<tool>" along `path_list` (':'-separated,
// leading blanks skipped, empty elements ignored), then along the array
// tool directories; "" when there is none.
std::string snap_find_tool(const char *tool, const char *path_list);
const char *consolevanecli_cmd();
const char *cellvcli_cmd();
// The first ssh client that exists, remembered once found; "" otherwise.
const char *plink_cmd();

struct saveopt_node {
    saveopt_node *next;
    char *text;
};
void append_saveopts_to_list(saveopt_node **list, const char *text);
void saveopts_free(saveopt_node *list);

int isSnapvaneSupported();
int am_i_zvxa_qvrsnapd();
int isGuardvaneRWP(const attr *list);
int isGuardvaneV3(const attr *list);
int isGuardvaneAny(const attr *list);
// Follows up to 19 links in a row in place; 1, or 0 with errno set.
int resolveSymlink(char *path, size_t size);
