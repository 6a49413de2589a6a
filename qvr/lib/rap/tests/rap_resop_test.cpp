// Resource operations through the handlers of a registered type, against a
// memory database: what a type enforces on create and update, encryption of
// secrets before any store, hooks, checks and key rotation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qvr/lib/rap/rap_resop.h"
#include "qvr/lib/rap/resencrypt.h"
#include "qvr/lib/rap/tests/rap_registry_testutil.h"

using namespace rapt;
using Strings = std::vector<std::string>;

namespace {

// Registers a widget type on a memory database and drives creates, updates, checks and change
// lists through its handlers, then compares message numbers and stored values with what is
// expected. SetUp builds the database and the type; the helpers send changes through the handlers
// but read results straight from the database, so ciphertext is seen as stored. All test bodies
// run in a forked child, so the key, the callbacks, the counters and the changes to the registry
// vanish with it. The parent sees only the child's exit status, which turns a failed expectation
// there into a failed test here.
const char *W = "QVR widget";
// Both keys are 16 bytes long, the length handed to the decryption in plain() and to the memcmp
// checks. They must differ, because the rotation tests tell by them which key a stored secret is
// under.
constexpr unsigned char K1[16] = {1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 1, 2, 3};
constexpr unsigned char K2[16] = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 9, 0, 4, 5};

// These globals exist because the handlers and hooks are plain function pointers and cannot
// capture the fixture. SetUp resets them, and a child raises its own copy only.
int Res_calls;
int Precheck_calls;
// Holds the list that the failed-create hook hands over. In the child it stays reachable through
// this global when the leak check runs; in the parent it is still null at TearDown.
attr *Rolled_back;

// Delegates to hand_res, passing null in place of the registered data. HANDOP_CHECKRES goes
// through uncounted, so Res_calls shows only whether some other operation reached the resource
// handler.
errinfo *counting_res(void *, resource *other, resource *res, int op, resdb *db)
{
    if (op != HANDOP_CHECKRES)
        ++Res_calls;
    return hand_res(nullptr, other, res, op, db);
}

// Announces K2 in the middle of an update and then behaves as hand_string. Other operations leave
// the key alone, so creating a widget does not start a rotation.
errinfo *rotating(void *data, resource *res, attr *a, int op, resdb *db, resinfo *info)
{
    if (op == HANDOP_UPDATEATTR)
        rap_crypt_notify_newkey(K2, 16);
    return hand_string(data, res, a, op, db, info);
}

std::string plain(const std::string &cipher, const unsigned char *key)
{
    // Decryption works on the value in place, through the pointer to v. A failure becomes the
    // marker text instead of a test failure, since one test looks for ciphertext that K1 cannot
    // open. The result is copied into a string before the value is freed.
    val *v = val_new(cipher.c_str());
    errinfo *e = rap_s_decrypt_withkey(&v, key, 16);
    std::string out = e ? "<undecryptable>" : v->text;
    err_free(e);
    vallist_free(v);
    return out;
}

