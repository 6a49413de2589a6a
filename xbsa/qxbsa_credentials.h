// The applications an XBSA caller may name as its bsaObjectOwner, with the
// application id, the 32-byte credential handed to the authentication
// flavour, and the index name space. Credentials live only here and are
// never traced or logged.
#pragma once

#include <cstdint>

inline constexpr int QXBSA_CREDENTIAL_SIZE = 32;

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
// Replaces the credential of the named row (the five database rows share
// one; setting any of them sets it). Process-wide, set before sessions
// start; 0 when the row exists, else -1.
int qxbsa_set_application_credential(const char *name, const unsigned char *credential);
