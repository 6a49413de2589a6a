// Services the Lotus backup and restore share: result codes as messages, the
// "BML:" object flags, the section header of object data, XBSA and local data
// reads and writes, the XBSA environment array, the work-list file, relocated
// restore paths, the overwrite answer and child waiting. Process-wide storage
// (the Notes status text, the platform kind) is for one thread per process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

#include "messages/msgrec.h"
#include "module/util/tqv_error.h"

struct TIMEDATE;
struct XDR;
struct qxbsa_session_t;

// Result codes of the Lotus save path.
enum : int {
    NOTES_RC_OK = 0,
    NOTES_RC_NO_MEMORY = 100,
    NOTES_RC_BAD_PARAMETER = 105,
    NOTES_RC_INTERNAL = 106,
    NOTES_RC_OPEN = 201,
    NOTES_RC_MODIFIED = 203,
    NOTES_RC_SKIPPED = 211,
    NOTES_RC_UNCHANGED = 213,
    NOTES_RC_READ = 217,
    NOTES_RC_MISSING = 218,
    NOTES_RC_WRITE = 219,
    NOTES_RC_CLOSE = 220,
    NOTES_RC_XBSA = 901,
    NOTES_RC_XDR = 902,
    NOTES_RC_NOTES_API = 903,
    NOTES_RC_CHANGE_INFO = 904,
    NOTES_RC_NO_PREVIOUS = 905,
    NOTES_RC_ABORTED = 907,
    NOTES_RC_NOTES_START = 909,
    NOTES_RC_SHORT_DATA = 950,
    NOTES_RC_LOGGED_IN_PLACE = 951,
};

// Object kinds (bits 6 to 15 of the flags); the type (bits 1 to 5) is 2.
enum : uint32_t {
    BML_KIND_FILE = 1,
    BML_KIND_DATABASE = 2,
    BML_KIND_TXNLOG = 3,
    BML_KIND_DB_LINK = 6,
    BML_KIND_DIR_LINK = 7,
};

// The flags after "BML:": kind << 6 | 2 << 1 | logged.
constexpr uint32_t bml_object_flags(uint32_t kind, bool logged)
{
    return kind << 6 | 2u << 1 | (logged ? 1u : 0u);
}

struct SectionHeader {
    uint32_t attributes;
    uint32_t flags;
    uint64_t length;
};

// Logs the category's message (file and code filled in) on the session's
// logger; *out gets it (or it is freed when out is none). 901 also logs the
// XBSA status text and hands back 183760 only when a file is named.
void notes_report_error(int category, int code, const char *file, errinfo **out);
// The Notes status's text from OSLoadString; a process-wide 512-byte buffer,
// empty without a Lotus session.
const char *notes_get_error_text(int status);
// 0 on Linux; the kind of the older platforms otherwise.
int get_os_platform();

bool xdr_SectionHeader(XDR *xdrs, SectionHeader *header);
// 16, or 902 when a header cannot be encoded.
int getSectionHeaderSize();

tqv_error_t bmlOpenForRead(int *fd, const char *path);
tqv_error_t bmlFileRead(int fd, void *buffer, size_t size, ssize_t *got);
void bmlClose(int fd);
// XBSA status: 0 (more may follow), 18 at the end, 3 once the run is asked
// to stop, another status as it came.
int bmlBSARead(qxbsa_session_t *handle, void *buffer, uint32_t size, uint32_t *got);
int bmlBSASkipData(qxbsa_session_t *handle);
int bmlBSAWrite(qxbsa_session_t *handle, const void *buffer, uint32_t length);

// The number after "BML:" (up to the last ';'); false without "BML:".
bool bmlParseFlags(const char *description, uint32_t *flags);
bool bmlIsIncrementalDb(const char *description);
uint32_t bmlGetFileKind(const char *description);

constexpr int NOTES_SS_ENV_SLOTS = 37;
// env[index] = "name=value" (owned by the array), env[index + 1] = none;
// 106 above index 35.
int setSSEnv(char **env, const char *name, const char *value, int index);
void freeSSEnv(char **env, int count);

// t's local time as Notes' GMT TIMEDATE (hundredths 99, the zone Notes
// reports), through the session's Notes functions. False, *out untouched,
// without a Lotus session or when Notes refuses the time.
bool notes_time_to_timedate(time_t t, TIMEDATE *out);
// Marked text (or raw native bytes, as a directory gives them) to LMBCS
// (mode 0 of OSTranslate) in out, terminated. A text
// over 1023 native bytes, or one whose LMBCS does not fit in size - 1 bytes,
// is refused, not cut: false and an empty out. length is not needed.
bool notes_native_to_lmbcs(const char *text, size_t length, char *out, size_t size);
// length bytes of LMBCS to marked text (qj_mbs_to_mbts) in out, terminated; false and an
// empty out when the native text would not fit in 1024 bytes or in out.
bool notes_lmbcs_to_native(const char *lmbcs, size_t length, char *out, size_t size);

// Appends the file's non-empty lines (cut at CR or LF) and deletes the file.
bool readWorkListFile(std::vector<char *> &lines, const char *path);
// The restored path under the relocation "dir[,prefix]" (the prefix taken off
// the path). False, with an empty output, for a path with a ".." component,
// which would leave the relocation directory, or one that does not fit.
bool buildRelocatedPath(const char *restored, const char *relocation, char *out, size_t size);
void notes_strlcpy(const char *source, char *destination, size_t size);

struct notes_overwrite_answer {
    int32_t answer;  // 0 yes, 1 rename, 2 no
    int32_t forAll;
};
bool parseOverwriteOption(const char *text, notes_overwrite_answer *out);

bool isChildRunning(pid_t pid);
void waitForChildren(const std::vector<pid_t> &pids);
int printStreamStatus(uint32_t state, int stream);