class ResOps : public Registry {
protected:
    void SetUp() override
    {
        // The registry must be emptied first: registering a name that is already known returns the
        // existing type, which would still be tied to an earlier database.
        Registry::SetUp();
        Res_calls = Precheck_calls = 0;
        Rolled_back = nullptr;
        ASSERT_EQ(rdbt::code_of(rdbt::open_mem({W}, &db_)), 0);
        t_ = type_init(W, 0, nullptr, db_, counting_res, nullptr, nullptr, nullptr);
        // Static, so the two lists are built once per process and outlive each registration that
        // is given them.
        static val *colours = vallist_build("red", "green", nullptr);
        static val *secret_default = vallist_build("changeme", nullptr);
        attrhand_set(t_, "name", ATTR_SINGLE, nullptr, nullptr, hand_string, nullptr);
        attrhand_set(t_, "colour", ATTR_SINGLE, nullptr, nullptr, hand_choice, colours);
        // Read-only bites on update only; a create may still set the serial.
        attrhand_set(t_, "serial", ATTR_RO, nullptr, nullptr, hand_string, nullptr);
        attrhand_set(t_, "tags", ATTR_NULLOK, nullptr, nullptr, hand_string, nullptr);
        // The default goes through encryption too: a widget created without a password ends up
        // with "changeme" stored as ciphertext.
        attrhand_set(t_, "password", ATTR_ENCRYPT | ATTR_SINGLE, nullptr, secret_default,
                     hand_string, nullptr);
        attrhand_set(t_, "rotate", 0, nullptr, nullptr, rotating, nullptr);
    }
    void TearDown() override
    {
        // The types go before the database they were registered with, so no registered type is
        // left pointing at a closed one.
        Registry::TearDown();
        rdbt::close_db(db_);
        attrlist_free(Rolled_back);
    }
    // Creates a widget through the handlers; its stored id.
    resid create(const rdbt::Attrs &attrs, int expect = 0)
    {
        // The type attribute is added here, so callers list only the widget's own attributes. The
        // expectation is on the message number, 0 meaning success; after an expected refusal the
        // returned id is of no use and callers drop it.
        rdbt::Res r(attrs);
        attrlist_set(&r.r.attrs, "type", W);
        EXPECT_EQ(rdbt::msgnum_of(reshand_call(W, r.get(), nullptr, HANDOP_CREATERES)), expect);
        return r.r.id;
    }
    // The stored attributes of one resource (caller frees).
    attr *stored(const resid &id)
    {
        // Reads by id through the database's own operations, not through the type's handlers, so
        // nothing decrypts or filters the values on the way.
        resource res{};
        res.id = id;
        EXPECT_EQ(rdbt::code_of(db_->ops->retrieve(db_, &res)), 0);
        return res.attrs;
    }
    int update(const resid &id, const rdbt::Attrs &changed)
    {
        // Fetches the current state first, because the update call takes both the old resource and
        // the changes. The changes carry the old id so that both name the same widget. The old
        // attributes are freed only after the call has used them.
        resource old{};
        old.id = id;
        EXPECT_EQ(rdbt::code_of(db_->ops->retrieve(db_, &old)), 0);
        rdbt::Res r(changed);
        r.r.id = old.id;
        const int n = rdbt::msgnum_of(reshand_call(W, r.get(), &old, HANDOP_UPDATERES));
        attrlist_free(old.attrs);
        return n;
    }
    int count_stored()
    {
        // The refused creates expect 0 here, so a query without matches has to succeed and count
        // as zero.
        reslist *all = nullptr;
        attr *q = attrlist_build("type", W, nullptr, nullptr);
        EXPECT_EQ(rdbt::code_of(resdb_query(db_, q, nullptr, 100, &all)), 0);
        attrlist_free(q);
        const int n = reslist_count(all);
        reslist_free(all);
        return n;
    }
    resdb *db_ = nullptr;
    rap_type *t_ = nullptr;
};

}  // namespace

TEST_F(ResOps, UpdatesEnforceReadOnlySingleAndChoice)
{
    // The rows share one widget and run in order, so each starts from what the last left. The
    // case-blind row stores "GREEN" just as given, and the final row, which changes nothing,
    // therefore expects "GREEN" and not "red". The refused pair red and green are both valid
    // choices, so only their number can be the reason.
    in_child([&] {
        rap_set_s_crypt_key(K1);
        const resid id = create({{"name", {"w1"}}, {"colour", {"red"}}, {"serial", {"S1"}}});
        struct Case {
            const char *what;
            rdbt::Attrs changed;
            int msgnum;
            const char *attr;
            Strings stored;
        } cases[] = {
            {"read-only refused", {{"serial", {"S2"}}}, 2479, "serial", {"S1"}},
            {"single refused", {{"colour", {"red", "green"}}}, 84913, "colour", {"red"}},
            {"choice refused", {{"colour", {"blue"}}}, 100024, "colour", {"red"}},
            {"choice case-blind", {{"colour", {"GREEN"}}}, 0, "colour", {"GREEN"}},
            {"multi-valued kept", {{"tags", {"b", "a"}}}, 0, "tags", {"b", "a"}},
            {"undescribed ignored", {{"bogus", {"x"}}}, 0, "bogus", {"<absent>"}},
            {"nothing to do", {}, 0, "colour", {"GREEN"}},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            // The create has already raised the counter, so the row compares against a snapshot
            // and not against zero.
            const int calls = Res_calls;
            EXPECT_EQ(update(id, c.changed), c.msgnum);
            attr *now = stored(id);
            EXPECT_EQ(values_of(now, c.attr), c.stored);
            EXPECT_EQ(values_of(now, "serial"), Strings{"S1"});
            attrlist_free(now);
            if (c.changed.empty() || c.msgnum == 2479) {
                EXPECT_EQ(Res_calls, calls);  // the resource handler never ran
            }
        }
    });
}

