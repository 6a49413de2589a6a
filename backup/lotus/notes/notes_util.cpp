// The shared Lotus services: messages of result codes, object flags, section
// headers, data reads and writes, environment arrays, work lists and paths.
#include "backup/lotus/notes/notes_util.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/lotus/lotus_util.h"
#include "backup/lotus/notes/notes_api.h"
#include "backup/lotus/notes_sess.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/fs/qjmount.h"
#include "liblocal/proc/qjspawn.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "xbsa/qxbsa_restore.h"
#include "xbsa/qxbsa_save.h"

namespace {

tqv_logger_t session_logger()
{
    return Notes_session ? Notes_session->logger : nullptr;
}

char Error_text[512];

errinfo *category_message(int category, int code, const std::string &name)
{
    const std::string number = std::to_string(code), cat = std::to_string(category);
    const char *file = name.c_str();
    switch (category) {
    case 100:
        return msg_create(183770, 53000, "Internal error occurred. Unable to allocate memory.");
    case 105:
        return msg_create(183771, 53000,
                          "Internal error occurred. Received an unspecified parameter.");
    case 106:
        return msg_create(183772, 53000, "Internal error occurred.");
    case 201:
        return msg_create(183764, 53000,
                          "Error occurred while opening the file '%s'. Error code: %d.",
                          ARGDESC_FILE, file, ARGDESC_INT, number.c_str());
    case 203:
        return msg_create(183761, 53000, "File '%s' was modified during the backup.", ARGDESC_FILE,
                          file);
    case 217:
        return msg_create(183762, 53000,
                          "Error occurred while reading the file '%s'. Error code: %d.",
                          ARGDESC_FILE, file, ARGDESC_INT, number.c_str());
    case 218:
        return msg_create(183768, 53000, "File or database '%s' does not exist.", ARGDESC_FILE,
                          file);
    case 219:
        return msg_create(183763, 53000,
                          "Error occurred while writing to the file '%s'. Error code: %d.",
                          ARGDESC_FILE, file, ARGDESC_INT, number.c_str());
    case 220:
        return msg_create(183765, 53000,
                          "Error occurred while closing the file '%s'. Error code: %d.",
                          ARGDESC_FILE, file, ARGDESC_INT, number.c_str());
    case 901:
        return msg_create(183760, 53000, "Unable to process the file '%s'.", ARGDESC_FILE, file);
    case 902:
        return msg_create(183767, 53000,
                          "Error occurred during XDR encoding of section header for file '%s'.",
                          ARGDESC_FILE, file);
    case 903:
    case 909:
        return msg_create(183759, 53000,
                          "Notes API returned an error for the file '%s': %s. Error code: %d.",
                          ARGDESC_FILE, file, ARGDESC_STRING, notes_get_error_text(code),
                          ARGDESC_INT, number.c_str());
    case 904:
        return msg_create(183766, 53000,
                          "Incorrect amount of changeinfo was returned for file '%s'.",
                          ARGDESC_FILE, file);
    case 907:
        return msg_create(95611, 53000, "The operation was aborted.");
    case 950:
        return msg_create(183769, 53000, "XBSA did not return all the data for file '%s'.",
                          ARGDESC_FILE, file);
    case 951:
        return msg_create(183773, 53000,
                          "Recovery in place for logged database '%s' is not supported.",
                          ARGDESC_FILE, file);
    default:
        if (!name.empty())
            return msg_create(183775, 53000,
                              "Internal error occurred with unknown error category %d for file "
                              "'%s'. Error code: %d.",
                              ARGDESC_INT, cat.c_str(), ARGDESC_FILE, file, ARGDESC_INT,
                              number.c_str());
        return msg_create(183774, 53000,
                          "Internal error occurred with unknown error category %d. Error code: %d.",
                          ARGDESC_INT, cat.c_str(), ARGDESC_INT, number.c_str());
    }
}

}  // namespace

void notes_report_error(int category, int code, const char *file, errinfo **out)
{
    if (out)
        *out = nullptr;
    const std::string name = file ? std::string(file).substr(0, 12287) : std::string();
    errinfo *message = nullptr;
    if (category != 901 || !name.empty())
        message = category_message(category, code, name);
    if (message)
        tqv_logger_errinfo_msg(session_logger(), message);
    if (category == 901) {
        errinfo *xbsa = notes_bsa_error(code);
        tqv_logger_errinfo_msg(session_logger(), xbsa);
        msg_free(xbsa);
    }
    if (out)
        *out = message;
    else if (message)
        msg_free(message);
}

