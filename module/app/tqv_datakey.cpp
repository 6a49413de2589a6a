// The keys of stored passwords: the default data key and the legacy scrambling key.
#include "module/app/tqv_datakey.h"

#include <cstdlib>
#include <cstring>

#include "qvr/lib/client/passphrase.h"
#include "qvr/lib/rap/resencrypt.h"

namespace {

void wipe(void *p, size_t n)
{
    volatile unsigned char *b = static_cast<volatile unsigned char *>(p);
    while (n--)
        *b++ = 0;
}

}  // namespace

int tqv_default_data_key(unsigned char key[TQV_DATA_KEY_LEN])
{
    const char *phrase = get_default_pass_phrase();
    if (!phrase)
        return -1;
    unsigned char out[TQV_DATA_KEY_LEN];
    if (get_encrypt_key32(phrase, static_cast<int>(std::strlen(phrase)), 1000, out) != 0)
        return -1;
    std::memcpy(key, out, sizeof out);
    wipe(out, sizeof out);
    return 0;
}

int tqv_set_data_key()
{
    unsigned char key[TQV_DATA_KEY_LEN];
    if (tqv_default_data_key(key) != 0)
        return -1;
    rap_set_s_crypt_key(key);
    wipe(key, sizeof key);
    return 0;
}

int tqv_set_legacy_key()
{
    const char *setting = std::getenv(TQV_LEGACY_KEY_ENV);
    if (setting && *setting) {
        setrapcryptkey(setting);
        return 0;
    }
    unsigned char key[TQV_DATA_KEY_LEN];
    if (tqv_default_data_key(key) != 0)
        return -1;
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    char legacy[8];
    for (int i = 0; i < 7; ++i)
        legacy[i] = letters[key[TQV_DATA_KEY_LEN - 1 - i] % (sizeof letters - 1)];
    legacy[7] = '\0';
    setrapcryptkey(legacy);
    wipe(key, sizeof key);
    wipe(legacy, sizeof legacy);
    return 0;
}
