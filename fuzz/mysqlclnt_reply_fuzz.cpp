// What the MySQL client connector sends back: the first byte picks the body
// (0 a string, 1 a value list, 2 an attribute list) or, from 3, a whole
// reply over a pipe (a 16-byte head, then the body as the head's code says).
// A decoded body that the client could send itself encodes back to bytes
// that decode to the same value.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/mysql/mysqlclnt_wire.h"
#include "fuzz/fuzz_common.h"
#include "messages/errtype.h"

namespace {

// A null list counts as not sendable, so an empty result is never encoded again.
bool sendable(const attr *list)
{
    for (const attr *a = list; a; a = a->next)
        if (strlen(a->name) > MYSQLCLNT_NAME_MAX)
            return false;
    return list != nullptr;
}

// Each branch decodes, encodes the result, decodes that and compares. A failed first decode must
// leave its output null, so the early returns have only the error to free.
void body(int kind, const char *bytes, uint32_t size)
{
    char *buf = nullptr;
    uint32_t len = 0;
    if (kind == 0) {
        char *s = nullptr;
        if (errinfo *e = mysqlclnt_deserialize_string(nullptr, bytes, size, &s)) {
            err_free(e);
            FZ_CHECK(s == nullptr);
            return;
        }
        // Decoding may yield a string longer than the client sends, so only one within the send
        // limit has to encode.
        if (strlen(s) <= MYSQLCLNT_STRING_SEND_MAX) {
            FZ_CHECK(mysqlclnt_serialize_string(nullptr, s, &buf, &len) == nullptr);
            char *back = nullptr;
            FZ_CHECK(mysqlclnt_deserialize_string(nullptr, buf, len, &back) == nullptr);
            FZ_CHECK(strcmp(back, s) == 0);
            free(back);
        }
        free(s);
    } else if (kind == 1) {
        val *v = nullptr;
        if (errinfo *e = mysqlclnt_deserialize_vallist(nullptr, bytes, size, &v)) {
            err_free(e);
            FZ_CHECK(v == nullptr);
            return;
        }
        // Unlike the other two kinds, a value list has no condition: whatever decoded must encode,
        // an empty list included.
        FZ_CHECK(mysqlclnt_serialize_vallist(nullptr, v, &buf, &len) == nullptr);
        val *back = nullptr;
        FZ_CHECK(mysqlclnt_deserialize_vallist(nullptr, buf, len, &back) == nullptr);
        const val *x = v, *y = back;
        for (; x && y; x = x->next, y = y->next)
            FZ_CHECK(strcmp(x->text, y->text) == 0);
        // The loop stops at the end of the shorter list, so this is what catches a difference in
        // length.
        FZ_CHECK(!x && !y);
        vallist_free(back);
        vallist_free(v);
    } else {
        attr *a = nullptr;
        if (errinfo *e = mysqlclnt_deserialize_attrlist(nullptr, bytes, size, &a)) {
            err_free(e);
            FZ_CHECK(a == nullptr);
            return;
        }
        if (sendable(a)) {
            FZ_CHECK(mysqlclnt_serialize_attrlist(nullptr, a, &buf, &len) == nullptr);
            attr *back = nullptr;
            FZ_CHECK(mysqlclnt_deserialize_attrlist(nullptr, buf, len, &back) == nullptr);
            FZ_CHECK(attrlist_equal(a, back));
            attrlist_free(back);
        }
        attrlist_free(a);
    }
    // Still null when nothing was encoded, which free accepts.
    free(buf);
}

void reply(const uint8_t *data, size_t size)
{
    // One thread writes the whole input before it reads any of it, so the input must fit in the
    // pipe's buffer (64 KiB by default on Linux) or the write would block for good.
    if (size > 60000)
        return;
    int fds[2];
    FZ_CHECK(pipe2(fds, O_CLOEXEC) == 0);
    FZ_CHECK(write(fds[1], data, size) == static_cast<ssize_t>(size));
    // With the write end closed, a reader that wants more than was written meets end of file
    // instead of waiting forever.
    close(fds[1]);
    mysqlclnt_msghead head{};
    errinfo *e = mysqlclnt_recv_msghead(nullptr, fds[0], &head);
    if (!e) {
        // The length is what the head claims and need not match the bytes left in the pipe.
        uint32_t len = static_cast<uint32_t>(head.length);
        // The remainder lets every code reach a receiver; code 7, for instance, gives 1 and reads
        // a value list.
        switch (head.code % 3) {
        case 0: {
            char *s = nullptr;
            e = mysqlclnt_recv_string(nullptr, fds[0], len, &s);
            free(s);
            break;
        }
        case 1: {
            val *v = nullptr;
            e = mysqlclnt_recv_vallist(nullptr, fds[0], len, &v);
            vallist_free(v);
            break;
        }
        default: {
            attr *a = nullptr;
            e = mysqlclnt_recv_attrlist(nullptr, fds[0], len, &a);
            attrlist_free(a);
        }
        }
    }
    // Holds the error of the head or of the body, whichever failed, or null.
    err_free(e);
    close(fds[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // From 3 on, the first byte only chooses this path and is not passed along, so the head starts
    // at the second byte.
    if (data[0] < 3)
        body(data[0], reinterpret_cast<const char *>(data + 1), static_cast<uint32_t>(size - 1));
    else
        reply(data + 1, size - 1);
    return 0;
}
