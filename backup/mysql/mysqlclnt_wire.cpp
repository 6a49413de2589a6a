// The connector's message heads, XDR bodies and pipe transfers.
#include "backup/mysql/mysqlclnt_wire.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "backup/mysql/mysql_errors.h"
#include "liblocal/text/qjstring.h"
#include "module/app/tqv_client.h"
#include "module/log/krix_parmlog.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_records.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjtime.h"

namespace {

using mysql_errors::fail;

constexpr int Code = 53000;
constexpr int Detail = 5;

// One copy for the whole process. mysqlclnt_read_pipe takes the reply wait from it at the start of
// each call, so a change does not move the deadline of a read already running.
mysqlclnt_settings Settings;

errinfo *fail_count(const char *format, ssize_t count)
{
    return msg_create(0, Code, format, ARGDESC_INT, inttostr(static_cast<int>(count)));
}

// Takes the variable only when the whole text is a number from 1 to 2147483647, tested before the
// cast to int. "250" gives 250, while "250ms" stops at the 'm' and gives `fallback`, as do "0",
// "-5" and an empty value.
int env_ms(const char *name, int fallback)
{
    const char *text = getenv(name);
    if (!text || !*text)
        return fallback;
    char *end = nullptr;
    long v = strtol(text, &end, 10);
    return (*end == '\0' && v > 0 && v < (1L << 31)) ? static_cast<int>(v) : fallback;
}

// Waits until fd is readable or the reply wait runs out: 1 readable, 0 not.
int wait_readable(int fd, int64_t deadline_us)
{
    for (;;) {
        // Recomputed on each pass, so neither a signal nor a finished slice lengthens the total
        // wait. Past the deadline it is set to 0, and one last poll still notices data that is
        // already there.
        int64_t left = (deadline_us - qj_monotonic_us()) / 1000;
        if (left < 0)
            left = 0;
        pollfd p{fd, POLLIN, 0};
        // One poll lasts at most a minute. With 150000 ms left the slices are about 60000, 60000
        // and 30000, and the first two expiries lead back into the loop.
        int n = qj_poll(&p, 1, static_cast<int>(left > 60000 ? 60000 : left));
        // A hang-up or an error on fd also counts as ready, as poll reports both unasked; the read
        // that follows then returns at once with end of file or the error.
        if (n > 0)
            return 1;
        if (n < 0 && errno != EINTR)
            return 1;  // let read report it
        // `left` is the time before the poll: at 60000 or less the slice covered all of it, so
        // this expiry is final.
        if (n == 0 && left <= 60000)
            return 0;
    }
}

// Upper bound for the encoded values. An XDR string needs a 4-byte length and up to 3 bytes of
// padding beside its text, so 16 extra bytes a value leave at least 9 for the list's own markers.
size_t body_room(const val *values)
{
    size_t room = 0;
    for (const val *v = values; v; v = v->next)
        room += strlen(v->text) + 16;
    return room;
}

// XDR over a buffer of `room` bytes; `encode` fills it. Hands out the used
// bytes or an error text.
template <typename Encode>
errinfo *serialize(tqv_logger_t logger, size_t room, const char *what, char **buf_pp,
                   uint32_t *buf_size_p, Encode encode)
{
    if (!buf_pp)
        return fail("The input 'buf_pp' is NULL.\n");
    if (!buf_size_p)
        return fail("The input 'buf_size_p' is NULL.\n");
    // Checked before allocating; it also keeps the later casts of the size to int and int32_t in
    // range.
    if (room > MYSQLCLNT_BODY_MAX)
        return fail(what);
    // The holder frees the buffer on every early return; release() at the end passes it to the
    // caller, so the outputs are written on success and nowhere else.
    std::unique_ptr<char, decltype(&free)> buf(static_cast<char *>(calloc(1, room)), &free);
    if (!buf)
        return fail(what);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.get(), static_cast<int>(room), XDR_ENCODE);
    uint32_t start = XDR_GETPOS(&x);
    if (start != 0)
        return fail("The memory start offset is invalid.\n");
    // The memory stream refuses to write beyond `room`, so an estimate that is too small ends here
    // as an error, not as an overrun.
    if (!encode(&x)) {
        errinfo *err = fail(what);
        tqv_log_errinfo(logger, err);
        return err;
    }
    uint32_t end = XDR_GETPOS(&x);
    if (end > room)
        return fail("The memory end offset is invalid.\n");
    *buf_size_p = end - start;
    *buf_pp = buf.release();
    return nullptr;
}

