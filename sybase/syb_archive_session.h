// One open stripe of libkrixaseapi: what syb_open learnt from the host's
// record, the specifier and the parameter file, and the XBSA session it
// opened; and the host's records as the library reads and writes them.
//
// State: a session is the host's from syb_open to syb_close and used by one
// host thread at a time. Everything a check needs is the session's own: the
// flag and cancel file paths and their counters, so two dumps in one server
// never see each other's files or counts. handle is 0 until init_bsa opened
// the XBSA session; transfer moves 0 -> 2 -> 3 on a load, any failure makes
// it 1, which turns the close into an abort.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "module/log/tqv_logger.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "sybase/syb_dumpdev.h"
#include "xbsa/xbsa.h"

// The host's records (little-endian, its own layout; only these fields are
// ours to read or write).
struct syb_query_record {
    int64_t version;  // 0x20001
    int64_t word;     // 200
    char vendor[30];
    char reserved[2];
    uint32_t flags;  // bit 0 ours
    int32_t block_size;
};
struct syb_server_record {
    int64_t stripes;
    int64_t dump_type;  // 0 log, 1 full, 2 cumulative
    int64_t reserved0;
    char server[60];
    char database[30];
    char language[30];
    char charset[30];
    char reserved1[18];
    char **archive;  // one device text per stripe
};
struct syb_error_record {
    int64_t length;
    char text[1024];
};
static_assert(offsetof(syb_query_record, vendor) == 16 && offsetof(syb_query_record, flags) == 48 &&
              offsetof(syb_query_record, block_size) == 52);
static_assert(offsetof(syb_server_record, server) == 24 &&
              offsetof(syb_server_record, database) == 84 &&
              offsetof(syb_server_record, language) == 114 &&
              offsetof(syb_server_record, charset) == 144 &&
              offsetof(syb_server_record, archive) == 192);
static_assert(offsetof(syb_error_record, text) == 8);

inline constexpr int SYB_MODE_LOAD = 0, SYB_MODE_DUMP = 1;

struct syb_session_t {
    syb_session_t() = default;
    syb_session_t(const syb_session_t &) = delete;
    syb_session_t &operator=(const syb_session_t &) = delete;
    // Closes the error log, destroys the logger and wipes the phrases.
    ~syb_session_t();

    BSA_Handle handle = 0;
    int32_t mode = 0;
    uint64_t stripe = 0;
    int64_t stripes = 0;
    uint64_t dump_type = 0;
    std::string server, record_db, language, charset;
    std::vector<std::string> archive;
    std::string space_server;  // tagged multibyte, or the file's src_instance
    std::string db, db_utf8, db_mbts;
    syb_specifier spec{};
    int32_t spec_stripes = 0;
    time_t stripe_time = 0;
    ObjectOwner owner{};
    ObjectName name{};
    ObjectDescriptor descriptor{};
    std::vector<std::string> env;  // NAME=value entries for BSAInit
    int32_t transfer = 0;
    std::string qvr_server, client, calling_user;
    int32_t krixsave_pid = 0;
    std::string debug_file;
    int32_t debug_level = 0;
    int32_t level = -2;
    int no_time = 0;
    int compressed_restore = 0;
    int xbsa_trace = 0;
    std::string phrases;  // QVR_ENCRYPTION_PHRASES, never in the environment
    FILE *error_log = nullptr;
    // The message that heads each error-log line: the library's own name.
    int error_prefix_number = 73715;
    const char *error_prefix = "libkrixaseapi error: ";
    jobid_t parent_jobid = 0;
    tqv_logger_t logger = nullptr;
    std::string flag_path, cancel_path;
    unsigned flag_counter = 0, cancel_counter = 0;
};

// Deletes the session (see its destructor). The XBSA session must be ended
// before.
void syb_free_session(syb_session_t *s);

// Clears the record, stores text (at most 1023 bytes) and sets the length
// word to 1024; with a session, also appends its error prefix (73715 of
// libkrixaseapi, 169620 of libkrixiqapi) and the local time to its error
// log (the debug file, else xbsa.messages in the logs directory).
void syb_set_error(syb_session_t *s, syb_error_record *record, const char *text);

// 0 to go on; -1 when the session's flag file (the starting program's) is
// gone, tested on the 1st, 11th, 21st ... data call of the session. Always 0
// for a session whose specifier carried no time.
int syb_flag_check(syb_session_t *s);
// True when the flag file exists (or the session needs none).
bool syb_flag_present(const syb_session_t *s);
// True when the cancel file is there, tested on the 502nd write of the
// session and every 502 after.
bool syb_cancel_requested(syb_session_t *s);

// The text of a message with one text argument, rendered in "C".
std::string syb_message(int number, const char *format, const char *arg);
