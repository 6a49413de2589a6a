// The session key and IV copied from the environment, which is then blanked.
#include "qvr/lib/ra_lib/ra_session.h"

#include <cstdlib>
#include <cstring>

#include "liblocal/core/qjalloc.h"
#include "liblocal/proc/qjuser.h"

namespace {

char *key_text = nullptr;
char *iv_text = nullptr;

// Zeroes a secret copy before it goes.
void wipe(char **text)
{
    if (*text) {
        std::memset(*text, 0, std::strlen(*text));
        std::free(*text);
        *text = nullptr;
    }
}

// The environment keeps these texts: they must live as long as the process.
char blank_key[] = "CVN_ENCRYPT_KEY=";
char blank_iv[] = "CVN_ENCRYPT_IV=";

}  // namespace

void ra_lib_take_session_keys()
{
    wipe(&key_text);
    wipe(&iv_text);
    const char *key = qj_getenv("CVN_ENCRYPT_KEY");
    const char *iv = qj_getenv("CVN_ENCRYPT_IV");
    key_text = key ? xstrdup(key) : nullptr;
    iv_text = iv ? xstrdup(iv) : nullptr;
    // Children the library spawns take its own list, which this sets too.
    qj_putenv(blank_key);
    qj_putenv(blank_iv);
}

const char *ra_lib_session_key_text()
{
    return key_text;
}

const char *ra_lib_session_iv_text()
{
    return iv_text;
}

void ra_lib_release_session_keys()
{
    wipe(&key_text);
    wipe(&iv_text);
}
