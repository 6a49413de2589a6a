// The deduplication check of a save set against the client's settings on the server.
#include "backup/save/run/dedup_setup.h"

#include <strings.h>

#include <cstring>

#include "backup/save/common/save.h"
#include "messages/attrlist.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/client/indexpath.h"
#include "qvr/lib/transports/ddup_params.h"

int save_ddup_on = 0;

namespace {

const char *first_value(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : nullptr;
}

// Save sets of the server's own making never go through the dedup node.
bool needs_no_check(const char *ssname)
{
    // A missing name is no exemption: such a save set still goes through the full check.
    if (!ssname)
        return false;
    // "bootstrap" counts anywhere in the name but only in lower case; "RUV_CONNDIR_SAVE" must be
    // the whole name, in either case.
    return ssname_may_be_index(ssname) == 1 || strstr(ssname, "bootstrap") ||
           strcasecmp(ssname, "RUV_CONNDIR_SAVE") == 0;
}

}  // namespace

int check_dedup_setup(const char *server, const char *ssname, const save_flags_t *flags, attr **cap,
                      sv_t *svp)
{
    // Cleared ahead of the first return, so an exempt or refused save set does not inherit the
    // answer of the one before.
    if (svp)
        svp->sv_dvasm = 0;
    save_ddup_on = 0;
    if (needs_no_check(ssname))
        return 1;
    const char *group = first_value(*cap, "groups");
    if (!attrlist_find(*cap, "saveset name") && ssname)
        attrlist_set(cap, "saveset name", ssname);
    const char *node = nullptr;
    // An absent attribute leaves node null and the client's settings decide alone. "Yes" demands a
    // node, "No" ends the check with deduplication off, and other text, even "yes", or no value at
    // all stops the save.
    if (const attr *asked = attrlist_find(*cap, "De-duplication backup")) {
        const char *v = asked->values ? asked->values->text : nullptr;
        if (v && strcmp(v, "Yes") == 0) {
            node = first_value(*cap, "De-duplication node");
            if (!node) {
                msg_print(90025, 35012, MSG_STDERR,
                          "A deduplication node is required for deduplication backups.\n");
                return 0;
            }
        } else if (v && strcmp(v, "No") == 0) {
            return 1;
        } else {
            msg_print(90026, 55000, MSG_STDERR,
                      "Invalid deduplication option detected. Attribute '%s' is expecting %s or "
                      "%s.\n",
                      ARGDESC_LITERAL, "79536:Dedvane deduplication backup", ARGDESC_STRING, "Yes",
                      ARGDESC_STRING, "No");
            return 0;
        }
    }
    // The explicit client name wins, then the one in the save set's attributes, then the client in
    // flags.
    const char *client = flags->client_name;
    if (!client)
        client = first_value(*cap, "De-duplication client name");
    if (!client)
        client = flags->client;
    attr *settings = get_ddup_client_res_attrs(server, group, client, ssname, node);
    const bool on = attrlist_hasattr(settings, "De-duplication backup", "Yes") != 0;
    // An explicitly requested node must be confirmed by the settings: deduplication on, and the
    // same node name. Without such a request, settings that say no simply lead to an ordinary
    // save.
    if (node) {
        const char *theirs = first_value(settings, "De-duplication node");
        if (!on || !theirs || strcmp(theirs, node) != 0) {
            msg_print(90027, 55000, MSG_STDERR,
                      "Invalid criteria detected: deduplication node '%s', client resource '%s'.\n",
                      ARGDESC_STRING, node, ARGDESC_STRING, client ? client : "");
            attrlist_free(settings);
            return 0;
        }
    }
    if (on) {
        msg_print(90029, 50000, MSG_STDERR, "Saving with deduplication enabled.\n");
        if (svp)
            svp->sv_dvasm = 1;
        save_ddup_on = 1;
        // node, group and client may point into *cap, so the list is changed only after their last
        // use.
        attrlist_merge(&settings, cap);
    }
    attrlist_free(settings);
    return 1;
}
