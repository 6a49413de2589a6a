// The save program as the tests start it: a main around save_main, which a
// director also starts for its scout and emitters. The test's settings of
// the stand-in server come through the environment.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "backup/save/save_main.h"
#include "liblocal/proc/qjuser.h"
#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/auth/qjmo_clnt.h"

namespace {

// What the emitter must hear first from its director: "1" the bare
// keep-alive (TRUE, kind 5), "0" anything else.
std::atomic<int> First_heard_ok{1};

// The emitter's input pipe (-X fd) read through a relay that looks at the
// first message before passing everything on.
void watch_first_message(int argc, char **argv, bool want_keepalive)
{
    int fd = -1;
    for (int i = 1; i + 1 < argc; ++i)
        if (strcmp(argv[i], "-X") == 0)
            fd = atoi(argv[i + 1]);
    int relay[2];
    if (fd < 0 || pipe(relay) != 0)
        return;
    const int from = dup(fd);
    dup2(relay[0], fd);
    close(relay[0]);
    First_heard_ok = 0;
    std::thread([from, to = relay[1], want_keepalive] {
        // A stream given no name may hear the end marker (FALSE) alone first.
        static const unsigned char keepalive[8] = {0, 0, 0, 1, 0, 0, 0, 5};
        static const unsigned char end[4] = {0, 0, 0, 0};
        unsigned char buf[8192];
        size_t have = 0, want = 4;
        bool judged = false;
        for (;;) {
            const ssize_t n = read(from, buf + have, judged ? sizeof buf : want - have);
            if (n <= 0)
                break;
            have += static_cast<size_t>(n);
            if (!judged && have == 4 && memcmp(buf, end, 4) != 0) {
                want = 8;
                continue;
            }
            if (!judged && have == want) {
                judged = true;
                const bool heard = want == 8 && memcmp(buf, keepalive, 8) == 0;
                First_heard_ok = heard == want_keepalive ? 1 : 0;
            } else if (!judged) {
                continue;
            }
            if (write(to, buf, have) != static_cast<ssize_t>(have))
                break;
            have = 0;
        }
        close(to);
        close(from);
    }).detach();
}

}  // namespace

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
    // An emitter that must (1) or must not (0) hear a keep-alive first.
    const char *first = getenv("KRIX_SAVE_TEST_KEEPALIVE_FIRST");
    bool emitter = false;
    for (int i = 1; i < argc; ++i)
        emitter = emitter || strcmp(argv[i], "-A") == 0;
    if (emitter && first && *first)
        watch_first_message(argc, argv, strcmp(first, "1") == 0);
    const int r = save_main(argc, argv, nullptr, 1, nullptr, nullptr, 0);
    return r == 0 && First_heard_ok ? 0 : 1;
}
