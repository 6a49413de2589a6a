// Narrow seam to operations whose full versions come later (installation
// directories, program origin, event set-up, locales, user ids, environment).
// Each entry here is a minimal, harmless stand-in: it records what it was given
// and gives sound defaults. Replace the bodies, not the callers, when the real
// topics arrive.
#pragma once

#include <string>
#include <sys/types.h>

// Installation directories, program origin and the portmapper-cache hook.
#include "liblocal/qjinstall.h"

// Event set-up: installs the debug command file's signal handler.
#include "liblocal/qjrandom.h"

// Locales.
#include "messages/locale.h"

// Environment, user ids and privileges; user contexts.
#include "liblocal/qjuser.h"
#include "liblocal/qjspawn.h"

// Cluster questions. Until the cluster layer exists this host is no cluster
// node: no cluster, no virtual-host mount entries, no local virtual hosts.
struct qj_mntent;
int clu_is_cluster_host();
qj_mntent *clu_get_vhost_mntent(void **cursor);
int clu_is_localvirthost(const char *name);

// What the stand-ins were last given, for inspection.
struct qj_seam_record {
    std::string appdir_name;
    std::string installdir_argv0;
    std::string debug_check_argv0;
    std::string locales_appname;
    std::string enabled_locale_feature;
    int locale_feature_calls;
};
const qj_seam_record &qj_seam_get_record();
