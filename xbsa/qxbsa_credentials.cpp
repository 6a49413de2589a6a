// The applications an XBSA caller may name as owner, with their credentials and name spaces.
#include "xbsa/qxbsa_credentials.h"

#include <cstring>

namespace {

// The built-in values; a deployment sets its own through the setter.
unsigned char database_credential[QXBSA_CREDENTIAL_SIZE] = {};
unsigned char own_credentials[12][QXBSA_CREDENTIAL_SIZE] = {};

const qxbsa_application applications[] = {
    {"DB2", 56, database_credential, 27},      {"INFORMIX", 56, database_credential, 13},
    {"IQ", 56, database_credential, 75},       {"NOTES", 56, database_credential, 17},
    {"SYBASE", 56, database_credential, 15},   {"MSEXCH", 16, own_credentials[0], 16},
    {"CCMAIL", 18, own_credentials[1], 18},    {"MSMAIL", 21, own_credentials[2], 21},
    {"MSSQL", 35, own_credentials[3], 14},     {"SAPMSSQL", 20, own_credentials[4], 20},
    {"SAPORACLE", 19, own_credentials[5], 19}, {"EXTERNAPP", 1, own_credentials[6], 1},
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

int qxbsa_set_application_credential(const char *name, const unsigned char *credential)
{
    const qxbsa_application *row = qxbsa_find_application(name);
    if (!row || !credential)
        return -1;
    memcpy(const_cast<unsigned char *>(row->credential), credential, QXBSA_CREDENTIAL_SIZE);
    return 0;
}
