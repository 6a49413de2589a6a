// Portable error numbers, their mapping to system and resolver codes, the thread's last error.
#include "liblocal/core/qjerror.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <netdb.h>
#include <pthread.h>

#include "liblocal/core/qjexit.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/proc/qjthread.h"

namespace {

const iconv_t NO_CONVERTER = reinterpret_cast<iconv_t>(-1);

// Portable number -> system number. Codes that have no system counterpart
// convert to 0.
constexpr int To_errno[QJERR_MAX + 1] = {
    0,
    0,
    0,
    E2BIG,
    EACCES,  // 0-4
    EADDRINUSE,
    EADDRNOTAVAIL,
    EAFNOSUPPORT,
    EAGAIN,
    EINPROGRESS,  // 5-9
    EBADF,
    EBADMSG,
    EBUSY,
    0,
    ECHILD,  // 10-14
    ECONNABORTED,
    ECONNREFUSED,
    ECONNRESET,
    EDEADLK,
    EDESTADDRREQ,  // 15-19
    EDOM,
    EDQUOT,
    EEXIST,
    EFAULT,
    EFBIG,  // 20-24
    0,
    EHOSTUNREACH,
    EIDRM,
    EILSEQ,
    EINPROGRESS,  // 25-29
    EINTR,
    EINVAL,
    EIO,
    EISCONN,
    EISDIR,  // 30-34
    ELOOP,
    EMFILE,
    EMLINK,
    EMSGSIZE,
    EMULTIHOP,  // 35-39
    ENAMETOOLONG,
    ENETDOWN,
    ENETRESET,
    ENETUNREACH,
    ENFILE,  // 40-44
    0,
    ENOBUFS,
    ENODATA,
    ENODEV,
    ENOENT,  // 45-49
    ENOEXEC,
    ENOLCK,
    ENOLINK,
    ENOMEM,
    ENOMSG,  // 50-54
    ENOPROTOOPT,
    ENOSPC,
    ENOSR,
    ENOSTR,
    ENOSYS,  // 55-59
    ENOTCONN,
    ENOTDIR,
    ENOTEMPTY,
    ENOTSOCK,
    ENOTSUP,  // 60-64
    ENOTTY,
    ENXIO,
    0,
    EOVERFLOW,
    EPERM,  // 65-69
    EPIPE,
    EPROTO,
    EPROTONOSUPPORT,
    EPROTOTYPE,
    ERANGE,  // 70-74
    EROFS,
    0,
    ESPIPE,
    ESRCH,
    ESTALE,  // 75-79
    ETIME,
    ETIMEDOUT,
    ETXTBSY,
    0,
    EXDEV,  // 80-84
    0,      // 85
};

// System number -> portable number, built from the table above; EALREADY and
// EREMOTE are the system numbers that map without a way back.
struct errno_map {
    static constexpr int SIZE = 256;
    unsigned char code[SIZE];
    constexpr errno_map() : code()
    {
        for (int i = 0; i < SIZE; ++i)
            code[i] = QJERR_UNKNOWN;
        code[0] = QJERR_SUCCESS;
        for (int p = 1; p <= QJERR_MAX; ++p)
            if (To_errno[p] != 0 && p != QJERR_RESERVED_9)
                code[To_errno[p]] = static_cast<unsigned char>(p);
        code[EALREADY] = QJERR_EINPROGRESS;
        code[EREMOTE] = QJERR_EREMOTE;
    }
};
constexpr errno_map From_errno;

// ---- per-thread record -------------------------------------------------------

pthread_key_t Zentro_key;
pthread_once_t Zentro_once = PTHREAD_ONCE_INIT;
bool Zentro_key_ready;
std::atomic<bool> Zentro_cleanup_registered{false};

void free_last_error(qj_last_error *le)
{
    if (!le)
        return;
    if (le->converter != NO_CONVERTER)
        iconv_close(le->converter);
    free(le);
}

// Frees a thread's record. Only the object made on demand for a thread the
// library did not start (it has no lock) is ours to free; a started thread's
// object belongs to its owner. The object goes first: a failed unreference
// records its error in this record, which must still be there.
void free_zentro(qj_zentro *z)
{
    if (qj_thread *t = z->self_thread; t && !t->lock) {
        while (_qj_object_unreference(t) > 0) {
        }
        free(t);
    }
    z->self_thread = nullptr;
    free_last_error(z->last_error);
    z->last_error = nullptr;
    free(z);
}

void qj_zentro_free(void *value)
{
    free_zentro(static_cast<qj_zentro *>(value));
}

void qj_zentro_cleanup()
{
    if (!Zentro_key_ready)
        return;
    if (auto *z = static_cast<qj_zentro *>(pthread_getspecific(Zentro_key))) {
        free_zentro(z);
        pthread_setspecific(Zentro_key, nullptr);
    }
    pthread_key_delete(Zentro_key);
    Zentro_key_ready = false;
    Zentro_cleanup_registered = false;
    Zentro_once = PTHREAD_ONCE_INIT;
}

// The key is a plain system key: the thread-storage objects report their own
// failures through this record, so they cannot be used to build it.
void zentro_key_create()
{
    int rc = pthread_key_create(&Zentro_key, qj_zentro_free);
    if (rc != 0) {
        fprintf(stderr, "Unable to create the thread error record key: %s.\n", strerror(rc));
        return;
    }
    Zentro_key_ready = true;
}

qj_zentro *zentro_peek()
{
    pthread_once(&Zentro_once, zentro_key_create);
    return Zentro_key_ready ? static_cast<qj_zentro *>(pthread_getspecific(Zentro_key)) : nullptr;
}

// The last-error record of the calling thread; created unless `create` is false.
qj_last_error *last_error(bool create)
{
    qj_zentro *z = create ? _qj_zentro_get() : zentro_peek();
    if (!z)
        return nullptr;
    if (z->last_error || !create)
        return z->last_error;

    int saved_errno = errno;
    auto *le = static_cast<qj_last_error *>(calloc(1, sizeof(qj_last_error)));
    if (le) {
        le->kind = QJ_ERRKIND_ERRNO;
        le->code = 0;
        const char *codeset = nl_langinfo(CODESET);
        if (!codeset || !strcmp(codeset, "646") || !strcmp(codeset, "ANSI_X3.4-1968"))
            codeset = "ISO8859-1";
        le->converter = iconv_open("UTF-8", codeset);
        z->last_error = le;
    }
    errno = saved_errno;
    return le;
}

int portable_of(int code, uint32_t kind)
{
    switch (kind) {
    case QJ_ERRKIND_ERRNO:
        return qj_error_from_errno(code);
    case QJ_ERRKIND_GAI:
        return qj_error_from_gai(code);
    case QJ_ERRKIND_WIN32:
    case QJ_ERRKIND_WINSOCK:
        return QJERR_INVALID_ARGUMENT;
    default:
        return QJERR_UNKNOWN;
    }
}

void copy_replacing_high(char *buffer, size_t size, const char *source)
{
    size_t i = 0;
    for (; i < size && source[i]; ++i) {
        unsigned char c = static_cast<unsigned char>(source[i]);
        buffer[i] = c >= 128 ? '?' : static_cast<char>(c);
    }
    buffer[i < size ? i : size - 1] = '\0';
}

void convert_to_utf8(iconv_t cd, char *buffer, size_t size, const char *source)
{
    char *in = const_cast<char *>(source);
    size_t in_left = strlen(source);
    char *out = buffer;
    size_t out_left = size;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    while (in_left > 0 && out_left > 1) {
        size_t room = out_left - 1;  // keep a byte for the terminator
        char *o = out;
        size_t r = iconv(cd, &in, &in_left, &o, &room);
        out_left -= static_cast<size_t>(o - out);
        out = o;
        if (r != static_cast<size_t>(-1))
            continue;
        if (errno == E2BIG)
            break;
        if (out_left > 1) {
            *out++ = '?';
            --out_left;
        }
        ++in;
        --in_left;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    *out = '\0';
}

void write_message(const qj_last_error *le, char *buffer, size_t size)
{
    char scratch[256];
    const char *source;
    if (le && le->kind == QJ_ERRKIND_ERRNO) {
        source = strerror_r(le->code, scratch, sizeof scratch);
    } else if (le && le->kind == QJ_ERRKIND_GAI) {
        source = gai_strerror(le->code);
    } else {
        qj_strlcpy(buffer, "Unknown error", size);
        return;
    }
    int saved_errno = errno;
    if (le->converter == NO_CONVERTER)
        copy_replacing_high(buffer, size, source);
    else
        convert_to_utf8(le->converter, buffer, size, source);
    errno = saved_errno;
}

}  // namespace

qj_zentro *_qj_zentro_get()
{
    pthread_once(&Zentro_once, zentro_key_create);
    if (!Zentro_key_ready)
        return nullptr;
    if (!Zentro_cleanup_registered.exchange(true))
        qj_atexit(qj_zentro_cleanup);
    if (auto *z = static_cast<qj_zentro *>(pthread_getspecific(Zentro_key)))
        return z;

    int saved_errno = errno;
    auto *z = static_cast<qj_zentro *>(calloc(1, sizeof(qj_zentro)));
    if (z && pthread_setspecific(Zentro_key, z) != 0) {
        free(z);
        z = nullptr;
    }
    if (!z)
        fprintf(stderr, "Unable to create the thread error record.\n");
    errno = saved_errno;
    return z;
}

int qj_error_set_last(int code, uint32_t kind)
{
    if (qj_last_error *le = last_error(true)) {
        le->code = code;
        le->kind = kind;
    }
    if (kind == QJ_ERRKIND_ERRNO)
        errno = code;
    return portable_of(code, kind);
}

int qj_error_get_last()
{
    const qj_last_error *le = last_error(false);
    return le ? portable_of(le->code, le->kind) : 0;
}

char *qj_error_get_message(char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return buffer;
    write_message(last_error(true), buffer, size);
    return buffer;
}

int qj_error_from_errno(int system_errno)
{
    if (system_errno < 0 || system_errno >= errno_map::SIZE)
        return QJERR_UNKNOWN;
    return From_errno.code[system_errno];
}

int qj_error_to_errno(int portable)
{
    if (portable < 0 || portable > QJERR_MAX)
        return 0;
    return To_errno[portable];
}

int qj_error_from_gai(int gai_code)
{
    switch (gai_code) {
    case 0:
        return QJERR_SUCCESS;
    case EAI_FAMILY:
        return QJERR_EAFNOSUPPORT;
    case EAI_AGAIN:
        return QJERR_EAGAIN;
    case EAI_BADFLAGS:
    case EAI_NONAME:
    case EAI_SERVICE:
        return QJERR_EINVAL;
    case EAI_FAIL:
        return QJERR_RESOLVER_FAILURE;
    case EAI_NODATA:
        return QJERR_ENODATA;
    case EAI_MEMORY:
        return QJERR_ENOMEM;
    case EAI_OVERFLOW:
        return QJERR_EOVERFLOW;
    case EAI_SOCKTYPE:
        return QJERR_ESOCKTNOSUPPORT;
    default:
        return QJERR_UNKNOWN;
    }
}

int qj_error_from_win32(int)
{
    return QJERR_INVALID_ARGUMENT;
}

int qj_error_from_winsock(int)
{
    return QJERR_INVALID_ARGUMENT;
}

char *qj_strerror(int number)
{
    int saved_errno = errno;
    qj_last_error *le = last_error(true);
    if (!le) {
        errno = saved_errno;
        return strerror(0);
    }
    uint32_t saved_kind = le->kind;
    int32_t saved_code = le->code;
    if (number & QJ_STRERROR_WIN32_BIT) {
        le->code = number & ~QJ_STRERROR_WIN32_BIT;
        le->kind = QJ_ERRKIND_WIN32;
    } else {
        le->code = number;
        le->kind = QJ_ERRKIND_ERRNO;
    }
    write_message(le, le->text, sizeof le->text);
    le->code = saved_code;
    le->kind = saved_kind;
    errno = saved_errno;
    return le->text;
}