// Decodes a whole buffer with `decode`; on failure `release` frees what
// was decoded so far.
template <typename Decode, typename Release>
errinfo *deserialize(tqv_logger_t logger, const char *buf, uint32_t size, const char *what,
                     Decode decode, Release release)
{
    if (!buf)
        return fail("The input 'buf_pp' is NULL.\n");
    if (size == 0)
        return fail("The input 'buf_size' is ZERO.\n");
    XDR x;
    __qjmo_xdrmem_create(&x, const_cast<char *>(buf), static_cast<int>(size), XDR_DECODE);
    // A decode that stops early is a failure too: the string "abc" takes 8 bytes (4 length, 3
    // text, 1 padding), so the same bytes in a body of 12 are refused. `release` therefore also
    // has to cope with a completely decoded value.
    if (!decode(&x) || XDR_GETPOS(&x) != size) {
        release();
        errinfo *err = fail(what);
        tqv_log_errinfo(logger, err);
        return err;
    }
    return nullptr;
}

void log_vallist(tqv_logger_t logger, const val *list)
{
    tqv_logger_msg_level(logger, Detail, "The vallist is:");
    for (const val *v = list; v; v = v->next)
        tqv_logger_msg_level(logger, Detail, "\t%s", v->text);
}

errinfo *send_body(tqv_logger_t logger, int fd, mysqlclnt_msghead *head, char *buf, uint32_t size)
{
    // Takes over the serialiser's buffer, so the callers must not free it, whatever the result.
    std::unique_ptr<char, decltype(&free)> owned(buf, &free);
    // The length must be in the head before it is sent, as the receiver learns from it how many
    // bytes follow. If the body fails afterwards, the head is already in the pipe.
    head->length = static_cast<int32_t>(size);
    if (errinfo *err = mysqlclnt_send_msghead(logger, fd, head))
        return err;
    ssize_t n = mysqlclnt_write_pipe(logger, fd, buf, size);
    if (n != static_cast<ssize_t>(size))
        return fail_count("Write the data to pipe failed: %d.", n);
    return nullptr;
}

// Reads a body of `length` bytes into a new buffer; over-long ones unread.
errinfo *read_body(tqv_logger_t logger, int fd, uint32_t length, std::string &body)
{
    // A negative head length passed in as uint32_t also lands here: -1 becomes 4294967295, above
    // the 67108864 allowed.
    if (length > MYSQLCLNT_BODY_MAX)
        return msg_create(0, Code, "The reply body of %s bytes is longer than the %s allowed.",
                          ARGDESC_STRING, qj_uint64str(length), ARGDESC_STRING,
                          qj_uint64str(MYSQLCLNT_BODY_MAX));
    body.assign(length, '\0');
    ssize_t n = length ? mysqlclnt_read_pipe(logger, fd, body.data(), length) : 0;
    // A zero length skips the read but is reported as a failure with count 0, since even an empty
    // XDR string takes 4 bytes.
    if (n != static_cast<ssize_t>(length) || length == 0)
        return fail_count("The mysqlclnt_read_pipe operation failed: %d.", n);
    return nullptr;
}

}  // namespace

mysqlclnt_settings mysqlclnt_get_settings()
{
    return Settings;
}

void mysqlclnt_set_settings(const mysqlclnt_settings &settings)
{
    Settings = settings;
}

// The values in force serve as fallbacks, so an unset or unusable variable keeps what
// mysqlclnt_set_settings put there earlier.
void mysqlclnt_load_settings()
{
    Settings.reply_wait_limit_ms = env_ms("QVR_MYSQLCLNT_REPLY_WAIT_LIMIT_MS",
                                          Settings.reply_wait_limit_ms);
    Settings.exit_wait_limit_ms = env_ms("QVR_MYSQLCLNT_EXIT_WAIT_LIMIT_MS",
                                         Settings.exit_wait_limit_ms);
}

