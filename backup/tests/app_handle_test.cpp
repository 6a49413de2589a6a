// The application handles: the factory's choice by type, each handle
// running its driver, and the Lotus driver's guard.
#include <gtest/gtest.h>

#include <cstdlib>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "backup/app_handle.h"
#include "messages/errtype.h"
#include "module/app/krix_apptype.h"
#include "testutil/no_execd_wait.h"

namespace {

std::string handle_text(const errinfo *err)
{
    return err && err->text ? err->text : "";
}

int handle_msgnum(const errinfo *err)
{
    return err ? err->structext.id : -1;
}

}  // namespace

TEST(AppHandleFactory, MakesTheHandleOfEachHandledType)
{
    struct Row {
        uint32_t type;
        const std::type_info &kind;
    } const rows[] = {
        {KRIX_APP_DB2, typeid(DB2Handle)},     {KRIX_APP_INFORMIX, typeid(IfmxHandle)},
        {KRIX_APP_LOTUS, typeid(LotusHandle)}, {KRIX_APP_ORACLE, typeid(OraHandle)},
        {KRIX_APP_SYBASE, typeid(SybHandle)},  {KRIX_APP_MYSQL, typeid(MysqlHandle)},
        {KRIX_APP_IQ, typeid(IqHandle)},
    };
    AppHandleFactory factory;
    for (const Row &row : rows) {
        da_parms_list_t chain{};
        chain.app_type = row.type;
        std::unique_ptr<AppHandle> handle(factory.create(&chain));
        ASSERT_TRUE(handle) << row.type;
        EXPECT_EQ(typeid(*handle), row.kind) << row.type;
        EXPECT_EQ(handle->parms(), &chain) << "the handle keeps the chain it was given";
    }
}

TEST(AppHandleFactory, ThrowsTheUnknownTypeWithItsNumber)
{
    AppHandleFactory factory;
    for (uint32_t type : {0u, 6u, 8u, 10u, 11u, 14u, 17u}) {
        da_parms_list_t chain{};
        chain.app_type = type;
        try {
            delete factory.create(&chain);
            ADD_FAILURE() << "type " << type << " made a handle";
        } catch (errinfo *err) {
            EXPECT_EQ(handle_msgnum(err), 72904);
            EXPECT_EQ(err->code, 53000);
            EXPECT_EQ(handle_text(err),
                      "The application type specified is unknown: " + std::to_string(type) + ".");
        }
    }
}

// The Sybase handle runs the Sybase ASE driver, which refuses a chain
// without the SYBASE directory before anything is written or registered.
TEST(AppHandle, TheSybaseHandleRunsTheSybaseDriver)
{
    AppHandleFactory factory;
    char program[] = "krixsave";
    char *argv[] = {program, nullptr};
    da_parms_list_t chain{};
    chain.app_type = KRIX_APP_SYBASE;
    std::unique_ptr<AppHandle> handle(factory.create(&chain));
    const char *sybase = std::getenv("SYBASE");
    const std::string kept = sybase ? sybase : "";
    unsetenv("SYBASE");
    errinfo *err = handle->launchApp(1, argv);
    if (sybase)
        setenv("SYBASE", kept.c_str(), 1);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 75647) << handle_text(err);
    EXPECT_EQ(err->code, 53000);
    err_free(err);
}

// The MySQL handle runs the MySQL driver, which refuses a chain without
// MySQL parameters before anything is written or registered.
TEST(AppHandle, TheMysqlHandleRunsTheMysqlDriver)
{
    AppHandleFactory factory;
    char program[] = "krixsave";
    char *argv[] = {program, nullptr};
    da_parms_list_t chain{};
    chain.app_type = KRIX_APP_MYSQL;
    std::unique_ptr<AppHandle> handle(factory.create(&chain));
    errinfo *err = handle->launchApp(1, argv);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(handle_msgnum(err), 91985);
    EXPECT_EQ(handle_text(err),
              "Could not find MySQL parameters specified in the client resource.\n");
}

