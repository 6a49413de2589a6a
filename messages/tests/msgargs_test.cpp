// The checked message calls: which (kind, value) pairs each call compiles
// with, and what reaches the engine through them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "messages/structext.h"

namespace {

// One concept per call that reads pairs after its format: true when the
// call with these arguments compiles.
template <typename... A>
concept creates = requires(const A &...a)
{
    msg_create(0, 0, "%s", a...);
};
template <typename... A>
concept prints = requires(const A &...a)
{
    msg_print(0, 0, 0, "%s", a...);
};
template <typename... A>
concept makes_structext = requires(const A &...a)
{
    msg_structext_create(0, "%s", a...);
};
template <typename... A>
concept populates = requires(structext *st, const A &...a)
{
    msg_structext_populate(st, 0, "%s", a...);
};
template <typename... A>
concept renders = requires(const A &...a)
{
    render_string(0, nullptr, "%s", a...);
};
template <typename... A>
concept makes_stbuf = requires(const A &...a)
{
    msg_stbuf_create(0, "%s", a...);
};
template <typename... A>
concept fills_stbuf = requires(char *buf, const A &...a)
{
    msg_stbuf_populate(0, buf, 1, "%s", a...);
};
template <typename... A>
concept makes_xml = requires(const A &...a)
{
    msg_xmlstr_create(0, "%s", a...);
    msg_xmlbuf_create(0, "%s", a...);
};

template <typename... A>
constexpr bool every_call_takes = creates<A...> &&prints<A...> &&makes_structext<A...>
    &&populates<A...> &&renders<A...> &&makes_stbuf<A...> &&fills_stbuf<A...> &&makes_xml<A...>;
template <typename... A>
constexpr bool no_call_takes = !creates<A...> && !prints<A...> && !makes_structext<A...> &&
                               !populates<A...> && !renders<A...> && !makes_stbuf<A...> &&
                               !fills_stbuf<A...> && !makes_xml<A...>;

using String = decltype(ARGDESC_STRING);
using Int = decltype(ARGDESC_INT);
using Errinfo = decltype(ARGDESC_ERRINFO);

// Text with every kind but ARGDESC_ERRINFO, a record with it.
static_assert(every_call_takes<>);
static_assert(every_call_takes<String, const char *>);
static_assert(every_call_takes<Int, char *>);
static_assert(every_call_takes<decltype(ARGDESC_FILE), char[8]>);
static_assert(every_call_takes<String, std::nullptr_t>);
static_assert(every_call_takes<Errinfo, errinfo *>);
static_assert(every_call_takes<Errinfo, const errinfo *>);
static_assert(every_call_takes<String, const char *, Errinfo, errinfo *, Int, const char *>);
static_assert(every_call_takes<msg_text_kind, const char *>);

// A number where the engine reads text: each of these crashed a run.
static_assert(no_call_takes<Int, int>);
static_assert(no_call_takes<decltype(ARGDESC_UINT), uint32_t>);
static_assert(no_call_takes<decltype(ARGDESC_POINTER), void *>);
static_assert(no_call_takes<decltype(ARGDESC_INT64), int64_t>);
static_assert(no_call_takes<decltype(ARGDESC_CHAR), char>);
static_assert(no_call_takes<String, const char *, Int, long>);
// Other values the engine cannot read.
static_assert(no_call_takes<String, std::string>);
static_assert(no_call_takes<String, const unsigned char *>);
static_assert(no_call_takes<String, errinfo *>);
static_assert(no_call_takes<Errinfo, const char *>);
static_assert(no_call_takes<msg_text_kind, errinfo *>);
// A value without its kind, a kind without its value, a plain number as
// kind, a trailing sentinel.
static_assert(no_call_takes<const char *>);
static_assert(no_call_takes<String>);
static_assert(no_call_takes<int, const char *>);
static_assert(no_call_takes<String, const char *, std::nullptr_t>);

// A run-time kind is one of the text kinds; a kind object cannot be copied,
// so none reaches a C-variadic call unchecked.
static_assert(std::is_convertible_v<decltype(ARGDESC_FILE), msg_text_kind>);
static_assert(!std::is_constructible_v<msg_text_kind, Errinfo>);
static_assert(!std::is_copy_constructible_v<msg_argdesc<0>>);
static_assert(ARGDESC_SAVESET == 51 && ARGDESC_ERRINFO == 52);

TEST(MsgArgs, KindsAndValuesReachTheEngineInOrder)
{
    MsgForceId = 0;
    const errinfo *inner = msg_create(71193, 52002, "Cannot open %s", ARGDESC_FILE, "/x");
    char name[] = "host a";
    errinfo *e = msg_create(4100, 10003, "%s %d %s: %s", ARGDESC_HOST, name, ARGDESC_INT,
                            inttostr(7), msg_text_kind(ARGDESC_VOLUME), "vol1", ARGDESC_ERRINFO,
                            inner);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->structext.argcount, 4);
    const int kinds[] = {12, 1, 22, 49};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(e->structext.args[i]->argdesc, kinds[i]) << i;
    EXPECT_STREQ(e->structext.args[2]->arg, "vol1");
    EXPECT_STREQ(e->text, "host a 7 vol1: Cannot open /x");
    char *stbuf = msg_stbuf_create(0, "%s", ARGDESC_ERRINFO, e);
    ASSERT_NE(stbuf, nullptr);
    EXPECT_STREQ(render_stbuf(nullptr, stbuf), "host a 7 vol1: Cannot open /x");
    std::free(stbuf);
}

}  // namespace
