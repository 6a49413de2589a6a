// DB2's snapshot monitor: the switches, the snapshot with its buffer grown
// until DB2 accepts it, and the monitor stream printed element by element.
#include "db2/qvrdb2_monitor.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db2/db2_admin.h"
#include "db2/qvrdb2_api.h"
#include "db2/qvrdb2_sqlinfo.h"
#include "liblocal/text/qjprint.h"

// Sizes, takes and prints a DB2 snapshot through the bound API table. The request of ten object
// entries passes to the snapshot step, which asks DB2 for a buffer size, repeats the capture with
// a larger buffer while DB2 finds it too small, then fills the name table and walks the returned
// stream recursively. Each way out of that step frees what is still held. The name table is the
// state shared with the printer, which shows bare element numbers until it is filled.
const char *elementName[QVRDB2_MONITOR_NAMES];

namespace {

constexpr uint32_t kVersion = 12;
constexpr int32_t kCurrentNode = -1;
// Four bytes of size and two each of type and id. The size field counts only the data after them,
// so an element of size 4 occupies 12 bytes.
constexpr size_t kHeader = 8;  // size, type, id
constexpr size_t kMaxPrefix = 79;
constexpr int kMaxDepth = 64;  // nesting beyond this is not DB2's
constexpr uint32_t kGrowth = 1024;
constexpr int kBufferTooSmall = 1606;

const std::string kDashes(70, '-');

void banner(const char *message)
{
    qj_printf("\n%s", kDashes.c_str());
    qj_printf("%s", message);
    qj_printf("\n%s\n", kDashes.c_str());
}

// The dash line, the message, the closing line and the memory freed.
int exiting(void *request, void *buffer, int result, const std::string &message)
{
    qj_printf("\n%s", kDashes.c_str());
    qj_printf("%s", message.c_str());
    qj_printf("\n%s\n", kDashes.c_str());
    FreeMemory(request, buffer);
    return result;
}

std::string with(const char *format, int value)
{
    char text[160];
    snprintf(text, sizeof text, format, value);
    return text;
}

// Leaves the decision to stop to the caller. The format must take a label, a number and two
// strings in that order, as the arguments are built here.
void warn(tqv_logger_t logger, int msgnum, const char *format, sqlca *ca)
{
    if (GetDb2SqlInfoStatus(ca) == 0)
        return;
    int32_t code = 0;
    char msg[1024] = "", state[1024] = "";
    GetSqlInfo(ca, &code, msg, sizeof msg, state, sizeof state);
    errinfo *rec = msg_create(msgnum, 52000, format, ARGDESC_STRING, "SQLCODE", ARGDESC_INT,
                              std::to_string(code).c_str(), ARGDESC_STRING, msg, ARGDESC_STRING,
                              state);
    tqv_error_t w = tqv_error_from_errinfo("GetSnapshot", 0, 16, rec);
    msg_free(rec);
    PrintWarningMsg(logger, w);
    tqv_error_destroy(w);
}

struct element {
    uint32_t size;
    uint16_t type, id;
};

// Copies field by field because an element can start at any address: a string of 5 bytes puts the
// next header 13 bytes further on. The caller must have checked that 8 bytes are readable.
element header_at(const char *p)
{
    element e;
    memcpy(&e.size, p, 4);
    memcpy(&e.type, p + 4, 2);
    memcpy(&e.id, p + 6, 2);
    return e;
}

// Walks sibling elements and calls itself for the content of a grouping. The result is the first
// byte not consumed, which equals end only when the elements fill the range exactly. An element of
// size 0 still moves the walk on by 8 bytes, so the loop ends.
const char *parse(const char *prefix, const char *at, const char *end, int depth)
{
    while (at < end && static_cast<size_t>(end - at) >= kHeader) {
        const element e = header_at(at);
        const char *data = at + kHeader;
        // Compared as a remaining length, so a huge size cannot carry a pointer past end before
        // the test. With 20 bytes left after the header, size 21 stops the walk.
        if (e.size > static_cast<size_t>(end - data))
            break;  // claims more than the stream holds
        char number[24];
        const char *name = e.id < QVRDB2_MONITOR_NAMES ? elementName[e.id] : nullptr;
        if (!name) {
            snprintf(number, sizeof number, "Element Number %d", e.id);
            name = number;
        }
        if (e.type == 1) {
            qj_printf("%s Logical Grouping  %s   (size %d)\n", prefix, name,
                      static_cast<int>(e.size));
            // A grouping at the limit still gets its own line, but its content is stepped over,
            // which bounds the recursion.
            if (depth < kMaxDepth) {
                // One column deeper for each level: a prefix of one space becomes two. Only the
                // width of the caller's prefix is carried down, not its text.
                const size_t width = std::min(strlen(prefix) + 1, kMaxPrefix);
                const std::string nested(width, ' ');
                parse(nested.c_str(), data, data + e.size, depth + 1);
            }
            at = data + e.size;
            continue;
        }
        qj_printf("%s Data  %s  (size %d)  ", prefix, name, static_cast<int>(e.size));
        uint32_t u32 = 0;
        uint16_t u16 = 0;
        // The type picks the reading, but the size must also suffice: a type 56 element of 2 bytes
        // falls through to the hex dump, so the copy stays inside the element.
        if ((e.type == 56 || e.type == 55) && e.size >= 4) {
            memcpy(&u32, data, 4);
            if (e.type == 56)
                qj_printf("%d  (0x%x)\n", static_cast<int>(u32), u32);
            else
                qj_printf("%d\n", static_cast<int32_t>(u32));
        } else if ((e.type == 54 || e.type == 53) && e.size >= 2) {
            // The same two bytes differ by type: ff ff prints as 65535 (0xffff) for type 54 and as
            // -1 for type 53.
            memcpy(&u16, data, 2);
            if (e.type == 54)
                qj_printf("%d  (0x%x)\n", u16, u16);
            else
                qj_printf("%d\n", static_cast<int16_t>(u16));
        } else if (e.type == 50) {
            // The module's printf reads a string whole whatever the precision: give it a
            // terminated copy.
            qj_printf("\"%s\"\n", std::string(data, e.size).c_str());
        } else {
            // The cast keeps a byte such as 0xff from being sign-extended to ffffffff where char
            // is signed. Bytes 01 ab ff print as 0x01abff, and an element without data as a bare
            // 0x.
            qj_printf("0x");
            for (uint32_t i = 0; i < e.size; ++i)
                qj_printf("%.2x", static_cast<unsigned char>(data[i]));
            qj_printf("\n");
        }
        at = data + e.size;
    }
    return at;
}

}  // namespace