TEST_F(ResOps, CreatesEnforceSingleAndChoiceBeforeAnyStore)
{
    // Widgets stay in the database from row to row, so the expected count is a running total: 0
    // after two names, 0 after the bad colour, 1 after the valid create.
    in_child([&] {
        rap_set_s_crypt_key(K1);
        struct Case {
            const char *what;
            rdbt::Attrs attrs;
            int msgnum;
            int stored;
        } cases[] = {
            {"two names", {{"name", {"a", "b"}}}, 84913, 0},
            {"bad colour", {{"name", {"a"}}, {"colour", {"blue"}}}, 100024, 0},
            {"read-only may be set at create", {{"name", {"a"}}, {"serial", {"S"}}}, 0, 1},
        };
        int expected = 0;
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            create(c.attrs, c.msgnum);
            expected += c.stored;
            EXPECT_EQ(count_stored(), expected);
        }
    });
}

TEST_F(ResOps, SecretsAreStoredEncryptedOnly)
{
    in_child([&] {
        // Covers the three ways a secret arrives: given at create, taken from the default, and
        // changed by an update.
        rap_set_s_crypt_key(K1);
        const resid given = create({{"name", {"g"}}, {"password", {"hunter2"}}});
        const resid dflt = create({{"name", {"d"}}});
        for (auto [id, clear] : {std::pair{given, "hunter2"}, std::pair{dflt, "changeme"}}) {
            attr *now = stored(id);
            const Strings pw = values_of(now, "password");
            // A failed ASSERT leaves only this lambda; in_child still goes on to its exit code and
            // reports the failure.
            ASSERT_EQ(pw.size(), 1u);
            // rfind with position 0 can match only at the start, so this is a prefix test.
            EXPECT_EQ(pw[0].rfind("\t$1$", 0), 0u);
            EXPECT_EQ(pw[0].find(clear), std::string::npos);
            EXPECT_EQ(plain(pw[0], K1), clear);
            attrlist_free(now);
        }
        EXPECT_EQ(update(given, {{"password", {"swordfish"}}}), 0);
        attr *now = stored(given);
        EXPECT_EQ(plain(values_of(now, "password").at(0), K1), "swordfish");
        attrlist_free(now);
    });
}

TEST_F(ResOps, NotifiedKeyReencryptsOnceAtTheEndOfItsUpdate)
{
    // Only widget a is updated, yet b's password must also be readable under K2 afterwards: a
    // rotation covers the stored secrets of other resources as well.
    in_child([&] {
        rap_set_s_crypt_key(K1);
        const resid a = create({{"name", {"a"}}, {"password", {"pa"}}});
        const resid b = create({{"name", {"b"}}, {"password", {"pb"}}});
        EXPECT_EQ(update(a, {{"rotate", {"now"}}}), 0);
        EXPECT_EQ(std::memcmp(rap_get_s_crypt_key(), K2, 16), 0);
        // Each pass overwrites this, so after the loop it holds b's ciphertext, b being the last
        // pair. Swapping the pairs would break the final comparison.
        std::string cipher_b;
        for (auto [id, clear] : {std::pair{a, "pa"}, std::pair{b, "pb"}}) {
            attr *now = stored(id);
            cipher_b = values_of(now, "password").at(0);
            EXPECT_EQ(plain(cipher_b, K2), clear);
            attrlist_free(now);
        }
        // An ordinary update must not repeat the rotation, so b's stored text has to stay the same
        // byte for byte.
        EXPECT_EQ(update(a, {{"tags", {"x"}}}), 0);
        attr *now = stored(b);
        EXPECT_EQ(values_of(now, "password").at(0), cipher_b);  // not encrypted again
        attrlist_free(now);
    });
}

