// ZizuvaZIZ set-up, FIPS switch, lock table, random numbers and error records.
#include "comssl/comssl.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include "comssl/comssl_internal.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/proc/qjuser.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"

// Brings OpenSSL up once per process and turns its failures into error records. comssl_init runs
// initialiser through qj_once: library start with the FIPS switch, then the lock table, the random
// generator and the per-connection data index. The outcome is kept in Comssl_state.loaded, which
// is what later comssl_init calls look at. OpenSSL failures pass through err_setOpenSSL, and the
// C-style functions at the end flatten a record into a return code and a text. After a tear-down,
// comssl_set_unloaded must be called before set-up can run again.
int Comssl_verbose_error_messages = 0;

// One instance for the whole process. The lock_table pointer is read and written under
// Lock_table_guard, while the flags and the user data index go through load and store.
comssl_process_state Comssl_state;

namespace {

// Guards the lock table pointer against a clean-up racing a set-up.
std::mutex Lock_table_guard;

// An upper limit: seeding stops after the first pass that leaves the generator ready. One pass
// feeds 8 bytes of time, 4 + 4 of process ids, 256 of host name and 256 * 4 = 1024 of random
// values, 1296 bytes in all.
constexpr int SEED_PASSES = 50;
constexpr int SEED_HOST_SIZE = 256;
constexpr int SEED_RANDOM_VALUES = 256;

// Prints the failure of an initialisation step and frees its error.
void report_step_failure(int msgnum, const char *format, errinfo *err)
{
    msg_print(msgnum, err->code, MSG_STDERR, format, ARGDESC_ERRSTR, err->text ? err->text : "");
    err_free(err);
}

// Sets loaded to 1 only at the end or in the no-op case. A failed step returns early with loaded
// still 0, and because qj_once does not run this again, each later comssl_init reports failure
// until comssl_set_unloaded is called. The detailed cause is printed here, once.
void initialiser()
{
    comssl_process_state &st = Comssl_state;
    // With this variable present the library counts as loaded although no OpenSSL step, lock table
    // or seeding has run.
    if (qj_getenv("COMSSL_NOOP")) {
        st.loaded.store(1);
        return;
    }
    if (errinfo *err = comssl_ssl_library_init()) {
        report_step_failure(89613, "Unable to initialize SSL library: %s\n", err);
        return;
    }
    if (errinfo *err = comssl_lock_init()) {
        report_step_failure(89614, "Unable to initialize SSL locking framework: %s\n", err);
        return;
    }
    if (errinfo *err = comssl_rand_init()) {
        report_step_failure(89615, "Unable to initialize RNG framework: %s\n", err);
        return;
    }
    if (errinfo *err = comssl_ssl_init_app_data())
        err_free(err);  // TLS user data stays unavailable; nothing else depends on it
    st.loaded.store(1);
}

// The FIPS switch: the file "fipsenable" in the product's debug directory.
errinfo *fips_switch()
{
    const char *dir = qj_getenv("QVR_DIR_PATH");
    if (!dir)
        dir = find_appdir("qvr");
    char *debugdir = path_concat(dir, "debug");
    std::string path;
    // If the directory name cannot be built, path stays empty and the test below treats the switch
    // as off.
    if (debugdir) {
        char buf[4096];
        snprintf(buf, sizeof buf, "%s%c%s", debugdir, '/', "fipsenable");
        path = buf;
        free(debugdir);
    }
    // The existence of the file is the whole switch; its content is not read.
    if (path.empty() || qj_access(path.c_str(), F_OK) != 0)
        return nullptr;
    if (qjpurify_is_running()) {
        msg_print(170619, 52000, MSG_STDERR,
                  "Running as a purified binary; Bypassing fips mode set...\n");
        return nullptr;
    }
    // Keeps a second set-up, after comssl_set_unloaded, from loading the provider again.
    if (EVP_default_properties_is_fips_enabled(nullptr)) {
        DPRINTF(5, "FIPS mode is already initialized, skipping fips mode reinit\n");
        return nullptr;
    }
    // Asking for FIPS properties without the FIPS provider would make every
    // later algorithm fetch fail, so the provider must load first. The default
    // provider stays as a fallback: a failed load must not leave the process
    // without algorithms.
    OSSL_PROVIDER *fips = OSSL_PROVIDER_try_load(nullptr, "fips", 1);
    // With the switch file present, a missing provider is a set-up failure: initialiser prints
    // 89613 and loaded stays 0, instead of carrying on without FIPS.
    if (!fips)
        return err_setOpenSSL();
    if (EVP_default_properties_enable_fips(nullptr, 1) != 1) {
        // The record is taken before the unload, which could itself change the OpenSSL error
        // queue.
        errinfo *err = err_setOpenSSL();
        OSSL_PROVIDER_unload(fips);
        return err;
    }
    // The provider handle is dropped without an unload, since unloading would take away the
    // algorithms that the FIPS property now asks for.
    return nullptr;
}

// Consumes the record: whatever the caller passes for errbuf, err is freed here. On success errbuf
// is left as it was, so callers must look at the return value first.
int c_style_result(errinfo *err, char *errbuf, size_t size)
{
    if (!err)
        return 0;
    if (errbuf && size > 0)
        qj_strlcpy(errbuf, err->text ? err->text : "", size);
    err_free(err);
    return 1;
}

}  // namespace