void InitElementNames()
{
    // The position is the id, so entries must not be reordered or dropped: the empty first slot
    // keeps SQLM_ELM_DB2 at 1 and SQLM_ELM_COLLECTED at 20.
    static const char *const low[] = {
        nullptr,
        "SQLM_ELM_DB2",
        "SQLM_ELM_FCM",
        "SQLM_ELM_FCM_NODE",
        "SQLM_ELM_APPL_INFO",
        "SQLM_ELM_APPL",
        "SQLM_ELM_DCS_APPL_INFO",
        "SQLM_ELM_DCS_APPL",
        "SQLM_ELM_DCS_STMT",
        "SQLM_ELM_SUBSECTION",
        "SQLM_ELM_AGENT",
        "SQLM_ELM_LOCK_WAIT",
        "SQLM_ELM_DCS_DBASE",
        "SQLM_ELM_DBASE",
        "SQLM_ELM_ROLLFORWARD",
        "SQLM_ELM_TABLE",
        "SQLM_ELM_LOCK",
        "SQLM_ELM_TABLESPACE",
        "SQLM_ELM_BUFFERPOOL",
        "SQLM_ELM_DYNSQL",
        "SQLM_ELM_COLLECTED",
    };
    static const char *const times[] = {
        "SQLM_ELM_TIME_STAMP",
        "SQLM_ELM_STATUS_CHANGE_TIME",
        "SQLM_ELM_GW_CON_TIME",
        "SQLM_ELM_PREV_UOW_STOP_TIME",
        "SQLM_ELM_UOW_START_TIME",
        "SQLM_ELM_UOW_STOP_TIME",
        "SQLM_ELM_STMT_START",
        "SQLM_ELM_STMT_STOP",
        "SQLM_ELM_LAST_RESET",
        "SQLM_ELM_DB2START_TIME",
        "SQLM_ELM_DB_CONN_TIME",
        "SQLM_ELM_LAST_BACKUP",
        "SQLM_ELM_LOCK_WAIT_START_TIME",
        "SQLM_ELM_APPL_CON_TIME",
        "SQLM_ELM_CONN_COMPLETE_TIME",
        "SQLM_ELM_DISCONN_TIME",
        "SQLM_ELM_EVENT_TIME",
        "SQLM_ELM_START_TIME",
        "SQLM_ELM_STOP_TIME",
        "SQLM_ELM_RF_TIMESTAMP",
        "SQLM_ELM_CONN_TIME",
        "SQLM_ELM_FIRST_OVERFLOW_TIME",
        "SQLM_ELM_LAST_OVERFLOW_TIME",
        "SQLM_ELM_GW_EXEC_TIME",
        "SQLM_ELM_AGENT_USR_CPU_TIME",
        "SQLM_ELM_AGENT_SYS_CPU_TIME",
        "SQLM_ELM_SS_USR_CPU_TIME",
        "SQLM_ELM_SS_SYS_CPU_TIME",
        "SQLM_ELM_USER_CPU_TIME",
        "SQLM_ELM_TOTAL_EXEC_TIME",
        "SQLM_ELM_SWITCH_SET_TIME",
        "SQLM_ELM_ELAPSED_EXEC_TIME",
        "SQLM_ELM_SELECT_TIME",
        "SQLM_ELM_INSERT_TIME",
        "SQLM_ELM_UPDATE_TIME",
        "SQLM_ELM_DELETE_TIME",
        "SQLM_ELM_CREATE_NICKNAME_TIME",
        "SQLM_ELM_PASSTHRU_TIME",
        "SQLM_ELM_STORED_PROC_TIME",
        "SQLM_ELM_REMOTE_LOCK_TIME",
        "SQLM_ELM_NETWORK_TIME_TOP",
        "SQLM_ELM_NETWORK_TIME_BOTTOM",
        "SQLM_ELM_TABLESPACE_REBALANCER_START_TIME",
        "SQLM_ELM_TABLESPACE_REBALANCER_RESTART_TIME",
        "SQLM_ELM_TABLESPACE_MIN_RECOVERY_TIME",
        "SQLM_ELM_HADR_PEER_WINDOW_END",
    };
    // Ids outside the two runs. Each must stay below QVRDB2_MONITOR_NAMES, as the store below does
    // not check it.
    static const struct {
        int id;
        const char *name;
    } single[] = {
        {59, "SQLM_ELM_MEMORY_POOL_LIST"},  {100, "SQLM_ELM_EVENT_DB"},
        {300, "SQLM_ELM_SECONDS"},          {301, "SQLM_ELM_MICROSEC"},
        {302, "SQLM_ELM_AGENT_ID"},         {416, "SQLM_ELM_CONNECTION_STATUS"},
        {651, "SQLM_ELM_MAX_TIME_GT32_MS"}, {797, "SQLM_ELM_HADR_ROLE"},
        {832, "SQLM_ELM_NANOSEC"},          {974, "SQLM_ELM_INSERT_TIMESTAMP"},
    };
    for (size_t i = 0; i < std::size(low); ++i)
        elementName[i] = low[i];
    for (size_t i = 0; i < std::size(times); ++i)
        elementName[200 + i] = times[i];
    for (const auto &s : single)
        elementName[s.id] = s.name;
}

