// The applications an XBSA caller may name as owner, with their credentials and name spaces.
#include "xbsa/qxbsa_credentials.h"

#include <cstring>

#include "module/app/krix_appid.h"

namespace {

// The keys are the module's identities (module/app/krix_appid.h), the one
// place a deployment sets them.
const qxbsa_application applications[] = {
    {"DB2", 56, krix_app_key(56), 27},       {"INFORMIX", 56, krix_app_key(56), 13},
    {"IQ", 56, krix_app_key(56), 75},        {"NOTES", 56, krix_app_key(56), 17},
    {"SYBASE", 56, krix_app_key(56), 15},    {"MSEXCH", 16, krix_app_key(16), 16},
    {"CCMAIL", 18, krix_app_key(18), 18},    {"MSMAIL", 21, krix_app_key(21), 21},
    {"MSSQL", 35, krix_app_key(35), 14},     {"SAPMSSQL", 20, krix_app_key(20), 20},
    {"SAPORACLE", 19, krix_app_key(19), 19}, {"EXTERNAPP", 1, krix_app_key(1), 1},
};

}  // namespace

const qxbsa_application *qxbsa_find_application(const char *owner)
{
    if (!owner)
        return nullptr;
    for (const qxbsa_application &row : applications)
        if (strncmp(row.name, owner, 64) == 0)
            return &row;
    return nullptr;
}

const qxbsa_application *qxbsa_fallback_application()
{
    return qxbsa_find_application("EXTERNAPP");
}