errinfo *comssl_arg_error()
{
    // The record first: building it may look files up and touch the last error.
    errinfo *err = err_set(1, EINVAL);
    qj_error_set_last(EINVAL, 1);
    return err;
}

// ---- set-up and tear-down ----

errinfo *comssl_init()
{
    // The initialiser returns nothing, so the loaded flag carries its result to this caller and to
    // those who arrive after it has run.
    qj_once(&Comssl_state.once, initialiser);
    if (Comssl_state.loaded.load() == 1)
        return nullptr;
    return msg_create(89616, 15022,
                      "An error was encountered while initializing the ZizuvaZIZ library\n");
}

// Runs all three steps even when one fails, so that an early error does not keep the lock table
// alive. The first error is returned and later ones are freed. The loaded flag and the once
// control are left alone.
errinfo *comssl_cleanup()
{
    errinfo *first = comssl_rand_cleanup();
    errinfo *err = comssl_lock_cleanup();
    if (err) {
        if (first)
            err_free(err);
        else
            first = err;
    }
    err = comssl_ssl_library_cleanup();
    if (err) {
        if (first)
            err_free(err);
        else
            first = err;
    }
    return first;
}

// Makes the next comssl_init do the whole set-up again. The flag is cleared before the once
// control, so a new run that fails cannot be mistaken for the earlier success.
void comssl_set_unloaded()
{
    Comssl_state.loaded.store(0);
    qj_once_reset(&Comssl_state.once);
}

void comssl_verbose_error_messages(int on)
{
    Comssl_verbose_error_messages = on;
}

void comssl_openssl_disable_fips_mode()
{
    comssl_OpenSSL_disable_fips_mode();
}

// Has an effect only before comssl_ssl_library_init reads the flag. It skips the switch file and
// does not turn off a FIPS mode that is already active.
void comssl_OpenSSL_disable_fips_mode()
{
    Comssl_state.fips_check_disabled.store(1);
}

errinfo *comssl_ssl_library_init()
{
    return comssl_OpenSSL_ssl_library_init();
}

errinfo *comssl_OpenSSL_ssl_library_init()
{
    // The error strings give err_setOpenSSL readable texts, and the digest table lets
    // EVP_get_digestbyname find the names passed to comssl_cert_get_fingerprint.
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                         nullptr) != 1 ||
        OPENSSL_init_ssl(0, nullptr) != 1 ||
        OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr) !=
            1)
        return err_setOpenSSL();
    if (Comssl_state.fips_check_disabled.load())
        return nullptr;
    return fips_switch();
}

errinfo *comssl_ssl_library_cleanup()
{
    return nullptr;
}

// May be called repeatedly: an existing table is kept. The table has one slot and is published
// only once its mutex exists, so no one finds a table with an empty slot.
errinfo *comssl_lock_init()
{
    std::lock_guard<std::mutex> g(Lock_table_guard);
    if (Comssl_state.lock_table)
        return nullptr;
    auto **table = static_cast<qj_mutex **>(calloc(1, sizeof(qj_mutex *)));
    if (!table)
        return err_set(1, errno);
    table[0] = qj_mutex_new();
    if (!table[0]) {
        // errno is saved before free, which may change it. An errno of 12, for example, becomes
        // code 15012.
        int e = errno;
        free(table);
        return msg_create(89628, e + 15000, "Failed to create mutex for OpenSSL lock table");
    }
    Comssl_state.lock_table = table;
    return nullptr;
}