// All or nothing for the caller: a short transfer gives -1, though the bytes already taken are
// gone from the pipe, so the call cannot simply be repeated. A length of 0 returns 0 without
// touching fd.
ssize_t mysqlclnt_read_pipe(tqv_logger_t logger, int fd, void *buffer, size_t length)
{
    // One deadline for the whole transfer, not one per chunk. The widening to 64 bits comes before
    // the multiplication: the default 3600000 ms is 3600000000 us, too large for a 32-bit int.
    const int64_t deadline = qj_monotonic_us() + int64_t{Settings.reply_wait_limit_ms} * 1000;
    size_t done = 0;
    while (done < length) {
        if (!wait_readable(fd, deadline)) {
            tqv_logger_msg_level(logger, 0, "The read operation from pipe '%d' timed out.", fd);
            break;
        }
        // A pipe may hand over fewer bytes than asked for. With 16 wanted and 10 received, the
        // next pass reads 6 at offset 10.
        ssize_t n = read(fd, static_cast<char *>(buffer) + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0) {
            tqv_logger_msg_level(logger, Detail,
                                 "The read operation from pipe '%d' failed with ZERO btye read.",
                                 fd);
            break;
        }
        if (n < 0) {
            int e = errno;
            tqv_logger_msg_level(logger, 0, "The read operation retuned error: %d, %s", e,
                                 strerror(e));
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (done == length)
        return static_cast<ssize_t>(length);
    tqv_logger_msg_level(logger, Detail, "The read operation from pipe '%d' failed.", fd);
    return -1;
}

// Counterpart of mysqlclnt_read_pipe, but without a deadline: on a blocking fd a full pipe holds
// the caller until the other side reads.
ssize_t mysqlclnt_write_pipe(tqv_logger_t logger, int fd, const void *buffer, size_t length)
{
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, static_cast<const char *>(buffer) + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0) {
            tqv_logger_msg_level(logger, Detail,
                                 "The write operation to pipe '%d' failed with ZERO btye read.",
                                 fd);
            break;
        }
        // With no reader left the write raises SIGPIPE; EPIPE shows up here just where that signal
        // does not end the process.
        if (n < 0) {
            int e = errno;
            tqv_logger_msg_level(logger, 0, "The write operation retuned error: %d, %s", e,
                                 strerror(e));
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (done == length)
        return static_cast<ssize_t>(length);
    tqv_logger_msg_level(logger, Detail, "The write operation to pipe '%d' failed.", fd);
    return -1;
}

errinfo *mysqlclnt_send_msghead(tqv_logger_t logger, int fd, const mysqlclnt_msghead *head)
{
    if (!head)
        return fail("The 'msg_head_p' is NULL.");
    // The struct goes out as its raw 16 bytes, not as XDR, so both ends need the same field order,
    // word size and byte order.
    ssize_t n = mysqlclnt_write_pipe(logger, fd, head, sizeof *head);
    if (n != static_cast<ssize_t>(sizeof *head))
        return fail_count("Write the data to pipe failed: %d.", n);
    tqv_logger_msg_level(logger, Detail, "The sent message head is: %d, %d, %d, %d.", head->code,
                         head->length, head->status, head->error);
    return nullptr;
}

errinfo *mysqlclnt_recv_msghead(tqv_logger_t logger, int fd, mysqlclnt_msghead *head)
{
    if (!head)
        return fail("The 'msg_head_p' is NULL.");
    // The bytes land straight in the caller's struct, so after a failure *head may be partly
    // overwritten and must not be used.
    ssize_t n = mysqlclnt_read_pipe(logger, fd, head, sizeof *head);
    if (n != static_cast<ssize_t>(sizeof *head))
        return fail_count("The mysqlclnt_read_pipe operation failed: %d.", n);
    tqv_logger_msg_level(logger, Detail, "The received message head is: %d, %d, %d, %d.",
                         head->code, head->length, head->status, head->error);
    return nullptr;
}

errinfo *mysqlclnt_serialize_string(tqv_logger_t logger, const char *send_str, char **buf_pp,
                                    uint32_t *buf_size_p)
{
    if (!send_str)
        return fail("The input 'send_str' is NULL.\n");
    size_t length = strlen(send_str);
    if (length > MYSQLCLNT_STRING_SEND_MAX)
        return fail("The input string is too long.\n");
    // The string "abc" gets room for 35 bytes and uses 8 of them.
    return serialize(logger, 16 + length + 16, "Unable to serialize the string.\n", buf_pp,
                     buf_size_p, [&](XDR *x) {
                         char *s = const_cast<char *>(send_str);
                         return __qjmo_xdr_string(x, &s, MYSQLCLNT_STRING_SEND_MAX) != 0;
                     });
}

errinfo *mysqlclnt_serialize_vallist(tqv_logger_t logger, const val *send_val, char **buf_pp,
                                     uint32_t *buf_size_p)
{
    // Unlike a null string or attribute list, a null value list is no error: it is noted and
    // passed on to the encoder with 16 bytes of room.
    if (!send_val)
        tqv_logger_msg_level(logger, Detail, "The send_val of vallist is NULL");
    return serialize(logger, 16 + body_room(send_val), "Unable to serialize the vallist.\n", buf_pp,
                     buf_size_p, [&](XDR *x) {
                         val *list = const_cast<val *>(send_val);
                         return xdr_vallist_p(x, &list) != 0;
                     });
}

errinfo *mysqlclnt_serialize_attrlist(tqv_logger_t logger, const attr *send_attr, char **buf_pp,
                                      uint32_t *buf_size_p)
{
    if (!send_attr)
        return fail("The input 'send_attr' is NULL.\n");
    size_t room = 16;
    for (const attr *a = send_attr; a; a = a->next) {
        size_t name = strlen(a->name);
        if (name > MYSQLCLNT_NAME_MAX)
            return msg_create(0, Code, "The input attribute name '%s' is too long.\n",
                              ARGDESC_STRING, a->name);
        // One attribute "savetime" with the value "full" makes 16 + (8 + 16) + (4 + 16) = 60
        // bytes.
        room += name + 16 + body_room(a->values);
    }
    return serialize(logger, room, "Unable to serialize the attrlist.\n", buf_pp, buf_size_p,
                     [&](XDR *x) {
                         attr *list = const_cast<attr *>(send_attr);
                         return xdr_attrlist_p(x, &list) != 0;
                     });
}

errinfo *mysqlclnt_deserialize_string(tqv_logger_t logger, const char *buf_pp, uint32_t buf_size,
                                      char **rec_str)
{
    if (!rec_str)
        return fail("The input 'rec_str' is NULL.\n");
    // Null tells the XDR routine to allocate the text itself. The decode limit is far above the
    // send limit, so a received string may be much longer than one sent.
    char *s = nullptr;
    errinfo *err = deserialize(
        logger, buf_pp, buf_size, "Unable to decode the string.\n",
        [&](XDR *x) { return __qjmo_xdr_string(x, &s, MYSQLCLNT_STRING_DECODE_MAX) != 0; },
        [&] {
            free(s);
            s = nullptr;
        });
    // The caller's pointer is set on success alone and otherwise keeps its former value.
    if (!err)
        *rec_str = s;
    return err;
}

errinfo *mysqlclnt_deserialize_vallist(tqv_logger_t logger, const char *buf_pp, uint32_t buf_size,
                                       val **rec_val)
{
    if (!rec_val)
        return fail("The input 'rec_val' is NULL.\n");
    val *list = nullptr;
    errinfo *err = deserialize(
        logger, buf_pp, buf_size, "Unable to decode the vallist.\n",
        [&](XDR *x) { return xdr_vallist_p(x, &list) != 0; },
        [&] {
            vallist_free(list);
            list = nullptr;
        });
    if (!err)
        *rec_val = list;
    return err;
}

errinfo *mysqlclnt_deserialize_attrlist(tqv_logger_t logger, const char *buf_pp, uint32_t buf_size,
                                        attr **rec_attr)
{
    if (!rec_attr)
        return fail("The input 'rec_attr' is NULL.\n");
    attr *list = nullptr;
    errinfo *err = deserialize(
        logger, buf_pp, buf_size, "Unable to decode the vallist.\n",
        [&](XDR *x) { return xdr_attrlist_p(x, &list) != 0; },
        [&] {
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_attrlist_p), &list);
            list = nullptr;
        });
    if (!err)
        *rec_attr = list;
    return err;
}

