// The applications an XBSA caller may name as its bsaObjectOwner, with the
// application id, the 32-byte credential handed to the authentication
// flavour, and the index name space. The credentials are the module's keys
// of those ids (module/app/krix_appid.h, where krix_set_app_key sets them;
// the database rows share id 56's); they are never traced or logged.
#pragma once

#include <cstdint>

inline constexpr int QXBSA_CREDENTIAL_SIZE = 32;  // KRIX_MODULE_APPKEY_SIZE

struct qxbsa_application {
    const char *name;
    int32_t id;
    const unsigned char *credential;
    int32_t name_space;
};

// The first row named exactly owner (case-sensitive), absent for none.
const qxbsa_application *qxbsa_find_application(const char *owner);
// The fallback of the authentication: the EXTERNAPP row.
const qxbsa_application *qxbsa_fallback_application();
