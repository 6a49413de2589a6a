// Remote monitoring enumerations, event categories and debug prints.
#include "qvr/lib/protocols/rm_enum.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>

#include <cstdlib>
#include <cstring>

#include "liblocal/text/qjstring.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "messages/structext.h"
#include "messages/vallist.h"

namespace {

// Turns the numeric codes of remote monitoring into text and partly back again, and prints
// monitoring structures as debug output. The enumeration functions each keep a static table of
// values and names and share one lookup, while event categories and connection kinds are numbered
// by their place in an array. Text searches run through those arrays from the start and stop at
// the first match, so the order of the rows matters. The print functions use the same name
// functions and send their text through one helper, which stays silent while Debug is negative.
struct name_row {
    int32_t value;
    const char *name;
};

// Scans the rows in order, so the values may have gaps and need no sorting; the row count is
// deduced from the array. A value without a row gives unknown, except that RM_ENUM_DUMMY gives the
// dummy text when the caller supplied one. The result is a string literal and must not be freed.
template <size_t N>
const char *lookup(const name_row (&rows)[N], int32_t v, const char *dummy,
                   const char *unknown = "UNKNOWN")
{
    for (const name_row &r : rows)
        if (r.value == v)
            return r.name;
    return dummy && v == RM_ENUM_DUMMY ? dummy : unknown;
}

// Row 25 names a category only the server raises.
struct category {
    const char *name;
    // Before the colon stands a message number, or ASCII_MSG_ID for names without one, so a search
    // in this string can match the number too.
    const char *literal;
};
// The index of a row is its category number, so new rows belong at the end and none may be
// removed. The "Invalid" rows at 9, 19 and 35 keep the later numbers in place. The number of rows
// must equal RM_EVENT_CATEGORIES: entries left out would hold null names, which strcasecmp cannot
// take.
const category kCategories[RM_EVENT_CATEGORIES] = {
    {"Invalid", "71184:Invalid"},
    {"Media", "2932:Media"},
    {"Index", "2935:Index"},
    {"Server", "2646:Server"},
    {"Registration", "2936:Registration"},
    {"Device cleaned", "2938:Device cleaned"},
    {"Device cleaning required", "2939:Device cleaning required"},
    {"Cleaning cartridge required", "2940:Cleaning cartridge required"},
    {"Cleaning cartridge expired", "2941:Cleaning cartridge expired"},
    {"Invalid", "71184:Invalid"},
    {"Deleted media", "2942:Deleted media"},
    {"Write completion", "2944:Write completion"},
    {"Jukebox request", "ASCII_MSG_ID:Jukebox request"},
    {"Waiting", "ASCII_MSG_ID:Waiting"},
    {"Critical", "ASCII_MSG_ID:Critical"},
    {"Alert", "ASCII_MSG_ID:Alert"},
    {"qvrjb", "ASCII_MSG_ID:qvrjb"},
    {"Error", "ASCII_MSG_ID:Error"},
    {"adv_file", "ASCII_MSG_ID:adv_file"},
    {"Invalid", "71184:Invalid"},
    {"objstr", "ASCII_MSG_ID:objstr"},
    {"Media capacity", "2943:Media capacity"},
    {"Media Database", "2945:Media Database"},
    {"Storage Node", "2946:Storage Node"},
    {"Media Request", "2933:Media Request"},
    {"Server Internal", "ASCII_MSG_ID:Server Internal"},
    {"Bootstrap", "2949:Bootstrap"},
    {"Resource File", "2948:Resource File"},
    {"Corvane Daemons", "2950:Corvane Daemons"},
    {"Device Disabled", "ASCII_MSG_ID:Device Disabled"},
    {"Device Disabled 2", "2953:Device Disabled 2"},
    {"NDMP Save", "2947:NDMP Save"},
    {"client", "2771:client"},
    {"Snapvane", "2954:Snapvane"},
    {"Bus/Device Reset", "ASCII_MSG_ID:Bus/Device Reset"},
    {"Invalid", "71184:Invalid"},
    {"Hypervisor", "67247:Hypervisor"},
    {"Task Manager", "67246:Task Manager"},
    {"Winvane Client", "71243:Winvane Client"},
    {"General", "3109:General"},
    {"Recover", "2621:Recover"},
    {"Authentication", "77992:Authentication"},
    {"Access Control", "78103:Access Control"},
    {"Volume scan needed", "87790:Volume scan needed"},
    {"Tunnel", "91106:Tunnel"},
    {"Snapshot Management", "92136:Snapshot Management"},
    {"Disaster Recovery", "2595:Disaster Recovery"},
    {"QVRIM Cross Sync", "ASCII_MSG_ID:QVRIM Cross Sync"},
    {"Protection Policy", "127405:Protection Policy"},
    {"Protection Policy Failure", "127406:Protection Policy Failure"},
    {"Vmvane Clone", "99731:Vmvane Clone"},
    {"Vmvane Registration", "100119:Vmvane Registration"},
    {"Policy", "ASCII_MSG_ID:Policy"},
    {"VM proxy", "155334:VM proxy"},
    {"Rule", "175293:Rule"},
    {"Disk Space", "199139:Disk Space"},
    {"Verify Label failed on unload", "203955:Verify Label failed on unload"},
    {"Saveset marked suspect", "203956:Saveset marked suspect"},
    {"Volume marked full", "203957:Volume marked full"},
};

// Follows the numbering of rm_priority_to_str, but in the wording used in texts: 4 is "Waiting"
// here and P_INTERVENTION there.
const char *const kPriorityNames[] = {"Invalid", "Emergency", "Alert", "Critical", "Waiting",
                                      "Warning", "Notice",    "Info",  "Debug"};

// The kind is the position plus one, which leaves 0 for unknown. Both conversion functions have
// the count of 6 written into them, so a new name needs both changed.
const char *const kConnKinds[] = {"SN_CONN_REPORT_ZV",    "SN_CONN_REPORT_AFTD",
                                  "SN_CONN_REPORT_CLOUD", "SN_CONN_REPORT_NDMP",
                                  "SN_CONN_REPORT_TAPE",  "SN_CONN_REPORT_ZVSS"};

// A null pointer passed for %s is undefined behaviour, so optional strings pass through here
// before they are printed.
const char *nz(const char *s)
{
    return s ? s : "<NULL>";
}
const char *tf(bool_t b)
{
    return b ? "TRUE" : "FALSE";
}

// The attribute lets the compiler check each call's arguments against its format string.
void line(const char *format, ...) __attribute__((format(printf, 1, 2)));
void line(const char *format, ...)
{
    if (Debug < 0)
        return;
    va_list ap;
    va_start(ap, format);
    // vsnprintf cuts the text at 4095 characters and always terminates it, so a very long name
    // loses its tail and the newline with it.
    char buf[4096];
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    // The finished text goes out as an argument of "%s", so a percent sign inside a volume or host
    // name is not read as a format again.
    debugprintf_lkup[0]("%s", buf);
}

}  // namespace

