// The Skyfs library bound at run time: loading, release, connections and status texts.
#include "qvr/lib/fsys/skcl_lib.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/text/qjstring.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/locators.h"

// Binds the Skyfs shared library at run time and keeps one process-wide instance of it in libskv.
// Initialization loads the library and fills a table of function pointers; connecting then sets
// options, starts the library, mounts, and counts the mount, and disconnecting shuts the library
// down once the count reaches zero. A second counter tracks running transfers, so that a caller
// can take the global lock and wait until none is left. The remaining code splits option text,
// unpacks the library's raw byte records and turns status codes into error records.
libskv_t libskv{};

namespace {

constexpr int CODE_MISUSE = 10022;
constexpr int CODE_LOAD = 10002;
// The lock creation failures add errno to this base, so the posted code also carries the system
// error.
constexpr int CODE_POSTED = 10000;
constexpr uint32_t POST_LOG_OR_STDERR = 258;
constexpr uint32_t POST_LOG_OR_STDOUT = 257;
constexpr size_t OPTION_BUF = 12288;
constexpr size_t TOKEN_MAX = 12287;
// An option file is a handful of tokens; more is not read.
constexpr size_t CONFIG_FILE_MAX = 1 << 20;
const char *const LIBRARY_NAME = "libskyfswrapper.so";

// Null until the first initialization and again after the exit cleanup; skv_mutex_lock reports an
// error in both states.
qj_mutex *Skv_mutex = nullptr;
qj_once Skv_once = QJ_ONCE_INIT;
// Raised under Skv_mutex but lowered without it, so that running transfers can finish while
// skv_lock_drained holds that lock.
std::atomic<int32_t> Skv_inflight{0};
// Wakes a waiter for the transfers to drain as soon as the last one ends,
// instead of at its next poll.
std::mutex Drain_mutex;
std::condition_variable Drained;
// Successful mounts not yet released. The library's shutdown is held back while this is above
// zero.
std::atomic<int> Skv_mounts{0};

#define SKV_SYM(sym, member)            \
    {                                   \
        sym, offsetof(libskv_t, member) \
    }
// Pairs each exported name with the place of its pointer in libskv_t, so load_library can fill the
// struct in one loop. The array is sized by SKV_SYMBOL_COUNT, so entries and that count change
// together: a spare slot would hold a null name. The name and the member in a row must belong
// together, as the compiler cannot check the function's type here.
const skv_symbol_t Symbols[SKV_SYMBOL_COUNT] = {
    SKV_SYM("skyfs_close", close_fn),
    SKV_SYM("skyfs_fstat", fstat_fn),
    SKV_SYM("skyfs_fsync", fsync_fn),
    SKV_SYM("skyfs_ftruncate", ftruncate_fn),
    SKV_SYM("skyfs_getOption", get_option_fn),
    SKV_SYM("skyfs_getFileInfo", get_file_info_fn),
    SKV_SYM("skyfs_init", init_fn),
    SKV_SYM("skyfs_createDirectory", create_directory_fn),
    SKV_SYM("skyfs_mount", mount_fn),
    SKV_SYM("skyfs_openFile", open_file_fn),
    SKV_SYM("skyfs_openFile_ex", open_file_ex_fn),
    SKV_SYM("skyfs_readDirectoryByPath", read_directory_by_path_fn),
    SKV_SYM("skyfs_read", read_fn),
    SKV_SYM("skyfs_rename", rename_fn),
    SKV_SYM("skyfs_serverSideCopy", server_side_copy_fn),
    SKV_SYM("skyfs_setOption", set_option_fn),
    SKV_SYM("skyfs_shutdown", shutdown_fn),
    SKV_SYM("skyfs_getVolumeSizeInfo", get_volume_size_info_fn),
    SKV_SYM("skyfs_statusToString", status_to_string_fn),
    SKV_SYM("skyfs_unlink", unlink_fn),
    SKV_SYM("skyfs_unmount", unmount_fn),
    SKV_SYM("skyfs_write", write_fn),
    SKV_SYM("skyfs_get_exception", get_exception_fn),
    SKV_SYM("skyfs_openDir", open_dir_fn),
    SKV_SYM("skyfs_getmode", getmode_fn),
    SKV_SYM("skyfs_chmod", chmod_fn),
    SKV_SYM("skyfs_freeMemory", free_memory_fn),
    SKV_SYM("skyfs_getStatistics", get_statistics_fn),
    SKV_SYM("skyfs_resetStatistics", reset_statistics_fn),
    SKV_SYM("skyfs_generateSecurityDescriptor", generate_security_descriptor_fn),
    SKV_SYM("skyfs_getModeBits", get_mode_bits_fn),
    SKV_SYM("skyfs_isPosixMode", is_posix_mode_fn),
    SKV_SYM("skyfs_setModeBits", set_mode_bits_fn),
};
#undef SKV_SYM

// Copies the bytes instead of casting the pointer, because record fields may be unaligned: the
// 64-bit size in a file info record starts at byte 36. The value is taken in host byte order.
uint32_t get32(const unsigned char *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint64_t get64(const unsigned char *p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Builds a message, posts it and frees it, so callers own nothing afterwards. nargs must match the
// number of "%s" in the format; a value of three or more passes a, b and c.
void post(int msgnum, int code, uint32_t flags, const char *format, int nargs = 0,
          const char *a = nullptr, const char *b = nullptr, const char *c = nullptr)
{
    errinfo *err = nullptr;
    switch (nargs) {
    case 0:
        err = msg_create(msgnum, code, format);
        break;
    case 1:
        err = msg_create(msgnum, code, format, ARGDESC_STRING, a);
        break;
    case 2:
        err = msg_create(msgnum, code, format, ARGDESC_STRING, a, ARGDESC_STRING, b);
        break;
    default:
        err = msg_create(msgnum, code, format, ARGDESC_STRING, a, ARGDESC_STRING, b, ARGDESC_STRING,
                         c);
        break;
    }
    if (err) {
        msg_post(flags, err);
        msg_free(err);
    }
}

void post_set_option_failure(const char *key, const char *value, uint32_t status)
{
    const std::string text = skv_status_text(status);
    post(156110, CODE_POSTED, POST_LOG_OR_STDOUT, "Unable to set option '%s' to '%s': '%s'\n", 3,
         key, value, text.c_str());
}

// Clears only the handle. The function pointers in libskv still point into the unloaded code, so
// callers reset the whole struct right after this.
void free_library()
{
    if (libskv.handle)
        dlclose(libskv.handle);
    libskv.handle = nullptr;
}

// Loads all or nothing: one missing symbol unloads the library and clears libskv, so a later
// qx_skcl_init_from sees a null handle and tries again.
errinfo *load_library(const char *path)
{
    // RTLD_NOW makes an unresolved dependency fail here instead of at some later call; RTLD_GLOBAL
    // offers the symbols to libraries loaded afterwards.
    libskv.handle = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
    if (!libskv.handle)
        return msg_create(154110, CODE_LOAD,
                          "Unable to load the library at '%s'. Refer to the product \t\t\trelease "
                          "notes to ensure that Skyvane is supported on this \t\t\tplatform.",
                          ARGDESC_FILE, path);
    for (const skv_symbol_t &s : Symbols) {
        // Clears any earlier error, so the text read after a failed dlsym belongs to this symbol.
        dlerror();
        void *address = dlsym(libskv.handle, s.name);
        if (!address) {
            const char *why = dlerror();
            // The message is built before the library is closed, since the text from dlerror may
            // be overwritten by the next dl call.
            errinfo *err = msg_create(153805, CODE_LOAD,
                                      "Unable to retrieve the address of '%s': %s", ARGDESC_STRING,
                                      s.name, ARGDESC_STRING, why ? why : "");
            free_library();
            libskv = libskv_t{};
            return err;
        }
        std::memcpy(reinterpret_cast<char *>(&libskv) + s.offset, &address, sizeof address);
    }
    return nullptr;
}

// "key=value" lists: values that are empty or begin with a blank are skipped.
bool usable(const val *v)
{
    return v->text[0] != '\0' && !std::isblank(static_cast<unsigned char>(v->text[0]));
}

// The first entry with a matching key decides, even when it has no value: out is then empty, the
// result is true, and later duplicates are not looked at. A value longer than the buffer is cut to
// size.
bool find_option_value(const val *options, const char *name, char *out, size_t size)
{
    out[0] = '\0';
    for (const val *v = options; v; v = v->next) {
        if (!usable(v))
            continue;
        std::string key, value;
        bool has_value = false;
        if (!skcl_split_option(v->text, &key, &value, &has_value) || key != name)
            continue;
        if (has_value)
            qj_strlcpy(out, value.c_str(), size);
        return true;
    }
    return false;
}

// Passes the caller's options on in list order. A rejected option is posted and the rest still go
// through, unlike the fixed options in qx_skcl_connect, where a failure ends the connection
// attempt. The two locations are left out because connect has already set them from the
// environment or the per-user path.
void assign_options(const val *options)
{
    for (const val *v = options; v; v = v->next) {
        if (!usable(v))
            continue;
        std::string key, value;
        bool has_value = false;
        if (!skcl_split_option(v->text, &key, &value, &has_value) || !has_value ||
            key == "cacheLocation" || key == "log_dir")
            continue;
        if (uint32_t st = libskv.set_option_fn(key.c_str(), value.c_str()))
            post_set_option_failure(key.c_str(), value.c_str(), st);
    }
}

// The location from the environment, else from the option list (per user
// below root); empty when there is none.
std::string location(const char *env_value, const val *options, const char *option, uid_t uid)
{
    // An environment value is used as it stands, without a per-user part. If it is set but empty,
    // the result is empty too and the option list is not consulted, so connecting fails.
    if (env_value)
        return env_value;
    char buf[OPTION_BUF];
    find_option_value(options, option, buf, sizeof buf);
    // Root shares the plain directory; other users get their own below it. With "/var/cache" and
    // uid 1000 the result is "/var/cache/0000001000".
    if (buf[0] == '\0' || uid == 0)
        return buf;
    char per_user[OPTION_BUF];
    const int n = std::snprintf(per_user, sizeof per_user, "%s%c%010u", buf, '/',
                                static_cast<unsigned>(uid));
    // A per-user path that does not fit falls back to the plain directory instead of using a
    // truncated name.
    if (n <= 0 || static_cast<size_t>(n) > OPTION_BUF - 1)
        return buf;
    return per_user;
}

errinfo *connect_failure(uint32_t status)
{
    const std::string text = skv_status_text(status);
    return msg_create(153844, CODE_MISUSE, "Unable to connect to the Skyvane appliance: %s",
                      ARGDESC_ERRSTR, text.c_str());
}

}  // namespace

const skv_symbol_t *skv_symbols()
{
    return Symbols;
}

// Lays out the request by byte offset: the path at 0, the disposition at 2048 and the access at
// 2056. The buffer must hold SKV_OPEN_REQUEST_SIZE bytes. Clearing it first leaves the gaps, such
// as bytes 2052 to 2055, at zero. A path that does not fit SKV_OPEN_PATH_SIZE is cut without an
// error.
void skv_open_request(unsigned char *request, const char *path, int32_t disposition,
                      uint32_t access)
{
    std::memset(request, 0, SKV_OPEN_REQUEST_SIZE);
    qj_strlcpy(reinterpret_cast<char *>(request), path, SKV_OPEN_PATH_SIZE);
    std::memcpy(request + 2048, &disposition, 4);
    std::memcpy(request + 2056, &access, 4);
}

// Reads fixed offsets up to byte 63, so info must be at least 64 bytes long. Bytes 0 to 7, 32 to
// 35 and 56 to 59 are not used.
void skv_file_info_decode(const unsigned char *info, skv_file_info_t *out)
{
    out->atime = get64(info + 8);
    out->mtime = get64(info + 16);
    out->ctime = get64(info + 24);
    out->size = get64(info + 36);
    out->is_dir = get32(info + 44);
    out->file_id = get64(info + 48);
    out->mode = get32(info + 60);
}

// The listing starts with a signed 32-bit count. A null listing or a negative count gives 0, so a
// loop over the entries simply does not run.
int32_t skv_listing_count(const void *listing)
{
    if (!listing)
        return 0;
    const int32_t n = static_cast<int32_t>(get32(static_cast<const unsigned char *>(listing)));
    return n < 0 ? 0 : n;
}

// The index is not checked here: callers keep it at or above 0 and below skv_listing_count.
void skv_listing_entry(const void *listing, int32_t index, skv_entry_t *out)
{
    const unsigned char *p = static_cast<const unsigned char *>(listing) + SKV_LISTING_HEADER +
                             static_cast<size_t>(index) * SKV_ENTRY_SIZE;
    out->file_id = get64(p);
    out->atime = get64(p + 20);
    out->mtime = get64(p + 28);
    out->ctime = get64(p + 36);
    out->size = get64(p + 44);
    const char *name = reinterpret_cast<const char *>(p + 56);
    // The stored name may fill its field without a terminator, so the scan stops at
    // SKV_ENTRY_NAME. out->name needs one byte more than that for the terminator.
    const size_t n = strnlen(name, SKV_ENTRY_NAME);
    std::memcpy(out->name, name, n);
    out->name[n] = '\0';
}

void skv_volume_info_decode(const unsigned char *info, skv_volume_info_t *out)
{
    out->total_units = get64(info);
    out->available_units = get64(info + 8);
    out->factor_a = get32(info + 16);
    out->factor_b = get32(info + 20);
}

// Returns false only when there is no key, as for "" or "==". Runs of "=" count as one separator
// and text after a second separator is dropped: "==a==b=c" gives key "a" and value "b". For "a"
// and "a=" the result is true with has_value false, so callers must check both.
bool skcl_split_option(const char *text, std::string *key, std::string *value, bool *has_value)
{
    key->clear();
    value->clear();
    *has_value = false;
    const char *p = text;
    while (*p == '=')
        ++p;
    if (*p == '\0')
        return false;
    const char *e = std::strchr(p, '=');
    key->assign(p, e ? static_cast<size_t>(e - p) : std::strlen(p));
    if (!e)
        return true;
    while (*e == '=')
        ++e;
    if (*e == '\0')
        return true;
    const char *f = std::strchr(e, '=');
    value->assign(e, f ? static_cast<size_t>(f - e) : std::strlen(e));
    *has_value = true;
    return true;
}

// Goes through an error record to get the text, copies it and frees the record. Status 0, or a
// library that is not loaded, gives an empty string. For an exception status the library's own
// description goes to the debug output only.
std::string skv_status_text(uint32_t status)
{
    if (status == SKV_ERR_EXCEPTION && libskv.get_exception_fn) {
        const char *what = libskv.get_exception_fn();
        DPRINTF(2, "Skyfs exception: %s\n", what ? what : "");
    }
    errinfo *err = qx_skcl_create_error(status);
    std::string text = err && err->text ? err->text : "";
    msg_free(err);
    return text;
}

const char *skcl_gateway_host()
{
    const char *h = std::getenv("SKV_GATEWAY_HOST");
    return h && *h ? h : "skyvane-gateway";
}

std::string skcl_config_path()
{
    const char *dir = find_qvrdebugdir();
    return std::string(dir ? dir : "") + "/qvrskvconfig";
}

// Splits the text at white space and NUL bytes and sets one option per token. Malformed tokens are
// posted and skipped, but the first option the setter rejects ends the run, leaving the earlier
// ones set. A null setter means the library's own, which must then be loaded.
void skcl_apply_config_text(const char *text, size_t length, const char *file,
                            skcl_set_option_fn set)
{
    if (!set)
        set = libskv.set_option_fn;
    size_t i = 0;
    bool any = false;
    while (true) {
        while (i < length && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        if (i >= length)
            break;
        size_t j = i;
        while (j < length && text[j] != '\0' && !std::isspace(static_cast<unsigned char>(text[j])))
            ++j;
        any = true;
        std::string token(text + i, j - i);
        // Steps over a NUL that ended the token. Without this the next pass would stop at the same
        // byte and the loop would not advance.
        i = j < length && text[j] == '\0' ? j + 1 : j;
        if (token.empty())
            continue;
        std::string key, value;
        bool has_value = false;
        // A token too long to be read whole is not split into options.
        if (token.size() > TOKEN_MAX) {
            token.resize(TOKEN_MAX);
            post(172644, CODE_POSTED, POST_LOG_OR_STDOUT,
                 "Unable to parse Skyfs configuration line for key: '%s'\n", 1, token.c_str());
            continue;
        }
        if (!skcl_split_option(token.c_str(), &key, &value, &has_value)) {
            post(172644, CODE_POSTED, POST_LOG_OR_STDOUT,
                 "Unable to parse Skyfs configuration line for key: '%s'\n", 1, token.c_str());
            continue;
        }
        if (!has_value) {
            post(172645, CODE_POSTED, POST_LOG_OR_STDOUT,
                 "Unable to parse Skyfs configuration line for value: '%s'\n", 1, token.c_str());
            continue;
        }
        // Keys may be written like command line switches: "--retries=4" sets "retries" to "4".
        if (key.compare(0, 2, "--") == 0)
            key.erase(0, 2);
        if (uint32_t st = set(key.c_str(), value.c_str())) {
            if (libskv.status_to_string_fn)
                post_set_option_failure(key.c_str(), value.c_str(), st);
            return;
        }
    }
    // Reached without a token only when the text is empty or all white space; a file of malformed
    // tokens gets the messages for those tokens instead.
    if (!any)
        post(172643, CODE_POSTED, POST_LOG_OR_STDOUT,
             "Unable to read Skyfs configuration from file : '%s'\n", 1, file);
}

void skcl_read_config_file(const char *path)
{
    // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
    // from hanging on a FIFO. The file is optional, so a failed open is passed over in silence.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat sb {};
    // Anyone who may write the file could set the gateway's options.
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || (sb.st_mode & (S_IWGRP | S_IWOTH))) {
        DPRINTF(2, "The option file '%s' is not a regular file writable by its owner only.\n",
                path);
        close(fd);
        post(172643, CODE_POSTED, POST_LOG_OR_STDOUT,
             "Unable to read Skyfs configuration from file : '%s'\n", 1, path);
        return;
    }
    std::string text;
    char buf[8192];
    ssize_t n;
    // The limit is tested before each read, so the text can pass it by up to one buffer less a
    // byte. Reaching the limit is not an error: what was read is applied, and the last token may
    // be cut short.
    while (text.size() < CONFIG_FILE_MAX && (n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(fd);
    if (n < 0) {
        post(172643, CODE_POSTED, POST_LOG_OR_STDOUT,
             "Unable to read Skyfs configuration from file : '%s'\n", 1, path);
        return;
    }
    skcl_apply_config_text(text.data(), text.size(), path);
}

int skcl_mount_count()
{
    return Skv_mounts.load();
}

int32_t skv_inflight()
{
    return Skv_inflight.load();
}

// Takes the global lock only to raise the count, so a new transfer waits here while
// skv_lock_drained's caller holds it. Without a lock the transfer is still counted, which keeps
// the matching skv_transfer_end balanced.
void skv_transfer_begin()
{
    errinfo *err = skv_mutex_lock();
    ++Skv_inflight;
    if (!err)
        skv_mutex_unlock();
    msg_free(err);
}

void skv_transfer_end()
{
    if (--Skv_inflight == 0) {
        // Taking Drain_mutex before notifying closes the gap between a waiter's test of the count
        // and its wait; otherwise the wakeup could fall in between and be missed until the next
        // poll.
        std::lock_guard<std::mutex> g(Drain_mutex);
        Drained.notify_all();
    }
}

// Returns with the global lock still held, so the caller must release it with skv_mutex_unlock.
// Holding it keeps new transfers out while the running ones drain. A thread must not call this
// between its own begin and end, as the count would then not reach zero.
void skv_lock_drained(int poll_ms)
{
    msg_free(skv_mutex_lock());
    std::unique_lock<std::mutex> l(Drain_mutex);
    while (Skv_inflight.load() != 0)
        Drained.wait_for(l, std::chrono::milliseconds(poll_ms));
}

extern "C" {

// Run through qj_once by qx_skcl_init_from. The exit cleanup is registered only when there is a
// lock to destroy.
void qx_skcl_init_alloc_once()
{
    if ((Skv_mutex = qj_mutex_new()) != nullptr)
        qj_atexit([] { qx_skcl_cleanup_atexit(); });
    else
        post(154111, CODE_POSTED + errno, POST_LOG_OR_STDERR, "Unable to acquire a lock.\n");
    Skv_inflight = 0;
    libskv = libskv_t{};
}

errinfo *qx_skcl_init()
{
    return qx_skcl_init_from(nullptr);
}

// Unloads the library without unmounting or shutting it down; both need the function pointers
// cleared here, so they have to come first.
int qx_skcl_free()
{
    free_library();
    libskv = libskv_t{};
    return 0;
}

int qx_skcl_cleanup_atexit()
{
    if (Skv_mutex) {
        qj_mutex_destroy(Skv_mutex);
        Skv_mutex = nullptr;
    }
    return qx_skcl_free();
}

// Drops the library, the lock and both counts without waiting for transfers or releasing mounts.
// Mount handles obtained earlier must not be used afterwards.
int qx_skcl_reset()
{
    qx_skcl_free();
    // The old lock may still be held by a thread the reset abandons.
    if ((Skv_mutex = qj_mutex_new()) == nullptr)
        post(176080, CODE_POSTED + errno, POST_LOG_OR_STDERR,
             "Unable to create a new lock in qx_skcl_reset.\n");
    Skv_inflight = 0;
    Skv_mounts = 0;
    return 0;
}

// Status 0 means success and gives no record. The text belongs to the library and goes back
// through its free_memory_fn, after the record has been made from it. When the library is not
// loaded the record has an empty text.
errinfo *qx_skcl_create_error(uint32_t status)
{
    if (status == 0)
        return nullptr;
    char *text = nullptr;
    if (libskv.status_to_string_fn)
        libskv.status_to_string_fn(status, &text);
    errinfo *err = msg_create(34245, CODE_MISUSE, "%s", ARGDESC_ERRSTR, text ? text : "");
    if (text && libskv.free_memory_fn)
        libskv.free_memory_fn(text);
    return err;
}

// The order matters: load, set the options, init, read back the two locations, mount. *mount is
// written only on success, and the handle is to be given back through qx_skcl_disconnect.
errinfo *qx_skcl_connect(void **mount, const char *hostnames, const char *user,
                         const char *password, const val *options)
{
    const char *cache_env = std::getenv("SKV_CACHE_LOCATION");
    const char *log_env = std::getenv("SKV_LOG_DIR_LOCATION");
    const uid_t uid = getuid();
    if (errinfo *err = qx_skcl_init())
        return err;
    const std::string cache = location(cache_env, options, "cacheLocation", uid);
    if (cache.empty())
        return msg_create(170134, CODE_MISUSE, "Unable to set the Skyvane cache location");
    const std::string logdir = location(log_env, options, "log_dir", uid);
    if (logdir.empty())
        return msg_create(170135, CODE_MISUSE, "Unable to set the Skyvane log location");
    const struct {
        const char *key;
        const char *value;
    } fixed[] = {{"cacheLocation", cache.c_str()},
                 {"log_dir", logdir.c_str()},
                 {"serverDiscoveryHostnames", hostnames ? hostnames : ""},
                 {"chunkTransferAttempts", "10"},
                 {"chunkTransferRetryDelayMs", "5000"}};
    // These come first, so the caller's options and then the configuration file can set the same
    // keys again before init.
    for (const auto &o : fixed)
        if (uint32_t st = libskv.set_option_fn(o.key, o.value))
            return connect_failure(st);
    if (options)
        assign_options(options);
    skcl_read_config_file(skcl_config_path().c_str());
    if (uint32_t st = libskv.init_fn())
        return connect_failure(st);
    // Reads the locations back after init; a failed lookup ends the connection attempt, while the
    // values themselves are only logged.
    for (const char *key : {"cacheLocation", "log_dir"}) {
        char *value = nullptr;
        if (uint32_t st = libskv.get_option_fn(key, &value)) {
            // Other mounts keep the library running.
            if (Skv_mounts.load() == 0)
                libskv.shutdown_fn();
            return connect_failure(st);
        }
        DPRINTF(2, "Verified that option '%s' is set to '%s'.\n", key, value ? value : "");
        if (value)
            libskv.free_memory_fn(value);
    }
    void *m = nullptr;
    if (uint32_t st = libskv.mount_fn(skcl_gateway_host(), "cloud", user ? user : "",
                                      password ? password : "", &m)) {
        // The error text is fetched before disconnecting, which may shut the library down.
        errinfo *err = connect_failure(st);
        // Disconnecting lowers the count for a non-null handle, so a handle returned along with a
        // failure is counted first. Otherwise another connection's mount would be taken off the
        // count.
        if (m)
            ++Skv_mounts;
        qx_skcl_disconnect(m);
        return err;
    }
    ++Skv_mounts;
    post(153845, CODE_POSTED, POST_LOG_OR_STDOUT, "Mount was successful.\n");
    *mount = m;
    return nullptr;
}

// With two mounts, the first call lowers the count to 1 and leaves the library running; the second
// lowers it to 0 and shuts it down. The library stays loaded, so a later connect only has to init
// it again. A null handle unmounts nothing but still leads to the shutdown when no mount is left.
// Failures are logged, and the result is null in every case.
errinfo *qx_skcl_disconnect(void *mount)
{
    if (!libskv.handle)
        return nullptr;
    if (!mount) {
        post(183116, CODE_POSTED, POST_LOG_OR_STDOUT,
             "qx_skcl_disconnect: Mount handle is NULL.\n");
    } else {
        libskv.unmount_fn(mount);
        --Skv_mounts;
    }
    // The library's shutdown ends every mount: only the last one goes down with it.
    if (Skv_mounts.load() > 0) {
        DPRINTF(2, "qx_skcl_disconnect: %d mounts remain; the library stays up.\n",
                Skv_mounts.load());
        return nullptr;
    }
    // Brings a count that fell below zero, through a disconnect without a counted mount, back to
    // zero.
    Skv_mounts = 0;
    if (libskv.shutdown_fn() == SKV_ERR_EXCEPTION) {
        const char *what = libskv.get_exception_fn();
        DPRINTF(2, "skyfs_shutdown: exception: %s\n", what ? what : "");
    }
    return nullptr;
}

// Returns 0 even when the library is not loaded; the two arguments are then left untouched.
int qx_skcl_getstatistics(void *first, void *second)
{
    if (libskv.get_statistics_fn)
        libskv.get_statistics_fn(first, second);
    return 0;
}

int qx_skcl_resetstatistics()
{
    if (libskv.reset_statistics_fn)
        libskv.reset_statistics_fn();
    return 0;
}

errinfo *not_implemented(const char *function)
{
    DPRINTF(2, "Function %s is not implemented yet.\n", function ? function : "");
    return msg_create(153808, CODE_MISUSE, "This functionality is currently not supported.");
}

errinfo *unsupported_platform(const char *program)
{
    return msg_create(153809, CODE_MISUSE,
                      "The '%s' program was called on an unsupported platform.", ARGDESC_PROGRAM,
                      program ? program : "");
}

// Returns a pointer into the caller's string, not a copy: "//a/b" gives "a/b" and "/" gives an
// empty string. Null stays null.
const char *remove_leading_dir_sep(const char *path)
{
    while (path && *path == '/')
        ++path;
    return path;
}

// Fails when the lock does not exist. Callers unlock only after a null result and own the error
// record otherwise.
errinfo *skv_mutex_lock()
{
    if (!Skv_mutex)
        return msg_create(154109, CODE_MISUSE,
                          "Unable to protect the global instance as the lock is invalid.");
    qj_mutex_lock(Skv_mutex);
    return nullptr;
}

void skv_mutex_unlock()
{
    if (Skv_mutex)
        qj_mutex_unlock(Skv_mutex);
}

}  // extern "C"

// Once a library is loaded, further calls succeed at once and ignore the path. The once-only setup
// must run before the handle is tested, because it clears libskv.
errinfo *qx_skcl_init_from(const char *library_path)
{
    qj_once(&Skv_once, qx_skcl_init_alloc_once);
    if (libskv.handle)
        return nullptr;
    libskv = libskv_t{};
    errinfo *err = load_library(library_path ? library_path : LIBRARY_NAME);
    if (err)
        DPRINTF(1, "%s\n", err->text ? err->text : "");
    return err;
}
