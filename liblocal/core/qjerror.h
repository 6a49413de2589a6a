// Portable error numbers, their mapping to and from system and resolver codes,
// and the calling thread's last error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iconv.h>

// Portable error numbers; the same on every platform.
enum {
    QJERR_SUCCESS = 0,
    QJERR_UNKNOWN = 1,
    QJERR_INVALID_ARGUMENT = 2,
    QJERR_E2BIG = 3,
    QJERR_EACCES = 4,
    QJERR_EADDRINUSE = 5,
    QJERR_EADDRNOTAVAIL = 6,
    QJERR_EAFNOSUPPORT = 7,
    QJERR_EAGAIN = 8,
    QJERR_RESERVED_9 = 9,
    QJERR_EBADF = 10,
    QJERR_EBADMSG = 11,
    QJERR_EBUSY = 12,
    QJERR_ECANCELLED = 13,
    QJERR_ECHILD = 14,
    QJERR_ECONNABORTED = 15,
    QJERR_ECONNREFUSED = 16,
    QJERR_ECONNRESET = 17,
    QJERR_EDEADLK = 18,
    QJERR_EDESTADDRREQ = 19,
    QJERR_EDOM = 20,
    QJERR_EDQUOT = 21,
    QJERR_EEXIST = 22,
    QJERR_EFAULT = 23,
    QJERR_EFBIG = 24,
    QJERR_RESERVED_25 = 25,
    QJERR_EHOSTUNREACH = 26,
    QJERR_EIDRM = 27,
    QJERR_EILSEQ = 28,
    QJERR_EINPROGRESS = 29,
    QJERR_EINTR = 30,
    QJERR_EINVAL = 31,
    QJERR_EIO = 32,
    QJERR_EISCONN = 33,
    QJERR_EISDIR = 34,
    QJERR_ELOOP = 35,
    QJERR_EMFILE = 36,
    QJERR_EMLINK = 37,
    QJERR_EMSGSIZE = 38,
    QJERR_EMULTIHOP = 39,
    QJERR_ENAMETOOLONG = 40,
    QJERR_ENETDOWN = 41,
    QJERR_ENETRESET = 42,
    QJERR_ENETUNREACH = 43,
    QJERR_ENFILE = 44,
    QJERR_RESOLVER_FAILURE = 45,
    QJERR_ENOBUFS = 46,
    QJERR_ENODATA = 47,
    QJERR_ENODEV = 48,
    QJERR_ENOENT = 49,
    QJERR_ENOEXEC = 50,
    QJERR_ENOLCK = 51,
    QJERR_ENOLINK = 52,
    QJERR_ENOMEM = 53,
    QJERR_ENOMSG = 54,
    QJERR_ENOPROTOOPT = 55,
    QJERR_ENOSPC = 56,
    QJERR_ENOSR = 57,
    QJERR_ENOSTR = 58,
    QJERR_ENOSYS = 59,
    QJERR_ENOTCONN = 60,
    QJERR_ENOTDIR = 61,
    QJERR_ENOTEMPTY = 62,
    QJERR_ENOTSOCK = 63,
    QJERR_ENOTSUP = 64,
    QJERR_ENOTTY = 65,
    QJERR_ENXIO = 66,
    QJERR_RESERVED_67 = 67,
    QJERR_EOVERFLOW = 68,
    QJERR_EPERM = 69,
    QJERR_EPIPE = 70,
    QJERR_EPROTO = 71,
    QJERR_EPROTONOSUPPORT = 72,
    QJERR_EPROTOTYPE = 73,
    QJERR_ERANGE = 74,
    QJERR_EROFS = 75,
    QJERR_ESOCKTNOSUPPORT = 76,
    QJERR_ESPIPE = 77,
    QJERR_ESRCH = 78,
    QJERR_ESTALE = 79,
    QJERR_ETIME = 80,
    QJERR_ETIMEDOUT = 81,
    QJERR_ETXTBSY = 82,
    QJERR_RESERVED_83 = 83,
    QJERR_EXDEV = 84,
    QJERR_EREMOTE = 85,
    QJERR_MAX = 85,
};

// Kinds of native code held as the last error.
enum : uint32_t {
    QJ_ERRKIND_ERRNO = 1,    // system error number
    QJ_ERRKIND_GAI = 2,      // getaddrinfo family code
    QJ_ERRKIND_WIN32 = 3,    // Windows error number (never native here)
    QJ_ERRKIND_WINSOCK = 4,  // Windows socket error number
};

// qj_strerror takes a Windows number when this bit is set.
constexpr int QJ_STRERROR_WIN32_BIT = 0x10000000;

constexpr size_t QJ_LAST_ERROR_TEXT = 1024;

struct qj_last_error {
    uint32_t kind;
    int32_t code;
    char text[QJ_LAST_ERROR_TEXT];  // the buffer qj_strerror returns
    iconv_t converter;              // locale code set -> UTF-8; (iconv_t)-1 when none
};

struct qj_thread;

// The per-thread record: the thread's own qj_thread object (set by the thread
// layer) and its last error.
struct qj_zentro {
    qj_thread *self_thread;
    qj_last_error *last_error;
};

// The calling thread's record, created on first use. Absent only when the
// record cannot be created at all (thread storage or memory exhausted).
qj_zentro *_qj_zentro_get();

int qj_error_set_last(int code, uint32_t kind);
int qj_error_get_last();
char *qj_error_get_message(char *buffer, size_t size);
int qj_error_from_errno(int system_errno);
int qj_error_to_errno(int portable);
int qj_error_from_gai(int gai_code);
int qj_error_from_win32(int win32_error);
int qj_error_from_winsock(int winsock_error);
char *qj_strerror(int number);
