// The module's application identity.
#include "module/app/krix_appid.h"

#include "rpc/lib/auth/qjmo_clnt.h"

namespace {

const unsigned char Module_key[KRIX_MODULE_APPKEY_SIZE] = {};

}  // namespace

const unsigned char *krix_module_appkey()
{
    return Module_key;
}

void krix_auth_as_module()
{
    qjmo_authinit(nullptr, nullptr, KRIX_MODULE_APPID, Module_key);
}
