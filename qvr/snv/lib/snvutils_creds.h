// Credentials of the appliance virtual disk behind a Guardvane snapshot:
// the device lookups in the server's resource database and the chain of
// sources that completes a snapshot operation's attribute list.
//
// One resource-database connection is kept per server (never one server's
// connection for another), and the memory of credentials already in plain
// form is guarded by a lock. Values of secret-bearing names are masked in
// every line written.
#pragma once

#include <cstdio>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "qvr/lib/protocols/mmdb_rec.h"

struct errinfo;

// Kinds of device query.
enum : int {
    ZV_QUERY_BY_DEVICE = 0,
    ZV_QUERY_BY_VOLUME = 1,
    ZV_QUERY_BY_GUARDVANE_VOLUME = 2,
    ZV_QUERY_BY_HOST = 3,
};

// Outputs are new texts for the caller (free()), also when an error is
// returned; path may be absent.
errinfo *query_zv_device_creds(const char *server, int kind, const char *key, char **mediaType,
                               char **host, char **user, char **password, char **path);
errinfo *get_guardvane_device_creds(const char *server, const char *device, char **host,
                                    char **user, char **password, char **path);
errinfo *get_guardvane_host_creds(const char *server, const char *applianceHost, char **user,
                                  char **password, char **path);
errinfo *get_guardvane_volume_creds(const char *server, char **host, char **user, char **password,
                                    char **path, qjui_t volumeId);
errinfo *get_ZV_device_accessinfo(const char *server, char **mediaType, char **host, char **user,
                                  char **password, char **path, qjui_t volumeId);
errinfo *get_GVX_volid_from_mediapool(const char *server, const char *pool, qjui_t *volumeId);
errinfo *get_ZV_creds_from_tarnel_saveset(const char *server, const ss_t *saveSet, char **host,
                                          char **user, char **password, char **path);

// 1 when the credentials were set up (or are not needed in the appliance
// agent's snapshot daemon), 0 otherwise; saveSet may be absent.
int setup_needed_Guardvane_attrs(attr **attrs, const ss_t *saveSet);

// True for names whose values are never written: those holding PASSWORD,
// PASSWD, SECRET or KEY (any case), and GVRW_APPLIANCE_NAME.
bool snv_secret_name(const char *name);
// Prints the list to out, one "name: values" line each, secrets masked.
void snv_print_masked(FILE *out, const attr *list);

// Closes the kept connections and forgets the plain credentials (tests).
void snv_creds_reset();
