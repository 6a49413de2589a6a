// The recovery driver's wrappers of the module layer: the program object,
// its module logger, a typed parameter list and a client attribute list.
// Each wrapper owns its handle, logs entry and exit through the module
// logger it was given, and throws a failure as an errinfo record (by
// pointer, a ring record of the calling thread). One thread uses an object.
#pragma once

#include <cstdint>
#include <string>

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "module/log/krix_debuglog.h"
#include "module/log/tqv_logger.h"
#include "module/parm/tqv_parms_list.h"

// Converts a module error into a ring errinfo, destroys it and throws the
// record; a none error does nothing.
void da_throw(tqv_error_t err);

// State: argc/argv (argv not owned), the program name as the portability
// layer reports it after start, started (start runs once; end undoes it).
class DAExecutable {
public:
    DAExecutable(int argc, char **argv);
    virtual ~DAExecutable();
    // Starts the module and client layers for the domain; the error is a
    // ring record, none on success or when already started.
    errinfo *start(const char *domain);
    // Logs the error (standard error without a logger) and ends the module
    // layer when started.
    void end(tqv_logger_t logger, errinfo *err);
    std::string programName() const { return program_; }
    // Sleeps while TMPDIR/<program>.debug exists (a debugger aid).
    void waitForDebugger();

private:
    int argc_;
    char **argv_;
    std::string program_;
    bool started_ = false;
};

class DAParmsList;
class DAAttrList;

// State: the module logger (owned once created) and the design it was made
// from; created goes true in create and false in destroy.
class DALogger {
public:
    DALogger();
    virtual ~DALogger();
    tqv_logger_t createStderrLogger(uint32_t app_type, const char *program);
    tqv_logger_t create(uint32_t app_type, const char *program, int debug_file, const char *console,
                        uint32_t console_level, uint32_t log_level);
    // The debug log the parameters ask for; its error is thrown.
    void addDebugDestination(DAParmsList &parms);
    void addDebugDestination(tqv_parms_list_t *parms);
    void addDebugDestination(DAAttrList &attrs);
    void addDebugDestination(const attr *attrs);
    // Level 0; without a module logger to standard error and the raw log.
    // The record stays the caller's.
    void logMessage(errinfo *err);
    void logError(errinfo *err);
    void logLevel1(errinfo *err);
    void logLevel3(errinfo *err);
    void logLevel5(errinfo *err);
    tqv_logger_t logger() const { return logger_; }
    const logger_design &design() const { return design_; }
    void destroy();

private:
    tqv_logger_t logger_ = nullptr;
    logger_design design_{};
    bool created_ = false;
};

// State: the logger (not owned) and the list (owned, none until create).
class DAParmsList {
public:
    explicit DAParmsList(tqv_logger_t logger = nullptr);
    virtual ~DAParmsList();
    void create(int32_t mode);
    void destroy();
    void setMode(int32_t mode);
    void init(const tqv_parm_def_t *const *defs);
    void add(const tqv_parm_def_t *const *defs);
    // A text, or a val * for a value-list parameter. "Already set" (a mode-1
    // list) is only logged.
    void set(const char *name, const char *value);
    void set(const char *name, const val *values);
    // result as tqv_parms_list_get; texts returned belong to the caller.
    void get(const char *name, void *result);
    // The text of a parameter, empty when unset; never throws.
    std::string text(const char *name);
    void setFromAttrList(const attr *list);
    void setFromAttrList(DAAttrList &list);
    tqv_logger_t logger() const { return logger_; }
    void setLogger(tqv_logger_t logger);
    tqv_parms_list_t *list() const { return list_; }

private:
    tqv_logger_t logger_;
    tqv_parms_list_t *list_ = nullptr;
};

// State: the logger (not owned) and the list (owned, none when empty).
class DAAttrList {
public:
    explicit DAAttrList(tqv_logger_t logger = nullptr);
    virtual ~DAAttrList();
    void setFromParmsList(tqv_parms_list_t *parms);
    void setFromParmsList(DAParmsList &parms);
    void free();
    // The first value, owned by the list; none (logged at level 5) when absent.
    const char *findValue(const char *name);
    attr *find(const char *name) const { return attrlist_find(list_, name); }
    val *values(const char *name) const;
    void setValues(const char *name, const val *values) { attrlist_setlist(&list_, name, values); }
    void setValue(const char *name, const char *value) { attrlist_set(&list_, name, value); }
    void remove(const char *name) { attr_delete(&list_, name); }
    tqv_logger_t logger() const { return logger_; }
    void setLogger(tqv_logger_t logger) { logger_ = logger; }
    attr *list() const { return list_; }
    void setList(attr *list) { list_ = list; }

private:
    tqv_logger_t logger_;
    attr *list_ = nullptr;
};
