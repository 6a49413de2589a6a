// The Notes C API bound at run time from "libnotes.so" (47 functions), and the
// Domino session that owns the table and the Notes runtime of one process.
// A session belongs to one process and is used from one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backup/lotus/lotus_errinfo.h"
#include "messages/msgrec.h"
#include "module/log/tqv_logger.h"
#include "module/parm/tqv_parms_list.h"

// The Notes C API's own types as the library passes them (x86-64 Linux).
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef WORD STATUS;
typedef int BOOL;
typedef DWORD HANDLE;
typedef HANDLE DBHANDLE;
typedef HANDLE DHANDLE;
typedef DWORD NOTEID;

struct TIMEDATE {
    DWORD Innards[2];
};
struct UNID {
    TIMEDATE File;
    TIMEDATE Note;
};
struct TIME {
    int year, month, day, weekday, hour, minute, second, hundredth, dst, zone;
    TIMEDATE GM;
};

static_assert(sizeof(TIMEDATE) == 8 && sizeof(UNID) == 16);

struct notes_API {
    STATUS(*ConvertTIMEDATEToText)
    (const void *intl, const void *format, const TIMEDATE *time, char *text, WORD text_size,
     WORD *text_length);
    STATUS (*IDCreateTable)(DWORD alignment, DHANDLE *table);
    STATUS (*IDDestroyTable)(DHANDLE table);
    DWORD (*IDEntries)(DHANDLE table);
    STATUS (*IDInsert)(DHANDLE table, DWORD id, BOOL *inserted);
    BOOL (*IDScan)(DHANDLE table, BOOL first, DWORD *id);
    STATUS (*NotesInitExtended)(int argc, char **argv);
    void (*NotesTerm)();
    STATUS (*NSFBackupApplyNextChangeInfo)(HANDLE context, DWORD flags, char *buffer, DWORD size);
    STATUS (*NSFBackupEnd)(DBHANDLE db, HANDLE context, DWORD options);
    STATUS (*NSFBackupEndApplyChangeInfo)(HANDLE context, DWORD flags);
    STATUS(*NSFBackupGetChangeInfoSize)
    (DBHANDLE db, HANDLE context, DWORD flags, DWORD *low, DWORD *high);
    STATUS(*NSFBackupGetNextChangeInfo)
    (DBHANDLE db, HANDLE context, DWORD flags, char *buffer, DWORD size, DWORD *filled);
    STATUS (*NSFBackupStart)(DBHANDLE db, DWORD flags, HANDLE *context, DWORD *low, DWORD *high);
    STATUS(*NSFBackupStartApplyChangeInfo)
    (HANDLE *context, char *path, DWORD flags, DWORD low, DWORD high);
    STATUS (*NSFBackupSetHighWaterMark)(HANDLE context, DWORD low, DWORD high);
    STATUS (*NSFBackupStop)(DBHANDLE db, HANDLE context);
    STATUS (*NSFBeginArchivingLogs)();
    STATUS (*NSFBringDatabaseOnline)(char *path, DWORD options);
    STATUS (*NSFDbClose)(DBHANDLE db);
    STATUS(*NSFDbCopyNote)
    (DBHANDLE source, void *source_db_id, void *source_replica_id, NOTEID note, DBHANDLE target,
     void *target_db_id, void *target_replica_id, NOTEID *copied, WORD *note_class);
    STATUS (*NSFDbDelete)(const char *path);
    STATUS(*NSFDbGetLogInfo)
    (DBHANDLE db, DWORD flags, BOOL *logged, UNID *log_id, UNID *db_iid, DWORD *extent);
    STATUS(*NSFDbGetModifiedNoteTable)
    (DBHANDLE db, WORD class_mask, TIMEDATE since, TIMEDATE *until, DHANDLE *table);
    STATUS(*NSFDbGetNoteInfo)
    (DBHANDLE db, NOTEID note, void *originator, TIMEDATE *modified, WORD *note_class);
    STATUS (*NSFDbOpen)(const char *path, DBHANDLE *db);
    STATUS(*NSFDbOpenExtended)
    (const char *path, WORD options, DHANDLE names, TIMEDATE *since, DBHANDLE *db,
     TIMEDATE *data_modified, TIMEDATE *nondata_modified);
    STATUS (*NSFDbPathGet)(DBHANDLE db, char *canonical, char *expanded);
    STATUS (*NSFDbReplicaInfoGet)(DBHANDLE db, void *info);
    STATUS (*NSFDbReplicaInfoSet)(DBHANDLE db, void *info);
    STATUS (*NSFDoneArchivingLog)(UNID *log_id, DWORD *log_number);
    STATUS (*NSFEndArchivingLogs)();
    STATUS (*NSFGetFirstLogToArchive)(UNID *log_id, DWORD *log_number, char *log_path);
    STATUS (*NSFGetNextLogToArchive)(UNID *log_id, DWORD *log_number, char *log_path);
    STATUS (*NSFGetTransLogStyle)(WORD *style);
    STATUS (*NSFIsNewBackupNeeded)(const char *path, DWORD flags, DWORD *span);
    STATUS (*NSFNoteDelete)(DBHANDLE db, NOTEID note, WORD flags);
    STATUS(*NSFRecoverDatabases)
    (char *names, void *callback, DWORD flags, WORD *failed_index, TIMEDATE *until);
    STATUS (*NSFTakeDatabaseOffline)(char *path, DWORD wait, DWORD options);
    void (*OSCurrentTIMEDATE)(TIMEDATE *now);
    void (*OSCurrentTimeZone)(int *zone, int *dst);
    BOOL (*OSGetEnvironmentString)(const char *name, char *value, WORD size);
    WORD (*OSLoadString)(void *module, STATUS code, char *text, WORD size);
    WORD (*OSTranslate)(WORD mode, const char *in, WORD in_length, char *out, WORD out_size);
    void (*TimeConstant)(WORD kind, TIMEDATE *out);
    int (*TimeDateCompare)(const TIMEDATE *a, const TIMEDATE *b);
    BOOL (*TimeLocalToGM)(TIME *time);
    void *libraryHandle;  // none while the library is not loaded
};