const char *ParseMonitorStream(const char *prefix, const char *start, const char *end)
{
    if (!start)
        return start;
    if (!end)
        end = start + kHeader + header_at(start).size;
    return parse(prefix ? prefix : "", start, end, 0);
}

int FreeMemory(void *request, void *buffer)
{
    banner("\nFreeing allocated memory.");
    free(buffer);
    free(request);
    return 0;
}

// Lays out the request and hands it to GetSnapshot, which frees it, so nothing here may touch it
// after the call.
int GetDatabaseSnapshot(tqv_logger_t logger, const char *database)
{
    // A 4-byte count followed directly by ten entries, so entry i starts at 4 + i *
    // sizeof(sqlm_obj_struct). The count, the type array and this size must change together.
    const size_t size = sizeof(uint32_t) + 10 * sizeof(sqlm_obj_struct);
    char *request = static_cast<char *>(calloc(1, size));
    if (!request) {
        qj_printf("error allocating sqlma. Exiting.\n");
        return 99;
    }
    const uint32_t types[] = {0x10009, 0x10017, 0x10026, 0x10002, 0x10006,
                              0x1000D, 0x10008, 0x10016, 0x10005, 0x10024};
    const uint32_t count = 10;
    memcpy(request, &count, sizeof count);
    for (uint32_t i = 0; i < count; ++i) {
        sqlm_obj_struct obj = {};
        obj.obj_type = types[i];
        // The first three types go without an object name; the other seven are tied to the
        // database, or stay unnamed when none is given. A name is cut at 127 characters.
        if (i >= 3 && database)
            snprintf(obj.object, sizeof obj.object, "%.127s", database);
        memcpy(request + sizeof count + i * sizeof obj, &obj, sizeof obj);
    }
    return GetSnapshot(logger, request);
}