const char *rm_type_to_str(int32_t v)
{
    // The numbers 4, 5 and 19 have no row and come out as "UNKNOWN".
    static const name_row rows[] = {{0, "RM_NULL"},
                                    {1, "RM_DEVOP"},
                                    {2, "RM_PROGRESS"},
                                    {3, "RM_SESSION"},
                                    {6, "RM_EVENT"},
                                    {7, "RM_ERROR"},
                                    {8, "RM_BROKER"},
                                    {9, "RM_BROKER_UPDATE_OLD"},
                                    {10, "RM_SAVE_NEED_OLD"},
                                    {11, "RM_RECOVER_NEED_OLD"},
                                    {12, "RM_LABEL_DONE_OLD"},
                                    {13, "RM_LABEL_FAIL"},
                                    {14, "RM_INDX_SETINFO"},
                                    {15, "RM_INDX_SETPROGRESS"},
                                    {16, "RM_NEWSESSION"},
                                    {17, "RM_MONITOR_DEVICE_DONE_OLD"},
                                    {18, "RM_MONITOR_DEVICE_FAIL"},
                                    {20, "RM_CHECK_FS_DONE"},
                                    {21, "RM_LAST_UPDATE_TIME"},
                                    {22, "RM_SAVE_NEED"},
                                    {23, "RM_RECOVER_NEED"},
                                    {24, "RM_LABEL_DONE"},
                                    {25, "RM_MONITOR_DEVICE_DONE"},
                                    {26, "RM_BROKER_UPDATE"},
                                    {27, "RM_BROKER_UPDATE_ASYNC"},
                                    {28, "RM_LABEL_DONE_ASYNC"},
                                    {29, "RM_LABEL_FAIL_ASYNC"},
                                    {30, "RM_MONITOR_DEVICE_DONE_ASYNC"},
                                    {31, "RM_MONITOR_DEVICE_FAIL_ASYNC"},
                                    {32, "RM_CHECK_FS_DONE_ASYNC"},
                                    {33, "RM_EVENT_ASYNC"},
                                    {34, "RM_DOES_MORE_ASYNC"},
                                    {35, "RM_VOLSEL_UPDATE"},
                                    {36, "RM_SESSION_2"},
                                    {37, "RM_NEWSESSION_2"},
                                    {38, "RM_SNMD_MMD_STATUS"},
                                    {39, "RM_SNMD_STATUS"},
                                    {40, "RM_SN_DEV_OP_STATUS"}};
    // No dummy text is passed, so RM_ENUM_DUMMY is reported as "UNKNOWN" like other values without
    // a row.
    return lookup(rows, v, nullptr);
}

