// Oracle passwords read back from the backup server's lockbox, where each is
// kept for the canonical client under "<prefix>:<service>:<user>" with the
// prefix ORCL_TARGET, ORCL_CATALOG or ORCL_AUXILIARY. Each call opens the
// server's resource database for the client-name lookup and closes it
// again; the passwords are new strings the caller wipes and frees. Errors
// are area 121 (119 when the resource database cannot be opened).
#pragma once

#include "module/util/tqv_error.h"

// The target and catalog passwords for the users given (an empty user: no
// fetch). A failed target fetch leaves the catalog password as it was.
tqv_error_t qxora_read_from_box(const char *server, const char *client, const char *target_user,
                                const char *target_service, char **target_password,
                                const char *catalog_user, const char *catalog_service,
                                char **catalog_password);
// One password; *password is none first and stays none for an empty user.
tqv_error_t qxora_read_password_from_box(const char *server, const char *client, const char *prefix,
                                         const char *user, const char *service, char **password);