errinfo *comssl_lock_cleanup()
{
    std::lock_guard<std::mutex> g(Lock_table_guard);
    qj_mutex **table = Comssl_state.lock_table;
    if (!table)
        return nullptr;
    qj_mutex_destroy(table[0]);
    free(table);
    // Clearing the pointer makes a second clean-up do nothing and lets a later comssl_lock_init
    // build a new table.
    Comssl_state.lock_table = nullptr;
    return nullptr;
}

errinfo *comssl_ssl_init_app_data()
{
    return comssl_OpenSSL_ssl_init_app_data();
}

errinfo *comssl_OpenSSL_ssl_init_app_data()
{
    // Static because OpenSSL keeps the pointer rather than a copy of the text.
    static char argp[] = "app certstore index";
    int index = CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_SSL, 0, argp, nullptr, nullptr, nullptr);
    if (index < 0)
        return err_setOpenSSL();
    Comssl_state.userdata_index.store(index);
    return nullptr;
}

int comssl_ssl_get_app_data_index()
{
    return Comssl_state.userdata_index.load();
}

// ---- random numbers ----

errinfo *comssl_rand_init()
{
    if (comssl_rand_status_check())
        return nullptr;
    if (Comssl_verbose_error_messages)
        msg_print(89619, 142000, MSG_STDERR,
                  "No entropy gathering device detected (used to provide random numbers for "
                  "authentication). Corvane will attempt to provide random numbers. These "
                  "numbers will never be as random as the numbers that could be provided with "
                  "an entropy gathering device.\n");
    for (int pass = 0; pass < SEED_PASSES; ++pass) {
        int64_t now = qj_time(nullptr);
        int32_t pid = getpid();
        int32_t ppid = getppid();
        // Zero-filled because the full 256 bytes are fed below, not just the part that holds the
        // name.
        char host[SEED_HOST_SIZE] = {};
        qj_getlocalhost(host, sizeof host);
        uint32_t values[SEED_RANDOM_VALUES];
        for (uint32_t &v : values)
            v = qj_ts_rand();
        errinfo *err = comssl_rand_seed(&now, sizeof now);
        if (!err)
            err = comssl_rand_seed(&pid, sizeof pid);
        if (!err)
            err = comssl_rand_seed(&ppid, sizeof ppid);
        if (!err)
            err = comssl_rand_seed(host, sizeof host);
        if (!err)
            err = comssl_rand_seed(values, sizeof values);
        if (err)
            return err;
        if (comssl_rand_status_check()) {
            if (Comssl_verbose_error_messages)
                msg_print(89621, 141000, MSG_STDERR,
                          "Successfully seeded random number generator.\n");
            return nullptr;
        }
    }
    msg_print(89620, 142000, MSG_STDERR,
              "Attempt to seed the random device failed; continuing with available entropy...\n");
    return nullptr;
}

errinfo *comssl_rand_cleanup()
{
    return nullptr;
}

int comssl_rand_status_check()
{
    return comssl_OpenSSL_rand_status_check();
}

int comssl_OpenSSL_rand_status_check()
{
    int status = RAND_status();
    if (status == 0)
        DPRINTF(1, "PRNG used by OpenSSL was not seeded with enough data\n");
    return status;
}

errinfo *comssl_rand_seed(const void *buffer, int length)
{
    if (!buffer || length < 0)
        return comssl_arg_error();
    return comssl_OpenSSL_rand_seed(buffer, length);
}

errinfo *comssl_OpenSSL_rand_seed(const void *buffer, int length)
{
    // RAND_seed returns nothing, so there is no failure to pass on here; comssl_rand_status_check
    // tells whether the seed was enough.
    RAND_seed(buffer, length);
    return nullptr;
}

errinfo *comssl_rand_bytes(unsigned char *buffer, int length)
{
    if (!buffer || length < 0)
        return comssl_arg_error();
    return comssl_OpenSSL_rand_bytes(buffer, length);
}