const char *mm_op_to_str(int32_t v)
{
    // These numbers are separate from those of rm_type_to_str, although the names share a prefix:
    // 2 is RM_SAVE here and RM_PROGRESS there.
    static const name_row rows[] = {{0, "RM_INIT"},           {1, "RM_IDLE"},
                                    {2, "RM_SAVE"},           {3, "RM_SAVE_WAIT"},
                                    {4, "RM_RECOVER"},        {5, "RM_RECOVER_WAIT"},
                                    {6, "RM_VERIFY"},         {7, "RM_LABEL"},
                                    {8, "RM_EJECT"},          {9, "RM_MONITOR"},
                                    {10, "RM_SAVE_SETUP"},    {11, "RM_SAVE_READY"},
                                    {12, "RM_RECOVER_SETUP"}, {13, "RM_RECOVER_READY"}};
    return lookup(rows, v, "mm_op_Dummy");
}

const char *mm_types_to_str(int32_t v)
{
    static const name_row rows[] = {
        {0, "MM_IDLE"},     {1, "MM_READING"},    {2, "MM_WRITING"},      {3, "MM_REWIND"},
        {4, "MM_MOVING"},   {5, "MM_ERROR"},      {6, "MM_DONE"},         {7, "MM_WEOF"},
        {8, "MM_FEOM"},     {9, "MM_READ_READY"}, {10, "MM_WRITE_READY"}, {11, "MM_TAPEALERT"},
        {12, "MM_RESERVE"}, {13, "MM_SET_CDI"},   {14, "MM_SET_WORM"}};
    return lookup(rows, v, "mm_types_Dummy");
}

const char *rm_priority_to_str(int32_t v)
{
    static const name_row rows[] = {{0, "P_INVAL"},    {1, "P_EMERGENCY"},    {2, "P_ALERT"},
                                    {3, "P_CRITICAL"}, {4, "P_INTERVENTION"}, {5, "P_WARNING"},
                                    {6, "P_NOTICE"},   {7, "P_INFO"},         {8, "P_DEBUG"}};
    return lookup(rows, v, "rm_priority_Dummy");
}

