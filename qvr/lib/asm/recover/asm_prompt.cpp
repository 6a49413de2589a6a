// Recover prompts: overwriting by a block image, and the password of an encrypted file.
#include "qvr/lib/asm/recover/asm_prompt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>

#include "liblocal/text/qjmatch.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_state.h"

namespace {

// Asks the user whether a block image may overwrite a path, and for passwords, without echo. The
// overwrite question takes its answers from the control stream while one is open and from the
// terminal otherwise, under the interaction lock so that questions of several threads do not mix.
// The password calls go first to the thread's override callbacks and prompt only when none is set.
constexpr size_t PASSWORD_MAX = 8192;
constexpr int PASSWORD_MIN = 5;
const char Conflict_prefix[] = "*!*!* File Conflict *!*!* ";

struct Lock {
    pthread_mutex_t *m;
    // A null mutex or a failed lock leaves m null, so the destructor unlocks only what was really
    // taken.
    explicit Lock(pthread_mutex_t *l) : m(l && pthread_mutex_lock(l) == 0 ? l : nullptr) {}
    ~Lock()
    {
        if (m)
            pthread_mutex_unlock(m);
    }
};

// The block-image prompt's own console pair.
recover_console Console;

// The thread's override lives on its block, so recover threads can take the
// main thread's.
const asm_pwoverride *override_of()
{
    return get_asm_t_varp()->pwoverride;
}

bool four_letters(char c)
{
    return c == 'N' || c == 'n' || c == 'Y' || c == 'y';
}

}  // namespace

bool recover_console_open(recover_console &c)
{
    // Both ends open or neither: a failed opening closes what it opened.
    if (c.in && c.out)
        return true;
    open_console(&c.in, &c.out);
    if (!c.in || !c.out) {
        recover_console_close(c);
        return false;
    }
    // The question ends without a newline; unbuffered, it still shows before the read waits.
    std::setvbuf(c.out, nullptr, _IONBF, 0);
    return true;
}

void recover_console_close(recover_console &c)
{
    // Clearing both pointers makes the next open start afresh instead of using closed streams.
    close_console(c.in, c.out);
    c.in = c.out = nullptr;
}

char image_recovery_conflict_prompt(const char *path)
{
    asm_t *a = get_asm_t_varp();
    Lock held(a->Interactlock);
    char line[260];
    if (a->Cfp) {
        for (;;) {
            if (std::fprintf(stderr, "%s%s\n", Conflict_prefix, path) < 0 ||
                std::fflush(stderr) != 0 || !std::fgets(line, 256, a->Cfp)) {
                // Once the control stream fails or ends it is dropped: this question gets E, and
                // later ones go to the terminal.
                std::fclose(a->Cfp);
                a->Cfp = nullptr;
                return 'E';
            }
            // Only the first letter counts here, so "yes" is taken as y; the terminal loop below
            // asks again for it.
            if (four_letters(line[0]))
                return line[0];
        }
    }
    // Taken after the interaction lock; keep that order wherever both are held.
    std::lock_guard<std::mutex> g(Console.lock);
    if (!recover_console_open(Console)) {
        asm_post(4838, 15000, false, "cannot open %s\n", ARGDESC_STRING, "/dev/tty");
        return 'E';
    }
    for (;;) {
        std::fputs("overwrite (n, y, N, Y) ? ", Console.out);
        if (!std::fgets(line, 256, Console.in)) {
            recover_console_close(Console);
            return 'E';
        }
        if (four_letters(line[0]) && line[1] == '\n' && line[2] == '\0')
            return line[0];
    }
}

int getpassword(char *buffer, size_t size, const char *file)
{
    // The callback comes before the buffer check, so it gets the buffer and size just as the
    // caller passed them.
    if (const asm_pwoverride *o = override_of(); o && o->password)
        return o->password(buffer, static_cast<int>(size), file);
    if (!buffer || size < 1)
        return 0;
    char answer[PASSWORD_MAX];
    size_t n = 0;
    for (;;) {
        if (file)
            asm_post(32158, 1000, false, "Password for file %s: ", ARGDESC_STRING, file);
        else
            asm_post(4841, 1000, false, "Password to encode: ");
        // Emptied first, so a read that stores nothing counts as an empty answer.
        answer[0] = '\0';
        noecho_gets(answer, sizeof answer);
        n = std::strlen(answer);
        // With no file, "abcd" (4) is asked for again, while an empty answer ends the loop and
        // returns 0.
        if (n == 0 || file || n >= static_cast<size_t>(PASSWORD_MIN))
            break;
        asm_post(4842, 1000, false, "Password should be at least %d characters\n", ARGDESC_INT,
                 asm_num(PASSWORD_MIN));
    }
    // A longer answer is cut to fit: with size 8, 12 typed characters give 7 and the terminator,
    // and 7 is returned.
    if (n > size - 1)
        n = size - 1;
    std::memcpy(buffer, answer, n);
    buffer[n] = '\0';
    // The typed secret does not outlive the call on the stack.
    explicit_bzero(answer, sizeof answer);
    return static_cast<int>(n);
}

void badpassword(const char *file)
{
    if (const asm_pwoverride *o = override_of(); o && o->badpassword) {
        o->badpassword(file);
        return;
    }
    asm_post(32159, 15013, false, "Incorrect password for file %s\n", ARGDESC_STRING,
             file ? file : "");
}
