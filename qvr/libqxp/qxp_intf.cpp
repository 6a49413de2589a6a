// The plug-in state of each thread and the log entry points.
#include "qvr/libqxp/qxp_intf.h"

#include <cstdlib>

#include "messages/attrlist.h"

namespace {

// Lives beside the session layer's block of the thread, which has no slot
// for it; released when the thread ends.
struct state_holder {
    qxp_state s{};
    ~state_holder()
    {
        std::free(s.server);
        attrlist_free(s.ss_attrs_saved);
        attrlist_free(s.stats);
    }
};
thread_local state_holder State;

}  // namespace

qxp_state *qxp_get_state() { return &State.s; }

qxp_errinfo *qxp_set_log_options(uint32_t level, qxp_log_fn func)
{
    qxp_state *s = qxp_get_state();
    s->log_level = level;
    s->log_func = func;
    return nullptr;
}

qxp_errinfo *qxp_log_message(int flag, int level, const char *message)
{
    qxp_log(flag, level, message ? message : "message - unspecified");
    return nullptr;
}

int qxp_is_backup_session() { return qxp_get_state()->backup_open; }
int qxp_is_recover_session() { return qxp_get_state()->recover_open; }