errinfo *comssl_OpenSSL_rand_bytes(unsigned char *buffer, int length)
{
    // RAND_bytes can fail with 0 or a negative value, hence the comparison with 1. After an error
    // the buffer must not be used.
    if (RAND_bytes(buffer, length) != 1)
        return err_setOpenSSL();
    return nullptr;
}

errinfo *comssl_rand_pseudo_bytes(unsigned char *buffer, int length)
{
    if (!buffer || length < 0)
        return comssl_arg_error();
    return comssl_OpenSSL_rand_pseudo_bytes(buffer, length);
}

// Nonces and IVs come from here: bytes the generator did not vouch for
// (result 0) are refused like an outright failure.
errinfo *comssl_OpenSSL_rand_pseudo_bytes(unsigned char *buffer, int length)
{
    return comssl_OpenSSL_rand_bytes(buffer, length);
}

// ---- errors and diagnostics ----

errinfo *err_setOpenSSL()
{
    const char *func = nullptr;
    unsigned long code = ERR_peek_error_func(&func);
    // An operation can fail without queueing anything. A record is still made, because callers
    // take a null result for success.
    if (code == 0)
        return msg_create(4753, 145000, "unknown error");
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    // Printing empties the queue, so code and text are fetched before this point. At lower debug
    // levels the error stays queued.
    if (Debug > 1)
        ERR_print_errors_fp(stderr);
    DPRINTF(1, "Encountered error (%u) in function %s: %s\n", static_cast<unsigned>(code),
            func && *func ? func : "(null)", text);
    // A system error carries a flag bit above the library field; fold it into
    // the plain library/reason form so the record's code stays positive.
    unsigned long packed = code;
    if (ERR_SYSTEM_ERROR(code))
        packed = ERR_PACK(ERR_LIB_SYS, 0, ERR_GET_REASON(code));
    // The record is created with the base code, which is then replaced by base plus OpenSSL code.
    // System error 2 packs to 2 * 2^23 + 2 = 16777218 and gives 16922218.
    errinfo *err = msg_create(34245, 145000, "%s", ARGDESC_ERRSTR, text);
    if (err)
        err->code = static_cast<int32_t>(145000u + static_cast<uint32_t>(packed));
    return err;
}

// For failures known only by number: code 5 in some function gives a record with code 145005. A
// null function name is shown as an empty text.
errinfo *err_setOpenSSLfunc(const char *function, unsigned code)
{
    errinfo *err = msg_create(80038, 145000, "Encountered unknown error (%u) in function: %s",
                              ARGDESC_UINT, uinttostr(code), ARGDESC_ERRSTR,
                              function ? function : "");
    if (err)
        err->code = static_cast<int32_t>(145000u + code);
    return err;
}

int comssl_print_errors(BIO *bio)
{
    if (!bio)
        return 0;
    return comssl_OpenSSL_print_errors(bio);
}

int comssl_OpenSSL_print_errors(BIO *bio)
{
    ERR_print_errors(bio);
    return 0;
}

int comssl_err_print_errors_fp(FILE *fp)
{
    if (!fp)
        return 0;
    return comssl_OpenSSL_err_print_errors_fp(fp);
}

int comssl_OpenSSL_err_print_errors_fp(FILE *fp)
{
    ERR_print_errors_fp(fp);
    return 0;
}

int comssl_free_err_strings()
{
    return 0;
}

void comssl_remove_err_state()
{
    comssl_OpenSSL_remove_err_state();
}

// OpenSSL 3 frees a thread's error state itself at thread exit; what remains
// to drop is the queue's content.
void comssl_OpenSSL_remove_err_state()
{
    ERR_clear_error();
}

// ---- C-style entry points ----

int comssl_X_init(char *errbuf, size_t size)
{
    return c_style_result(comssl_init(), errbuf, size);
}

int comssl_X_cleanup(char *errbuf, size_t size)
{
    return c_style_result(comssl_cleanup(), errbuf, size);
}

int comssl_X_rand_bytes(unsigned char *buffer, int length, char *errbuf, size_t size)
{
    return c_style_result(comssl_rand_bytes(buffer, length), errbuf, size);
}

int comssl_X_get_ssl_library_version(char *buffer, size_t size)
{
    return snprintf(buffer, size, "unknown");
}
