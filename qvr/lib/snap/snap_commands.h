// Inquiry commands: one question about one object through
// SnapshotAPI::inquireService, its answer kept for the caller.
//
// execute returns 0, -1 (absent api or object, or a proxy answer of "no"),
// or the inquiry's non-zero code; the reason is getErrorInfo()'s.
// SsunitCommand gives every object of one save-set unit the next group id
// (a process-wide atomic counter from START_GROUPID); it asks with room
// for `n` ids and a reply with more ids than that fails (3).
#pragma once

#include <atomic>
#include <vector>

#include "qvr/lib/snap/snapshot_api.h"

class ICommand {
public:
    ICommand();
    virtual ~ICommand();
    ICommand(const ICommand &) = delete;
    ICommand &operator=(const ICommand &) = delete;
    virtual int execute(SnapshotAPI *api, PBObject *obj, int n) = 0;

    void setObjectsVector(std::vector<PBObject *> objects);
    void setProxy(pb_inq_proxy_t proxy);
    pb_inq_proxy_t getProxy();
    void setSsunit(pb_inq_ssunit_t ssunit);
    pb_inq_ssunit_t getSsunit();
    void setError(const char *text);
    // A new copy (caller frees) when the text is not empty, else none.
    char *getError();
    void setMDK(qjui_t key);
    qjui_t getMDK();
    void setSaveTime(int64_t t);
    int64_t getSaveTime();
    void setOSMSize(int32_t size);
    int32_t getOSMSize();
    void setErrorInfo(errinfo *err);
    errinfo *getErrorInfo();

protected:
    // The api's last error, else the command's own message with the code.
    int inquiryFailed(SnapshotAPI *api, int rc, int msgnum, const char *format);

    pb_inq_proxy_t m_proxy{};
    pb_inq_ssunit_t m_ssunitResult{};
    char m_error[PB_TEXT_SIZE]{};
    qjui_t m_mdk{};
    int64_t m_saveTime = 0;
    int32_t m_osmSize = 0;
    std::vector<PBObject *> m_objects;
    errinfo *m_lastError = nullptr;
};

class ProxyCommand : public ICommand {
public:
    ~ProxyCommand() override;
    int execute(SnapshotAPI *api, PBObject *obj, int n) override;
};

class ErrorCommand : public ICommand {
public:
    ~ErrorCommand() override;
    int execute(SnapshotAPI *api, PBObject *obj, int n) override;
};

class SaveTimeCommand : public ICommand {
public:
    ~SaveTimeCommand() override;
    int execute(SnapshotAPI *api, PBObject *obj, int n) override;
};

class SsunitCommand : public ICommand {
public:
    static constexpr int START_GROUPID = 1;
    static constexpr int UNDEF_GROUPID = 0;
    static constexpr int INVALID_GROUPID = -1;

    ~SsunitCommand() override;
    int execute(SnapshotAPI *api, PBObject *obj, int n) override;
    // The group id the next successful execute gives.
    static int nextGroupId() { return m_nextGroupId.load(); }

private:
    static std::atomic<int> m_nextGroupId;
};
