// The walk's save context: walk results, session block and the save state.
#include "qvr/lib/asm/walk/asm_save.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/sessstate/sessstate.h"

// Holds what the walk's save code shares: the process-wide encryption-at-rest status, records of
// module words, walk result names and the choice of the asm_t block. The status is asked for once,
// on first need, and kept in these two flags; read the enabled flag only when the initialized one
// is set. The other functions keep no state here, though sv_asm stores its choice in the session.
int encryption_at_rest_is_initialized = 0;
int encryption_at_rest_is_enabled = 0;

namespace {
std::once_flag Encryption_at_rest_once;

// A failure is posted and leaves both flags at 0. Since the function still returns normally,
// call_once counts it as done and the query is not repeated.
void ask_encryption_at_rest()
{
    int enabled = 0;
    if (errinfo *err = qvr_resdb_encryption_at_rest_is_enabled(qvr_get_service(), &enabled)) {
        errinfo *m = msg_create(203155, 35006,
                                "Failed to get the status of encryption at rest. Error: %s.",
                                ARGDESC_ERRSTR, err->text ? err->text : "");
        msg_post(MSG_STDERR, m);
        err_free(m);
        err_free(err);
        return;
    }
    encryption_at_rest_is_enabled = enabled;
    encryption_at_rest_is_initialized = 1;
}
}  // namespace

void encryption_at_rest_once()
{
    std::call_once(Encryption_at_rest_once, ask_encryption_at_rest);
}

// Null means enabled. Both "status unknown" and "not enabled" come back as errors, but only the
// second sets *enabled to 0; the first leaves it untouched.
errinfo *asm_get_encryption_at_rest(int *enabled)
{
    encryption_at_rest_once();
    if (!encryption_at_rest_is_initialized)
        return msg_create(209435, 55008, "Failed to initialize encryption at rest.\n");
    if (!encryption_at_rest_is_enabled) {
        *enabled = 0;
        return msg_create(209453, 55008, "Encrypton at rest is not enabled.\n");
    }
    *enabled = encryption_at_rest_is_enabled;
    return nullptr;
}

// Takes over name and the string it points to, and frees both on failure, so the caller must not
// use them after a null result. ar itself stays the caller's. An empty word list is a failure.
asmrec *ar_init(asmrec *ar, const char *const *strings, char **name)
{
    auto drop_name = [&] {
        if (name) {
            std::free(*name);
            std::free(name);
        }
    };
    if (!ar || !strings || !strings[0]) {
        drop_name();
        return nullptr;
    }
    ar->ar_name = name;
    ar->ar_next = nullptr;
    ar->ar_info = nullptr;
    // tail points at the link to fill next, which keeps the words in order: "a", "b" becomes a,
    // then b. calloc zeroes id_next, so the list is terminated at every step and can be unwound.
    idasm **tail = &ar->ar_info;
    for (const char *const *s = strings; *s; ++s) {
        auto *e = static_cast<idasm *>(std::calloc(1, sizeof(idasm)));
        if (e)
            e->id_str = strdup(*s);
        if (!e || !e->id_str) {
            // The new entry is not linked yet, so the loop below would miss it.
            std::free(e);
            while (idasm *n = ar->ar_info) {
                ar->ar_info = n->id_next;
                std::free(n->id_str);
                std::free(n);
            }
            drop_name();
            ar->ar_name = nullptr;
            return nullptr;
        }
        *tail = e;
        tail = &e->id_next;
    }
    return ar;
}

const char *walk_result_name(int result)
{
    switch (result) {
    case SKIP:
        return "SKIP";
    case NOMOD:
        return "NOMOD";
    case XDEV:
        return "XDEV";
    case OK:
        return "OK";
    case WARNING:
        return "WARNING";
    case ERROR:
        return "ERROR";
    default:
        return "";
    }
}

// Only sv_stop_on_error decides; without an sv or a session the result is WARNING.
int determine_return_value(int line, const sv_t *sv, int err)
{
    (void)err;
    (void)line;
    return sv && sv->sv_sess && sv->sv_sess->sv_stop_on_error ? ERROR : WARNING;
}

// The first call for a session stores the calling thread's block there, and later calls get that
// same block whichever thread makes them.
asm_t *sv_asm(sv_t *sv)
{
    if (!sv || !sv->sv_sess)
        return get_asm_t_varp();
    if (!sv->sv_sess->sv_asmt)
        sv->sv_sess->sv_asmt = get_asm_t_varp();
    return sv->sv_sess->sv_asmt;
}
