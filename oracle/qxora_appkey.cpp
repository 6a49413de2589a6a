// The application ids and keys of the SBT library, over the module's identities.
#include "oracle/qxora_appkey.h"

#include "module/app/krix_appid.h"
#include "oracle/qxora_sbt.h"

namespace {

constexpr int32_t Oracle_appid = 56;
constexpr int32_t Mysql_appid = 60;

}  // namespace

void qxora_get_appid_key(int32_t *appid, const unsigned char **key)
{
    if (!appid || !key)
        return;
    *appid = is_mysql() ? Mysql_appid : Oracle_appid;
    krix_app_keys_load();
    *key = krix_app_key(*appid);
}

const unsigned char *qxora_get_fallback_key()
{
    krix_app_keys_load();
    return krix_app_key(QXORA_FALLBACK_APPID);
}
