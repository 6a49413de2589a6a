// The application identities of the database modules: ids and their keys.
#include "module/app/krix_appid.h"

#include <cstring>

#include "rpc/lib/auth/qjmo_clnt.h"

namespace {

struct app_key {
    int32_t id;
    unsigned char key[KRIX_MODULE_APPKEY_SIZE];
};

// Constant-initialised, so other libraries' start-up may take its addresses.
app_key Keys[] = {{1, {}},  {16, {}}, {18, {}}, {19, {}}, {20, {}},
                  {21, {}}, {35, {}}, {56, {}}, {60, {}}};

app_key *find(int32_t appid)
{
    for (app_key &k : Keys)
        if (k.id == appid)
            return &k;
    return nullptr;
}

}  // namespace

const unsigned char *krix_app_key(int32_t appid)
{
    const app_key *k = find(appid);
    return k ? k->key : nullptr;
}

int krix_set_app_key(int32_t appid, const unsigned char *key)
{
    app_key *k = find(appid);
    if (!k || !key)
        return -1;
    memcpy(k->key, key, sizeof k->key);
    return 0;
}

const unsigned char *krix_module_appkey()
{
    return krix_app_key(KRIX_MODULE_APPID);
}

void krix_auth_as_module()
{
    qjmo_authinit(nullptr, nullptr, KRIX_MODULE_APPID, krix_module_appkey());
}