const char *rm_action_to_str(int32_t v)
{
    static const name_row rows[] = {{0, "A_POST"}, {1, "A_DONE"}};
    return lookup(rows, v, "rm_action_Dummy");
}

const char *mm_control_to_str(int32_t v)
{
    // The numbering differs from that of snmd_state_to_str despite the similar names: 2 is
    // MM_STARTED here but SNMD_IN_DISCOVERY there, and 5 is MM_IN_DISCOVERY here but SNMD_RESTART
    // there. A state has to go to its own function.
    static const name_row rows[] = {{0, "MM_UNKNOWN"}, {1, "MM_STARTING"}, {2, "MM_STARTED"},
                                    {3, "MM_READY"},   {4, "MM_STOPPING"}, {5, "MM_IN_DISCOVERY"},
                                    {6, "MM_STOPPED"}};
    return lookup(rows, v, "mm_control_t_Dummy");
}

const char *snmd_state_to_str(int32_t v)
{
    static const name_row rows[] = {{0, "SNMD_UNKNOWN"},      {1, "SNMD_STARTING"},
                                    {2, "SNMD_IN_DISCOVERY"}, {3, "SNMD_STARTED"},
                                    {4, "SNMD_READY"},        {5, "SNMD_RESTART"},
                                    {6, "SNMD_STOPPING"}};
    return lookup(rows, v, "snmd_state_t_Dummy");
}

const char *snmd_monitor_media_to_str(int32_t v)
{
    static const name_row rows[] = {{0, "SNMD_NO_MEDIA"},        {1, "SNMD_MEDIA_UNKNOWN"},
                                    {2, "SNAME_MEDIA_QRV"},      {3, "SNMD_MEDIA_BLANK"},
                                    {4, "SNMD_MEDIA_NOT_IN_DB"}, {5, "SNMD_MEDIA_IN_DB"}};
    return lookup(rows, v, "snmd_monitor_media_t_Dummy");
}

const char *rm_err_type_to_str(int32_t v)
{
    // The rows start at 1 and end with the catch-all 999. So 999 gives "RM_ERR_UNKNOWN", while 0
    // or 23 gives the plain "UNKNOWN" of the lookup.
    static const name_row rows[] = {{1, "RM_ERR_MEDIA"},
                                    {2, "RM_ERR_DEVICE"},
                                    {3, "RM_ERR_MEDIA_STUCK_IN_DEVICE"},
                                    {4, "RM_ERR_BUSY_RECOVERING"},
                                    {5, "RM_ERR_BUSY_SAVING"},
                                    {6, "RM_ERR_BAD_SERVER"},
                                    {7, "RM_ERR_UNKNOWN_VOL"},
                                    {8, "RM_ERR_DUP_LABEL"},
                                    {9, "RM_ERR_WRONG_VOLNAME"},
                                    {10, "RM_ERR_WRONG_VOLID"},
                                    {11, "RM_ERR_VOL_SSIDS"},
                                    {12, "RM_ERR_NOMEM"},
                                    {13, "RM_ERR_NO_AUTH"},
                                    {14, "RM_ERR_RAP"},
                                    {15, "RM_ERR_MDB"},
                                    {16, "RM_ERR_NO_LABEL"},
                                    {17, "RM_ERR_NO_HANDLER"},
                                    {18, "RM_ERR_INTERNAL"},
                                    {19, "RM_ERR_NOT_SUPPORTED"},
                                    {20, "RM_ERR_CANCELLED"},
                                    {21, "RM_ERR_BADSSID"},
                                    {22, "RM_ERR_WARNING"},
                                    {999, "RM_ERR_UNKNOWN"}};
    return lookup(rows, v, nullptr);
}

const char *conn_check_type_to_str(int32_t kind)
{
    // The range check comes before the index is formed: 3 reads element 2, SN_CONN_REPORT_CLOUD,
    // while 0 and 7 give the unknown text.
    return kind >= 1 && kind <= 6 ? kConnKinds[kind - 1] : "SN_CONN_REPORT_UNKNOWN";
}