const char *notes_get_error_text(int status)
{
    Error_text[0] = '\0';
    if (!Notes_session || !Notes_session->domino)
        return Error_text;
    try {
        notes_API &api = Notes_session->domino->api();
        const WORD n = api.OSLoadString(nullptr, static_cast<STATUS>(status), Error_text,
                                        sizeof Error_text);
        Error_text[n < sizeof Error_text ? n : sizeof Error_text - 1] = '\0';
    } catch (const runtime_errinfo &) {
        Error_text[0] = '\0';
    }
    return Error_text;
}

int get_os_platform()
{
    static int cached = 0;
    if (cached)
        return cached;
    sysdesc_t desc{};
    if (sysdesc(&desc) != 0)
        return 0;
    const std::string os = desc.client_os_type;
    int kind = 0;
    if (os == "Solaris")
        kind = 2;
    else if (os == "AixOS")
        kind = 3;
    else if (os == "HpOS")
        kind = 4;
    else if (os == "Windows NT Server on Intel" || os == "Windows NT Workstation on Intel" ||
             os == "Windows 2003 Server on Intel Itanium" ||
             os == "Windows XP Workstation on Intel Itanium")
        kind = 1;
    cached = kind;
    return kind;
}

bool xdr_SectionHeader(XDR *xdrs, SectionHeader *header)
{
    unsigned attributes = header->attributes, flags = header->flags;
    if (!__qjmo_xdr_u_int(xdrs, &attributes))
        return false;
    header->attributes = attributes;
    if (!__qjmo_xdr_u_int(xdrs, &flags))
        return false;
    header->flags = flags;
    return __qjmo_xdr_uint64_t(xdrs, &header->length);
}

int getSectionHeaderSize()
{
    char buffer[512];
    XDR xdrs;
    __qjmo_xdrmem_create(&xdrs, buffer, sizeof buffer, XDR_ENCODE);
    const unsigned start = xdrs.x_ops->x_getpostn(&xdrs);
    SectionHeader header{};
    if (!xdr_SectionHeader(&xdrs, &header))
        return NOTES_RC_XDR;
    return static_cast<int>(xdrs.x_ops->x_getpostn(&xdrs) - start);
}

tqv_error_t bmlOpenForRead(int *fd, const char *path)
{
    *fd = open(path, O_RDONLY);
    if (*fd >= 0)
        return nullptr;
    return tqv_error_raise("bmlOpenForRead", 255, 16, 31185, "qj_open(%s): failed.", ARGDESC_FILE,
                           path);
}

tqv_error_t bmlFileRead(int fd, void *buffer, size_t size, ssize_t *got)
{
    *got = read(fd, buffer, size);
    if (*got >= 0)
        return nullptr;
    const int e = errno;
    tqv_error_t err = tqv_error_raise("bmlFileRead", 255, 16, 81441,
                                      "The read() call failed (%d): %s.", ARGDESC_INT,
                                      std::to_string(e).c_str(), ARGDESC_ERRSTR, strerror(e));
    tqv_logger_errinfo_msg(session_logger(), err->err);
    return err;
}

void bmlClose(int fd)
{
    if (fd >= 0)
        close(fd);
}

int bmlBSARead(qxbsa_session_t *handle, void *buffer, uint32_t size, uint32_t *got)
{
    if (Notes_session && Notes_session->abortRequested) {
        tqv_logger_msg_level(session_logger(), 5, "%s: terminating recover as requested.",
                             "bmlBSARead");
        return 3;
    }
    DataBlock32 block{size, 0, buffer};
    const int status = _qxbsa_getdata32(handle, &block);
    *got = block.numBytes;
    if (status == 0 || status == 14)
        return 0;
    return status;
}

int bmlBSASkipData(qxbsa_session_t *handle)
{
    static char sink[32768];
    uint32_t got = 0;
    int status;
    while ((status = bmlBSARead(handle, sink, sizeof sink, &got)) == 0) {
    }
    return status;
}

int bmlBSAWrite(qxbsa_session_t *handle, const void *buffer, uint32_t length)
{
    DataBlock32 block{length, length, const_cast<void *>(buffer)};
    return _qxbsa_senddata32(handle, &block);
}

