// The recover command's interactive start: session, path syntax, starting directory
// and the browse shell.
#include "qvr/browser/interactive_start.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "liblocal/fs/qjpath.h"
#include "liblocal/net/qjhostid.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjstring.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/engine/browse_path.h"
#include "qvr/browser/engine/indexpath.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/recover_session.h"
#include "qvr/browser/shell/browse_shell.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/direct/dev_hosts.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

// Takes a recover from its parsed options to the browse shell. The operand becomes an absolute
// directory, a session is opened for it, the client's path syntax is noted, a directed recover
// settles its remote directory and destination, and a loop looks directories up until one serves;
// the shell runs last. The steps share the run state, above all browse_dir, which stays in the
// browse form and is turned into the index form for the session. The path syntax has to be known
// before the directed set-up, which converts names by it.
const char *text_or_empty(const char *t)
{
    return t ? t : "";
}

// The text is copied into the returned string before the local buffer ends, so callers can use
// c_str() within the same call.
std::string client_form(const char *path)
{
    char out[RECOVER_PATH_MAX];
    return indexbr_to_index_path(path, out, sizeof out);
}

// The home directory in the browse form.
std::string home_browse_form()
{
    char out[RECOVER_PATH_MAX];
    return from_native_path(getHome(), out, sizeof out);
}

// text in the path encoding, below home when relative and home is given, with its
// separators canonical, into out (RECOVER_PATH_MAX bytes); false after message 69925
// when it does not fit.
bool browse_path(const char *text, const std::string *home, char *out)
{
    char encoded[RECOVER_PATH_MAX];
    size_t len = 0;
    std::string joined;
    // A failed or cut conversion leaves joined empty, so it is refused by the same test as a path
    // that grows too long below home. With home "/home/u", "docs" becomes "/home/u/docs", and
    // "/docs" stays as it is.
    if (qj_ensure_path_encoding(encoded, text, sizeof encoded, &len) == 0 && len < sizeof encoded) {
        joined = encoded;
        if (home && joined[0] != '/')
            joined = *home + "/" + joined;
    }
    // canon_dirsep is given no buffer size, so the length has to be settled before it writes to
    // out.
    if (joined.empty() || joined.size() >= static_cast<size_t>(RECOVER_PATH_MAX)) {
        msg_print(69925, 0, MSG_STDERR, "Path '%s' is too long in file 'recover'.\n",
                  ARGDESC_STRING, text);
        return false;
    }
    canon_dirsep(joined.c_str(), out, '/');
    return true;
}

// The client's path syntax from its index: 1 and 2 can be browsed here; false
// after the message of any other.
bool check_path_syntax(const char *client, const char *server)
{
    // The syntax is recorded before it is judged, because set_up_directed later chooses its
    // conversions by the client namespace. The client's name serves the messages only.
    const uint32_t syntax = get_fs_namespace(server);
    set_client_namespace(syntax);
    if (syntax == 1 || syntax == 2)
        return true;
    if (syntax == 4)
        msg_print(179065, 0, MSG_STDERR,
                  "Unable to browse NetWare backup on '%s' from this client.\n", ARGDESC_STRING,
                  client);
    else
        msg_print(179066, 0, MSG_STDERR, "No browsable index was found for client '%s'.\n",
                  ARGDESC_STRING, client);
    return false;
}

// A directed recover's remote starting directory and destination; false when the
// destination cannot be used.
bool set_up_directed(std::vector<std::string> &operands)
{
    recover_state *rs = recover_state_get();
    const bool windows = get_client_namespace() == NS_NT;
    // This has to come before browse_path, which takes a name without a leading "/" as relative
    // and would put home before it.
    if (windows)
        for (std::string &op : operands) {
            char out[RECOVER_PATH_MAX];
            op = indexbr_from_index_path(op.c_str(), out, sizeof out);
        }
    if (!operands.empty()) {
        std::string dir = operands.front();
        // dir is a copy, so the marked form does not get back into operands. A name that cannot be
        // converted goes on unchanged.
        if (get_client_namespace() == NS_FS && !qj_ismbts(dir.c_str())) {
            char marked[RECOVER_PATH_MAX];
            size_t len = 0;
            if (qj_utf8s_to_mbts(marked, dir.c_str(), sizeof marked, &len) == 0)
                dir = marked;
        }
        const std::string home = home_browse_form();
        char wanted[RECOVER_PATH_MAX];
        if (!browse_path(dir.c_str(), &home, wanted))
            return false;
        // A directory that cannot be entered is reported but not fatal: settle_start_dir looks
        // browse_dir up again and can fall back to "/" or ask.
        if (change_browse_dir(wanted, rs->browse_dir) != 0)
            msg_print(6551, 0, MSG_STDERR, "Unable to set remote directory to %s\n", ARGDESC_STRING,
                      wanted);
    }
    if (!rs->relocate_given || !rs->relocate_dir)
        return true;
    // Copied: the set-up writes the destination's buffer.
    std::string dest;
    // The destination's form depends on the client: the raw text as typed for Windows,
    // relocate_dir unconverted for NDMP, and the browse form for others. The NDMP copy stops one
    // byte short of the buffer's size, so it stays bounded even without a closing NUL.
    if (windows) {
        dest = text_or_empty(rs->relocate_raw);
    } else if (is_client_ndmp(rs->server_copy ? rs->server_copy : rs->server, rs->client) == 1) {
        dest.assign(rs->relocate_dir, strnlen(rs->relocate_dir, RECOVER_PATH_MAX - 1));
    } else {
        char out[RECOVER_PATH_MAX];
        dest = from_native_path(rs->relocate_dir, out, sizeof out);
    }
    if (set_recover_destination(dest.c_str()) != 0) {
        msg_print(43668, 0, MSG_STDERR, "Cannot relocate to directory %s: %s\n", ARGDESC_STRING,
                  dest.c_str(), ARGDESC_STRING, strerror(errno));
        return false;
    }
    return true;
}