// A secret that cannot be re-encrypted keeps the old key for every resource:
// switching anyway would leave it readable under neither key.
TEST_F(ResOps, KeyStaysWhenASecretCannotBeReencrypted)
{
    in_child([&] {
        constexpr unsigned char K3[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
        rap_set_s_crypt_key(K1);
        const resid a = create({{"name", {"a"}}, {"password", {"pa"}}});
        // CBC without a check value: about one ciphertext in 256 of another
        // key still ends in valid padding under K1. Take one that does not.
        std::string foreign_text;
        // Each pass encrypts "pc" under K3 and the loop stops at the first ciphertext that K1
        // fails to open. The limit of 100 keeps a broken decryption from looping forever, and the
        // assertion after it catches that case.
        for (int tries = 0; tries < 100 && foreign_text.empty(); tries++) {
            val *foreign = val_new("pc");
            ASSERT_EQ(rap_s_encrypt_withkey(&foreign, K3, 16), nullptr);
            if (plain(foreign->text, K1) == "<undecryptable>")
                foreign_text = foreign->text;
            vallist_free(foreign);
        }
        ASSERT_FALSE(foreign_text.empty());
        // The text is already in encrypted form and is stored as it stands, which the last
        // comparison of this test relies on. K1 cannot open it, so it is the secret that blocks
        // the rotation.
        const resid c = create({{"name", {"c"}}, {"password", {foreign_text}}});
        attr *before = stored(a);
        const std::string cipher_a = values_of(before, "password").at(0);
        attrlist_free(before);

        // The update itself still returns 0, so the text on stderr is the only sign of the failed
        // rotation. The capture spans just that one call.
        testing::internal::CaptureStderr();
        EXPECT_EQ(update(a, {{"rotate", {"now"}}}), 0);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("with new key"), std::string::npos) << said;
        EXPECT_EQ(std::memcmp(rap_get_s_crypt_key(), K1, 16), 0);
        attr *now = stored(a);
        // Equal ciphertext shows that a was not left under K2, even though its own secret could
        // have been converted.
        EXPECT_EQ(values_of(now, "password").at(0), cipher_a);
        EXPECT_EQ(plain(values_of(now, "password").at(0), K1), "pa");
        attrlist_free(now);
        now = stored(c);
        EXPECT_EQ(values_of(now, "password").at(0), foreign_text);
        attrlist_free(now);
    });
}