// Reverses conn_check_type_to_str, ignoring case but comparing the whole name. Null and unmatched
// text both give 0, which that function turns into SN_CONN_REPORT_UNKNOWN.
int32_t conn_check_str_to_type(const char *text)
{
    if (!text)
        return 0;
    for (int i = 0; i < 6; ++i)
        if (strcasecmp(text, kConnKinds[i]) == 0)
            return i + 1;
    return 0;
}

// Derives a monitoring error type from a general error code by its number range and last three
// digits. The tests run from special to general, and the first that fits decides.
int32_t get_rm_err_type(const errinfo *err)
{
    if (!err)
        return RM_ERR_UNKNOWN;
    const int32_t c = err->code;
    const int32_t n = c % 1000;
    // A remainder of 12 is returned whatever the range, so 39012 gives 12 and never reaches the
    // RM_ERR_RAP test. Codes from 170000 to 179999 carry the type in their last three digits:
    // 170005 gives 5, RM_ERR_BUSY_SAVING. That remainder is not checked against the named types,
    // so 170500 gives 500, which rm_err_type_to_str reports as "UNKNOWN".
    if (n == 12 || (c >= 170000 && c <= 179999))
        return n;
    // Only the last three digits count within the range, so 50120 and 51120 both mean a missing
    // label. Other remainders here, apart from 12 above and 170 below, end as RM_ERR_UNKNOWN.
    if (c >= 50000 && c <= 59999 && (n == 120 || n == 130 || n == 140))
        return RM_ERR_NO_LABEL;
    if (c >= 50000 && c <= 59999 && n == 170)
        return RM_ERR_DEVICE;
    if (c >= 20000 && c <= 39999)
        return RM_ERR_RAP;
    return RM_ERR_UNKNOWN;
}

// Compares whole names without regard to case, so the lower-case names from rm_event_cat_to_name
// convert back. Null, unmatched names and "Invalid" all give 0; the placeholder rows therefore do
// not return to their own numbers, and 19 comes back as 0.
int rm_event_name_to_cat(const char *name)
{
    if (!name)
        return 0;
    for (int i = 0; i < RM_EVENT_CATEGORIES; ++i)
        if (strcasecmp(name, kCategories[i].name) == 0)
            return i;
    return 0;
}

// Gives the category name in lower case, with "invalid" for an index outside the table: 1 gives
// "media". With a buffer the name is cut to size; without one the result is allocated by strdup,
// and the caller has to free it. Null is returned when that allocation fails.
char *rm_event_cat_to_name(int index, char *buffer, size_t size)
{
    const char *name = index >= 0 && index < RM_EVENT_CATEGORIES ? kCategories[index].name
                                                                 : "Invalid";
    char *out = buffer;
    if (out)
        qj_strlcpy(out, name, size);
    else if (!(out = strdup(name)))
        return nullptr;
    // Lower-casing works in place, which is why the name is copied first: the table's own strings
    // are constants.
    return qj_strlower(out);
}

// Looks for the given text inside each literal, so part of a name or the message number is enough:
// "Media" and "2932" both find "2932:Media". An earlier row wins over a later, closer match.
const char *rm_event_name_to_mlit(const char *text)
{
    if (text)
        for (const category &c : kCategories)
            if (qj_stristr(c.literal, text))
                return c.literal;
    return "71184:Invalid";
}

