// krixsave's driver: the run's parameter chain gathered from the command
// line, the -z configuration file or the client resource's "backup config",
// the client and server names, the backup template and the retention times;
// then the application handle that runs the database's driver in this
// process. One driver per process, on the main thread.
//
// State: every field below is owned by the driver except the logger; the
// flags only go from 0 to 1. The parameter list is in mode 0 while the
// options are read and in mode 1 afterwards (a second set of a parameter
// fails with code 20 and the first value stays; overwrite always replaces).
#pragma once

#include <cstdint>

#include "messages/msgrec.h"
#include "module/log/tqv_logger.h"
#include "module/parm/krix_cfg_app.h"

class AppHandle;
class AppHandleFactory;

class DaDriver {
public:
    explicit DaDriver(tqv_logger_t logger);
    ~DaDriver();
    DaDriver(const DaDriver &) = delete;
    DaDriver &operator=(const DaDriver &) = delete;

    // Every step below returns a record (absent on success) from the calling
    // thread's ring: the caller posts or copies it before 32 more are made.
    // readCommandLine, unless it ran already, then every other source.
    errinfo *getParms(int argc, char **argv);
    // The command line alone (the list, the options, an ad hoc run refused
    // without its -z file, 75189): nothing is contacted, nothing read from
    // disk. Runs once; a later call returns nothing.
    errinfo *readCommandLine(int argc, char **argv);
    errinfo *createDaParmsList();
    // Uses and resets the process-wide getopt state.
    errinfo *doGetopt(int argc, char **argv);
    errinfo *getoptAdditionalParms(char *arg);
    errinfo *getoptDedup(char *arg);
    // Reads the client resource at the server; needs QVR_GROUP and a
    // save-set name other than "/".
    errinfo *getConfigRapParms();
    // *out: a copy of the attribute (absent when the resource lacks it),
    // the caller frees it with attrlist_free.
    errinfo *getQVRClientAttr(const char *attr_name, attr **out);
    errinfo *checkClientAndServer();
    errinfo *getQVRBackupTemplateParms();
    errinfo *checkPolicies();
    errinfo *convertPaths();
    errinfo *createHandle();
    // The application driver's result; the handle must exist.
    errinfo *launch(int argc, char **argv);
    // The usage lines on standard error.
    void usage();

    // Read-only views for the program and its tests.
    da_parms_list_t *parms_list() const { return parms_list_; }
    const char *config_file() const { return config_file_; }
    const char *template_name() const { return template_name_; }
    uint32_t scheduled() const { return scheduled_; }
    uint32_t direct_access_decided() const { return direct_access_decided_; }
    // 1 when QVR_CLIENT had a value when the client check ran, 0 when it was
    // filled with the local host name.
    uint32_t client_specified() const { return client_specified_; }
    AppHandle *handle() const { return handle_; }

private:
    char *config_file_ = nullptr;
    char *template_name_ = nullptr;
    uint32_t scheduled_ = 0;
    uint32_t direct_access_decided_ = 0;
    uint32_t client_server_checked_ = 0;
    uint32_t client_specified_ = 0;
    uint32_t command_line_read_ = 0;
    AppHandle *handle_ = nullptr;
    AppHandleFactory *factory_ = nullptr;
    da_parms_list_t *parms_list_ = nullptr;
    tqv_logger_t logger_ = nullptr;
};

// krixsave's main: 0 when the run succeeded, -1 after posting its error on
// standard error.
int krixsave_main(int argc, char **argv);
// The save program krixsave carries, for a run started under the name
// "save" (a save client's command line; the parallel-stream director starts
// its children so): 0 when the save succeeded, 1 otherwise.
int krixsave_save_main(int argc, char **argv);
// Whether a program path names the save program ("save", any directory).
bool krixsave_runs_as_save(const char *argv0);