int GetSnapshot(tqv_logger_t logger, void *request)
{
    if (!libdb2_API)
        return exiting(request, nullptr, 99, "\nThe DB2 API is not loaded. Exiting.");
    const auto size_fn = reinterpret_cast<db2_versioned_fn>(libdb2_API->db2GetSnapshotSize);
    const auto snap_fn = reinterpret_cast<db2_versioned_fn>(libdb2_API->db2GetSnapshot);
    banner("\nDetermining the size of the snapshot using db2GetSnapshotSize.");
    uint32_t size = 0;
    db2GetSnapshotSizeData size_request = {request, &size, kVersion, kCurrentNode, 0};
    sqlca ca = {};
    int rc = size_fn(kVersion, &size_request, &ca);
    // DB2 reports on two channels: the return code, where anything but 0 ends the call, and the
    // SQLCODE, where a positive value is only a warning and the work goes on.
    if (rc != 0)
        return exiting(request, nullptr, rc,
                       with("\nReturn code from db2GetSnapshotSize is %d. Exiting.", rc));
    if (ca.sqlcode != 0) {
        warn(logger, 64634, "Unable to get database snapshot size, %s : %d, %s %s.", &ca);
        if (ca.sqlcode < 0)
            return exiting(request, nullptr, ca.sqlcode,
                           with("\ndb2GetSnapshotSize SQLCODE is %d. Exiting.", ca.sqlcode));
    }
    if (size == 0)
        return exiting(request, nullptr, 99, "\nEstimated buffer size is zero. Exiting.");
    banner("\nAllocating memory for snapshot monitor data.");
    char *buffer = static_cast<char *>(calloc(1, size));
    if (!buffer)
        return exiting(request, nullptr, 99, "\nError allocating memory for buffer area. Exiting.");
    char collected[240] = {};
    uint32_t format = 0;
    db2GetSnapshotData snap = {request, collected,    buffer,  kVersion, size,
                               0,       kCurrentNode, &format, 0};
    banner("\nCapturing snapshot using db2GetSnapshot.");
    ca = {};
    rc = snap_fn(kVersion, &snap, &ca);
    // 1606 is positive and would otherwise pass as a warning, so it is handled before the SQLCODE
    // test below. Each round adds 1024 bytes, for example 5000 to 6024, until DB2 answers
    // differently or no larger buffer can be had.
    while (rc == 0 && ca.sqlcode == kBufferTooSmall) {
        // Freed before the larger one is allocated, so the exits inside the loop pass a null
        // buffer rather than free it twice.
        FreeMemory(nullptr, buffer);
        qj_printf("\n%s", kDashes.c_str());
        qj_printf("\nBuffer size for snapshot data is too small.");
        qj_printf("\nRe-allocating memory for snapshot monitor data.");
        qj_printf("\n%s\n", kDashes.c_str());
        if (size > UINT32_MAX - kGrowth)
            return exiting(request, nullptr, 99,
                           "\nError allocating memory for buffer area. Exiting.");
        size += kGrowth;
        banner("\nAllocating memory for snapshot monitor data.");
        buffer = static_cast<char *>(calloc(1, size));
        if (!buffer)
            return exiting(request, nullptr, 99,
                           "\nError allocating memory for buffer area. Exiting.");
        snap.poBuffer = buffer;
        snap.iBufferSize = size;
        banner("\nCapturing snapshot using db2GetSnapshot.");
        ca = {};
        rc = snap_fn(kVersion, &snap, &ca);
    }
    if (rc != 0)
        return exiting(request, buffer, rc,
                       with("\nReturn code from db2GetSnapshot is %d. Exiting.", rc));
    if (ca.sqlcode != 0) {
        warn(logger, 64635, "Unable to get database snapshot, %s : %d, %s %s.", &ca);
        if (ca.sqlcode == 1611) {
            qj_printf("For SQLCODE 1611, the system monitor will return the ");
            qj_printf("contents of the\nSQLM_ELM_COLLECTED logical grouping, ");
            qj_printf("including monitoring metadata\nand monitor switch settings.");
        }
        if (ca.sqlcode < 0)
            return exiting(request, buffer, ca.sqlcode,
                           with("\ndb2GetSnapshot SQLCODE is %d. Exiting.", ca.sqlcode));
    }
    InitElementNames();
    qj_printf("\n%s", kDashes.c_str());
    qj_printf("\nSnapshot monitor data:\n\n");
    // DB2's first element names its own size; the buffer bounds it.
    const char *end = buffer + size;
    // Ends the walk after the first element: with 4096 bytes and a first size of 1000 it stops at
    // 1008, so a zeroed tail is not printed as empty elements. If the first size does not fit,
    // parse stops at once without printing.
    if (size >= kHeader && header_at(buffer).size <= size - kHeader)
        end = buffer + kHeader + header_at(buffer).size;
    parse(" ", buffer, end, 0);
    qj_printf("\n%s\n", kDashes.c_str());
    FreeMemory(request, buffer);
    return 0;
}

// An unloaded API counts as nothing to do and gives 0, unlike GetSnapshot, which fails with 99.
int TurnOnAllMonitorSwitches(tqv_logger_t logger)
{
    if (!libdb2_API)
        return 0;
    banner("\nTurning on all the monitor switches using db2MonitorSwitches.");
    sqlm_recording_group groups[7] = {};
    for (sqlm_recording_group &g : groups)
        g.input_state = 1;
    uint32_t format = 0;
    db2MonitorSwitchesData request = {groups, nullptr, 0, 0, kVersion, kCurrentNode, &format};
    sqlca ca = {};
    reinterpret_cast<db2_versioned_fn>(libdb2_API->db2MonitorSwitches)(kVersion, &request, &ca);
    if (ca.sqlcode != 0) {
        warn(logger, 64636, "Unable to monitor database switches, %s : %d, %s %s.", &ca);
        if (ca.sqlcode < 0) {
            qj_printf("Negative sqlcode... exiting\n");
            return ca.sqlcode;
        }
    }
    return 0;
}