// Says why the starting directory cannot be used, asks for another and takes it
// into browse_dir; false when no answer came.
bool ask_again()
{
    recover_state *rs = recover_state_get();
    msg_print(6555, 0, MSG_STDERR, "<return> will exit.\n");
    for (;;) {
        const char *answer = prompt_line(
            get_localized_form(6556, nullptr, "Enter directory to browse: "));
        if (!answer)
            return false;
        // No home is given, so a relative answer is accepted here and then refused by
        // settle_start_dir, which asks again. An answer that does not fit is reported by
        // browse_path, and the question is repeated at once.
        if (browse_path(answer, nullptr, rs->browse_dir))
            return true;
    }
}

}  // namespace

bool settle_start_dir(int *status)
{
    recover_state *rs = recover_state_get();
    // Stays on for the whole loop and is switched off before both returns; a new way out has to do
    // the same, or the shell would start with it on.
    set_acl_passthrough(1);
    for (;;) {
        if (rs->browse_dir[0] == '/') {
            browse_entry *root = createentries_conv("/", 1);
            // A missing root ends the loop instead of asking again, since no other directory could
            // be found without it.
            if (!root) {
                msg_print(39584, 0, MSG_STDERR,
                          "No files have been backed up for this client. No index was found on "
                          "the server for the path %s on this client.\n",
                          ARGDESC_STRING, client_form(rs->browse_dir).c_str());
                break;
            }
            const std::string root_path = client_form(text_or_empty(entrypath(root)));
            if (root->e_flags & E_PARTIAL) {
                if (root->e_type & ET_HAS_ACL)
                    msg_print(6473, 0, MSG_STDERR, "%s: Permission denied (has acl)\n",
                              ARGDESC_STRING, root_path.c_str());
                else
                    msg_print(6474, 0, MSG_STDERR, "%s: Permission denied\n", ARGDESC_STRING,
                              root_path.c_str());
            } else if (!entry_isdir(root)) {
                msg_print(179067, 0, MSG_STDERR, "The path '%s' is not a directory.\n",
                          ARGDESC_STRING, root_path.c_str());
            } else {
                // Kept because browse_dir may be overwritten by the root's path while message 6558
                // still has to name the directory asked for.
                const std::string asked = rs->browse_dir;
                browse_entry *ep = createentries_follow(asked.c_str(), 1);
                const char *found = ep ? entrypath(ep) : nullptr;
                if (found) {
                    // As the shell's cd keeps it: a directory's path has no trailing "/".
                    canon_dirsep(found, rs->browse_dir, '/');
                    msg_print(6557, 0, MSG_STDOUT, "Current working directory is %s\n",
                              ARGDESC_STRING, client_form(rs->browse_dir).c_str());
                } else {
                    qj_strlcpy(rs->browse_dir, text_or_empty(entrypath(root)),
                               sizeof rs->browse_dir);
                    msg_print(6558, 0, MSG_STDOUT,
                              "No index was found for %s. The current working directory is %s.\n",
                              ARGDESC_STRING, client_form(asked.c_str()).c_str(), ARGDESC_STRING,
                              client_form(rs->browse_dir).c_str());
                }
                set_acl_passthrough(0);
                return true;
            }
        } else {
            msg_print(39583, 0, MSG_STDERR, "Starting directory path %s must be an absolute path\n",
                      ARGDESC_STRING, client_form(rs->browse_dir).c_str());
        }
        // Reached after a relative path and after a root that is unreadable or no directory. The
        // new answer goes through every test again, the root's included.
        if (!ask_again())
            break;
    }
    set_acl_passthrough(0);
    *status = 0;
    return false;
}

interactive_result run_interactive(std::vector<std::string> &operands, bool client_given)
{
    recover_state *rs = recover_state_get();
    // A directed recover's operand waits for set_up_directed, since how it is read depends on the
    // path syntax, known only once the session is open.
    if (!rs->directed && !operands.empty()) {
        const std::string home = home_browse_form();
        if (!browse_path(operands.front().c_str(), &home, rs->browse_dir))
            return {true, 255};
    }
    // Opened for a directed recover too: its remote directory is looked up in the
    // client's index.
    char path[RECOVER_PATH_MAX];
    indexbr_to_index_path(rs->browse_dir, path, sizeof path);
    // The error record belongs to this function, so it is freed after it is posted.
    if (errinfo *e = recover_session_init(rs->client, rs->server, path, rs->namespace_, 0)) {
        msg_post(MSG_STDERR, e);
        err_free(e);
        return {true, 255};
    }
    const bool here = is_myname(rs->client) != 0;
    if (!client_given && (rs->verbose > 0 || rs->debug_level > 0) && !here)
        msg_print(6548, 0, MSG_STDOUT, "Browsing %s's on-line file index\n", ARGDESC_STRING,
                  rs->client);
    // For this host's own client the syntax is not asked for, so the client namespace stays what
    // it was.
    if (!here && !check_path_syntax(rs->client, rs->server))
        return {true, 255};
    if (rs->directed && !set_up_directed(operands))
        return {true, 255};
    int status = 0;
    if (!settle_start_dir(&status))
        return {true, status};
    runcmdshell();
    // The shell's own result is not passed on: a last_result of 3, like any other that is not
    // zero, gives status -1.
    return {rs->last_result != 0, rs->last_result ? -1 : 0};
}
