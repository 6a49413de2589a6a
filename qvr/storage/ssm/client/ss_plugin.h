// The border between the snapshot host and a storage-subsystem plug-in: the
// objects that cross it and the virtual tables both sides are built from.
// Plug-ins build against this header alone, so every member defined here
// uses the C library only; the host's error record copies hold the text of
// a message (its structured form stays empty).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "messages/msgrec.h"

class SNVLogger;
struct attr;

// Copies of the text and identity of a message record, released with
// ss_errinfo_clear; never handed to the message layer's release calls.
inline void ss_errinfo_clear(errinfo &e)
{
    std::free(e.text);
    std::free(e.program);
    std::memset(&e, 0, sizeof e);
}
inline void ss_errinfo_copy(errinfo &dst, const errinfo &src)
{
    if (&dst == &src)
        return;
    ss_errinfo_clear(dst);
    dst.code = src.code;
    dst.text = src.text ? strdup(src.text) : nullptr;
    dst.time = src.time;
    dst.thread_id = src.thread_id;
    dst.pid = src.pid;
    dst.act_id = src.act_id;
    std::memcpy(dst.host, src.host, sizeof dst.host);
    dst.host[sizeof dst.host - 1] = '\0';
    dst.program = src.program ? strdup(src.program) : nullptr;
}

typedef int32_t SSErrCode;
typedef int32_t SSServiceType;
typedef int32_t SSStorageStackLevel;

constexpr SSErrCode SS_NO_ERROR = 0;
constexpr SSErrCode SS_NOT_SUPPORTED = 8;
constexpr SSErrCode SS_SNAPSHOT_INVALID = 21;
constexpr int SS_SERVICE_TYPES = 10;

class SSObject {
public:
    virtual ~SSObject() {}
};

class GenError;

class SSError : public SSObject {
public:
    SSError() : code_(0), info_{} {}
    SSError(SSErrCode code, const errinfo &info) : code_(code), info_{}
    {
        ss_errinfo_copy(info_, info);
    }
    ~SSError() override { ss_errinfo_clear(info_); }
    SSError(const SSError &) = delete;
    SSError &operator=(const SSError &) = delete;

    static SSErrCode getNoErrorCode() { return SS_NO_ERROR; }
    void setError(SSErrCode code, const errinfo &info)
    {
        code_ = code;
        ss_errinfo_copy(info_, info);
    }
    void reset()
    {
        code_ = 0;
        ss_errinfo_clear(info_);
    }
    void dupErrorTo(SSError &other) const { other.setError(code_, info_); }
    void setErrCode(SSErrCode code) { code_ = code; }
    SSErrCode getErrCode() const { return code_; }
    errinfo &getErrInfo() { return info_; }
    const char *getErrMsg() const { return info_.text ? info_.text : "NULL"; }

private:
    SSErrCode code_;
    errinfo info_;
};

class SSSourceList : public SSObject {
public:
    explicit SSSourceList(const char *text = nullptr)
        : next_(nullptr), text_(text ? strdup(text) : nullptr)
    {}
    ~SSSourceList() override
    {
        std::free(text_);
        delete next_;
    }
    SSSourceList(const SSSourceList &) = delete;
    SSSourceList &operator=(const SSSourceList &) = delete;
    void append(SSSourceList *other)
    {
        SSSourceList *p = this;
        while (p->next_)
            p = p->next_;
        p->next_ = other;
    }
    SSSourceList *next() const { return next_; }
    const char *text() const { return text_; }

private:
    SSSourceList *next_;
    char *text_;
};

class SSProviderVersion : public SSObject {
public:
    SSProviderVersion() : name_(nullptr), major_(0), minor_(0), build_(0), detail_(nullptr) {}
    ~SSProviderVersion() override
    {
        std::free(name_);
        std::free(detail_);
    }
    SSProviderVersion(const SSProviderVersion &) = delete;
    SSProviderVersion &operator=(const SSProviderVersion &) = delete;
    char *name_;
    uint32_t major_, minor_, build_;
    char *detail_;
};

class SCSnapshotHandle : public SSObject {
public:
    SCSnapshotHandle()
        : handle_(nullptr), handle_len_(0), buffer_(nullptr), buffer_len_(0), word_(0)
    {}
    explicit SCSnapshotHandle(const SCSnapshotHandle *o)
        : handle_(o && o->handle_ ? strdup(o->handle_) : nullptr),
          handle_len_(o ? o->handle_len_ : 0),
          buffer_(o && o->buffer_ ? strdup(o->buffer_) : nullptr),
          buffer_len_(o ? o->buffer_len_ : 0), word_(o ? o->word_ : 0)
    {}
    SCSnapshotHandle(const char *handle, const char *buffer)
        : handle_(handle ? strdup(handle) : nullptr), handle_len_(handle ? std::strlen(handle) : 0),
          buffer_(buffer ? strdup(buffer) : nullptr), buffer_len_(buffer ? std::strlen(buffer) : 0),
          word_(0)
    {}
    ~SCSnapshotHandle() override
    {
        std::free(handle_);
        std::free(buffer_);
    }
    SCSnapshotHandle(const SCSnapshotHandle &) = delete;
    SCSnapshotHandle &operator=(const SCSnapshotHandle &) = delete;
    char *handle_;
    uint64_t handle_len_;
    char *buffer_;
    uint64_t buffer_len_;
    uint32_t word_;
};

class SCInitStruct : public SSObject {
public:
    SCSnapshotHandle *handle_ = nullptr;
    attr *attrs_ = nullptr;
    uint64_t reserved_ = 0;
};

class SCSnapshotCapability : public SSObject {};

class SCSnapshotCapabilityList : public SSObject {
public:
    ~SCSnapshotCapabilityList() override
    {
        delete second_;
        delete first_;
    }
    SSObject *first_ = nullptr;
    SSObject *second_ = nullptr;
};

// What the host calls on a plug-in, in table order.
class IService : public SSObject {};

class ISnapshot : public IService {
public:
    virtual SSError *init(SCInitStruct *init) = 0;
    virtual SSError *validate(const char *purpose) = 0;
    virtual SSError *end() = 0;
    virtual SSError *deleteSnapshot() = 0;
};

typedef void (*SSFreeFunction)(SSObject *);
typedef void (*SSLogCallback)(int level, const char *file, int line, const char *message,
                              void *user);

class SSDirectoryService : public SSObject {
public:
    virtual SSError *init(attr *attrs) = 0;
    virtual void deInit() = 0;
    virtual SSError *getSnapStorageStackLevel(const char *source, SSStorageStackLevel &level) = 0;
    // *sources is the plug-in's array of *count texts.
    virtual SSError *getSourceList(char **&sources, int &count) = 0;
    virtual SSError *getServiceInstance(const char *source, IService *&out) = 0;
    virtual SSError *isSnapshotSupported(const char *path, const char *source, attr *attrs,
                                         int &result) = 0;
    virtual SSError *getServiceAttributes(const char *source, attr *in, attr *&out) = 0;
    virtual SSError *getSourceAttributes(const char *source, attr *in, attr *&out) = 0;
    virtual SSFreeFunction getFreeFunction() = 0;
};

class StorageSubsystem : public SSObject {
public:
    virtual SSError *init(attr *attrs, SSLogCallback log, SNVLogger *logger) = 0;
    virtual SSError *getDirService(SSServiceType type, SSDirectoryService *&out) = 0;
};

// The plug-in's exported entries.
typedef SSError *(*SSInstantiateFunction)(StorageSubsystem *&out);
typedef void (*SSSetLoggerFunction)(SNVLogger *logger, int timestamps);
