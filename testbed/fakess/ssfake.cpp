// A stand-in storage-subsystem plug-in built on the host's plug-in header
// alone. FAKESS_DIR names its directory: each call appends a line to
// "calls" there (a snapshot's init also the appliance it is given), and a
// line "<operation> <code>" of "codes" there makes that operation answer
// with that SSError code (0 answers without an error).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/storage/ssm/client/ss_plugin.h"

namespace {

// Answers the host's plug-in calls with canned results, so that a caller's success and failure
// paths can both be driven from outside. Control runs down a chain: instantiateSS makes a
// subsystem, getDirService makes a service from it, and getServiceInstance makes a snapshot from
// that. Operations that can fail go through answer, which logs first and then looks up the code.
// Logging and codes share no state in memory, only the two files, and the environment is read anew
// on each use.
std::string dir()
{
    const char *d = std::getenv("FAKESS_DIR");
    return d ? d : "";
}

void note(const char *op, const char *arg = "")
{
    // With no directory named, the path would become "/calls" at the filesystem root.
    if (dir().empty())
        return;
    if (FILE *f = std::fopen((dir() + "/calls").c_str(), "a")) {
        std::fprintf(f, "%s %s\n", op, arg ? arg : "(null)");
        std::fclose(f);
    }
}

int code_for(const char *op)
{
    int code = 0;
    if (FILE *f = std::fopen((dir() + "/codes").c_str(), "r")) {
        char name[128];
        int c;
        // The width 127 leaves room in name for the terminator. The last matching line wins, so
        // "end 3" followed by "end 0" gives 0, and reading stops at the first pair that does not
        // parse.
        while (std::fscanf(f, "%127s %d", name, &c) == 2)
            if (!std::strcmp(name, op))
                code = c;
        std::fclose(f);
    }
    return code;
}

SSError *answer(const char *op, const char *arg = "")
{
    // Logged before the lookup, so an operation told to fail still leaves its line.
    note(op, arg);
    const int code = code_for(op);
    if (!code)
        return nullptr;
    errinfo e{};
    char text[160];
    std::snprintf(text, sizeof text, "fake %s failed with %d", op, code);
    e.code = code;
    e.text = text;
    return new SSError(code, e);
}

// Leaves no line in "calls", unlike freeSSObject, so the log shows when the exported route was
// taken.
void free_object(SSObject *o)
{
    delete o;
}

class FakeSnapshot : public ISnapshot {
public:
    ~FakeSnapshot() override { note("~snapshot"); }
    // Appliance lines come before the "snapshot.init" line, one for each matching attribute that
    // has a value, and only its first value is logged. Without a handle the argument is empty.
    SSError *init(SCInitStruct *s) override
    {
        // The appliance the caller named, when it did.
        for (const attr *a = s ? s->attrs_ : nullptr; a; a = a->next)
            if (!std::strcmp(a->name, "GVRW_APPLIANCE_NAME") && a->values)
                note("appliance", a->values->text);
        return answer("snapshot.init", s && s->handle_ ? s->handle_->handle_ : "");
    }
    SSError *validate(const char *purpose) override { return answer("validate", purpose); }
    SSError *end() override { return answer("end"); }
    SSError *deleteSnapshot() override { return answer("deleteSnapshot"); }
};

class FakeService : public SSDirectoryService {
public:
    FakeService()
    {
        sources_[0] = const_cast<char *>("fake-source-a");
        sources_[1] = const_cast<char *>("fake-source-b");
    }
    ~FakeService() override { note("~service"); }
    SSError *init(attr *) override { return answer("service.init"); }
    void deInit() override { note("deInit"); }
    SSError *getSnapStorageStackLevel(const char *source, SSStorageStackLevel &level) override
    {
        level = 2;
        return answer("getSnapStorageStackLevel", source);
    }
    SSError *getSourceList(char **&sources, int &count) override
    {
        // Lends the service's own array of string literals: the caller must not free or modify it,
        // nor use it after the service is gone.
        sources = sources_;
        count = 2;
        return answer("getSourceList");
    }
    SSError *getServiceInstance(const char *source, IService *&out) override
    {
        SSError *e = answer("getServiceInstance", source);
        // An object is made only on success, so a failing call leaves nothing to free.
        out = e ? nullptr : new FakeSnapshot;
        return e;
    }
    SSError *isSnapshotSupported(const char *path, const char *source, attr *, int &result) override
    {
        result = 1;
        // Null is replaced first, as building a std::string from a null pointer is undefined.
        std::string arg = std::string(path ? path : "(null)") + " " + (source ? source : "(null)");
        return answer("isSnapshotSupported", arg.c_str());
    }
    SSError *getServiceAttributes(const char *source, attr *, attr *&out) override
    {
        out = nullptr;
        return answer("getServiceAttributes", source);
    }
    SSError *getSourceAttributes(const char *source, attr *, attr *&out) override
    {
        out = nullptr;
        return answer("getSourceAttributes", source);
    }
    SSFreeFunction getFreeFunction() override { return free_object; }

private:
    char *sources_[2];
};

class FakeSubsystem : public StorageSubsystem {
public:
    ~FakeSubsystem() override { note("~subsystem"); }
    SSError *init(attr *, SSLogCallback log, SNVLogger *) override
    {
        if (log)
            log(5, __FILE__, __LINE__, "fake subsystem %s initialised", nullptr);
        return answer("subsystem.init");
    }
    SSError *getDirService(SSServiceType type, SSDirectoryService *&out) override
    {
        char t[16];
        std::snprintf(t, sizeof t, "%d", type);
        SSError *e = answer("getDirService", t);
        out = e ? nullptr : new FakeService;
        return e;
    }
};

}  // namespace

#ifndef SSFAKE_NO_ENTRY
// C linkage keeps the name unmangled for lookup by symbol.
extern "C" __attribute__((visibility("default"))) SSError *instantiateSS(StorageSubsystem *&out)
{
    SSError *e = answer("instantiateSS");
    out = e ? nullptr : new FakeSubsystem;
    return e;
}
#endif

extern "C" __attribute__((visibility("default"))) void freeSSObject(SSObject *o)
{
    note("freeSSObject");
    delete o;
}

extern "C" __attribute__((visibility("default"))) void setSNVlogger(SNVLogger *l, int stamps)
{
    note("setSNVlogger", l ? (stamps ? "logger stamps" : "logger") : "none");
}
