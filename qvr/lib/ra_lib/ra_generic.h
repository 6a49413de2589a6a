// The messages the framework answers for every agent: the wizard plug-in's
// jars, message language and debug level, the cipher version, facts about
// the client, and running the agent process as another user.
#pragma once

#include <string>

#include "cvn/libgtb/obj.h"

// 1 when the framework answers msgtype itself here.
int ra_lib_is_generic_message(const char *msgtype);
// The agent's "get plugin" hook (ra_plugin_lookup of ra_lib.h).
typedef gt_obj_t *(*ra_plugin_lookup_fn)(const char *feature, gt_vallist_t *jars,
                                         gt_val_t **classname);
// One generic message: appends to *reply; an error object (the caller frees)
// or absent. A type that is not generic gives the internal error 8/23. The
// dispatcher passes the agent's hook, so that this file needs no agent.
gt_obj_t *ra_lib_generic_message(const char *msgtype, gt_obj_t *request, gt_objlist_t *reply,
                                 ra_plugin_lookup_fn lookup);

// The localised sibling of a "_res" jar (dir ends in "/"): base_<locale>.jar
// when it exists in dir, else base_<catdir>.jar whether it exists or not;
// empty for a name without "_res" and ".jar".
std::string ra_find_localized_jar(const std::string &dir, const std::string &jar,
                                  const std::string &locale, const std::string &catdir);

// Checks the password through PAM ("check_pass", "system-auth",
// "common-auth" in turn) and switches the whole process to the user for
// good. Absent on success; 16/36 for a refused password, 2/36 when the
// switch fails. The password is never logged.
gt_obj_t *ra_switch_user(const char *user, const char *password);
