// Application handles: one class per database that krixsave backs up, each
// binding its application type to the entry function of its driver, and the
// factory that picks the class from the parameter chain's type. A handle
// keeps the chain without owning it (the driver frees the chain).
#pragma once

#include <exception>
#include <functional>

#include "messages/msgrec.h"
#include "module/parm/krix_cfg_app.h"

class AppHandle {
public:
    explicit AppHandle(da_parms_list_t *parms) : parms_(parms) {}
    virtual ~AppHandle() { parms_ = nullptr; }
    // Runs the application's driver in this process with the program's
    // arguments and the chain; its result unchanged (absent on success).
    virtual errinfo *launchApp(int argc, char **argv) = 0;
    da_parms_list_t *parms() const { return parms_; }

protected:
    da_parms_list_t *parms_;
};

class DB2Handle : public AppHandle {
public:
    using AppHandle::AppHandle;
    ~DB2Handle() override = default;
    errinfo *launchApp(int argc, char **argv) override;
};

class IfmxHandle : public AppHandle {
public:
    using AppHandle::AppHandle;
    ~IfmxHandle() override = default;
    errinfo *launchApp(int argc, char **argv) override;
};

class LotusHandle : public AppHandle {
public:
    using AppHandle::AppHandle;
    ~LotusHandle() override = default;
    errinfo *launchApp(int argc, char **argv) override;
};

class OraHandle : public AppHandle {
public:
    using AppHandle::AppHandle;
    ~OraHandle() override = default;
    errinfo *launchApp(int argc, char **argv) override;
};

class SybHandle : public AppHandle {
public:
    using AppHandle::AppHandle;
    ~SybHandle() override = default;
    errinfo *launchApp(int argc, char **argv) override;
};

class MysqlHandle : public AppHandle {
public:
    using AppHandle::AppHandle;
    ~MysqlHandle() override = default;
    errinfo *launchApp(int argc, char **argv) override;
};

class IqHandle : public AppHandle {
public:
    using AppHandle::AppHandle;
    ~IqHandle() override = default;
    errinfo *launchApp(int argc, char **argv) override;
};

class AppHandleFactory {
public:
    // A new handle the caller deletes. An unknown application type throws
    // an errinfo * (72904, a ring record).
    AppHandle *create(const da_parms_list_t *parms);
};

// Runs the Lotus driver's body and turns what it throws into the run's
// error (an errinfo * as it is, out of memory 90999, another standard
// exception 89781, anything else 89782).
errinfo *lotus_launch_guard(const std::function<errinfo *()> &body);
