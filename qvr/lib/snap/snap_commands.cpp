// Inquiry commands (see snap_commands.h).
#include "qvr/lib/snap/snap_commands.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/core/qjalloc.h"
#include "messages/debug.h"
#include "messages/msgrec.h"

namespace {

struct Trace {
    const char *name;
    const char *end;
    Trace(const char *n, const char *e) : name(n), end(e) { DPRINTF(7, "%s:ENTER%s", name, end); }
    ~Trace() { DPRINTF(7, "%s:%s%s", name, *end ? "EXIT" : "EXT", end); }
};
// ICommand's lines have no line end; the commands' do.
#define ITRACE(n) Trace trace_(n, "")
#define CTRACE(n) Trace trace_(n, "\n")

void copy_text(char *dst, const char *src)
{
    const size_t n = strnlen(src, PB_TEXT_SIZE - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

errinfo *invalid_api()
{
    return msg_create(68205, 5, "ERROR: Invalid instance %s\n", ARGDESC_STRING, "SnapshotAPI");
}

}  // namespace

ICommand::ICommand()
{
    ITRACE("ICommand::ICommand()");
}

ICommand::~ICommand()
{
    ITRACE("ICommand::~ICommand()");
    std::free(m_ssunitResult.ss_unit.ss_unit_val);
}

void ICommand::setObjectsVector(std::vector<PBObject *> objects)
{
    ITRACE("ICommand::setObjectsVector()");
    if (!objects.empty())
        m_objects = std::move(objects);
}

void ICommand::setProxy(pb_inq_proxy_t proxy)
{
    ITRACE("ICommand::setProxy()");
    m_proxy.result = proxy.result;
    m_proxy.reserved_attrs = proxy.reserved_attrs;
    if (proxy.proxy_text[0])
        copy_text(m_proxy.proxy_text, proxy.proxy_text);
}

pb_inq_proxy_t ICommand::getProxy()
{
    ITRACE("ICommand::getProxy()");
    return m_proxy;
}

void ICommand::setSsunit(pb_inq_ssunit_t ssunit)
{
    ITRACE("ICommand::setSsunit()");
    std::free(m_ssunitResult.ss_unit.ss_unit_val);
    m_ssunitResult.ss_unit.ss_unit_val = nullptr;
    const uint32_t n = ssunit.ss_unit.ss_unit_len;
    m_ssunitResult.ss_unit.ss_unit_len = n;
    if (n > 0 && ssunit.ss_unit.ss_unit_val) {
        m_ssunitResult.ss_unit.ss_unit_val = static_cast<int32_t *>(xcalloc(n, sizeof(int32_t)));
        std::memcpy(m_ssunitResult.ss_unit.ss_unit_val, ssunit.ss_unit.ss_unit_val,
                    n * sizeof(int32_t));
    }
}

pb_inq_ssunit_t ICommand::getSsunit()
{
    ITRACE("ICommand::getSsunit()");
    return m_ssunitResult;
}

void ICommand::setError(const char *text)
{
    ITRACE("ICommand::setError()");
    copy_text(m_error, text ? text : "");
}

char *ICommand::getError()
{
    ITRACE("ICommand::getError()");
    return m_error[0] ? xstrdup(m_error) : nullptr;
}

void ICommand::setMDK(qjui_t key)
{
    ITRACE("ICommand::setMDK()");
    m_mdk = key;
}

qjui_t ICommand::getMDK()
{
    ITRACE("ICommand::getMDK()");
    return m_mdk;
}

void ICommand::setSaveTime(int64_t t)
{
    ITRACE("ICommand::setSaveTime()");
    m_saveTime = t;
}

int64_t ICommand::getSaveTime()
{
    ITRACE("ICommand::getSaveTime()");
    return m_saveTime;
}

void ICommand::setOSMSize(int32_t size)
{
    ITRACE("ICommand::setOSMSize()");
    m_osmSize = size;
}

int32_t ICommand::getOSMSize()
{
    ITRACE("ICommand::getOSMSize()");
    return m_osmSize;
}

void ICommand::setErrorInfo(errinfo *err)
{
    ITRACE("ICommand::setErrorInfo()");
    if (err)
        m_lastError = err;
}

errinfo *ICommand::getErrorInfo()
{
    ITRACE("ICommand::getErrorInfo()");
    return m_lastError;
}

int ICommand::inquiryFailed(SnapshotAPI *api, int rc, int msgnum, const char *format)
{
    errinfo *e = api->getErrorInfo();
    setErrorInfo(e ? e : msg_create(msgnum, 5, format, ARGDESC_INT, std::to_string(rc).c_str()));
    return rc;
}

ProxyCommand::~ProxyCommand()
{
    CTRACE("ProxyCommand::~ProxyCommand()");
}

int ProxyCommand::execute(SnapshotAPI *api, PBObject *obj, int)
{
    CTRACE("ProxyCommand::execute()");
    if (!api || !obj) {
        setErrorInfo(invalid_api());
        return -1;
    }
    pb_inq_proxy_t answer{};
    const int rc = api->inquireService(obj->getCPbObject(), PB_INQ_PROXY, &answer);
    if (rc != 0)
        return inquiryFailed(api, rc, 68210, "ERROR: Proxy inquiry Command failed error code %d\n");
    setProxy(answer);
    if (answer.result == 0) {
        setErrorInfo(msg_create(68211, 5,
                                "ERROR: Object %s is not appropriate for the snapshot backup\n",
                                ARGDESC_STRING, obj->getObjectName() ? obj->getObjectName() : ""));
        return -1;
    }
    return 0;
}

ErrorCommand::~ErrorCommand()
{
    CTRACE("ErrorCommand::~ErrorCommand()");
}

int ErrorCommand::execute(SnapshotAPI *api, PBObject *obj, int)
{
    CTRACE("ErrorCommand::execute()");
    if (!api || !obj) {
        setErrorInfo(invalid_api());
        return -1;
    }
    char text[PB_TEXT_SIZE] = {};
    const int rc = api->inquireService(obj->getCPbObject(), PB_INQ_ERROR, text);
    setError(text);
    if (rc != 0)
        return inquiryFailed(api, rc, 68204, "Error inquiry Command failed error code %d\n");
    return 0;
}

SaveTimeCommand::~SaveTimeCommand()
{
    CTRACE("SaveTimeCommand::~SaveTimeCommand()");
}

int SaveTimeCommand::execute(SnapshotAPI *api, PBObject *obj, int)
{
    CTRACE("SaveTimeCommand::execute()");
    if (!api || !obj) {
        setErrorInfo(invalid_api());
        return -1;
    }
    int64_t t = 0;
    const int rc = api->inquireService(obj->getCPbObject(), PB_INQ_SAVETIME, &t);
    if (rc != 0)
        return inquiryFailed(api, rc, 68212,
                             "ERROR: Save Time inquiry Command failed error code %d\n");
    setSaveTime(t);
    return 0;
}

std::atomic<int> SsunitCommand::m_nextGroupId{SsunitCommand::START_GROUPID};

SsunitCommand::~SsunitCommand()
{
    CTRACE("SsunitCommand::~SsunitCommand()");
}

int SsunitCommand::execute(SnapshotAPI *api, PBObject *obj, int n)
{
    CTRACE("SsunitCommand::execute()");
    if (!api || !obj) {
        setErrorInfo(msg_create(125490, 55000,
                                "The handle and the objects of the RUV snapshot session are "
                                "invalid.\n"));
        return -1;
    }
    std::vector<int32_t> room(n > 0 ? static_cast<size_t>(n) : 1);
    pb_inq_ssunit_t answer{};
    answer.ss_unit.ss_unit_len = n > 0 ? static_cast<uint32_t>(n) : 0;
    answer.ss_unit.ss_unit_val = room.data();
    const int rc = api->inquireService(obj->getCPbObject(), PB_INQ_SSUNIT, &answer);
    if (rc != 0)
        return inquiryFailed(api, rc, 68231,
                             "ERROR: SSUNIT inquiry Command failed error code %d\n");
    const int group = m_nextGroupId.fetch_add(1);
    obj->setVisited(1);
    obj->setGroupId(group);
    for (uint32_t i = 0; i < answer.ss_unit.ss_unit_len; ++i)
        for (PBObject *o : m_objects)
            if (o->getObjectId() == answer.ss_unit.ss_unit_val[i]) {
                o->setVisited(1);
                o->setGroupId(group);
                break;
            }
    setSsunit(answer);
    return 0;
}