bool bmlParseFlags(const char *description, uint32_t *flags)
{
    *flags = 0;
    if (!description)
        return false;
    const std::string text(description, strnlen(description, 511));
    if (text.find("BML:") == std::string::npos)
        return false;
    std::string number = text.substr(text.find(':') + 1);
    const size_t semi = number.rfind(';');
    if (semi != std::string::npos)
        number.resize(semi);
    *flags = static_cast<uint32_t>(strtoul(number.c_str(), nullptr, 10));
    return true;
}

bool bmlIsIncrementalDb(const char *description)
{
    uint32_t flags = 0;
    return bmlParseFlags(description, &flags) && ((flags >> 1) & 31) == 2 &&
           ((flags >> 6) & 1023) == 2 && (flags & 1);
}

uint32_t bmlGetFileKind(const char *description)
{
    uint32_t flags = 0;
    if (!bmlParseFlags(description, &flags) || ((flags >> 1) & 31) != 2)
        return 0;
    return (flags >> 6) & 1023;
}

int setSSEnv(char **env, const char *name, const char *value, int index)
{
    if (index > 35 || index < 0) {
        tqv_logger_msg_level(session_logger(), 2, "%s: Exceeded Maximum XBSA environment variables",
                             "setSSEnv");
        return NOTES_RC_INTERNAL;
    }
    const size_t size = strlen(name) + strlen(value) + 2;
    char *text = static_cast<char *>(xcalloc(size, 1));
    snprintf(text, size, "%s=%s", name, value);
    free(env[index]);
    env[index] = text;
    env[index + 1] = nullptr;
    return 0;
}

void freeSSEnv(char **env, int count)
{
    for (int i = 0; i < count && i < NOTES_SS_ENV_SLOTS; ++i) {
        free(env[i]);
        env[i] = nullptr;
    }
}

bool readWorkListFile(std::vector<char *> &lines, const char *path)
{
    FILE *f = fopen(path, "r");
    if (!f) {
        errinfo *e = msg_create(31630, 53000,
                                "Failed to open the worklist file: %s, Error Number: %d",
                                ARGDESC_FILE, path, ARGDESC_INT, std::to_string(errno).c_str());
        tqv_logger_errinfo_msg(session_logger(), e);
        msg_free(e);
        return false;
    }
    char line[12288];
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\r\n")] = '\0';
        if (line[0])
            lines.push_back(strdup(line));
    }
    const bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) {
        errinfo *e = msg_create(31631, 53000,
                                "Failed to read from the worklist file: %s, Error Number: %d",
                                ARGDESC_FILE, path, ARGDESC_INT, std::to_string(errno).c_str());
        tqv_logger_errinfo_msg(session_logger(), e);
        msg_free(e);
        return false;
    }
    unlink(path);
    return true;
}

