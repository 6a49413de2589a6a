// krixdocrestore's targets: a restored database goes into the temporary area
// under its last name component, a transaction log under the name its
// request chose, and a name that would leave the area gets no target.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/lotus/notes/notes_util.h"
#include "lotus/notes_doc.h"
#include "lotus/recov_item.h"
#include "testutil/testfiles.h"

namespace {

TEST(DocRestoreTarget, TheTemporaryAreaTakesTheLastNameComponentOnly)
{
    const std::string dir = testutil::make_temp_dir("doctarget");
    tqv_logger_t logger = tqv_logger_create((dir + "/log").c_str(), TQV_LOG_NEWLINE, 9);
    qxlotus_recov_t ctx(logger, &Doc_restore_target);
    ctx.relocation = strdup((dir + "/").c_str());
    struct Row {
        const char *path;
        uint32_t kind;
        const char *reloc;
        std::string target;
    } rows[] = {
        {"/notes/mail.nsf", BML_KIND_DATABASE, nullptr, dir + "/mail.nsf"},
        {"/notes/sub/a.ntf", BML_KIND_FILE, nullptr, dir + "/a.ntf"},
        {"/logs/S0000001.TXN", BML_KIND_TXNLOG, "/logs/S0000001.TXN.$$$", "/logs/S0000001.TXN.$$$"},
        // No directory part, a directory, a way out of the area: no target.
        {"mail.nsf", BML_KIND_DATABASE, nullptr, ""},
        {"/notes/", BML_KIND_DATABASE, nullptr, ""},
        {"/notes/..", BML_KIND_DATABASE, nullptr, ""},
        {"/notes/.", BML_KIND_DATABASE, nullptr, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.path);
        recov_item *item = newRecovItem();
        snprintf(item->obj.descriptor.objectName.pathName, 1024, "%s", r.path);
        snprintf(item->obj.descriptor.objectInfo, 512, "BML:%u", bml_object_flags(r.kind, false));
        item->reloc = r.reloc ? strdup(r.reloc) : nullptr;
        snprintf(ctx.recFileName, sizeof ctx.recFileName, "stale");
        EXPECT_EQ(Doc_restore_target.getRecovPath(&ctx, item), nullptr);
        EXPECT_EQ(std::string(ctx.recFileName), r.target);
        if (r.target.empty()) {
            // Nothing is opened for an item without a target.
            errinfo *err = Doc_restore_target.beginRecov(&ctx, item);
            EXPECT_EQ(err ? err->structext.id : 0, 31098);
            msg_free(err);
            EXPECT_EQ(ctx.targetFd, -1);
        }
        freeRecovItem(item);
    }
    tqv_logger_destroy(logger);
    testutil::remove_tree(dir);
}

}  // namespace
