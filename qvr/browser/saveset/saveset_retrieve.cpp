// The retrieval of whole save sets.
#include "qvr/browser/saveset/saveset_retrieve.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjstring.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/engine/indexpath.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/recover_list.h"
#include "qvr/browser/retrieval/retrieval.h"
#include "qvr/lib/asm/walk/asm_state.h"

namespace {

// The name is fetched once and kept in the recover state. One byte is held back from gethostname
// because a name cut to fit may come without its ending zero.
const char *local_host()
{
    recover_state *rs = recover_state_get();
    if (!rs->local_host[0])
        gethostname(rs->local_host, sizeof rs->local_host - 1);
    return rs->local_host;
}

// Used for message text only; a path that cannot be converted is shown as it was given, so the
// message still names it.
std::string index_form(const char *browse)
{
    std::vector<char> buf(RECOVER_PATH_MAX);
    if (!indexbr_to_index_path(browse, buf.data(), buf.size()))
        return browse;
    return buf.data();
}

// Two passes, stopping at the first error: the form of every path is checked before any is
// compared with the common path or the save sets. It needs the tree and the recover list already
// built.
errinfo *check_paths(std::vector<std::string> &paths, bool given)
{
    recover_state *rs = recover_state_get();
    for (const std::string &p : paths) {
        if (p.empty() || p[0] != '/')
            return msg_create(43695, 0, "Recover path `%s' not an absolute path\n", ARGDESC_STRING,
                              index_form(p.c_str()).c_str());
        // Must come before canon_dirsep, which writes into browse_dir without being told a size.
        if (p.size() >= RECOVER_PATH_MAX)
            return msg_create(67831, 0, "Path '%s' is too long for MBT conversion\n",
                              ARGDESC_STRING, p.c_str());
        // browse_dir serves as scratch space here and is left holding the form of the last path
        // checked.
        canon_dirsep(p.c_str(), rs->browse_dir, '/');
        std::string canon = rs->browse_dir;
        // One ending slash is tolerated: with the canonical form "/a/b", "/a/b/" passes while
        // "/a//b" is refused, being one longer but not ending in a slash. The root is excluded, so
        // "//" does not pass as "/".
        const bool trailing = p.size() == canon.size() + 1 && p.back() == '/' &&
                              canon.back() != '/' && p.compare(0, canon.size(), canon) == 0;
        if (canon != p && !trailing)
            return msg_create(43696, 0, "Recover path `%s' not normalized (expected `%s')\n",
                              ARGDESC_STRING, index_form(p.c_str()).c_str(), ARGDESC_STRING,
                              index_form(canon.c_str()).c_str());
    }
    for (const std::string &p : paths) {
        if (!rs->common_path)
            return msg_create(83619, 0, "The most common path has not been set.\n");
        // The second test admits the common directory itself written without its slash: for
        // "/a/b/", both "/a/b/c" and "/a/b" pass, and "/a" does not.
        if (p.compare(0, strlen(rs->common_path), rs->common_path) != 0 &&
            p + "/" != rs->common_path)
            return msg_create(43697, 0,
                              "Recover path `%s' doesn't match common path prefix of `%s'\n",
                              ARGDESC_STRING, p.c_str(), ARGDESC_STRING, rs->common_path);
        // Paths that were not given come from the save-set names themselves, so comparing them
        // again would tell nothing.
        if (!given)
            continue;
        msg_print(179724, 0, MSG_STDOUT,
                  "Checking that the path '%s' specified for the recovery on the client '%s' "
                  "matches the save set path.\n",
                  ARGDESC_STRING, rs->common_path, ARGDESC_STRING, local_host());
        bool match = false;
        // A prefix in either direction matches: for a save set "/home/x", the path "/home/x/y"
        // lies below it and "/home" lies above it.
        for (browse_entry *c = rs->browse_root->e_child; c && !match; c = c->e_next) {
            const std::string name = c->e_name ? c->e_name : "";
            match = p.compare(0, name.size(), name) == 0 || name.compare(0, p.size(), p) == 0;
        }
        if (!match)
            return msg_create(43698, 0, "Recover path `%s' doesn't match a save set name\n",
                              ARGDESC_STRING, p.c_str());
    }
    return nullptr;
}

}  // namespace

