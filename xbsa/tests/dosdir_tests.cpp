// Directory objects: the records an entry list is cut into, saved at the
// stand-in server and read back through the index as their opaque data
// (python3's xdrlib reads a host-order length word, then the XDR list),
// continuation names, the refusal of another object type and
// de-duplication switched off only while they are saved.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "qvr/lib/savestream/ntattr.h"
#include "testutil/child_proc.h"
#include "testutil/private_run.h"
#include "xbsa/qxbsa_current.h"
#include "xbsa/qxbsa_dosdir.h"
#include "xbsa/qxbsa_message.h"
#include "xbsa/qxbsa_util.h"
#include "xbsa/tests/xbsa_road.h"

namespace {

struct DosdirObject {
    std::string path;
    std::string data;    // the record: its length word, then the XDR list
    uint32_t order = 0;  // its place in the save set (by its copy id)
};

class XbsaServedDosdir : public XbsaRoad {
protected:
    void begin(std::vector<std::string> entries = {})
    {
        ASSERT_EQ(open(false, entries), 0) << last_error();
        ASSERT_EQ(BSABeginTxn(handle_), 0) << last_error();
    }
    // Commits what the transaction saved and ends the session.
    void commit()
    {
        ASSERT_EQ(BSAEndTxn(handle_, BSAVote_COMMIT), 0) << last_error() << "\n" << messages();
        ASSERT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
    }
    static ObjectDescriptor directory(const std::string &path)
    {
        ObjectDescriptor d = road_descriptor();
        d.objectType = BSAObjectType_DIRECTORY;
        snprintf(d.resourceType, sizeof d.resourceType, "D");
        snprintf(d.objectName.pathName, sizeof d.objectName.pathName, "%s", path.c_str());
        return d;
    }
    static dosdirentry *list_of(const std::vector<std::string> &names)
    {
        dosdirentry *head = nullptr, **tail = &head;
        for (const std::string &n : names) {
            *tail = static_cast<dosdirentry *>(calloc(1, sizeof(dosdirentry)));
            (*tail)->name = strdup(n.c_str());
            tail = &(*tail)->next;
        }
        return head;
    }
    // The saved objects of the names, as the index gives them back in a
    // session of their own; a name the index does not hold is left out.
    std::vector<DosdirObject> saved(const std::vector<std::string> &paths)
    {
        std::vector<DosdirObject> out;
        EXPECT_EQ(open(false), 0) << last_error();
        for (const std::string &path : paths) {
            QueryDescriptor q;
            _qxbsa_init_querydescriptor(&q);
            ObjectDescriptor want = directory(path);
            q.objectOwner = want.objectOwner;
            q.objectName = want.objectName;
            q.copyType = BSACopyType_BACKUP;
            q.objectType = BSAObjectType_DIRECTORY;
            ObjectDescriptor d{};
            const int r = BSAQueryObject(handle_, &q, &d);
            if (r == BSA_RC_NO_MATCH)
                continue;
            EXPECT_EQ(r, BSA_RC_NO_MORE_DATA) << path << "\n" << last_error();
            uint32_t length = 0;
            unsigned char *data = nullptr;
            EXPECT_EQ(_qxbsa_get_opaque_data(session(), &length, &data), 0) << path;
            std::string record(4, '\0');
            const uint32_t word = length;
            memcpy(record.data(), &word, 4);
            record.append(reinterpret_cast<const char *>(data), length);
            free(data);
            out.push_back({d.objectName.pathName, record, d.copyId.right - d.copyId.left});
        }
        EXPECT_EQ(BSATerminate(handle_), 0);
        handle_ = 0;
        return out;
    }
    // The continuation names /<1>/ ... of head, and head itself.
    std::vector<std::string> names_of(const std::string &head, size_t continuations)
    {
        std::vector<std::string> out;
        for (size_t i = 1; i <= continuations; ++i)
            out.push_back(head + "/<" + std::to_string(i) + ">/");
        out.push_back(head);
        return out;
    }
    // python3's reading of a record: "<length> <name> <name> ...".
    std::string decoded(const std::string &record)
    {
        const std::string path = dir_ + "/record";
        std::ofstream(path, std::ios::binary) << record;
        return testproc::command_line(
            "python3 -W ignore -c \"import struct, xdrlib; b = open('" + path +
            "', 'rb').read(); n = struct.unpack('<I', b[:4])[0]; u = xdrlib.Unpacker(b[4:n]); "
            "names = []\nwhile u.unpack_uint(): names.append(u.unpack_string().decode())\n"
            "print(n, ' '.join(names), 'rest=%d' % (len(b[4:n]) - u.get_position()))\"");
    }
};

TEST_F(XbsaServedDosdir, DISABLED_AShortListIsOneObjectWhoseDataXdrlibReads)
{
    begin();
    ObjectDescriptor d = directory("/data/mail/");
    ASSERT_EQ(_qxbsa_save_dosdir(session(), &d, list_of({"a.nsf", "sub/", "b.nsf"})), 0)
        << messages();
    // An empty list is one object with the end word alone.
    ObjectDescriptor e = directory("/data/empty/");
    ASSERT_EQ(_qxbsa_save_dosdir(session(), &e, nullptr), 0);
    commit();
    if (HasFatalFailure())
        return;
    std::vector<DosdirObject> got = saved(
        {"/data/mail/", "/data/mail//<1>/", "/data/empty/", "/data/empty//<1>/"});
    ASSERT_EQ(got.size(), 2u) << "one object each, no continuation";
    EXPECT_EQ(got[0].path, "/data/mail/");
    // Each entry a word, a length and its padded name; the end word; the length itself.
    EXPECT_EQ(decoded(got[0].data), "52 a.nsf sub/ b.nsf rest=0");
    EXPECT_EQ(got[1].path, "/data/empty/");
    EXPECT_EQ(decoded(got[1].data), "8  rest=0");
}

TEST_F(XbsaServedDosdir, DISABLED_ALongListIsSavedAsContinuationsBeforeTheHead)
{
    begin();
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i)
        names.push_back("file_" + std::to_string(100000 + i) + ".nsf");
    ObjectDescriptor d = directory("/x");
    ASSERT_EQ(_qxbsa_save_dosdir(session(), &d, list_of(names)), 0) << messages();
    EXPECT_STREQ(d.objectName.pathName, "/x");
    commit();
    if (HasFatalFailure())
        return;
    // /x/<1>/, /x/<2>/, ... then /x; each record but the last ends naming the next.
    std::vector<DosdirObject> got = saved(names_of("/x", 20));
    ASSERT_GE(got.size(), 3u);
    const size_t n = got.size();
    for (size_t i = 0; i + 1 < n; ++i) {
        EXPECT_EQ(got[i].path, "/x/<" + std::to_string(i + 1) + ">/");
        EXPECT_EQ(got[i].order, i + 1) << "saved in this order";
    }
    EXPECT_EQ(got[n - 1].path, "/x");
    EXPECT_EQ(got[n - 1].order, n) << "the head is saved last";
    std::vector<std::string> back;
    auto take = [&](size_t k, const std::string &next) {
        const std::string text = decoded(got[k].data);
        const size_t first = text.find(' '), last = text.rfind(" rest=");
        ASSERT_NE(last, std::string::npos) << text;
        EXPECT_LE(std::stoul(text.substr(0, first)), 8192u);
        std::string words = text.substr(first + 1, last - first - 1);
        if (!next.empty()) {
            ASSERT_GE(words.size(), next.size());
            EXPECT_EQ(words.substr(words.size() - next.size()), next) << k;
            words.resize(words.size() - next.size());
        }
        for (size_t at = 0; at < words.size();) {
            size_t end = words.find(' ', at);
            if (end == std::string::npos)
                end = words.size();
            if (end > at)
                back.push_back(words.substr(at, end - at));
            at = end + 1;
        }
    };
    take(n - 1, "/<1>/");
    for (size_t i = 0; i + 1 < n; ++i)
        take(i, i + 2 < n ? "/<" + std::to_string(i + 2) + ">/" : "");
    EXPECT_EQ(back, names);
}