TEST_F(ResOps, RunArgumentsReadOnlyTypesAndHooks)
{
    in_child([&] {
        rap_set_s_crypt_key(K1);
        rdbt::Res r({{"type", {W}}, {"name", {"x"}}});
        // Operation 32 is refused with a valid resource, and a null resource is refused with
        // operation 1, so the two messages cannot be confused.
        EXPECT_EQ(rdbt::msgnum_of(reshand_run(W, r.get(), nullptr, 32, nullptr, nullptr, nullptr)),
                  84905);
        EXPECT_EQ(rdbt::msgnum_of(reshand_run(W, nullptr, nullptr, 1, nullptr, nullptr, nullptr)),
                  84904);
        errinfo *e = reshand_call("QVR nothing", r.get(), nullptr, HANDOP_CREATERES);
        EXPECT_TRUE(rap_errnum_is(e, 11));
        err_free(e);
        // The counter started at 0, so a count of 1 after this call also proves that the three
        // refused calls before it never reached the resource handler.
        EXPECT_EQ(rdbt::msgnum_of(reshand_call(W, r.get(), nullptr, 3)), 0);
        EXPECT_EQ(Res_calls, 1);  // code 3: straight to the resource handler

        rap_service_hooks &hooks = get_rap_p_varp()->hooks;
        // The unary plus turns the captureless lambda into a function pointer, which the cast then
        // fits to the common hook type. The hook has to be called with exactly this signature,
        // since a call through any other function type is undefined.
        hooks.create_precheck = reinterpret_cast<rap_hook_fn>(
            +[](qjmoauth_parms *, resource *, attr **saved) -> errinfo * {
                ++Precheck_calls;
                *saved = attr_new("saved", "data");
                return nullptr;
            });
        // Receives what the precheck saved and keeps it in Rolled_back, so the list can be
        // examined after the failed create.
        hooks.create_failed_release = reinterpret_cast<rap_hook_fn>(
            +[](attr *saved) { Rolled_back = saved; });
        // Two names fail the single-value rule after the precheck has run, which is what makes the
        // release hook fire with the saved list.
        create({{"name", {"a", "b"}}}, 84913);
        EXPECT_EQ(Precheck_calls, 1);
        ASSERT_NE(Rolled_back, nullptr);
        EXPECT_STREQ(Rolled_back->name, "saved");

        rap_type *ro = type_init("QVR fixed", RAP_TYPE_RO, nullptr, db_, nullptr, nullptr, nullptr,
                                 nullptr);
        ASSERT_NE(ro, nullptr);
        EXPECT_EQ(rdbt::msgnum_of(reshand_call("QVR fixed", r.get(), nullptr, HANDOP_CREATERES)),
                  84906);
        EXPECT_EQ(Precheck_calls, 1);  // refused before any hook
    });
}

TEST_F(ResOps, CheckRebuildsTheTypeForm)
{
    in_child([&] {
        rap_set_s_crypt_key(K1);
        // Names all the registered attributes, with empty values for those not set, and a password
        // already in encrypted form. Such a form passes.
        rdbt::Res whole({{"type", {W}},
                         {"name", {"w"}},
                         {"colour", {"red"}},
                         {"serial", {}},
                         {"tags", {}},
                         {"password", {"\t$1$$00"}},
                         {"rotate", {}}});
        EXPECT_EQ(rdbt::code_of(res_typecheck(whole.get())), 0);
        EXPECT_EQ(values_of(whole.r.attrs, "colour"), Strings{"red"});
        // The same form in another order, as a peer may send it, with an
        // attribute the type keeps without a checker, is still the form.
        attrhand_set(t_, "note", 0, nullptr, nullptr, nullptr, nullptr);
        rdbt::Res reordered({{"type", {W}},
                             {"name", {"w"}},
                             {"colour", {"red"}},
                             {"serial", {}},
                             {"tags", {}},
                             {"password", {"\t$1$$00"}},
                             {"rotate", {}},
                             {"note", {"n"}}});
        attr *backwards = nullptr;
        // Reverses the list in place by moving its head to the front of the new list, so "note"
        // comes first and "type" last. The original head is null at the end and must be set again
        // afterwards.
        while (attr *a = reordered.r.attrs) {
            reordered.r.attrs = a->next;
            a->next = backwards;
            backwards = a;
        }
        reordered.r.attrs = backwards;
        EXPECT_EQ(rdbt::code_of(res_typecheck(reordered.get())), 0);
        EXPECT_EQ(values_of(reordered.r.attrs, "note"), Strings{"n"});

        // An incomplete form returns error 30 and is still rebuilt in place: the unknown "stray"
        // is dropped and the absent password is filled in with the encrypted default.
        rdbt::Res partial({{"type", {W}}, {"name", {"w"}}, {"stray", {"s"}}});
        errinfo *e = res_typecheck(partial.get());
        EXPECT_TRUE(rap_errnum_is(e, 30));
        err_free(e);
        EXPECT_EQ(values_of(partial.r.attrs, "stray"), Strings{"<absent>"});
        const Strings pw = values_of(partial.r.attrs, "password");
        ASSERT_EQ(pw.size(), 1u);
        EXPECT_EQ(plain(pw[0], K1), "changeme");
    });
}

