// The application ids and keys of the SBT library.
#include "oracle/qxora_appkey.h"

#include <cstring>

#include "oracle/qxora_sbt.h"

namespace {

unsigned char Oracle_key[QXORA_APP_KEY_SIZE] = {};
unsigned char Mysql_key[QXORA_APP_KEY_SIZE] = {};
unsigned char Fallback_key[QXORA_APP_KEY_SIZE] = {};

constexpr int32_t Oracle_appid = 56;
constexpr int32_t Mysql_appid = 60;

}  // namespace

void qxora_get_appid_key(int32_t *appid, const unsigned char **key)
{
    if (!appid || !key)
        return;
    *appid = is_mysql() ? Mysql_appid : Oracle_appid;
    *key = is_mysql() ? Mysql_key : Oracle_key;
}

const unsigned char *qxora_get_fallback_key()
{
    return Fallback_key;
}

int qxora_set_app_key(int32_t appid, const unsigned char *key)
{
    if (!key)
        return -1;
    unsigned char *slot = appid == Oracle_appid           ? Oracle_key
                          : appid == Mysql_appid          ? Mysql_key
                          : appid == QXORA_FALLBACK_APPID ? Fallback_key
                                                          : nullptr;
    if (!slot)
        return -1;
    memcpy(slot, key, QXORA_APP_KEY_SIZE);
    return 0;
}