errinfo *mysqlclnt_send_string(tqv_logger_t logger, int fd, mysqlclnt_msghead *head,
                               const char *send_str)
{
    if (!head)
        return fail("The 'msg_head_p' is NULL.");
    // The null text is replaced for the log only; the serialiser then refuses it, and nothing
    // reaches the pipe.
    tqv_logger_msg_level(logger, Detail, "The input string is: %s", send_str ? send_str : "");
    char *buf = nullptr;
    uint32_t size = 0;
    if (errinfo *err = mysqlclnt_serialize_string(logger, send_str, &buf, &size))
        return err;
    return send_body(logger, fd, head, buf, size);
}

errinfo *mysqlclnt_send_vallist(tqv_logger_t logger, int fd, mysqlclnt_msghead *head,
                                const val *send_val)
{
    if (!head)
        return fail("The 'msg_head_p' is NULL.");
    log_vallist(logger, send_val);
    char *buf = nullptr;
    uint32_t size = 0;
    if (errinfo *err = mysqlclnt_serialize_vallist(logger, send_val, &buf, &size))
        return err;
    return send_body(logger, fd, head, buf, size);
}

errinfo *mysqlclnt_send_attrlist(tqv_logger_t logger, int fd, mysqlclnt_msghead *head,
                                 const attr *send_attr)
{
    if (!head)
        return fail("The 'msg_head_p' is NULL.");
    krix_log_attrlist(logger, send_attr);
    char *buf = nullptr;
    uint32_t size = 0;
    if (errinfo *err = mysqlclnt_serialize_attrlist(logger, send_attr, &buf, &size))
        return err;
    return send_body(logger, fd, head, buf, size);
}

