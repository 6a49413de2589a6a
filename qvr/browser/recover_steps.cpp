// The recover command's step lines, step totals and exit status.
#include "qvr/browser/recover_steps.h"

#include <string>

#include "messages/attrlist.h"
#include "messages/msglog.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/recover_state.h"
#include "qvr/lib/protocols/mmdb_rec.h"

namespace {

// Prints the numbered progress lines of a recover run and adjusts how many steps the run
// announces. recover_step looks its text up in a table by kind and counts in the run state, which
// the choose functions share: they replace the announced total once the sort of run is known.
// Those functions read the client, relocation and mode fields, so the options must be in the run
// state before they are called. Lines printed earlier keep the total they were printed with.
struct step_row {
    int msgnum;
    const char *text;
    // Must equal the number of %s in the text, since it selects how many strings recover_step
    // hands to msg_print.
    int args;
    // When false, the counter stays put and the next line repeats the number: a relocation line
    // printed as step 5 is followed by another step 5 unless recover_step_silent comes between.
    bool advances;
};

// In the order of recover_step_kind.
const step_row Steps[] = {
    {179040, "Recovery has been started on the client '%s'.", 1, true},
    {179732,
     "Checking if the set of exclusion files is given for the recovery of the save set '%s' for "
     "the client '%s'.",
     2, true},
    {179733,
     "Checking if the set of exclusion files is given for the recovery of the selected files for "
     "the client '%s'.",
     1, true},
    {179736,
     "Validating the remote recovery target '%s' for the recovery of the save set '%s' for the "
     "client '%s'.",
     3, true},
    {179737,
     "Setting the server '%s' for the media database calls for the recovery of the save set '%s' "
     "for the client '%s'.",
     3, true},
    {179738,
     "Setting the server '%s' for the media database calls for the recovery of the selected files "
     "for the client '%s'.",
     2, true},
    {179044,
     "Checking if the save set ID '%s' given for recovery is valid or not for the client '%s'.", 2,
     true},
    {204031, "Fetching the save set record for the given save set ID '%s' for the client '%s'.", 2,
     true},
    {179748,
     "Initializing a recovery job with the qvrjobd for the recovery of the selected file(s) for "
     "the client '%s'.",
     1, true},
    {179749,
     "Validating and setting the relocation path '%s' for the recovery of selected file(s) for the "
     "client '%s'.",
     2, false},
    {181278,
     "Validating whether the save sets with the specified annotations are block based recoverable "
     "for the client '%s'.",
     1, true},
    {181279,
     "Validating whether the save set '%s' with save set ID '%s' is block based recoverable for "
     "the client '%s'.",
     3, true},
    {181280,
     "Initializing the file system save set recovery for the save sets with the specified "
     "annotations for the client '%s'.",
     1, false},
    {179752,
     "Initializing the file system save set recovery for the save set '%s' with the save set ID "
     "'%s' for the client '%s'.",
     3, false},
    {184409, "Initializing the file system save set recovery ", 0, false},
    {179055,
     "Checking if the block based recovery of the save set '%s' with save set ID '%s' for the "
     "client '%s' is supported on the current platform.",
     3, true},
    {179059,
     "Intializing the block based recover option values for for the recovery of the save set '%s' "
     "with the save set ID '%s' for the client '%s'.",
     3, true},
    {179060,
     "Initiating block based recovery for the save set '%s' with save set ID '%s' on the client "
     "'%s'.",
     3, false},
    {179052,
     "Files from multiple save sets have been selected for the client '%s'. Starting separate "
     "recovery processes for the file level recovery for each save set from which the files are "
     "selected.",
     1, false},
    {179754, "Initializing the file level recovery of the client '%s'.", 1, true},
    {179730, "Building the recovery tree of the client '%s'.", 1, false},
    {179068, "The recovery completed successfully on the client '%s'.", 1, true},
    {179069, "Unable to complete the recovery on the client '%s'.", 1, true},
};

// The arguments go out in a fixed order: process id, first, second if there is one, old total, new
// total. The format must name them in that order, and a null second means it has one %s fewer.
void total_line(int msgnum, const char *format, int new_total, const char *first,
                const char *second)
{
    recover_state *rs = recover_state_get();
    std::string pid = std::to_string(rs->pid), from = std::to_string(rs->step_total),
                to = std::to_string(new_total);
    if (second)
        msg_print(msgnum, 0, MSG_STDERR, format, ARGDESC_INT, pid.c_str(), ARGDESC_STRING, first,
                  ARGDESC_STRING, second, ARGDESC_INT, from.c_str(), ARGDESC_INT, to.c_str());
    else
        msg_print(msgnum, 0, MSG_STDERR, format, ARGDESC_INT, pid.c_str(), ARGDESC_STRING, first,
                  ARGDESC_INT, from.c_str(), ARGDESC_INT, to.c_str());
    // Stored only after the line is printed, because the line shows the old total too, as in "from
    // 11 to 8".
    rs->step_total = new_total;
}

}  // namespace