TEST_F(ResOps, ChangeListPairsOldAndNew)
{
    in_child([&] {
        rap_set_s_crypt_key(K1);
        // Added directly to the database, so no defaults are filled in and "tags" is truly absent
        // from the old state.
        const resid id = rdbt::add(db_, W, "w", {{"colour", {"red"}}});  // no "tags" stored
        resource old{};
        old.id = id;
        ASSERT_EQ(rdbt::code_of(db_->ops->retrieve(db_, &old)), 0);
        rdbt::Res r({{"colour", {"green"}}, {"tags", {"t"}}});
        r.r.id = old.id;
        attr *changes = nullptr;
        auto *log = reinterpret_cast<raplog_entry *>(&changes);  // any record
        ASSERT_EQ(rdbt::msgnum_of(update_attrs(t_, r.get(), &old, log, &changes, 1)), 0);
        Strings pairs;
        // Only the first value of an entry is shown, and an entry without values gives an empty
        // text after the equals sign.
        for (const attr *a = changes; a; a = a->next)
            pairs.push_back(std::string(a->name) + "=" + (a->values ? a->values->text : ""));
        // Entries come in pairs, old before new. Colour gives red then green; tags had no old
        // value, so "null=null" holds its place and the pairing stays aligned.
        EXPECT_EQ(pairs, (Strings{"colour=red", "colour=green", "null=null", "tags=t"}));
        attrlist_free(changes);
        attrlist_free(old.attrs);
        errinfo *e = update_attrs(t_, r.get(), r.get(), log, nullptr, 0);
        EXPECT_TRUE(rap_errnum_is(e, 17));
        err_free(e);
    });
}

// A changed policy or rule definition is logged as the host's difference of
// the two texts; a definition that is new or emptied logs nothing.
TEST_F(ResOps, DefinitionChangesAreLoggedAsTheHostsDifference)
{
    in_child([&] {
        // Joins both texts so that the order of the arguments shows: {p:1} changed to {p:2} gives
        // "{p:1}>{p:2}".
        const rap_definition_diff_fn diff = [](const char *before, const char *after,
                                               attr **out) -> errinfo * {
            attrlist_add(out, "differs", (std::string(before) + ">" + after).c_str());
            return nullptr;
        };
        set_log_policy_definition_callback_init(diff);
        set_log_rule_definition_callback_init(diff);
        const struct {
            const char *name, *before, *after;
            Strings logged;
        } rows[] = {
            {"policy definition", "{p:1}", "{p:2}", {"differs={p:1}>{p:2}"}},
            {"rule definition", "{r:1}", "{r:2}", {"differs={r:1}>{r:2}"}},
            {"policy definition", "", "{p:2}", {}},
            {"rule definition", "{r:1}", "", {}},
        };
        int n = 0;
        for (const auto &row : rows) {
            SCOPED_TRACE(std::string(row.name) + " " + row.before + " " + row.after);
            rdbt::Attrs stored = {{"colour", {"red"}}};
            // An empty "before" means the attribute is not stored at all, while an empty "after"
            // is sent as an attribute without values. These are the new and the emptied
            // definition.
            if (*row.before)
                stored.push_back({row.name, {row.before}});
            // The counter gives each row its own widget name, w1 to w4, as all of them share one
            // database.
            const resid id = rdbt::add(db_, W, ("w" + std::to_string(++n)).c_str(), stored);
            resource old{};
            old.id = id;
            ASSERT_EQ(rdbt::code_of(db_->ops->retrieve(db_, &old)), 0);
            rdbt::Res r({{row.name, *row.after ? Strings{row.after} : Strings{}}});
            r.r.id = old.id;
            attr *changes = nullptr;
            auto *log = reinterpret_cast<raplog_entry *>(&changes);  // any record
            // The result is not examined; the row is judged by the entries logged.
            update_attrs(t_, r.get(), &old, log, &changes, 1);
            Strings logged;
            for (const attr *a = changes; a; a = a->next)
                logged.push_back(std::string(a->name) + "=" + (a->values ? a->values->text : ""));
            EXPECT_EQ(logged, row.logged);
            attrlist_free(changes);
            attrlist_free(old.attrs);
        }
    });
}