// The IQ handle runs the SAP IQ driver, which refuses a chain without the
// IQ settings before any login or env file.
TEST(AppHandle, TheIqHandleRunsTheIqDriver)
{
    AppHandleFactory factory;
    char program[] = "krixsave";
    char *argv[] = {program, nullptr};
    da_parms_list_t chain{};
    chain.app_type = KRIX_APP_IQ;
    std::unique_ptr<AppHandle> handle(factory.create(&chain));
    errinfo *err = handle->launchApp(1, argv);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(handle_msgnum(err), 170728);
    EXPECT_EQ(err->code, 53000);
}

// The Oracle handle runs the Oracle driver: a chain holding no parameter
// list is refused before any logger, agent record or RMAN exists.
TEST(AppHandle, TheOracleHandleRunsTheOracleDriver)
{
    const NoExecdWait no_wait;
    AppHandleFactory factory;
    char program[] = "krixsave";
    char *argv[] = {program, nullptr};
    da_parms_list_t chain{};
    chain.app_type = KRIX_APP_ORACLE;
    std::unique_ptr<AppHandle> handle(factory.create(&chain));
    errinfo *err = handle->launchApp(1, argv);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(handle_msgnum(err), 72267);
    EXPECT_EQ(err->code, 53000);
    EXPECT_EQ(handle_text(err), "The parameter list cannot be empty");
}

// The Informix handle runs the Informix driver, which refuses a chain
// without an Informix parameter list before doing anything.
TEST(AppHandle, TheInformixHandleRunsTheInformixDriver)
{
    const NoExecdWait no_wait;
    AppHandleFactory factory;
    char program[] = "krixsave";
    char *argv[] = {program, nullptr};
    da_parms_list_t chain{};
    chain.app_type = KRIX_APP_INFORMIX;
    std::unique_ptr<AppHandle> handle(factory.create(&chain));
    errinfo *err = handle->launchApp(1, argv);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(handle_msgnum(err), 72257);
    EXPECT_EQ(handle_text(err), "Could not find Informix related parameters.  Exiting.\n");
}

// The Lotus handle runs the Lotus driver: a chain without its parameter list
// is refused by the driver itself.
TEST(AppHandle, TheLotusHandleRunsTheLotusDriver)
{
    AppHandleFactory factory;
    char program[] = "krixsave";
    char *argv[] = {program, nullptr};
    da_parms_list_t chain{};
    chain.app_type = KRIX_APP_LOTUS;
    std::unique_ptr<AppHandle> handle(factory.create(&chain));
    errinfo *err = handle->launchApp(1, argv);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(handle_msgnum(err), 72307);
    EXPECT_EQ(handle_text(err), "Invalid parameter's list\n");
}

TEST(LotusLaunchGuard, TurnsWhatTheDriverThrowsIntoTheRunsError)
{
    errinfo *thrown = msg_create(4242, 55000, "thrown record");
    struct Row {
        std::function<errinfo *()> body;
        int msgnum;
        const char *text;
    } const rows[] = {
        {[] { return static_cast<errinfo *>(nullptr); }, -1, ""},
        {[thrown]() -> errinfo * { throw thrown; }, 4242, "thrown record"},
        {[]() -> errinfo * { throw std::bad_alloc(); }, 90999,
         "LotusHandle::launchApp: Cannot allocate memory for notes_save (std::bad_alloc).\n"},
        {[]() -> errinfo * { throw std::runtime_error("disk gone"); }, 89781,
         "LotusHandle::launchApp: Caught unexpected error (disk gone).\n"},
        {[]() -> errinfo * { throw 7; }, 89782,
         "LotusHandle::launchApp: Caught unexpected error.\n"},
    };
    for (const Row &row : rows) {
        errinfo *err = lotus_launch_guard(row.body);
        EXPECT_EQ(handle_msgnum(err), row.msgnum);
        EXPECT_EQ(handle_text(err), row.text);
        if (row.msgnum == 90999 || row.msgnum == 89781 || row.msgnum == 89782) {
            EXPECT_EQ(err->code, 55000);
        }
    }
}