errinfo *mysqlclnt_recv_string(tqv_logger_t logger, int fd, uint32_t length, char **rec_str)
{
    if (!rec_str)
        return fail("The 'rec_str' is NULL.");
    std::string body;
    // `length` has to come from the head received just before, as the body follows it directly in
    // the pipe.
    if (errinfo *err = read_body(logger, fd, length, body))
        return err;
    if (errinfo *err = mysqlclnt_deserialize_string(logger, body.data(), length, rec_str))
        return err;
    tqv_logger_msg_level(logger, Detail, "The string is:");
    tqv_logger_msg_level(logger, Detail, "\t%s", *rec_str);
    return nullptr;
}

errinfo *mysqlclnt_recv_vallist(tqv_logger_t logger, int fd, uint32_t length, val **rec_val)
{
    if (!rec_val)
        return fail("The 'rec_val' is NULL.");
    std::string body;
    if (errinfo *err = read_body(logger, fd, length, body))
        return err;
    if (errinfo *err = mysqlclnt_deserialize_vallist(logger, body.data(), length, rec_val))
        return err;
    log_vallist(logger, *rec_val);
    return nullptr;
}

errinfo *mysqlclnt_recv_attrlist(tqv_logger_t logger, int fd, uint32_t length, attr **rec_attr)
{
    if (!rec_attr)
        return fail("The 'rec_attr' is NULL.");
    std::string body;
    if (errinfo *err = read_body(logger, fd, length, body))
        return err;
    if (errinfo *err = mysqlclnt_deserialize_attrlist(logger, body.data(), length, rec_attr))
        return err;
    krix_log_attrlist(logger, *rec_attr);
    return nullptr;
}

// An attribute without values comes out as "'name'= ()". A null result means an empty list or no
// memory for the copy.
char *mysqlcn_attr_str(tqv_logger_t logger, const attr *list)
{
    if (!list)
        return nullptr;
    krix_log_attrlist(logger, list);
    std::string text;
    for (const attr *a = list; a; a = a->next) {
        text += std::string("'") + a->name + "'= (";
        for (const val *v = a->values; v; v = v->next) {
            text += std::string("'") + v->text + "'";
            if (v->next)
                text += ", ";
        }
        text += a->next ? "); " : ")";
    }
    return strdup(text.c_str());
}
