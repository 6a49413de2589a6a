// The shim-connector wire: pipe transfer, exchange and DB2's records flattened.
#include "db2/shim/db2cn_wire.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "db2/shim/krix_std_logger.h"
#include "liblocal/text/qjtime.h"

namespace {

// Waits until fd is ready for events; false (errno ETIMEDOUT) past the deadline.
bool wait_ready(int fd, short events, int64_t deadline_us)
{
    // A zero deadline skips the poll altogether, so the caller's read or write may then block for
    // as long as the pipe does.
    if (deadline_us == 0)
        return true;
    for (;;) {
        // The time left is worked out afresh on each pass, so a slice that runs out or a poll
        // broken by a signal (EINTR) does not lengthen the wait.
        const int64_t left = deadline_us - qj_monotonic_us();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd p{fd, events, 0};
        // Slices last at most one second, and the remainder is rounded up to whole milliseconds: 1
        // us left gives (1 + 999) / 1000 = 1 ms. Rounding down would give 0 and make the loop spin
        // until the deadline.
        const int slice = left > 1000000 ? 1000 : static_cast<int>((left + 999) / 1000);
        const int r = poll(&p, 1, slice);
        // A closed peer or a descriptor error also makes poll answer more than 0. That counts as
        // ready here, and the read or write that follows finds out what happened.
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
    }
}

// A write whose SIGPIPE, if the write raises one, is taken back before the
// thread's mask is restored: the caller sees EPIPE, never the signal.
ssize_t write_without_sigpipe(int fd, const void *buffer, size_t n)
{
    sigset_t pipe_only, old;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE already pending before the write belongs to somebody else. It has to be noted now,
    // because a standard signal is pending at most once and could not be told apart afterwards.
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    ssize_t r = write(fd, buffer, n);
    // The signal calls below may change errno, so the write's own value is kept and put back last;
    // write_cn_pipe reads it to tell EINTR from a real error.
    const int saved = errno;
    // A reader that goes in the middle of a write raises SIGPIPE though the
    // write answers the bytes it moved: take back whatever this write raised.
    sigpending(&pending);
    if (!was_pending && sigismember(&pending, SIGPIPE) == 1) {
        // The zero timeout makes sigtimedwait take the pending signal without sleeping; only an
        // interruption repeats it. This must come before the old mask is restored, or the signal
        // would be delivered at that moment.
        const timespec none{0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return r;
}

// Copies at most size - 1 characters and always ends them with a zero, so a 16-byte field keeps
// 15. An absent text leaves the field as it was, so the body must be zeroed beforehand if text_at
// is to read the field as absent.
void put_text(unsigned char *field, size_t size, const char *text)
{
    if (!text)
        return;
    size_t n = strnlen(text, size - 1);
    memcpy(field, text, n);
    field[n] = '\0';
}

// Field text, or absent when the field is empty; the field ends in a zero.
char *text_at(unsigned char *field, size_t size)
{
    // The last byte is overwritten before anything reads the text, so a field filled to the brim
    // still ends inside its own area. This is why the body is not const on the reading side.
    field[size - 1] = '\0';
    return field[0] ? reinterpret_cast<char *>(field) : nullptr;
}

// memcpy lets a value sit at any byte offset without alignment demands. Callers name T explicitly
// because it fixes the width on the wire: put<uint16_t> takes exactly two bytes whatever the type
// of the source expression.
template <typename T>
void put(unsigned char *at, T value)
{
    memcpy(at, &value, sizeof value);
}

// The reader must name the same T as the matching put, since nothing on the wire records a field's
// width.
template <typename T>
T get(const unsigned char *at)
{
    T value;
    memcpy(&value, at, sizeof value);
    return value;
}

// One row ties a byte range of the body to a member of DB2_info. Writer and reader both walk the
// same table, so a text added here is carried in both directions.
struct TextField {
    size_t at, size;
    char *DB2_info::*member;
};

// Ranges must not overlap each other or the number offsets below. The last text, 2504 + 256, ends
// at 2760, just where kNodeNumAt begins, so widening a field means moving what follows it.
constexpr TextField kSessionTexts[] = {
    {0, 16, &DB2_info::DB2_id},       {16, 16, &DB2_info::version},
    {32, 16, &DB2_info::release},     {48, 16, &DB2_info::level},
    {64, 16, &DB2_info::action},      {80, 1024, &DB2_info::filename},
    {1104, 16, &DB2_info::server_id}, {1120, 16, &DB2_info::db2instance},
    {1136, 16, &DB2_info::type},      {1152, 16, &DB2_info::dbname},
    {1168, 16, &DB2_info::alias},     {1184, 256, &DB2_info::timestamp},
    {1440, 16, &DB2_info::sequence},  {1736, 256, &DB2_info::nodename},
    {1992, 256, &DB2_info::password}, {2248, 256, &DB2_info::owner},
    {2504, 256, &DB2_info::mcNameP},
};
// The options area starts at 2780 and may hold 57344 bytes, so it ends at 60124, before the prompt
// at 60136. The prompt's 16 bytes end at 60152, which is DB2CN_OPEN_OUTPUT_AT.
constexpr size_t kMaxBytesAt = 1464, kNodeNumAt = 2760, kNumSessionsAt = 2768,
                 kSizeOptionsAt = 2770, kSizeHiAt = 2772, kSizeLowAt = 2776, kOptionsAt = 2780,
                 kPromptAt = 60136;

struct VendorText {
    size_t at, size;
    char *Vendor_info::*member;
};
constexpr VendorText kVendorTexts[] = {
    {0, 256, &Vendor_info::vendor_id},  {256, 16, &Vendor_info::version},
    {272, 16, &Vendor_info::release},   {288, 16, &Vendor_info::level},
    {304, 16, &Vendor_info::server_id},
};
// These offsets count from the start of the output area, not of the body. The two-byte present
// flag ends at 346, within the 352 bytes of DB2CN_INIT_OUTPUT_SIZE.
constexpr size_t kVendorMaxBytesAt = 320, kVendorObjectsAt = 324, kVendorPresentAt = 344;

}  // namespace

int read_cn_pipe(krix_std_logger *logger, int fd, void *buffer, size_t n, const char *caller,
                 int64_t deadline_us)
{
    auto *at = static_cast<unsigned char *>(buffer);
    size_t done = 0;
    // A pipe may hand over fewer bytes than asked, so the loop goes on at the offset reached: for
    // n = 408 and a first read of 100, the next asks for 308. All passes share the one deadline.
    while (done < n) {
        if (!wait_ready(fd, POLLIN, deadline_us)) {
            krix_std_logger_std_err(logger, "poll", errno);
            break;
        }
        ssize_t r = read(fd, at + done, n - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            krix_std_logger_std_err(logger, "read", errno);
            break;
        }
        // Zero bytes means that every write end is closed. Bytes already received stay in the
        // buffer, but the call still fails, so the buffer must not be used after -1.
        if (r == 0) {
            krix_std_logger_msg_level(
                logger, 3, "Caller '%s': read data from pipe '%d' failed with ZERO btye read.",
                caller, fd);
            break;
        }
        done += static_cast<size_t>(r);
    }
    if (done == n)
        return static_cast<int>(n);
    krix_std_logger_msg_level(logger, 3, "Caller '%s': reading data from pipe '%d' failed.", caller,
                              fd);
    return -1;
}

int write_cn_pipe(krix_std_logger *logger, int fd, const void *buffer, size_t n, const char *caller,
                  int64_t deadline_us)
{
    auto *at = static_cast<const unsigned char *>(buffer);
    size_t done = 0;
    // Stays 0 when the write moved no bytes without an error, so the closing message then reports
    // error '0'.
    int error = 0;
    while (done < n) {
        if (!wait_ready(fd, POLLOUT, deadline_us)) {
            error = errno;
            krix_std_logger_std_err(logger, "poll", error);
            break;
        }
        ssize_t r = write_without_sigpipe(fd, at + done, n - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            error = errno;
            krix_std_logger_std_err(logger, "write", error);
            break;
        }
        if (r == 0) {
            krix_std_logger_msg_level(
                logger, 3, "Caller '%s': writing data to pipe '%d' failed with ZERO btye written.",
                caller, fd);
            break;
        }
        done += static_cast<size_t>(r);
    }
    if (done == n)
        return static_cast<int>(n);
    krix_std_logger_msg_level(logger, 3,
                              "Caller '%s': writing data to pipe '%d' failed with error '%d'.",
                              caller, fd, error);
    return -1;
}

int remote_process_message(krix_std_logger *logger, db2cn_cb *cn, db2cn_msg_head *head,
                           size_t head_size, void *body, size_t body_size, bool quiet)
{
    static const char *const name = "remote_process_message";
    krix_std_logger_entry(logger, name);
    int result = -1;
    // This relies on the vendor operations being numbered without gaps, 3 to 8. They get 30
    // minutes; the control operations 1, 2, 9 and 10 get 60 seconds. A new code outside the range
    // gets the short limit.
    const bool vendor = head->opt_code >= DB2CN_OP_SQLUVINT &&
                        head->opt_code <= DB2CN_OP_GETNEXTOBJ;
    // One absolute deadline covers all four transfers, so time spent sending the request is taken
    // from the time left for the reply.
    const int64_t deadline = qj_monotonic_us() +
                             (vendor ? DB2CN_VENDOR_REPLY_US : DB2CN_CONTROL_REPLY_US);
    // The reply is read into the same head and body as the request, so the request's head is
    // copied first; without it there would be nothing to compare the echo with.
    const db2cn_msg_head sent = *head;
    if (!cn || cn->read_fd == -1 || cn->write_fd == -1) {
        krix_std_logger_msg_level(logger, 1, "The input pipe is: [%d, %d].", cn ? cn->read_fd : -1,
                                  cn ? cn->write_fd : -1);
    } else if (write_cn_pipe(logger, cn->write_fd, head, head_size, name, deadline) < 0) {
        krix_std_logger_msg_level(logger, 1, "Unable to send the request message head.");
    } else if (body && write_cn_pipe(logger, cn->write_fd, body, body_size, name, deadline) < 0) {
        krix_std_logger_msg_level(logger, 1, "Unable to send the request message body.");
    } else if (read_cn_pipe(logger, cn->read_fd, head, head_size, name, deadline) < 0) {
        krix_std_logger_msg_level(logger, 1, "Unable to retrieve the response message head.");
    } else if (head->opt_code != sent.opt_code || head->body_size != sent.body_size) {
        // A reply to another request: the pair is out of step for good.
        krix_std_logger_msg_level(logger, 1,
                                  "The response message head (%d, %d) is not for (%d, %d).",
                                  head->opt_code, head->body_size, sent.opt_code, sent.body_size);
    } else if (body && read_cn_pipe(logger, cn->read_fd, body, body_size, name, deadline) < 0) {
        krix_std_logger_msg_level(logger, 1, "Unable to retrieve the response message body.");
    } else {
        result = 0;
    }
    if (quiet)
        krix_std_logger_exit_int32(logger, name, result);
    else
        krix_std_logger_exit_int32_err(logger, name, result);
    return result;
}

int serialize_Init_input(krix_std_logger *logger, const Init_input *in, unsigned char *body)
{
    // Without a session record its fields stay as they are in the body, yet
    // create_dummy_Init_input still builds a session from them; in a zeroed body that gives absent
    // texts and zero numbers.
    if (const DB2_info *s = in->DB2_session) {
        for (const TextField &f : kSessionTexts)
            put_text(body + f.at, f.size, s->*f.member);
        put<int32_t>(body + kMaxBytesAt, s->max_bytes_per_txn);
        put<int16_t>(body + kNodeNumAt, s->nodeNum);
    }
    put<uint16_t>(body + kSizeOptionsAt, in->size_options);
    put<uint32_t>(body + kSizeHiAt, in->size_HI_order);
    put<uint32_t>(body + kSizeLowAt, in->size_LOW_order);
    // Checked before the copy: the 16-bit size can reach 65535, and 2780 + 65535 = 68315 lies
    // beyond the whole 60552-byte body. On failure the session and size fields are already
    // written, so the body is only partly filled.
    if (in->size_options > DB2CN_OPTIONS_MAX) {
        krix_std_logger_msg_level(
            logger, 1,
            "The options with size '%d' is unable to store in the buffer with size '%d'.",
            static_cast<int>(in->size_options), static_cast<int>(DB2CN_OPTIONS_MAX));
        krix_std_logger_exit_int32_err(logger, "serialize_Init_input", -1);
        return -1;
    }
    if (in->options && in->size_options)
        memcpy(body + kOptionsAt, in->options, in->size_options);
    put_text(body + kPromptAt, 16, in->prompt_lvl);
    put<uint16_t>(body + kNumSessionsAt, in->num_sessions);
    return 0;
}

void create_dummy_Init_input(unsigned char *body, Init_input *in, DB2_info *session)
{
    memset(in, 0, sizeof *in);
    memset(session, 0, sizeof *session);
    // The members point straight into body and nothing is allocated, so they must not be freed.
    for (const TextField &f : kSessionTexts)
        session->*f.member = text_at(body + f.at, f.size);
    session->max_bytes_per_txn = get<int32_t>(body + kMaxBytesAt);
    session->nodeNum = get<int16_t>(body + kNodeNumAt);
    in->DB2_session = session;
    in->size_options = get<uint16_t>(body + kSizeOptionsAt);
    // A size the body cannot hold is cut to the area's size.
    if (in->size_options > DB2CN_OPTIONS_MAX)
        in->size_options = static_cast<uint16_t>(DB2CN_OPTIONS_MAX);
    in->size_HI_order = get<uint32_t>(body + kSizeHiAt);
    in->size_LOW_order = get<uint32_t>(body + kSizeLowAt);
    in->options = in->size_options ? body + kOptionsAt : nullptr;
    in->prompt_lvl = text_at(body + kPromptAt, 16);
    in->num_sessions = get<uint16_t>(body + kNumSessionsAt);
}

void serialize_Init_output(const Init_output *out, unsigned char *flat)
{
    const Vendor_info *v = out ? out->vendor_session : nullptr;
    if (!v)
        return;
    for (const VendorText &f : kVendorTexts)
        put_text(flat + f.at, f.size, v->*f.member);
    put<int32_t>(flat + kVendorMaxBytesAt, v->max_bytes_per_txn);
    put<int32_t>(flat + kVendorObjectsAt, v->num_objects_in_backup);
    // The flag is what tells the reader that a vendor session exists. With none the function
    // returns early and writes nothing, so flat has to start zeroed for the flag to read as 0.
    put<int16_t>(flat + kVendorPresentAt, 1);
}

void deserialize_Init_output(const unsigned char *flat, Init_output *out)
{
    if (get<int16_t>(flat + kVendorPresentAt) != 1)
        return;
    // A vendor session the caller already has is filled in place; otherwise a zeroed one is made,
    // so that texts skipped below are null and free_vendor_session can free every member.
    if (!out->vendor_session) {
        out->vendor_session = static_cast<Vendor_info *>(calloc(1, sizeof(Vendor_info)));
        if (!out->vendor_session)
            return;
    }
    Vendor_info *v = out->vendor_session;
    for (const VendorText &f : kVendorTexts) {
        // An empty field leaves the member as it was. The strndup bound of size - 1 keeps the copy
        // inside the field even if no terminator arrived.
        if (flat[f.at] == 0)
            continue;
        char *copy = strndup(reinterpret_cast<const char *>(flat + f.at), f.size - 1);
        if (copy)
            v->*f.member = copy;
    }
    v->max_bytes_per_txn = get<int32_t>(flat + kVendorMaxBytesAt);
    v->num_objects_in_backup = get<int32_t>(flat + kVendorObjectsAt);
}

void free_vendor_session(Init_output *out)
{
    if (Vendor_info *v = out->vendor_session) {
        for (const VendorText &f : kVendorTexts)
            free(v->*f.member);
        free(v);
    }
    out->vendor_session = nullptr;
}

void serialize_Data(const Data *data, unsigned char *out)
{
    memcpy(out, data, sizeof *data);
}

void deserialize_Data(const unsigned char *in, Data *data)
{
    // The offsets 0, 4 and 8 match the start of the raw image that serialize_Data writes. The rest
    // of the image is ignored, because the sender's pointers mean nothing in this process.
    data->obj_num = get<int32_t>(in);
    data->buff_size = get<int32_t>(in + 4);
    data->actual_buff_size = get<int32_t>(in + 8);
}

void serialize_data_channel(const data_channel *channel, unsigned char *out)
{
    // Only size and key travel, 12 bytes in all, so they fit between DB2CN_DATA_CHANNEL_AT (80)
    // and the end of the 96-byte body. An attached address is valid in one process only; the
    // reader's address and shmid are left alone.
    put<uint64_t>(out, channel->size);
    put<int32_t>(out + 8, channel->key);
}

void deserialize_data_channel(const unsigned char *in, data_channel *channel)
{
    channel->size = get<uint64_t>(in);
    channel->key = get<int32_t>(in + 8);
}

void serialize_Return_code(const Return_code *rc, unsigned char *out)
{
    memcpy(out, rc, sizeof *rc);
}

void deserialize_Return_code(const unsigned char *in, Return_code *rc)
{
    memcpy(rc, in, sizeof *rc);
    // The raw copy brings the description as it was sent, so the terminator is forced before
    // anyone treats it as a string.
    rc->description[sizeof rc->description - 1] = '\0';
}

void serialize_db2VendorQueryInfo(const db2VendorQueryInfo *info, unsigned char *out)
{
    memcpy(out, info, sizeof *info);
}

void deserialize_db2VendorQueryInfo(const unsigned char *in, db2VendorQueryInfo *info)
{
    memcpy(info, in, sizeof *info);
}

void set_Return_code(Return_code *rc, int32_t code, const char *text)
{
    rc->return_code = code;
    // Without a text the code changes but the old description stays.
    if (text) {
        size_t n = strnlen(text, 29);
        memcpy(rc->description, text, n);
        rc->description[n] = '\0';
    }
}
