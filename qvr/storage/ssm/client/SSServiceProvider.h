// The storage-subsystem plug-in host: finds the plug-in library of a
// snapshot type, loads it, hands it the snapshot logger, and obtains
// directory services and service instances from it. Plug-in errors come
// back as GenError objects the caller deletes.
//
// A type must match [a-z0-9_-]+ (after lower-casing) and a library loads only
// by an absolute path inside the plug-in directories, never through the
// loader's search path. Ten subsystem slots and ten service types are
// bounded: anything beyond them is refused.
#pragma once

#include <string>

#include "messages/attrlist.h"
#include "qvr/storage/ssm/client/ss_plugin.h"

// Host error codes.
constexpr unsigned long SS_GEN_NO_TYPE = 7012;
constexpr unsigned long SS_GEN_NOT_SUPPORTED = 7016;
constexpr unsigned long SS_GEN_NO_LIBRARY = 7028;
constexpr int SS_SUBSYSTEM_SLOTS = 10;

class IGenError {
public:
    virtual ~IGenError() {}
    virtual void setError(unsigned long code, const errinfo &info) = 0;
    virtual const char *getErrMsg() = 0;
    virtual int getErrCode() = 0;
    virtual void setErrCode(int code) = 0;
    virtual errinfo &getErrInfo() = 0;
};

class GenError : public IGenError {
public:
    GenError() : code_(0), info_{} {}
    explicit GenError(const GenError *other);
    GenError(unsigned long code, const errinfo &info);
    ~GenError() override;
    GenError(const GenError &) = delete;
    GenError &operator=(const GenError &other);

    void setError(unsigned long code, const errinfo &info) override;
    const char *getErrMsg() override;
    int getErrCode() override;
    void setErrCode(int code) override;
    errinfo &getErrInfo() override;

private:
    int32_t code_;
    errinfo info_;
};

// The module index plug-in debug lines are written under.
extern int32_t g_ssProviderLogId;

// The default log callback plug-ins call.
void snapLog(int level, const char *file, int line, const char *message, void *user);

// A new copy (free()) of the library to load, or absent: an absolute path
// from `searchPath` (':'-separated) holding an executable `name`. A name
// with a "/" or one that no directory holds gives absent.
char *scm_unix_shlibpath(const char *name, const char *searchPath);

struct SSInstance {
    std::string type;
    StorageSubsystem *subsystem = nullptr;
    SSDirectoryService *services[SS_SERVICE_TYPES] = {};
    SSFreeFunction free_fn = nullptr;
    ~SSInstance();
};

class SSServiceProvider {
public:
    SSServiceProvider();
    ~SSServiceProvider() {}
    SSServiceProvider(const SSServiceProvider &) = delete;
    SSServiceProvider &operator=(const SSServiceProvider &) = delete;

    int init(attr *attrs, SSLogCallback log = nullptr);
    GenError *getSnapshotInstance(const char *type, const char *source, ISnapshot *&out,
                                  SSServiceType serviceType = 0);
    GenError *getServiceInstance(const char *type, SSServiceType serviceType, const char *source,
                                 IService *&out);
    GenError *isSnapshotSupported(const char *type, const char *source, const char *path,
                                  attr *attrs, int &result);
    GenError *getSnapStorageStackLevel(const char *type, const char *source,
                                       SSStorageStackLevel &level);
    GenError *getServiceAttributes(const char *type, const char *source, attr *in, attr *&out);
    GenError *getSourceAttributes(const char *type, const char *source, attr *in, attr *&out);
    GenError *initSS(const char *type, StorageSubsystem *&subsystem, SSFreeFunction &freeFn);
    GenError *getDirService(const char *type, SSServiceType serviceType, SSDirectoryService *&out);
    void deInit();

    // The library initSS loads for a type, or "" (refused type or no file).
    std::string libraryPath(const char *type) const;

private:
    GenError *convert(SSError *err, SSFreeFunction fn);
    GenError *source_default(SSDirectoryService *svc, const char *&source, std::string &keep);

    SSInstance *slots_[SS_SUBSYSTEM_SLOTS];
    attr *attrs_;
    SSLogCallback log_;
};