namespace {

bool has_parent_component(const std::string &path)
{
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(start, end - start, "..") == 0 && end - start == 2)
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

bool buildRelocatedPath(const char *restored, const char *relocation, char *out, size_t size)
{
    if (size)
        out[0] = '\0';
    std::string path = std::string(restored ? restored : "").substr(0, 12287);
    if (!path.empty() && path[0] == '/')
        path.erase(0, path.find_first_not_of("/\\"));
    const std::string reloc = relocation ? relocation : "";
    const size_t comma = reloc.find(',');
    const std::string dir = reloc.substr(0, comma);
    if (comma != std::string::npos) {
        const std::string prefix = reloc.substr(comma + 1);
        if (path.compare(0, prefix.size(), prefix) == 0)
            path.erase(0, prefix.size());
    }
    // A restore writes only inside its destination.
    if (has_parent_component(path))
        return false;
    const std::string result = dir + '/' + path;
    if (result.size() >= size)
        return false;
    memcpy(out, result.c_str(), result.size() + 1);
    return true;
}

namespace {

// The session's table, or none when there is no Lotus session or Notes
// cannot be started.
notes_API *session_api()
{
    if (!Notes_session || !Notes_session->domino)
        return nullptr;
    try {
        return &Notes_session->domino->api();
    } catch (const runtime_errinfo &) {
        return nullptr;
    }
}

// Native text of at most this many bytes goes through Notes' translation.
constexpr size_t kNativeMax = 1024;
// LMBCS needs at most three bytes for a native byte (0x14 and a UTF-16 unit).
constexpr size_t kLmbcsMax = 3 * kNativeMax;

}  // namespace

bool notes_time_to_timedate(time_t t, TIMEDATE *out)
{
    notes_API *api = session_api();
    struct tm tm {};
    if (!api || !out || !qj_localtime_r(t, &tm))
        return false;
    TIME local{};
    local.year = tm.tm_year + 1900;
    local.month = tm.tm_mon + 1;
    local.day = tm.tm_mday;
    local.weekday = tm.tm_wday + 1;
    local.hour = tm.tm_hour;
    local.minute = tm.tm_min;
    local.second = tm.tm_sec;
    local.hundredth = 99;
    api->OSCurrentTimeZone(&local.zone, &local.dst);
    // TimeLocalToGM answers TRUE when it cannot convert the fields.
    if (api->TimeLocalToGM(&local))
        return false;
    *out = local.GM;
    return true;
}

bool notes_native_to_lmbcs(const char *text, size_t /*length*/, char *out, size_t size)
{
    if (!out || size == 0)
        return false;
    memset(out, 0, size);
    notes_API *api = session_api();
    char native[kNativeMax] = {};
    size_t native_len = 0;
    if (!api || !text)
        return false;
    // A walked path comes as the directory gave it, not marked: its bytes
    // are already native.
    if (qj_mbts_to_mbs(native, text, sizeof native, &native_len) != 0) {
        if (strlen(text) >= sizeof native)
            return false;
        snprintf(native, sizeof native, "%s", text);
    }
    native_len = strnlen(native, sizeof native);
    if (native_len >= sizeof native)
        return false;
    char lmbcs[kLmbcsMax + 1] = {};
    const WORD n = api->OSTranslate(0, native, static_cast<WORD>(native_len), lmbcs,
                                    static_cast<WORD>(kLmbcsMax));
    if (n >= size)
        return false;
    memcpy(out, lmbcs, n);
    return true;
}

bool notes_lmbcs_to_native(const char *lmbcs, size_t length, char *out, size_t size)
{
    if (!out || size == 0)
        return false;
    memset(out, 0, size);
    notes_API *api = session_api();
    if (!api || !lmbcs || length > kLmbcsMax)
        return false;
    // One byte more than a native text may use shows a translation that was cut.
    char native[kNativeMax + 1] = {};
    const WORD n = api->OSTranslate(1, lmbcs, static_cast<WORD>(length), native,
                                    static_cast<WORD>(kNativeMax));
    if (n >= kNativeMax)
        return false;
    size_t out_len = 0;
    if (qj_mbs_to_mbts(out, native, size, &out_len) != 0 || strnlen(out, size) >= size) {
        memset(out, 0, size);
        return false;
    }
    return true;
}

void notes_strlcpy(const char *source, char *destination, size_t size)
{
    if (!destination || size == 0)
        return;
    const size_t n = source ? strnlen(source, size - 1) : 0;
    if (n)
        memcpy(destination, source, n);
    destination[n] = '\0';
}

bool parseOverwriteOption(const char *text, notes_overwrite_answer *out)
{
    out->forAll = 0;
    if (!text)
        return false;
    switch (text[0]) {
    case 'Y':
        out->forAll = 1;
        [[fallthrough]];
    case 'y':
        out->answer = 0;
        return true;
    case 'R':
        out->forAll = 1;
        [[fallthrough]];
    case 'r':
        out->answer = 1;
        return true;
    case 'N':
        out->forAll = 1;
        [[fallthrough]];
    case 'n':
        out->answer = 2;
        return true;
    default:
        return false;
    }
}

bool isChildRunning(pid_t pid)
{
    int status = 0;
    return waitchild(pid, &status, WNOHANG) == 0;
}

void waitForChildren(const std::vector<pid_t> &pids)
{
    // Pauses from 1 ms doubling to 5 s: a child that is ending is reaped at once.
    for (pid_t pid : pids)
        for (int pause = 1; isChildRunning(pid); pause = pause * 2 < 5000 ? pause * 2 : 5000)
            qj_sleep_ms(pause);
}

int printStreamStatus(uint32_t state, int stream)
{
    const char *format = state == 0   ? "The stream number %d failed to start."
                         : state == 1 ? "The stream number %d did not finish."
                         : state == 4 ? "The stream number %d failed."
                                      : nullptr;
    if (!format)
        return 0;
    if (tqv_logger_t logger = session_logger())
        tqv_logger_msg_level(logger, 1, format, stream);
    return 1;
}
