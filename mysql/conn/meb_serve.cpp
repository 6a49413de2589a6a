// The SBT connector's request loop, its handlers and the parent watchdog.
#include "mysql/conn/meb_serve.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "mysql/conn/sbtpipe_msg.h"
#include "oracle/qxora_sbt.h"

namespace {

// A record or block that has begun to arrive comes whole at once; a library
// that stops in the middle of one is given up on.
constexpr int64_t kPartUs = 60LL * 1000000;

struct Conn {
    const char *program = "Unknown";
    int in = -1, out = -1;
    pid_t parent = -1;
    qxora_globals_t ctx{};
    bool piece_open = false;
    std::vector<unsigned char> block;
};

void record_pipe_error(Conn &c, bool reading, int error)
{
    char text[256];
    const char *said = strerror_r(error ? error : EPIPE, text, sizeof text);
    tqv_error_t err = reading ? tqv_error_raise("ReadPipe", 100, 111, 24261,
                                                "%s: cannot read from Oracle: %s", ARGDESC_STRING,
                                                c.program, ARGDESC_STRING, said)
                              : tqv_error_raise("WritePipe", 100, 111, 24262,
                                                "%s: cannot write to Oracle: %s", ARGDESC_STRING,
                                                c.program, ARGDESC_STRING, said);
    qxora_sbt_error(&c.ctx, err, SBT_ERROR_FAILED);
    tqv_error_destroy(err);
}

// A failure of the handler's own that still gets a reply.
void record_own_error(Conn &c, const char *text)
{
    tqv_error_t err = tqv_error_raise("krixmebconnector", 100, 111, 0, "%s", ARGDESC_STRING, text);
    qxora_sbt_error(&c.ctx, err, SBT_ERROR_FAILED);
    tqv_error_destroy(err);
}

bool read_part(Conn &c, void *to, size_t n)
{
    if (n == 0)
        return true;
    if (sbtpipe_read(c.in, to, n, qj_monotonic_us() + kPartUs) >= 0)
        return true;
    record_pipe_error(c, true, errno);
    return false;
}

bool write_part(Conn &c, const void *from, size_t n)
{
    if (n == 0)
        return true;
    if (sbtpipe_write(c.out, from, n, qj_monotonic_us() + kPartUs) >= 0)
        return true;
    record_pipe_error(c, false, errno);
    return false;
}

void close_piece(Conn &c)
{
    c.piece_open = false;
    c.block.clear();
    c.block.shrink_to_fit();
}

// Gives the piece its block buffer; false (and no piece) without memory.
bool open_piece(Conn &c, uint64_t block_size)
{
    close_piece(c);
    try {
        c.block.assign(block_size, 0);
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

qxora_sbt_item_t *items_of(sbtpipe_item *items)
{
    return reinterpret_cast<qxora_sbt_item_t *>(items);
}

// The name list after an sbtinfo2 or sbtremove2 record; false ends the loop.
bool read_names(Conn &c, sbtpipe_msg &m, std::vector<std::string> *names)
{
    const int32_t count = static_cast<int32_t>(sbtpipe_get32(&m, sbtpipe_at::f16));
    const int32_t total = static_cast<int32_t>(sbtpipe_get32(&m, sbtpipe_at::f20));
    if (count < 0 || total < 0 ||
        static_cast<uint64_t>(count) + static_cast<uint64_t>(total) + 1 > SBTPIPE_LIST_MAX) {
        record_pipe_error(c, true, EPROTO);
        return false;
    }
    std::string list(static_cast<size_t>(count) + static_cast<size_t>(total) + 1, '\0');
    if (!read_part(c, list.data(), list.size()))
        return false;
    *names = sbtpipe_split_names(list);
    return true;
}

std::vector<char *> name_array(std::vector<std::string> &names)
{
    std::vector<char *> out;
    for (std::string &n : names)
        out.push_back(n.data());
    out.push_back(nullptr);
    return out;
}

void do_backup(Conn &c, sbtpipe_msg &m, unsigned long flags, int32_t *rc)
{
    namespace at = sbtpipe_at;
    sbtpipe_item info[5];
    sbtpipe_file_info(&m, at::backup_types, at::backup_text, at::backup_v3, at::backup_v5, info);
    const uint64_t block = sbtpipe_get64(&m, at::backup_block);
    if (!open_piece(c, block)) {
        record_own_error(c, "Not enough memory");
        return;
    }
    *rc = sbtbackup(&c.ctx, flags, sbtpipe_text(&m, at::backup_name, SBTPIPE_NAME_FIELD),
                    items_of(info), block, sbtpipe_get64(&m, at::backup_max),
                    sbtpipe_get32(&m, at::backup_copy), sbtpipe_get32(&m, at::backup_pool));
    c.piece_open = *rc == 0;
    if (!c.piece_open)
        close_piece(c);
}

void do_restore(Conn &c, sbtpipe_msg &m, unsigned long flags, int32_t *rc)
{
    const uint64_t block = sbtpipe_get64(&m, sbtpipe_at::restore_block);
    if (!open_piece(c, block)) {
        record_own_error(c, "Not enough memory");
        return;
    }
    *rc = sbtrestore(&c.ctx, flags, sbtpipe_text(&m, sbtpipe_at::restore_name, SBTPIPE_NAME_FIELD),
                     block);
    c.piece_open = *rc == 0;
    if (!c.piece_open)
        close_piece(c);
}

void do_error(Conn &c, sbtpipe_msg &m, unsigned long flags, int32_t *rc)
{
    namespace at = sbtpipe_at;
    uint64_t code = 0;
    char *native = nullptr, *utf8 = nullptr;
    *rc = sbterror(&c.ctx, flags, &code, &native, &utf8);
    sbtpipe_put64(&m, at::error_code, code);
    if (*rc == 0) {
        sbtpipe_put_text(&m, at::error_native, SBTPIPE_TEXT_FIELD, native);
        sbtpipe_put_text(&m, at::error_utf8, SBTPIPE_TEXT_FIELD, utf8);
    }
}

void do_pcbackup(Conn &c, sbtpipe_msg &m, unsigned long flags, int32_t *rc)
{
    namespace at = sbtpipe_at;
    sbtpipe_item info[5];
    sbtpipe_file_info(&m, at::pcb_types, at::pcb_text, at::pcb_v3, at::pcb_v5, info);
    *rc = sbtpcbackup(&c.ctx, flags, m.bytes + at::pcb_handle,
                      sbtpipe_text(&m, at::pcb_name, SBTPIPE_NAME_FIELD),
                      sbtpipe_text(&m, at::pcb_os_name, SBTPIPE_NAME_FIELD), items_of(info),
                      sbtpipe_get64(&m, at::pcb_os_reserved),
                      sbtpipe_get64(&m, at::pcb_plat_reserved), sbtpipe_get64(&m, at::pcb_block),
                      sbtpipe_get32(&m, at::pcb_pool));
}

// The calls whose records carry everything; true when op is one of them.
bool do_plain(Conn &c, int32_t op, sbtpipe_msg &m, unsigned long flags, int32_t *rc)
{
    namespace at = sbtpipe_at;
    switch (op) {
    case SBTPIPE_COMMAND:
        *rc = sbtcommand(&c.ctx, flags, sbtpipe_text(&m, at::command_text, SBTPIPE_NAME_FIELD));
        return true;
    case SBTPIPE_PCCANCEL:
        *rc = sbtpccancel(&c.ctx, flags, sbtpipe_get64(&m, at::f16));
        return true;
    case SBTPIPE_PCCOMMIT:
        *rc = sbtpccommit(&c.ctx, flags, sbtpipe_get64(&m, at::f16));
        return true;
    case SBTPIPE_PCEND:
        *rc = sbtpcend(&c.ctx, flags);
        return true;
    case SBTPIPE_PCQUERYBACKUP:
        *rc = sbtpcquerybackup(&c.ctx, flags,
                               sbtpipe_text(&m, at::pcqb_os_name, SBTPIPE_NAME_FIELD));
        return true;
    case SBTPIPE_PCQUERYRESTORE:
        *rc = sbtpcqueryrestore(&c.ctx, flags, sbtpipe_text(&m, at::pcqr_name, SBTPIPE_NAME_FIELD),
                                sbtpipe_text(&m, at::pcqr_os_name, SBTPIPE_NAME_FIELD));
        return true;
    case SBTPIPE_PCRESTORE:
        *rc = sbtpcrestore(&c.ctx, flags, m.bytes + at::pcr_handle,
                           sbtpipe_text(&m, at::pcr_name, SBTPIPE_NAME_FIELD),
                           sbtpipe_text(&m, at::pcr_os_name, SBTPIPE_NAME_FIELD),
                           sbtpipe_get64(&m, at::pcr_os_reserved));
        return true;
    case SBTPIPE_PCSTART:
        *rc = sbtpcstart(&c.ctx, flags, sbtpipe_get64(&m, at::f16), sbtpipe_get64(&m, at::f24));
        return true;
    case SBTPIPE_PCSTATUS:
        *rc = sbtpcstatus(&c.ctx, flags, sbtpipe_get64(&m, at::f16), m.bytes + at::f24,
                          m.bytes + at::f32);
        return true;
    case SBTPIPE_PCVALIDATE:
        *rc = sbtpcvalidate(&c.ctx, flags);
        return true;
    default:
        return false;
    }
}

enum class Next { go_on, stop_ok, stop_failed };

// One request whose code has been read: the rest of its record, what
// follows it, the call, the reply.
Next serve_one(Conn &c, int32_t op)
{
    sbtpipe_msg m;
    sbtpipe_msg_init(&m, op, 0);
    if (!read_part(c, m.bytes + 4, m.size - 4))
        return Next::stop_failed;
    const unsigned long flags = sbtpipe_get64(&m, sbtpipe_at::flags);
    int32_t rc = -1;
    std::vector<std::string> names;
    std::string body;
    switch (op) {
    case SBTPIPE_INIT2: {
        sbtpipe_item items[11];
        sbtpipe_init_items(&m, items);
        rc = sbtinit2(&c.ctx, flags, items_of(items), nullptr);
        break;
    }
    case SBTPIPE_CLOSE2:
        close_piece(c);
        rc = sbtclose2(&c.ctx, flags);
        break;
    case SBTPIPE_INFO2: {
        if (!read_names(c, m, &names))
            return Next::stop_failed;
        std::vector<char *> array = name_array(names);
        qxora_sbt_item_t *answer = nullptr;
        rc = sbtinfo2(&c.ctx, flags, array.data(), &answer);
        if (rc == 0) {
            int32_t count = 0;
            body = sbtpipe_item_body(reinterpret_cast<sbtpipe_item *>(answer), &count);
            sbtpipe_put32(&m, sbtpipe_at::f16, static_cast<uint32_t>(count));
            sbtpipe_put32(&m, sbtpipe_at::f20, static_cast<uint32_t>(body.size()));
        }
        break;
    }
    case SBTPIPE_BACKUP:
        do_backup(c, m, flags, &rc);
        break;
    case SBTPIPE_RESTORE:
        do_restore(c, m, flags, &rc);
        break;
    case SBTPIPE_READ2:
        if (c.piece_open)
            rc = sbtread2(&c.ctx, flags, c.block.data());
        else
            record_own_error(c, "No backup piece is open for reading.");
        break;
    case SBTPIPE_REMOVE2: {
        if (!read_names(c, m, &names))
            return Next::stop_failed;
        std::vector<char *> array = name_array(names);
        rc = sbtremove2(&c.ctx, flags, array.data());
        break;
    }
    case SBTPIPE_WRITE2:
        if (!read_part(c, c.block.data(), c.block.size()))
            return Next::stop_failed;
        if (c.piece_open)
            rc = sbtwrite2(&c.ctx, flags, c.block.data());
        else
            record_own_error(c, "No backup piece is open for writing.");
        break;
    case SBTPIPE_END:
        close_piece(c);
        rc = sbtend(&c.ctx, flags);
        break;
    case SBTPIPE_ERROR:
        do_error(c, m, flags, &rc);
        break;
    case SBTPIPE_PCBACKUP:
        do_pcbackup(c, m, flags, &rc);
        break;
    default:
        do_plain(c, op, m, flags, &rc);
    }
    sbtpipe_put32(&m, sbtpipe_at::result, static_cast<uint32_t>(rc));
    if (!write_part(c, m.bytes, m.size))
        return Next::stop_failed;
    if (op == SBTPIPE_READ2 && !write_part(c, c.block.data(), c.block.size()))
        return Next::stop_failed;
    if (op == SBTPIPE_INFO2 && rc == 0 && !write_part(c, body.data(), body.size()))
        return Next::stop_failed;
    if (op == SBTPIPE_END)
        return Next::stop_ok;
    if (op == SBTPIPE_INIT2 && rc != 0)
        return Next::stop_failed;
    return Next::go_on;
}

// The end of input of a backup tool that died: its pipe ends close before
// this process is handed to another parent, so give that a second.
bool parent_gone(const Conn &c)
{
    for (int i = 0; i < 10; ++i) {
        if (getppid() != c.parent)
            return true;
        qj_sleep_ms(100);
    }
    return false;
}

int request_loop(Conn &c)
{
    for (;;) {
        int32_t op = 0;
        // The library's next call may come at any time; its end closes the
        // pipe, and the watchdog covers a library that is gone.
        if (sbtpipe_read(c.in, &op, sizeof op) < 0) {
            record_pipe_error(c, true, errno);
            return parent_gone(c) ? 255 : 1;
        }
        if (sbtpipe_record_size(op) == 0)
            continue;
        const Next next = serve_one(c, op);
        if (next == Next::stop_ok)
            return 0;
        if (next == Next::stop_failed)
            return 1;
    }
}

bool parse_fd(const char *text, int *fd)
{
    char *end = nullptr;
    errno = 0;
    const long v = strtol(text, &end, 10);
    if (errno || end == text || *end || v < 0 || v > 9999)
        return false;
    *fd = static_cast<int>(v);
    return true;
}

}  // namespace

int meb_connector_run(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    std::atomic<bool> watching{true};
    const pid_t parent = getppid();
    std::thread watchdog([&watching, parent] {
        while (watching.load()) {
            // A parent gone leaves this process to another one.
            if ((kill(parent, 0) != 0 && errno == ESRCH) || getppid() != parent)
                _exit(255);
            for (int i = 0; i < 10 && watching.load(); ++i)
                qj_sleep_ms(100);
        }
    });
    qxora_sbt_set_initialized();
    if (argc == 5 && argv[4][0])
        qxora_sbt_set_trace_file_name(argv[4]);
    static Conn c;
    c.program = argv[0];
    c.parent = parent;
    int mode = 0;
    int status = 255;
    if (!parse_fd(argv[1], &c.in) || !parse_fd(argv[2], &c.out) || !parse_fd(argv[3], &mode))
        status = 1;
    else if (mode == 8) {
        // Children the SBT code starts must not hold the channel open after
        // this process is gone, or the library would never see its end.
        fcntl(c.in, F_SETFD, FD_CLOEXEC);
        fcntl(c.out, F_SETFD, FD_CLOEXEC);
        status = request_loop(c);
    }
    close(c.in);
    close(c.out);
    watching = false;
    watchdog.join();
    return status;
}
