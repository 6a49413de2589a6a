// The Sybase agent's message table and the error objects its handlers make.
#include <cstdlib>
#include <cstring>

#include "cvn/libgtb/gt_error.h"
#include "messages/debug.h"
#include "messages/locale.h"
#include "messages/render.h"
#include "qvr/lib/ra_lib/ra_lib.h"
#include "remagents/common/ra/fscommon.h"
#include "remagents/sybra/ra/sybra.h"

namespace {

using handler_fn = gt_obj_t *(*)(gt_obj_t *, gt_objlist_t *);

struct Route {
    const char *type;
    handler_fn handler;
};

// Keys are compared whole and case-sensitively, so the spaces in "sybase list index" are part of
// the message name. The first matching row wins.
const Route kRoutes[] = {
    {"shared_lib_name", syb_get_shared_lib_names},
    {"server_conn_creds", syb_server_connect_check},
    {"visibility", syb_server_database_visibility},
    {"ocs_libpath_discover", syb_discover_ocs_libpath},
    {"sybase_install_dirs_disc", syb_get_install_dirs},
    {"retrieve_additional_parms", syb_retrieve_additional_parms},
    {"RA_SYBASE_PARMS_FROM_CFG_TEMPLATE", syb_get_parms_from_cfg_template},
    {"sybase list index", syb_list_index},
    {"sybase search index", syb_search_index},
};

// Adds the caller's line to an error's trace and passes null through. The trace call takes the
// pointer's address, so the value to return is err as it stands afterwards.
gt_obj_t *located(gt_obj_t *err, int line)
{
    if (err)
        gt_error_trace(&err, "sybracore", line, nullptr, nullptr);
    return err;
}

}  // namespace

// A type found in kRoutes goes to its handler, whose result is returned as is. A null or unlisted
// type falls through to the common handler.
gt_obj_t *sybra_message_handler(const char *msgtype, gt_obj_t *request, gt_objlist_t *reply)
{
    DPRINTF(1, "%s: Enter...\n", "ra_message_handler()");
    if (msgtype)
        for (const Route &r : kRoutes)
            if (std::strcmp(msgtype, r.type) == 0)
                return r.handler(request, reply);
    return comm_message_handler(msgtype, request, reply);
}

gt_obj_t *sybra_error(int line, int severity, int reason)
{
    return gt_error_create("sybracore", line, severity, reason);
}

gt_obj_t *sybra_oom(int line)
{
    return sybra_error(line, 16, 24);
}

gt_obj_t *sybra_missing(int line)
{
    return sybra_error(line, 16, 41);
}

// Arguments fill the "%s" places in order, so arg2 counts only together with arg1, and the literal
// must have as many places as arguments passed.
gt_obj_t *sybra_message(int line, int severity, int reason, const char *literal, const char *arg1,
                        const char *arg2)
{
    // The number before the colon picks the catalogue entry; the rest is the English text.
    const int number = std::atoi(literal);
    // Only the first colon splits: "164572:Unable to retrieve..." gives number 164572 and text
    // from "Unable". Without a colon the whole literal is the text.
    const char *colon = std::strchr(literal, ':');
    const char *english = colon ? colon + 1 : literal;
    const char *locale = qj_get_my_locale();
    // The rendered text lives in the message layer's ring of buffers.
    char *text = nullptr;
    if (arg2)
        text = render_string(number, locale, english, ARGDESC_STRING, arg1, ARGDESC_STRING, arg2);
    else if (arg1)
        text = render_string(number, locale, english, ARGDESC_STRING, arg1);
    else
        text = render_string(number, locale, english);
    // Stays null if rendering yields no text, which the return below turns into the out-of-memory
    // error.
    gt_obj_t *err = nullptr;
    if (text) {
        // The rendered text goes as an argument: a server name may hold "%".
        const std::string numbered = std::to_string(number) + ":%s";
        err = gt_error_new(severity, reason, 1, numbered.c_str(), ARGDESC_STRING, text);
    }
    // gt_error_new was given no line, so located() adds it here.
    return located(err ? err : sybra_oom(line), line);
}