// A continuation that cannot be saved (here: its name outgrows the
// descriptor at the tenth) ends the save: no head object claims a whole list.
TEST_F(XbsaServedDosdir, DISABLED_RefusalsAndFailuresSaveNothingMore)
{
    begin();
    // Another object type: 35, nothing saved, the list freed (the sanitizers watch).
    ObjectDescriptor other = road_descriptor();
    EXPECT_EQ(_qxbsa_save_dosdir(session(), &other, list_of({"a", "b"})),
              BSA_RC_INVALID_OBJECTTYPE);
    // "/<9>/" still fits the 1023 characters of a path, "/<10>/" does not.
    const std::string head = "/" + std::string(1017, 'h');
    std::vector<std::string> names(600, std::string(200, 'n'));
    ObjectDescriptor d = directory(head);
    EXPECT_NE(_qxbsa_save_dosdir(session(), &d, list_of(names)), 0);
    EXPECT_EQ(d.objectName.pathName, head);
    commit();
    if (HasFatalFailure())
        return;
    std::vector<DosdirObject> got = saved(names_of(head, 12));
    ASSERT_EQ(got.size(), 9u) << "the nine continuations before the failed one";
    EXPECT_EQ(got.back().path, head + "/<9>/");
    EXPECT_TRUE(saved({"/NODE0000"}).empty()) << "the refused object";
}

TEST_F(XbsaServedDosdir, DISABLED_DeduplicationIsOffOnlyWhileTheDirectoryIsSaved)
{
    begin({"QVR_DEDUP_BACKUP=TRUE", "QVR_DEBUG_LEVEL=9"});
    ASSERT_STREQ(attrlist_getvalue(session()->options.dedup_attrs, "De-duplication backup"), "Yes");
    ObjectDescriptor d = directory("/d/");
    // No agent runs here: only an object saved without de-duplication is saved.
    ASSERT_EQ(_qxbsa_save_dosdir(session(), &d, list_of({"a"})), 0) << messages();
    EXPECT_STREQ(attrlist_getvalue(session()->options.dedup_attrs, "De-duplication backup"), "Yes");
    const std::string m = messages();
    EXPECT_NE(m.find("Disable de-duplication during backup. Current status is Yes."),
              std::string::npos)
        << m;
    EXPECT_NE(m.find("Restored de-duplication status to Yes."), std::string::npos) << m;
    // The trace knows both routines by their numbers.
    EXPECT_STREQ(qxbsa_function_name(1523), "_qxbsa_save_dosdir");
    EXPECT_STREQ(qxbsa_function_name(1420), "_qxbsa_encode_save_dosdir");
    commit();
    if (HasFatalFailure())
        return;
    std::vector<DosdirObject> got = saved({"/d/"});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(decoded(got[0].data), "20 a rest=0");
    // With de-duplication on, an object is refused without the agent.
    begin({"QVR_DEDUP_BACKUP=TRUE"});
    ObjectDescriptor plain = road_descriptor();
    EXPECT_NE(BSACreateObject(handle_, &plain, nullptr), 0);
    EXPECT_EQ(BSAEndTxn(handle_, BSAVote_ABORT), 0);
}

TEST(XbsaServedDosdirPrivate, All)
{
    qvrsimd_test::expect_private_run_passes("XbsaServedDosdir.DISABLED_*");
}

}  // namespace
