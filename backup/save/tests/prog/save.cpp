// The save program as the tests start it: a main around save_main, which a
// director also starts for its scout and emitters. The test's settings of
// the stand-in server come through the environment.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backup/save/save_main.h"
#include "liblocal/proc/qjuser.h"
#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/auth/qjmo_clnt.h"

int main(int argc, char **argv)
{
    asm_layer_install();
    // Set again through the library, whose settings a director hands on to
    // its scout and emitters (they get no other environment).
    static const char *const handed[] = {"KRIX_SAVE_TEST_APPID", "KRIX_SAVE_TEST_NO_IMMEDIATE"};
    static char texts[2][64];
    for (int i = 0; i < 2; ++i)
        if (const char *value = getenv(handed[i])) {
            snprintf(texts[i], sizeof texts[i], "%s=%s", handed[i], value);
            qj_putenv(texts[i]);
        }
    // The stand-in's application key (testutil/resdb_fixture.h's).
    if (const char *appid = getenv("KRIX_SAVE_TEST_APPID")) {
        static const unsigned char key[QJMO_KEY_SIZE] = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4,
                                                         5, 9, 0, 4, 5, 2, 3, 5, 3, 6, 0,
                                                         2, 8, 7, 4, 7, 1, 3, 5, 2, 6};
        qjmo_authinit(nullptr, "qvrstat", atoi(appid), key);
    }
    if (getenv("KRIX_SAVE_TEST_NO_IMMEDIATE"))
        set_do_not_use_immediate(1);
    // A sibling emitter that dies at its start (its -A names the save point).
    const char *dies = getenv("KRIX_SAVE_TEST_SIBLING_DIES");
    if (dies && *dies)
        for (int i = 1; i + 1 < argc; ++i)
            if (strcmp(argv[i], "-A") == 0 && argv[i + 1][0] != '#' && argv[i + 1][0] != '@' &&
                argv[i + 1][0] != '&' && strcmp(argv[i + 1], "*") != 0)
                return 3;
    const int r = save_main(argc, argv, nullptr, 1, nullptr, nullptr, 0);
    return r == 0 ? 0 : 1;
}