// Builds the list, checks the paths against it, resets the counters, checks the destination, and
// only then retrieves. An error at any step returns before a stream is opened by this function's
// call to recover_retrieve.
errinfo *recover_savesets(char **paths, int stop, uint32_t *result, const char *relocation)
{
    (void)relocation;
    recover_state *rs = recover_state_get();
    retrieval_state *st = retrieval_get();
    errinfo *err = nullptr;
    std::vector<std::string> list;
    std::vector<char *> argv;
    // Set before the first check, so that each early return leaves the caller with the error
    // value.
    if (result)
        *result = static_cast<uint32_t>(-1);
    if (!rs->browse_root || !rs->browse_root->e_child)
        return msg_create(67830, 0, "No files to recover\n");
    // A common path left by an earlier run is dropped before the list is built, unless it was
    // fixed; check_paths then refuses to go on if none has been set.
    if (!rs->common_path_fixed) {
        free(rs->common_path);
        rs->common_path = nullptr;
    }
    msg_print(179722, 50000, MSG_STDOUT, "Building the recovery list of the client '%s'.\n",
              ARGDESC_STRING, rs->client ? rs->client : "");
    build_rlist(nullptr);
    if (!st->Rhead)
        return msg_create(179723, 55000, "Unable to find any files for recovery.\n");
    const bool given = paths && paths[0];
    if (given) {
        for (char **p = paths; *p; ++p) {
            std::vector<char> mbt(RECOVER_PATH_MAX);
            size_t len = 0;
            // A length that reaches the buffer size is refused as well, so a path cut short by the
            // conversion is not recovered in place of the one asked for.
            if (qj_utf8s_to_mbts(mbt.data(), *p, mbt.size(), &len) != 0 || len >= mbt.size())
                return msg_create(67831, 0, "Path '%s' is too long for MBT conversion\n",
                                  ARGDESC_STRING, *p);
            list.emplace_back(mbt.data());
        }
    } else {
        // With no paths given, each named child of the root becomes a path, which takes the save
        // sets whole.
        for (browse_entry *c = rs->browse_root->e_child; c; c = c->e_next)
            if (c->e_name)
                list.emplace_back(c->e_name);
    }
    if ((err = check_paths(list, given)))
        return err;
    // Done before any reader starts, so the reader lock is not needed. The remaining count starts
    // from the total, which must already be known at this point.
    st->recovered_files = st->total_size = st->failed_files = 0;
    st->remaining_files = st->total_files;
    // The relocation directory comes first, then the common path, then the root; an empty
    // relocation directory counts as none.
    std::string dest = rs->relocate_dir && rs->relocate_dir[0]
                           ? rs->relocate_dir
                           : (rs->common_path ? rs->common_path : "/");
    // When directed is set, the space question, the notices about the destination and the write
    // test are all skipped.
    if (!rs->directed) {
        msg_print(179725, 0, MSG_STDOUT,
                  "Checking for the availability of the disk space on the client '%s' for the "
                  "recovery of the specified file(s).\n",
                  ARGDESC_STRING, local_host());
        // Mode 'v' passes without the question. Otherwise a 0 from confirm_disk_space ends the run
        // before anything is written.
        if (*getMode() != 'v' && !confirm_disk_space())
            return msg_create(179726, 55000,
                              "Disk space required for the recovery exceeds the space available "
                              "on the destination file system.\n");
        if (rs->verbose > 0) {
            if (rs->relocate_dir && rs->relocate_dir[0]) {
                // Message arguments are passed as text; a 64-bit count has at most 20 digits, so
                // it fits.
                char num[32];
                snprintf(num, sizeof num, "%llu", static_cast<unsigned long long>(st->total_files));
                msg_print(69789, 0, MSG_STDOUT,
                          "Recovering a subset of %s files within %s into %s\n", ARGDESC_STRING,
                          num, ARGDESC_STRING,
                          index_form(rs->common_path ? rs->common_path : "/").c_str(),
                          ARGDESC_STRING, dest.c_str());
            } else {
                msg_print(16273, 0, MSG_STDOUT,
                          "Recovering files into their original locations.\n");
            }
        }
        // errno is read for the message straight after this call, so nothing that may change it
        // belongs in between.
        if (check_dest_writable(dest.c_str()) != 0)
            return msg_create(43647, 0, "Unable to relocate to %s: %s\n", ARGDESC_STRING,
                              dest.c_str(), ARGDESC_STRING, strerror(errno));
    }
    // The pointers lead into the strings of list, so neither vector may change until the path list
    // is cleared again below.
    for (std::string &p : list)
        argv.push_back(p.data());
    argv.push_back(nullptr);
    // Makes the stream readers select by path instead of by browse-tree entry, so it must be in
    // place before recover_retrieve runs.
    set_ss_path_list(argv.data());
    err = recover_retrieve(stop, st->cancel_handlers);
    // Cleared on success and on error alike: the path list does not own its strings, and they go
    // away when this function returns.
    set_ss_path_list(nullptr);
    // Failed files alone are not an error here: with no error and 3 failed files the result is 3,
    // so a caller has to look at both values.
    if (result)
        *result = err ? static_cast<uint32_t>(-1) : static_cast<uint32_t>(st->failed_files);
    return err;
}