// Loads program_directory/libnotes.so (the bare name through the loader's
// search path when the directory is none or empty) and binds all 47 in their
// order. The first missing function is named (31199) and the library closed;
// the pointers bound before it stay, libraryHandle stays none. A ring record
// on failure.
errinfo *notes_load_api(notes_API *api, const char *program_directory);
// Closes a loaded library and clears the handle; none is fine.
void notes_unload_api(notes_API *api);
// Puts the data directory, Notes_ExecDirectory, QVR_RESOURCE_DIR, the PATH
// parameter and the environment's PATH, those not empty, into PATH (and the
// PATH parameter), and the program directory in front of LD_LIBRARY_PATH.
// Variables set before a failing parameter read stay set.
errinfo *notes_set_lib_env(tqv_logger_t logger, tqv_parms_list_t *parms);

typedef void (*notes_signal_handler_t)(int signal);

class DominoSession {
public:
    class parms_errinfo : public runtime_errinfo {
    public:
        using runtime_errinfo::runtime_errinfo;
    };
    class lib_errinfo : public runtime_errinfo {
    public:
        using runtime_errinfo::runtime_errinfo;
    };
    class open_errinfo : public runtime_errinfo {
    public:
        using runtime_errinfo::runtime_errinfo;
    };

    // Reads QVR_DYNAMIC_NOTES_SESSION, QVR_NOTES_INI_PATH and
    // Notes_ExecDirectory (parms may be none) and loads the library; Notes is
    // not initialised yet. Throws parms_errinfo or lib_errinfo.
    DominoSession(const std::string &program, tqv_parms_list_t *parms,
                  notes_signal_handler_t handler, uint64_t handler_arg, tqv_logger_t logger);
    virtual ~DominoSession();
    DominoSession(const DominoSession &) = delete;
    DominoSession &operator=(const DominoSession &) = delete;

    // The table, Notes initialised first when closed. Throws open_errinfo.
    notes_API &api();
    // Initialises Notes unless open; a failure leaves it closed (open_errinfo).
    void open();
    // Terminates Notes; with only_if_dynamic, only a dynamic session.
    void close(bool only_if_dynamic);
    void resetSignalHandler();
    bool isOpen() const { return isOpen_; }
    bool isDynamic() const { return isDynamic_; }
    const std::vector<std::string> &argv() const { return argv_; }

private:
    notes_API api_;
    std::vector<std::string> argv_;
    notes_signal_handler_t sigHandler_;
    uint64_t sigHandlerArg_;
    bool isOpen_;
    bool isDynamic_;
    tqv_logger_t logger_;
};
