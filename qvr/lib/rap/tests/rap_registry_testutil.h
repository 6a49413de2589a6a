// Shared by the type, handler and chain tests: a fixture that starts and ends
// every test with an empty registry and empty chains, and readers of values.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/rap_chain.h"
#include "qvr/lib/rap/rap_handler.h"
#include "qvr/lib/rap/rap_type.h"
#include "qvr/lib/rap/rap_varp.h"
#include "qvr/lib/rap/tests/resdb_testutil.h"

namespace rapt {

inline void reset_registry()
{
    rap_p_varp *p = get_rap_p_varp();
    typelist_free(p->type_list);
    p->type_list = nullptr;
    p->type_cursor = nullptr;
    handlist_free(p->query_handlers);
    p->query_handlers = nullptr;
    handlist_free(p->retrieve_handlers);
    p->retrieve_handlers = nullptr;
    p->hooks = rap_service_hooks{};
    set_callouts(nullptr, nullptr, nullptr, nullptr);
}

class Registry : public ::testing::Test {
protected:
    void SetUp() override { reset_registry(); }
    void TearDown() override { reset_registry(); }
};

inline std::vector<std::string> texts(const val *v)
{
    std::vector<std::string> out;
    for (; v; v = v->next)
        out.emplace_back(v->text);
    return out;
}

inline std::vector<std::string> values_of(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a ? texts(a->values) : std::vector<std::string>{"<absent>"};
}

// Runs f in a forked child whose failures fail the calling test. Tests that
// set the process-wide encryption key run so, keeping the key unset in this
// process for the test that checks the unset key.
template <typename F>
void in_child(F f)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        f();
#if defined(__SANITIZE_ADDRESS__)
        __lsan_do_leak_check();  // _exit skips the check at exit
#endif
        std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the child's failures are above";
}

}  // namespace rapt
