// libkrixmeb's side of the SBT connector: start, slot, one exchange per call.
#include "mysql/conn/meb_library.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "module/app/krix_product.h"
#include "mysql/conn/sbtpipe_msg.h"

// Turns SBT calls into records sent through a pipe to a child process, and reads each reply record
// back over a second pipe. meb_sbtinit stores the trace file name and hands out the function
// table; meb_sbtinit2 then spawns the connector, which gets that name as an argument. A successful
// backup or restore opens a piece, whose blocks meb_sbtwrite2 and meb_sbtread2 move until
// meb_sbtclose2, and meb_sbtend shuts the child down. One process-wide slot under slot_lock holds
// the pipes, the piece state and the buffers lent to callers, so exchanges run one at a time.
extern char **environ;

namespace {

const char kConnector[] = "krixmebconnector";
const char my_proc[] = "ORACLE";
// Not const, because meb_sbterror hands it out through char ** parameters.
char No_resource[] = "Not enough resources";
// The connector's own server waits are shorter than this.
constexpr int64_t kReplyUs = 30LL * 60 * 1000000;

// The text buffers and the answer live here rather than on the stack because meb_sbterror and
// meb_sbtinfo2 return pointers into them.
struct Slot {
    int read_fd = -1, write_fd = -1;
    pid_t pid = -1;
    // Set and reset together with block_size: a non-zero block_size exists only after a successful
    // backup or restore.
    bool piece_open = false;
    uint64_t block_size = 0;
    char native[SBTPIPE_TEXT_FIELD] = "", utf8[SBTPIPE_TEXT_FIELD] = "";
    std::vector<sbtpipe_item> answer;
    std::string answer_body;
};

// Separate from slot_lock, so meb_sbtinit need not wait while another thread's exchange is waiting
// for the connector.
std::mutex init_lock;
std::mutex slot_lock;  // guards slot and every exchange on it
Slot slot;
// Empty until meb_sbtinit receives a name; while it is empty, meb_writelog drops its messages.
char Trace_file_name[4096];

// The caller holds slot_lock. On a slot that is already closed this does nothing, so the error
// paths can call it freely.
void close_slot_pipes(Slot &s)
{
    if (s.read_fd >= 0)
        close(s.read_fd);
    if (s.write_fd >= 0)
        close(s.write_fd);
    s.read_fd = s.write_fd = -1;
    s.piece_open = false;
    s.block_size = 0;
    // waitpid returns 0 while the child still runs, so the loop stops on its exit, on an error, or
    // after 200 rounds of 10 ms, about 2 seconds.
    if (s.pid > 0) {
        // It ends once its input closes; a few seconds at most.
        for (int i = 0; i < 200 && waitpid(s.pid, nullptr, WNOHANG) == 0; ++i)
            qj_sleep_ms(10);
    }
    s.pid = -1;
}

// Starts the connector; false (logged) when it cannot be.
bool start_connector(Slot &s)
{
    // The directory is joined without a separator, so the variable has to end in a slash: /opt/x/
    // gives /opt/x/krixmebconnector.
    const char *dir = getenv("QVR_QXPATH");
    std::string path = std::string(dir ? dir : "") + kConnector;
    if (path.size() > 255)
        path.resize(255);
    // request runs from library to connector and reply runs back. Index 0 is the read end and 1
    // the write end, so the child needs request[0] and reply[1].
    int request[2], reply[2];
    // The flag is set as the pipe is created, so a program started meanwhile by another thread
    // does not inherit an end. A stray copy of request[1] would keep the connector from seeing its
    // input close.
    if (pipe2(request, O_CLOEXEC) != 0) {
        meb_writelog("%s cannot open communication channel: %s", my_proc, strerror(errno));
        return false;
    }
    if (pipe2(reply, O_CLOEXEC) != 0) {
        // Logged before the closes below, which may change errno.
        meb_writelog("%s cannot open communication channel: %s", my_proc, strerror(errno));
        close(request[0]);
        close(request[1]);
        return false;
    }
    // The descriptor numbers travel as decimal text, 7 as "7"; 16 bytes hold any 32-bit int.
    char in[16], out[16];
    snprintf(in, sizeof in, "%d", request[0]);
    snprintf(out, sizeof out, "%d", reply[1]);
    std::string trace = Trace_file_name;
    // The array points into in, out and trace, so these must stay alive until posix_spawn has
    // returned.
    char *argv[] = {const_cast<char *>(kConnector), in,           out,
                    const_cast<char *>("8"),        trace.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Duplicated onto themselves, the connector's two ends lose FD_CLOEXEC in
    // the child only; the library's ends never reach it.
    posix_spawn_file_actions_adddup2(&actions, request[0], request[0]);
    posix_spawn_file_actions_adddup2(&actions, reply[1], reply[1]);
    fflush(nullptr);
    pid_t pid = -1;
    // The error number is the return value; posix_spawn does not report through errno.
    const int e = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends. If it kept reply[1], a read from reply[0] would not
    // see end of file when the connector dies.
    close(request[0]);
    close(reply[1]);
    if (e != 0) {
        close(request[1]);
        close(reply[0]);
        meb_writelog("Cannot spawn the executable '%s'", path.c_str());
        return false;
    }
    // The slot is filled only after a successful spawn, so a failed start leaves it closed.
    s.read_fd = reply[0];
    s.write_fd = request[1];
    s.pid = pid;
    return true;
}

// One request with what follows it, and its reply record; the caller holds
// slot_lock. A failed transfer leaves the channel out of step, so it closes
// the channel.
bool exchange(Slot &s, sbtpipe_msg &m, const void *after = nullptr, size_t after_size = 0)
{
    // This is the state before meb_sbtinit2 and after a failed transfer: calls fail here until
    // meb_sbtinit2 starts a new connector.
    if (s.write_fd < 0) {
        meb_writelog("%s cannot write to %s", my_proc, kConnector);
        return false;
    }
    // One deadline covers the record, the data after it and the reply, so the 30 minutes are a
    // total and not a limit for each step.
    const int64_t deadline = qj_monotonic_us() + kReplyUs;
    if (sbtpipe_write(s.write_fd, m.bytes, m.size, deadline) < 0 ||
        (after_size && sbtpipe_write(s.write_fd, after, after_size, deadline) < 0)) {
        meb_writelog("%s cannot write to %s", my_proc, kConnector);
        close_slot_pipes(s);
        return false;
    }
    // The reply has the size of the request and overwrites it in m.
    if (sbtpipe_read(s.read_fd, m.bytes, m.size, deadline) < 0) {
        meb_writelog("%s cannot read from %s", my_proc, kConnector);
        close_slot_pipes(s);
        return false;
    }
    return true;
}

// The unsigned field is read as signed, so 0xFFFFFFFF becomes -1. Meaningful only after exchange
// has succeeded, since before that m still holds the request.
int32_t result_of(const sbtpipe_msg &m)
{
    return static_cast<int32_t>(sbtpipe_get32(&m, sbtpipe_at::result));
}

// A call whose record carries everything both ways.
int plain_call(sbtpipe_msg &m)
{
    // Held from request to reply, so that no other thread can take this call's reply. std::mutex
    // is not recursive: callers of plain_call and open_piece_call must not hold slot_lock already.
    std::lock_guard<std::mutex> hold(slot_lock);
    return exchange(slot, m) ? result_of(m) : -1;
}

// Shared by backup and restore. The old piece is dropped before the exchange, so a failed open
// leaves none behind.
int open_piece_call(sbtpipe_msg &m, uint64_t block_size)
{
    std::lock_guard<std::mutex> hold(slot_lock);
    slot.piece_open = false;
    slot.block_size = 0;
    if (!exchange(slot, m))
        return -1;
    const int rc = result_of(m);
    if (rc == 0) {
        slot.piece_open = true;
        // Later calls take their block length from here: with 262144, each meb_sbtwrite2 sends
        // 262144 bytes after its record.
        slot.block_size = block_size;
    }
    return rc;
}

// The caller receives this through a void pointer, so the layout is part of the interface. With
// 8-byte alignment minor sits at offset 8, after four bytes of padding.
struct Version {
    int32_t major;
    uint64_t minor;
};
Version Init_version = {13, 1};
uint64_t Api_version = 0x200;
char Description[64];
uint64_t Context_size = 2280;
uint64_t Module_version = 0;
uint64_t Proxy_limit = 0;
void *Vector[21];
// The caller gets the address of this array, and its entries point at the variables above, so all
// of them need static storage.
sbtpipe_item Init_output[9];

// Rewrites the shared statics on each meb_sbtinit, which holds init_lock around the call.
void fill_init_output()
{
    snprintf(Description, sizeof Description, "%s MySQL v%s", product_get_module_nickname(),
             product_get_version());
    const uint64_t maj = strtoull(product_get_majrel(), nullptr, 10);
    const uint64_t min = strtoull(product_get_minrel(), nullptr, 10);
    const uint64_t inc = strtoull(product_get_increl(), nullptr, 10);
    // Packs the release as major, minor and increment bytes above a zero low byte: 19, 2, 3 gives
    // 0x13000000 + 0x20000 + 0x300 = 0x13020300. Minor and increment keep their low 8 bits only,
    // so 256 counts as 0.
    Module_version = (maj << 24) + ((min & 0xFF) << 16) + ((inc << 8) & 0xFFFF);
    // The entries carry no names, so a caller can tell them apart only by position: do not reorder
    // them.
    void *const v[21] = {reinterpret_cast<void *>(meb_sbtbackup),
                         reinterpret_cast<void *>(meb_sbtclose2),
                         reinterpret_cast<void *>(meb_sbtcommand),
                         reinterpret_cast<void *>(meb_sbtend),
                         reinterpret_cast<void *>(meb_sbterror),
                         reinterpret_cast<void *>(meb_sbtinfo2),
                         reinterpret_cast<void *>(meb_sbtinit2),
                         reinterpret_cast<void *>(meb_sbtread2),
                         reinterpret_cast<void *>(meb_sbtremove2),
                         reinterpret_cast<void *>(meb_sbtrestore),
                         reinterpret_cast<void *>(meb_sbtwrite2),
                         reinterpret_cast<void *>(meb_sbtpcbackup),
                         reinterpret_cast<void *>(meb_sbtpccancel),
                         reinterpret_cast<void *>(meb_sbtpccommit),
                         reinterpret_cast<void *>(meb_sbtpcend),
                         reinterpret_cast<void *>(meb_sbtpcquerybackup),
                         reinterpret_cast<void *>(meb_sbtpcqueryrestore),
                         reinterpret_cast<void *>(meb_sbtpcrestore),
                         reinterpret_cast<void *>(meb_sbtpcstart),
                         reinterpret_cast<void *>(meb_sbtpcstatus),
                         reinterpret_cast<void *>(meb_sbtpcvalidate)};
    memcpy(Vector, v, sizeof Vector);
    // Type 1 ends the list, the same convention by which meb_sbtinit stops reading its input.
    const sbtpipe_item out[9] = {{2, &Init_version}, {4, &Api_version},  {5, Description},
                                 {6, Vector},        {7, &Context_size}, {8, &Module_version},
                                 {9, nullptr},       {10, &Proxy_limit}, {1, nullptr}};
    memcpy(Init_output, out, sizeof Init_output);
}

}  // namespace

extern "C" {

// Takes neither mutex, so it can be called with slot_lock held. The file is opened and closed for
// each line.
void meb_writelog(const char *format, ...)
{
    if (!Trace_file_name[0])
        return;
    char message[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    // Stays as it is if the time cannot be converted.
    char when[64] = "no time";
    const time_t now = qj_time(nullptr);
    struct tm tm {};
    if (localtime_r(&now, &tm))
        strftime(when, sizeof when, "%m/%d/%Y %X", &tm);
    std::string line = std::string("SBT-0 ") + when + " " + message;
    // With the newline a line is at most 1023 bytes. A time such as 01/31/2025 10:20:30 makes the
    // prefix 26 characters, which leaves 996 for the message.
    if (line.size() > 1022)
        line.resize(1022);
    line += '\n';
    // Without O_CREAT the trace file must already exist, and O_NOFOLLOW refuses a symbolic link as
    // its last component.
    const int fd = open(Trace_file_name, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    // The lock keeps lines whole among writers that also use flock, and close releases it. A
    // failed write is ignored, so logging does not alter the outcome of a call.
    if (flock(fd, LOCK_EX) == 0)
        (void)!write(fd, line.data(), line.size());
    close(fd);
}

// Starts no process, and may be called again: the output table is simply refilled.
int meb_sbtinit(int32_t *error_pair, sbtpipe_item *input, sbtpipe_item **output)
{
    std::lock_guard<std::mutex> hold(init_lock);
    // The last non-empty type 2 item wins. Without one, a name from an earlier call stays in
    // force.
    for (sbtpipe_item *it = input; it && it->type != 1; ++it)
        if (it->type == 2 && it->value && *static_cast<const char *>(it->value))
            snprintf(Trace_file_name, sizeof Trace_file_name, "%s",
                     static_cast<const char *>(it->value));
    // The caller must provide room for two int32_t values.
    if (error_pair)
        error_pair[0] = error_pair[1] = 0;
    fill_init_output();
    if (output)
        *output = Init_output;
    return 0;
}

int meb_sbtinit2(void *ctx, unsigned long flags, sbtpipe_item *input, void *)
{
    std::lock_guard<std::mutex> hold(slot_lock);
    // A second start ends the first connector: its input closes.
    close_slot_pipes(slot);
    if (!start_connector(slot)) {
        meb_writelog("Cannot start %s", kConnector);
        return -1;
    }
    sbtpipe_msg m;
    sbtpipe_msg_init(&m, SBTPIPE_INIT2, flags);
    sbtpipe_put_init_items(&m, input);
    // A failed exchange has already closed the slot; a refusal by the connector, handled below,
    // has not.
    if (!exchange(slot, m))
        return -1;
    const int rc = result_of(m);
    // Marks the context as started; meb_sbtend tests this mark before it sends an end request.
    if (rc == 0 && ctx)
        *static_cast<int32_t *>(ctx) = 1;
    // Closed so that later calls fail in exchange instead of reaching a connector that refused to
    // start.
    if (rc != 0)
        close_slot_pipes(slot);
    return rc;
}

int meb_sbtbackup(void *, unsigned long flags, char *name, sbtpipe_item *file_info,
                  uint64_t block_size, uint64_t max_size, uint32_t copy, uint32_t pool)
{
    namespace at = sbtpipe_at;
    sbtpipe_msg m;
    sbtpipe_msg_init(&m, SBTPIPE_BACKUP, flags);
    sbtpipe_put_text(&m, at::backup_name, SBTPIPE_NAME_FIELD, name);
    sbtpipe_put_file_info(&m, at::backup_types, at::backup_text, at::backup_v3, at::backup_v5,
                          file_info);
    sbtpipe_put64(&m, at::backup_block, block_size);
    sbtpipe_put64(&m, at::backup_max, max_size);
    sbtpipe_put32(&m, at::backup_copy, copy);
    sbtpipe_put32(&m, at::backup_pool, pool);
    // The id of the process that loaded this library, not of the connector.
    sbtpipe_put64(&m, at::backup_pid, static_cast<uint64_t>(getpid()));
    // The size goes into the record and into the slot. No length travels with the blocks, so both
    // sides must use the same one.
    return open_piece_call(m, block_size);
}

// The counterpart of meb_sbtbackup: the piece it opens is read with meb_sbtread2 in blocks of
// block_size bytes.
int meb_sbtrestore(void *, unsigned long flags, char *name, uint64_t block_size)
{
    sbtpipe_msg m;
    sbtpipe_msg_init(&m, SBTPIPE_RESTORE, flags);
    sbtpipe_put_text(&m, sbtpipe_at::restore_name, SBTPIPE_NAME_FIELD, name);
    sbtpipe_put64(&m, sbtpipe_at::restore_block, block_size);
    sbtpipe_put64(&m, sbtpipe_at::restore_pid, static_cast<uint64_t>(getpid()));
    return open_piece_call(m, block_size);
}

int meb_sbtwrite2(void *, unsigned long flags, void *block)
{
    std::lock_guard<std::mutex> hold(slot_lock);
    sbtpipe_msg m;
    sbtpipe_msg_init(&m, SBTPIPE_WRITE2, flags);
    // The address travels as a plain number. The connector is another process and cannot read
    // through it, so the contents follow the record.
    sbtpipe_put64(&m, sbtpipe_at::f16, reinterpret_cast<uintptr_t>(block));
    // Without an open piece no block travels: the connector has none either.
    const size_t n = slot.piece_open ? slot.block_size : 0;
    // Tested before anything is written, so the channel stays in step after this failure.
    if (n && !block)
        return -1;
    if (!exchange(slot, m, block, n))
        return -1;
    // Without an open piece the exchange still takes place, but the call fails whatever the
    // connector answers.
    return slot.piece_open ? result_of(m) : -1;
}

// The reverse of meb_sbtwrite2: the reply record comes first and the block after it.
int meb_sbtread2(void *, unsigned long flags, void *block)
{
    std::lock_guard<std::mutex> hold(slot_lock);
    sbtpipe_msg m;
    sbtpipe_msg_init(&m, SBTPIPE_READ2, flags);
    sbtpipe_put64(&m, sbtpipe_at::f16, reinterpret_cast<uintptr_t>(block));
    const bool open = slot.piece_open;
    const size_t n = open ? slot.block_size : 0;
    if (n && !block)
        return -1;
    if (!exchange(slot, m))
        return -1;
    // The block is read before the result is looked at, even for a non-zero one. Bytes left in the
    // pipe would be taken for the next reply.
    if (n && sbtpipe_read(slot.read_fd, block, n, qj_monotonic_us() + kReplyUs) < 0) {
        meb_writelog("%s cannot read from %s", my_proc, kConnector);
        // This read happens outside exchange, so the channel has to be closed here after a partial
        // block.
        close_slot_pipes(slot);
        return -1;
    }
    return open ? result_of(m) : -1;
}

int meb_sbtclose2(void *, unsigned long flags)
{
    std::lock_guard<std::mutex> hold(slot_lock);
    // Cleared before the exchange: even if the close fails, later reads and writes carry no block.
    slot.piece_open = false;
    slot.block_size = 0;
    sbtpipe_msg m;
    sbtpipe_msg_init(&m, SBTPIPE_CLOSE2, flags);
    return exchange(slot, m) ? result_of(m) : -1;
}

int meb_sbtcommand(void *, unsigned long flags, char *command)
{
    sbtpipe_msg m;
    sbtpipe_msg_init(&m, SBTPIPE_COMMAND, flags);
    sbtpipe_put_text(&m, sbtpipe_at::command_text, SBTPIPE_NAME_FIELD, command);
    return plain_call(m);
}

// Sends a record and a name list, then reads a record with an item count and a body size, then the
// body. The items returned belong to the slot.
int meb_sbtinfo2(void *, unsigned long flags, char **names, sbtpipe_item **answer)
{
    std::lock_guard<std::mutex> hold(slot_lock);
    // From here on the array returned by the previous call is no longer valid, even if this call
    // fails.
    slot.answer.clear();
    slot.answer_body.clear();
    sbtpipe_msg m;
    sbtpipe_msg_init(&m, SBTPIPE_INFO2, flags);
    std::string list;
    if (!sbtpipe_name_list(names, &m, &list)) {
        meb_writelog("Not enough memory");
        return -1;
    }
    if (!exchange(slot, m, list.data(), list.size()))
        return -1;
    const int rc = result_of(m);
    // A body is expected only after a zero result, so nothing more is read here.
    if (rc != 0)
        return rc;
    const int32_t count = static_cast<int32_t>(sbtpipe_get32(&m, sbtpipe_at::f16));
    const int32_t size = static_cast<int32_t>(sbtpipe_get32(&m, sbtpipe_at::f20));
    // Checked before memory is reserved: 0xFFFFFFFF reads as -1 and is refused. The channel is
    // closed because a body left unread would be taken for the next reply.
    if (size < 0 || static_cast<size_t>(size) > SBTPIPE_LIST_MAX) {
        meb_writelog("%s cannot read from %s", my_proc, kConnector);
        close_slot_pipes(slot);
        return -1;
    }
    slot.answer_body.assign(static_cast<size_t>(size), '\0');
    // The body is parsed only once it has arrived in full; a failure of either step closes the
    // channel.
    if (sbtpipe_read(slot.read_fd, slot.answer_body.data(), slot.answer_body.size(),
                     qj_monotonic_us() + kReplyUs) < 0 ||
        !sbtpipe_parse_item_body(slot.answer_body, count, &slot.answer)) {
        meb_writelog("%s cannot read from %s", my_proc, kConnector);
        close_slot_pipes(slot);
        slot.answer.clear();
        return -1;
    }
    // Set on success only. The array stays valid until the next meb_sbtinfo2 or meb_sbtend.
    if (answer)
        *answer = slot.answer.data();
    return 0;
}

// Sends its names as meb_sbtinfo2 does, but the reply record is the whole answer.
int meb_sbtremove2(void *, unsigned long flags, char **names)
{
    std::lock_guard<std::mutex> hold(slot_lock);
    sbtpipe_msg m;
    sbtpipe_msg_init(&m, SBTPIPE_REMOVE2, flags);
    std::string list;
    if (!sbtpipe_name_list(names, &m, &list)) {
        meb_writelog("Not enough memory");
        return -1;
    }
    return exchange(slot, m, list.data(), list.size()) ? result_of(m) : -1;
}

// Gives the caller a code and a text even when the connector cannot be asked, as after a failed
// transfer: then 7501 and No_resource stand in and the result is non-zero.
int meb_sbterror(void *ctx, unsigned long flags, uint64_t *code, char **native, char **utf8)
{
    std::lock_guard<std::mutex> hold(slot_lock);
    sbtpipe_msg m;
    sbtpipe_msg_init(&m, SBTPIPE_ERROR, flags);
    int rc = -1;
    // The descriptor is tested here as well as in exchange, which would log a write failure for a
    // closed channel.
    if (ctx && slot.write_fd >= 0 && exchange(slot, m))
        rc = result_of(m);
    if (rc != 0) {
        if (code)
            *code = 7501;
        if (native)
            *native = No_resource;
        if (utf8)
            *utf8 = No_resource;
        return rc;
    }
    const uint64_t c = sbtpipe_get64(&m, sbtpipe_at::error_code);
    // For these two codes the caller gets the code with both texts empty.
    const bool quiet = c == 7504 || c == 7505;
    // Copied into the slot because m ends with this call. The next successful meb_sbterror
    // overwrites the texts.
    snprintf(slot.native, sizeof slot.native, "%s",
             quiet ? "" : sbtpipe_text(&m, sbtpipe_at::error_native, SBTPIPE_TEXT_FIELD));
    snprintf(slot.utf8, sizeof slot.utf8, "%s",
             quiet ? "" : sbtpipe_text(&m, sbtpipe_at::error_utf8, SBTPIPE_TEXT_FIELD));
    if (code)
        *code = c;
    if (native)
        *native = slot.native;
    if (utf8)
        *utf8 = slot.utf8;
    return 0;
}

int meb_sbtend(void *ctx, unsigned long flags)
{
    int rc = -1;
    {
        std::lock_guard<std::mutex> hold(slot_lock);
        // Without a started context no end request is sent and the result stays -1, but the
        // cleanup below still runs. Resetting the mark makes a second end take that path.
        if (ctx && *static_cast<int32_t *>(ctx) != 0) {
            sbtpipe_msg m;
            sbtpipe_msg_init(&m, SBTPIPE_END, flags);
            if (exchange(slot, m))
                rc = result_of(m);
            *static_cast<int32_t *>(ctx) = 0;
        }
        close_slot_pipes(slot);
        slot.native[0] = slot.utf8[0] = '\0';
        slot.answer.clear();
        slot.answer_body.clear();
    }
    // These leave the environment of the host process itself, which start_connector passes on, so
    // a connector started later does not inherit them.
    for (const char *name :
         {"QVR_SHUTDOWN_STDIO", "QVR_STD_MSG_FD", "QVR_READ_SIZE", "R_SHLIB_LD_LIBRARY_PATH"})
        unsetenv(name);
    return rc;
}

// Unlike meb_sbtbackup this opens no piece: it goes through plain_call and leaves the slot's block
// state alone.
int meb_sbtpcbackup(void *, unsigned long flags, void *handle, char *name, char *os_name,
                    sbtpipe_item *file_info, uint64_t os_reserved, uint64_t plat_reserved,
                    uint64_t block_size, uint32_t pool)
{
    namespace at = sbtpipe_at;
    sbtpipe_msg m;
    sbtpipe_msg_init(&m, SBTPIPE_PCBACKUP, flags);
    sbtpipe_put_text(&m, at::pcb_name, SBTPIPE_NAME_FIELD, name);
    sbtpipe_put_text(&m, at::pcb_os_name, SBTPIPE_NAME_FIELD, os_name);
    sbtpipe_put64(&m, at::pcb_os_reserved, os_reserved);
    sbtpipe_put64(&m, at::pcb_plat_reserved, plat_reserved);
    sbtpipe_put64(&m, at::pcb_block, block_size);
    sbtpipe_put32(&m, at::pcb_pool, pool);
    sbtpipe_put_file_info(&m, at::pcb_types, at::pcb_text, at::pcb_v3, at::pcb_v5, file_info);
    const int rc = plain_call(m);
    // The copy is made whatever the result is, so callers test the return value before using the
    // handle. memcpy puts no alignment demand on the pointer.
    if (handle)
        memcpy(handle, m.bytes + at::pcb_handle, 8);
    return rc;
}

int meb_sbtpccancel(void *, unsigned long flags, uint64_t handle)
{
    sbtpipe_msg m;
    sbtpipe_msg_init(&m, SBTPIPE_PCCANCEL, flags);
    // The meaning of f16 depends on the request: a handle here, the block address in
    // meb_sbtwrite2, the item count in a meb_sbtinfo2 reply.
    sbtpipe_put64(&m, sbtpipe_at::f16, handle);
    return plain_call(m);
}

int meb_sbtpccommit(void *, unsigned long flags, uint64_t handle)
{
    sbtpipe_msg m;
    sbtpipe_msg_init(&m, SBTPIPE_PCCOMMIT, flags);
    sbtpipe_put64(&m, sbtpipe_at::f16, handle);
    return plain_call(m);
}

int meb_sbtpcend(void *, unsigned long flags)
{
    sbtpipe_msg m;
    sbtpipe_msg_init(&m, SBTPIPE_PCEND, flags);
    return plain_call(m);
}

int meb_sbtpcquerybackup(void *, unsigned long flags, char *os_name)
{
    sbtpipe_msg m;
    sbtpipe_msg_init(&m, SBTPIPE_PCQUERYBACKUP, flags);
    sbtpipe_put_text(&m, sbtpipe_at::pcqb_os_name, SBTPIPE_NAME_FIELD, os_name);
    return plain_call(m);
}

int meb_sbtpcqueryrestore(void *, unsigned long flags, char *name, char *os_name)
{
    sbtpipe_msg m;
    sbtpipe_msg_init(&m, SBTPIPE_PCQUERYRESTORE, flags);
    sbtpipe_put_text(&m, sbtpipe_at::pcqr_name, SBTPIPE_NAME_FIELD, name);
    sbtpipe_put_text(&m, sbtpipe_at::pcqr_os_name, SBTPIPE_NAME_FIELD, os_name);
    return plain_call(m);
}

int meb_sbtpcrestore(void *, unsigned long flags, void *handle, char *name, char *os_name,
                     uint64_t os_reserved)
{
    sbtpipe_msg m;
    sbtpipe_msg_init(&m, SBTPIPE_PCRESTORE, flags);
    sbtpipe_put_text(&m, sbtpipe_at::pcr_name, SBTPIPE_NAME_FIELD, name);
    sbtpipe_put_text(&m, sbtpipe_at::pcr_os_name, SBTPIPE_NAME_FIELD, os_name);
    sbtpipe_put64(&m, sbtpipe_at::pcr_os_reserved, os_reserved);
    const int rc = plain_call(m);
    // As in meb_sbtpcbackup, the handle counts only when the result is 0.
    if (handle)
        memcpy(handle, m.bytes + sbtpipe_at::pcr_handle, 8);
    return rc;
}

int meb_sbtpcstart(void *, unsigned long flags, uint64_t handle, uint64_t file_size)
{
    sbtpipe_msg m;
    sbtpipe_msg_init(&m, SBTPIPE_PCSTART, flags);
    sbtpipe_put64(&m, sbtpipe_at::f16, handle);
    // f24 carries the file size in this request, but the returned handle in the reply to
    // meb_sbtpcstatus.
    sbtpipe_put64(&m, sbtpipe_at::f24, file_size);
    return plain_call(m);
}

// handle selects what is asked about; the reply fills 8 bytes at handle_out and 4 at status, and
// either pointer may be null.
int meb_sbtpcstatus(void *, unsigned long flags, uint64_t handle, void *handle_out, void *status)
{
    sbtpipe_msg m;
    sbtpipe_msg_init(&m, SBTPIPE_PCSTATUS, flags);
    sbtpipe_put64(&m, sbtpipe_at::f16, handle);
    const int rc = plain_call(m);
    if (handle_out)
        memcpy(handle_out, m.bytes + sbtpipe_at::f24, 8);
    if (status)
        memcpy(status, m.bytes + sbtpipe_at::f32, 4);
    return rc;
}

int meb_sbtpcvalidate(void *, unsigned long flags)
{
    sbtpipe_msg m;
    sbtpipe_msg_init(&m, SBTPIPE_PCVALIDATE, flags);
    return plain_call(m);
}

}  // extern "C"
