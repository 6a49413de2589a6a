// Directory objects: the records an entry list is cut into, their data as
// python3's xdrlib reads it (a host-order length word, then the XDR list),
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
#include "xbsa/qxbsa_dosdir.h"
#include "xbsa/qxbsa_message.h"
#include "xbsa/tests/xbsa_fixture.h"

namespace {

struct DosdirObject {
    std::string path;
    std::string data;  // the 8192-byte record
    std::string dedup;
};
std::vector<DosdirObject> Dosdir_saved;
int Dosdir_fail_on = -1;  // the create that fails, counted from 0

int dosdir_create(qxbsa_session_t *s, ObjectDescriptor *d, DataBlock *b)
{
    const char *dedup = attrlist_getvalue(s->options.dedup_attrs, "De-duplication backup");
    Dosdir_saved.push_back({d->objectName.pathName,
                            std::string(static_cast<const char *>(b->bufferPtr), 8192),
                            dedup ? dedup : ""});
    return static_cast<int>(Dosdir_saved.size()) - 1 == Dosdir_fail_on ? BSA_RC_ABORT_SYSTEM_ERROR
                                                                       : 0;
}
int dosdir_end_data(qxbsa_session_t *)
{
    return 0;
}
int dosdir_end_txn(qxbsa_session_t *, BSA_Vote)
{
    return 0;
}

class XbsaDosdir : public XbsaSession {
protected:
    void SetUp() override
    {
        XbsaSession::SetUp();
        Dosdir_saved.clear();
        Dosdir_fail_on = -1;
        ops_.create_object = dosdir_create;
        ops_.end_data = dosdir_end_data;
        ops_.end_txn = dosdir_end_txn;
    }
    void begin(std::vector<std::string> entries = {})
    {
        ASSERT_EQ(init(entries), 0) << last_error();
        qxbsa_set_operations(&ops_);
        ASSERT_EQ(BSABeginTxn(handle_), 0) << last_error();
    }
    static ObjectDescriptor directory(const char *path)
    {
        ObjectDescriptor d = good_descriptor();
        d.objectType = BSAObjectType_DIRECTORY;
        snprintf(d.resourceType, sizeof d.resourceType, "D");
        snprintf(d.objectName.pathName, sizeof d.objectName.pathName, "%s", path);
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

    qxbsa_operations ops_{};
};

TEST_F(XbsaDosdir, AShortListIsOneObjectWhoseDataXdrlibReads)
{
    begin();
    ObjectDescriptor d = directory("/data/mail/");
    ASSERT_EQ(_qxbsa_save_dosdir(session(), &d, list_of({"a.nsf", "sub/", "b.nsf"})), 0)
        << messages();
    ASSERT_EQ(Dosdir_saved.size(), 1u);
    EXPECT_EQ(Dosdir_saved[0].path, "/data/mail/");
    // Each entry a word, a length and its padded name; the end word; the length itself.
    EXPECT_EQ(decoded(Dosdir_saved[0].data), "52 a.nsf sub/ b.nsf rest=0");
    // An empty list is one object with the end word alone.
    ASSERT_EQ(_qxbsa_save_dosdir(session(), &d, nullptr), 0);
    ASSERT_EQ(Dosdir_saved.size(), 2u);
    EXPECT_EQ(decoded(Dosdir_saved[1].data), "8  rest=0");
}

TEST_F(XbsaDosdir, ALongListIsSavedAsContinuationsBeforeTheHead)
{
    begin();
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i)
        names.push_back("file_" + std::to_string(100000 + i) + ".nsf");
    ObjectDescriptor d = directory("/x");
    ASSERT_EQ(_qxbsa_save_dosdir(session(), &d, list_of(names)), 0) << messages();
    EXPECT_STREQ(d.objectName.pathName, "/x");
    ASSERT_GE(Dosdir_saved.size(), 3u);
    // /x/<1>/, /x/<2>/, ... then /x; each record but the last ends naming the next.
    const size_t n = Dosdir_saved.size();
    for (size_t i = 0; i + 1 < n; ++i)
        EXPECT_EQ(Dosdir_saved[i].path, "/x/<" + std::to_string(i + 1) + ">/");
    EXPECT_EQ(Dosdir_saved[n - 1].path, "/x");
    std::vector<std::string> back;
    auto take = [&](size_t k, const std::string &next) {
        const std::string text = decoded(Dosdir_saved[k].data);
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

TEST_F(XbsaDosdir, RefusalsAndFailuresSaveNothingMore)
{
    begin();
    // Another object type: 35, nothing saved, the list freed (the sanitizers watch).
    ObjectDescriptor other = good_descriptor();
    EXPECT_EQ(_qxbsa_save_dosdir(session(), &other, list_of({"a", "b"})),
              BSA_RC_INVALID_OBJECTTYPE);
    EXPECT_TRUE(Dosdir_saved.empty());
    // A failed continuation ends the save: no head object claims a whole list.
    std::vector<std::string> names(1200, std::string(20, 'n'));
    ObjectDescriptor d = directory("/big/");
    Dosdir_fail_on = 1;
    EXPECT_EQ(_qxbsa_save_dosdir(session(), &d, list_of(names)), BSA_RC_ABORT_SYSTEM_ERROR);
    ASSERT_EQ(Dosdir_saved.size(), 2u);
    EXPECT_EQ(Dosdir_saved[1].path, "/big//<2>/");
    EXPECT_STREQ(d.objectName.pathName, "/big/");
}

TEST_F(XbsaDosdir, DeduplicationIsOffOnlyWhileTheDirectoryIsSaved)
{
    begin({"QVR_DEDUP_BACKUP=TRUE", "QVR_DEBUG_LEVEL=9"});
    ASSERT_STREQ(attrlist_getvalue(session()->options.dedup_attrs, "De-duplication backup"), "Yes");
    ObjectDescriptor d = directory("/d/");
    ASSERT_EQ(_qxbsa_save_dosdir(session(), &d, list_of({"a"})), 0) << messages();
    ASSERT_EQ(Dosdir_saved.size(), 1u);
    EXPECT_EQ(Dosdir_saved[0].dedup, "No");
    EXPECT_STREQ(attrlist_getvalue(session()->options.dedup_attrs, "De-duplication backup"), "Yes");
    const std::string m = messages();
    EXPECT_NE(m.find("Disable de-duplication during backup. Current status is Yes."),
              std::string::npos)
        << m;
    EXPECT_NE(m.find("Restored de-duplication status to Yes."), std::string::npos) << m;
    // The trace knows both routines by their numbers.
    EXPECT_STREQ(qxbsa_function_name(1523), "_qxbsa_save_dosdir");
    EXPECT_STREQ(qxbsa_function_name(1420), "_qxbsa_encode_save_dosdir");
}

}  // namespace
