// Narrow seam to operations whose full versions come later (installation
// directories, program origin, event set-up, locales, user ids, environment).
// Each entry here is a minimal, harmless stand-in: it records what it was given
// and gives sound defaults. Replace the bodies, not the callers, when the real
// topics arrive.
#pragma once

#include <string>
#include <sys/types.h>

// Installation directories and program origin.
const char *find_appdir(const char *appname);        // "<root>/<appname>"
const char *qj_find_installdir(const char *argv0);  // absent until known
void debug_check(const char *argv0);
// Application directory "<root>/<appname>" ("qvr" until a name is given);
// the returned texts stay valid for the life of the process.
const char *qj_get_tmpdir();    // application directory + "/tmp"
const char *qj_get_debugdir();  // application directory + "/debug"
const char *qj_get_bindir();    // installation directory + "/bin", else "<root>/opt/qvr/bin"

// Event set-up: installs the debug command file's signal handler (none yet).
void regevent_setup();

// Locales.
void init_locales(const char *appname, const char *locale);
void qvr_enable_locales(const char *feature);

// User ids and privileges.
void qj_save_ids();
void get_saved_uids(uid_t *real, uid_t *effective);
void get_saved_gids(gid_t *real, gid_t *effective);
void set_nonprivileged();
void set_qjinit_uid_flag(int flag);

// Release of a user context (none are made yet).
struct spawn_user_context;
void free_spawn_user_context(spawn_user_context *context);

// Environment, as UTF-8 (7-bit values only until conversion arrives).
char *qj_getenv(const char *name);

// Portmapper-cache hook: a no-argument function answering 1 (enabled) or 0.
typedef int (*pmap_cache_check_fn)();
void set_pmap_cache_ptr(pmap_cache_check_fn fn);
int check_pmap_cache_enabled();

// What the stand-ins were last given, for inspection.
struct qj_seam_record {
    std::string appdir_name;
    std::string installdir_argv0;
    std::string debug_check_argv0;
    std::string locales_appname;
    std::string enabled_locale_feature;
    int regevent_calls;
    int locale_feature_calls;
};
const qj_seam_record &qj_seam_get_record();