// The kind indexes the table directly with no range check, so a new kind needs its row at the same
// position as in the enum.
void recover_step(recover_step_kind kind, const char *a, const char *b, const char *c)
{
    const step_row &row = Steps[kind];
    recover_state *rs = recover_state_get();
    // The prefix is joined on here, so each row's text holds only its own arguments and the three
    // numbers always come first. They travel as decimal text marked ARGDESC_INT, and the strings
    // holding them must outlive the msg_print call.
    std::string format = std::string("Step (%d of %d) for PID-%d: ") + row.text + "\n";
    std::string step = std::to_string(rs->step), total = std::to_string(rs->step_total),
                pid = std::to_string(rs->pid);
    // A missing argument prints as an empty text; arguments beyond the row's count are ignored.
    const char *args[3] = {a ? a : "", b ? b : "", c ? c : ""};
    // One call per count, because a C++ variable argument list cannot be assembled at run time.
    switch (row.args) {
    case 0:
        msg_print(row.msgnum, 0, MSG_STDERR, format.c_str(), ARGDESC_INT, step.c_str(), ARGDESC_INT,
                  total.c_str(), ARGDESC_INT, pid.c_str());
        break;
    case 1:
        msg_print(row.msgnum, 0, MSG_STDERR, format.c_str(), ARGDESC_INT, step.c_str(), ARGDESC_INT,
                  total.c_str(), ARGDESC_INT, pid.c_str(), ARGDESC_STRING, args[0]);
        break;
    case 2:
        msg_print(row.msgnum, 0, MSG_STDERR, format.c_str(), ARGDESC_INT, step.c_str(), ARGDESC_INT,
                  total.c_str(), ARGDESC_INT, pid.c_str(), ARGDESC_STRING, args[0], ARGDESC_STRING,
                  args[1]);
        break;
    // Takes every count other than 0, 1 and 2 as three, so a row with four arguments would need
    // its own case.
    default:
        msg_print(row.msgnum, 0, MSG_STDERR, format.c_str(), ARGDESC_INT, step.c_str(), ARGDESC_INT,
                  total.c_str(), ARGDESC_INT, pid.c_str(), ARGDESC_STRING, args[0], ARGDESC_STRING,
                  args[1], ARGDESC_STRING, args[2]);
        break;
    }
    // Advanced after printing, so the first line of a fresh run reads "Step (1 of 11)" and leaves
    // the counter at 2.
    if (row.advances)
        rs->step++;
}

void recover_step_silent()
{
    recover_state_get()->step++;
}

// Sorts the run by mode first, then by relocation. Interactive recovery gets 5 steps, a retrieval
// 7 or 8, and a plain file run 7 or 8, the higher number when relocated.
void choose_step_total_without_saveset()
{
    recover_state *rs = recover_state_get();
    const char *client = rs->client ? rs->client : "";
    // The flag alone is not enough, since the directory is passed on as message text and its
    // buffer may not be allocated yet.
    bool relocated = rs->relocate_given && rs->relocate_dir;
    if (rs->interactive || rs->annotation_list) {
        if (!indexbr_get()->retrieve_mode) {
            if (rs->interactive)
                total_line(179747,
                           "Identified the interactive file level recovery with PID %d for the "
                           "client '%s'. Updating the total number of steps from %d to %d.\n",
                           5, client, nullptr);
            // A run that is not interactive but has annotations ends here without a line and keeps
            // its total.
            return;
        }
        if (relocated)
            total_line(181276,
                       "Identified a retrieval with PID %d to relocate to the new path '%s' for "
                       "the client '%s'. Updating the total number of steps from %d to %d.\n",
                       8, rs->relocate_dir, client);
        else
            total_line(181277,
                       "Identified a retrieval with PID %d for the client '%s'. Updating the total "
                       "number of steps from %d to %d.\n",
                       7, client, nullptr);
        return;
    }
    // Reached only when the run is neither interactive nor given annotations; retrieve mode is not
    // looked at on this path.
    if (relocated)
        total_line(179745,
                   "Identified a file level recovery with PID %d to relocate to the new path '%s' "
                   "for the client '%s'. Updating the total number of steps from %d to %d.\n",
                   8, rs->relocate_dir, client);
    else
        total_line(179746,
                   "Identified a file level recovery with PID %d for the client '%s'. Updating the "
                   "total number of steps from %d to %d.\n",
                   7, client, nullptr);
}

// Tests in order of precedence: block based, then directed, then relocated. A directed run that
// also has -d therefore gets 9 steps and the directed line, not 10. The save set must not be null,
// as it is read at once.
void choose_step_total_for_saveset(const ss_t *ss)
{
    recover_state *rs = recover_state_get();
    const char *name = ss->ss_name ? ss->ss_name : "";
    // The run's own client wins; the save set's host is used only when that is null or empty.
    const char *client = rs->client && rs->client[0] ? rs->client : ss->ss_host;
    if (!client)
        client = "";
    const char *bbb = attrlist_getvalue(ss->ss_al, "*BlockBasedBackup");
    // An attribute that is present but empty counts as not block based. The braces matter: without
    // them the following else would pair with the inner relocation test, and a block-based save
    // set without -d would fall into the file system cases.
    if (bbb && *bbb) {
        if (rs->relocate_given)
            total_line(179741,
                       "Identified a file level recovery with PID %d of the block based enabled "
                       "save set '%s' for the client '%s'. Updating the total number of steps "
                       "from %d to %d.\n",
                       12, name, client);
    } else if (rs->directed)
        total_line(179743,
                   "Identified a file system remote directed recovery with PID %d for the recovery "
                   "of the save set '%s' of the client '%s'. Updating the total number of steps "
                   "from %d to %d.\n",
                   9, name, client);
    else if (!rs->relocate_given)
        total_line(179744,
                   "Identified a file system save set recovery with PID %d for the recovery of the "
                   "save set '%s' for the client '%s'. Updating the total number of steps from %d "
                   "to %d.\n",
                   9, name, client);
    else
        total_line(179742,
                   "Identified a file system recovery with PID %d for the relocated recovery of "
                   "the save set '%s' for the client '%s'. Updating the total number of steps "
                   "from %d to %d.\n",
                   10, name, client);
}

// For example, 255 becomes 127, -1 becomes 254 and 3 stays 3. Apply it once only: a 254 passed
// through again would turn into 127.
int clamp_exit_status(int status)
{
    if (status > 127)
        return 127;
    if (status < 0)
        return 254;
    return status;
}