// Searches in the other direction from rm_event_name_to_mlit: here the table's names are looked
// for inside the text. An output is written only on a match, so the caller must preset both to
// tell a miss from a hit. Either output may be null to skip its search.
void rm_event_name_prio_from_str(const char *text, const char **category_out,
                                 const char **priority_out)
{
    if (!text)
        return;
    if (category_out)
        for (const category &c : kCategories)
            if (qj_stristr(text, c.name)) {
                *category_out = c.name;
                // Leaves the category loop only; the priority search below still runs.
                break;
            }
    // Independent of the category search, and some words stand in both tables: a text with
    // "Critical" can set the priority and, if no earlier category row matches, the category as
    // well.
    if (priority_out)
        for (const char *p : kPriorityNames)
            if (qj_stristr(text, p)) {
                *priority_out = p;
                break;
            }
}

void rm_devop_print(const rm_devop *devop)
{
    if (!devop)
        return;
    line("\trm_volname: %s\n", nz(devop->rm_volname));
    line("\trm_device: %s\n", nz(devop->rm_device));
    line("\trm_state: %s\n", mm_op_to_str(devop->rm_state));
    // Only the type of the action is printed, none of its other data.
    line("\tmm_action: %s\n", mm_types_to_str(devop->mm_action.mm_type));
}

void rm_event_print(const rm_event *event)
{
    if (!event)
        return;
    // The cast makes the argument fit %lu whatever integer type the tag has.
    line("\trm_tag: %lu\n", static_cast<unsigned long>(event->rm_tag));
    line("\trm_comp: %s\n", nz(event->rm_comp));
    line("\trm_prio: %s\n", rm_priority_to_str(event->rm_prio));
    // The rendered message is an allocated string that belongs to this function, so it is freed
    // after printing; free accepts the null that is printed as "NULL".
    char *buf = msg_structext_to_stbuf(&event->rm_msg);
    line("\trm_msg: %s\n", buf ? buf : "NULL");
    std::free(buf);
}

void snmd_info_print(const snmd_info_t *info)
{
    if (!info)
        return;
    line("\tsnmd_shortid: %u, snmd_dnum: %u\n", info->snmd_shortid, info->snmd_dnum);
    line("\tsnmd_pid: %u\n", info->snmd_pid);
    line("\tsnmd_state: %s, snmd_flags: %d\n", snmd_state_to_str(info->snmd_state),
         info->snmd_flags);
    line("\tsnmd_master_host: %s\n", nz(info->snmd_master_host));
    // The pointer is tested along with the count, so a length without an array prints no nodes
    // instead of reading through null. The inner loop over sn_mmd_info_val keeps the same rule.
    for (uint32_t n = 0; info->snmd_snode_info_val && n < info->snmd_snode_info_len; ++n) {
        const snode_info_t &sn = info->snmd_snode_info_val[n];
        line("\tsn_id: %s\n", nz(resid_string(&sn.sn_id)));
        line("\tsn_ready: %s\n", tf(sn.sn_ready));
        line("\tsn_mmd_info_len: %u\n", sn.sn_mmd_info_len);
        for (uint32_t i = 0; sn.sn_mmd_info_val && i < sn.sn_mmd_info_len; ++i) {
            const mmd_info_t &m = sn.sn_mmd_info_val[i];
            line("\tsn_mmd_info_val[%u] {\n", i);
            line("\t\tmmd_num: %d\n", m.mmd_num);
            line("\t\tmmd_pid: %u\n", m.mmd_pid);
            line("\t\tmmd_status: %s\n", mm_control_to_str(m.mmd_status));
            line("\t\tmmd_ndmp: %s\n", tf(m.mmd_ndmp));
            // The host line appears for entries with mmd_ndmp set and is left out for the rest.
            if (m.mmd_ndmp)
                line("\t\tmmd_host: %s\n", nz(m.mmd_host));
            line("\t}\n");
        }
    }
}

void snmd_stage_info_t_print(const snmd_stage_info_t *stage)
{
    if (!stage)
        return;
    line("\tssid_vl {\n");
    // An empty list prints just the opening and closing brace lines.
    for (const val *v = stage->ssid_vl; v; v = v->next)
        line("\t\t%s\n", nz(v->text));
    line("\t}\n");
    line("\tdest_pool: %s\n", nz(stage->dest_pool));
}
