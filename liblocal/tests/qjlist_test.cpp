// Reference-counted lists, tables and iterators: positions, keys, lifetimes and releases.
#include "liblocal/data/qjlist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjobject.h"
#include "testutil/test_clock.h"

namespace {

// The one clock held at a second the test chooses, for its life.
struct TestClock {
    // Static because the function given to set_clock captures nothing and can reach only static
    // storage. Atomic so that a test may move the time while another thread reads it.
    static inline std::atomic<time_t> now{0};
    explicit TestClock(time_t at)
    {
        // The second is stored before the clock is installed, so no reader sees the value left by
        // an earlier test.
        now = at;
        testutil::set_clock([] { return now.load(); });
    }
    ~TestClock() { testutil::set_clock(nullptr); }
    // Copying is forbidden because the first copy destroyed would release the clock while the
    // other still counts on it.
    TestClock(const TestClock &) = delete;
    TestClock &operator=(const TestClock &) = delete;
};

// Heap entries that record their release, so that tests can tell which
// pointers a container freed.
std::vector<std::string> g_freed;

struct entry {
    std::string name;
};

entry *make(const char *name)
{
    return new entry{name};
}
// The name is recorded before the delete, since it lives in the entry. The prefix "data:" keeps it
// apart from a key with the same text.
void free_entry(void *p)
{
    g_freed.push_back("data:" + static_cast<entry *>(p)->name);
    delete static_cast<entry *>(p);
}
void *copy_entry(const void *p)
{
    // The copy belongs to whoever asked for it. Tests delete it directly, so it leaves no trace in
    // g_freed.
    return new entry(*static_cast<const entry *>(p));
}
void *copy_fails(const void *)
{
    // A null result stands for a failed copy, which lets tests reach the out-of-memory path
    // without exhausting memory.
    return nullptr;
}
// Allocated with strdup because free_key releases with free; a key made with new would not match.
char *key(const char *k)
{
    return strdup(k);
}
void free_key(void *p)
{
    g_freed.push_back(std::string("key:") + static_cast<char *>(p));
    free(p);
}
// The stored key comes first and the sought key second; zero means equal.
int32_t compare_strings(const void *node_key, const void *k)
{
    return strcmp(static_cast<const char *>(node_key), static_cast<const char *>(k));
}
// Unsigned arithmetic wraps without harm on long keys. For "ab" the result is 97 * 31 + 98 = 3105,
// which in a table of 7 buckets selects bucket 4. The cast makes bytes above 127 hash alike
// whether char is signed or not.
uint32_t hash_string(const void *k)
{
    uint32_t h = 0;
    for (const char *p = static_cast<const char *>(k); *p; p++)
        h = h * 31 + static_cast<unsigned char>(*p);
    return h;
}
// Integer keys stored in the pointer itself; compared without subtraction.
int32_t compare_ints(const void *a, const void *b)
{
    intptr_t x = reinterpret_cast<intptr_t>(a), y = reinterpret_cast<intptr_t>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}
// Only the low 32 bits count, so keys that differ above them collide and are told apart by
// compare_ints. With 5 buckets, key 11 goes to bucket 1.
uint32_t hash_int(const void *k)
{
    return static_cast<uint32_t>(reinterpret_cast<intptr_t>(k));
}
// The number itself is the key and owns no memory, which is why containers with such keys are
// created without a key release function.
void *ik(intptr_t v)
{
    return reinterpret_cast<void *>(v);
}

// The marker makes missing data visible in the compared text instead of dereferencing a null
// pointer.
std::string name_of(void *data)
{
    return data ? static_cast<entry *>(data)->name : "<null>";
}

// Tells whether a release was recorded at least once. Tests that must notice a double or missing
// release compare g_freed.size() instead.
bool freed(const std::string &what)
{
    for (auto &f : g_freed)
        if (f == what)
            return true;
    return false;
}

// Gives each test an empty list with string keys that owns its keys and data and has
// free_on_remove set. TearDown expects the destroy to succeed, so a test must destroy its
// iterators first, and one that destroys the list itself must set list to null.
class QjListTest : public testing::Test {
protected:
    void SetUp() override
    {
        g_freed.clear();
        list = qj_list_new(free_entry, copy_entry, compare_strings, free_key, 1);
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override
    {
        if (list) {
            EXPECT_EQ(qj_list_destroy(list), 0);
        }
    }
    // Key and data carry the same text but are separate allocations, and both belong to the list
    // once the append succeeds.
    void add(const char *k) { ASSERT_EQ(qj_list_append(list, key(k), make(k)), 0); }
    // Follows the next links directly instead of calling the list's own walk, so it checks the
    // chain itself.
    std::string order()
    {
        std::string s;
        for (qj_node *n = list->first; n; n = n->next)
            s += name_of(n->data);
        return s;
    }
    qj_list *list = nullptr;
};

// ---- Lists ------------------------------------------------------------------

TEST_F(QjListTest, CreationSetsHead)
{
    // The mask leaves just the two flags of interest, so other attributes may be set without
    // failing the test.
    EXPECT_EQ(list->attributes & (QJ_OBJ_REGISTERED | QJ_OBJ_CONTAINER),
              QJ_OBJ_REGISTERED | QJ_OBJ_CONTAINER);
    EXPECT_EQ(list->kind, QJ_CONTAINER_LIST);
    EXPECT_GE(list->slot, 0);
    EXPECT_EQ(list->count, 0u);
    EXPECT_EQ(list->first, nullptr);
    // Lists support walking backwards and from the end, so both hooks are set; a table leaves
    // iter_previous null.
    EXPECT_NE(list->iter_previous, nullptr);
    EXPECT_NE(list->iter_end, nullptr);
}

TEST_F(QjListTest, PositionsAndInsert)
{
    add("B");
    add("C");
    ASSERT_EQ(qj_list_prepend(list, key("A"), make("A")), 0);
    EXPECT_EQ(order(), "ABC");
    ASSERT_EQ(qj_list_insert(list, key("X"), make("X"), 0), 0);  // 0 counts as 1
    EXPECT_EQ(order(), "XABC");
    // Positions count from 1 and the new node goes in front of the one standing there. In XABC
    // position 4 is C, which gives XABYC.
    ASSERT_EQ(qj_list_insert(list, key("Y"), make("Y"), 4), 0);  // before the last
    EXPECT_EQ(order(), "XABYC");
    // Five nodes make 6 the place just after the last. Larger positions, like 100 below, append as
    // well and are not errors.
    ASSERT_EQ(qj_list_insert(list, key("Z"), make("Z"), 6), 0);  // count + 1: appends
    ASSERT_EQ(qj_list_insert(list, key("W"), make("W"), 100), 0);
    EXPECT_EQ(order(), "XABYCZW");
    EXPECT_EQ(qj_list_size(list), 7u);
    EXPECT_EQ(list->last->next, nullptr);
    EXPECT_EQ(list->first->previous, nullptr);

    void *d = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(qj_list_nth(list, 3, &d), 0);
    EXPECT_EQ(name_of(d), "B");
    // The odd pointer value shows whether the failing calls write to the out parameter; here they
    // must not.
    d = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(qj_list_nth(list, 0, &d), QJERR_ENOENT);
    EXPECT_EQ(qj_list_nth(list, 8, &d), QJERR_ENOENT);
    EXPECT_EQ(d, reinterpret_cast<void *>(0x1));  // untouched

    EXPECT_EQ(qj_list_index(list, "Y"), 4u);
    // Since positions start at 1, 0 can mean "not found"; the reason is left in the last error.
    EXPECT_EQ(qj_list_index(list, "nope"), 0u);
    EXPECT_EQ(qj_error_get_last(), QJERR_ENOENT);
}

TEST_F(QjListTest, PushPopAndKeylessNodes)
{
    // Pushed data has no key and goes to the front, so pushing 1 and then 2 gives "21". The append
    // of K then goes behind both.
    entry *e1 = make("1"), *e2 = make("2");
    ASSERT_EQ(qj_list_push(list, e1), 0);
    ASSERT_EQ(qj_list_push(list, e2), 0);
    add("K");
    EXPECT_EQ(order(), "21K");
    EXPECT_EQ(qj_list_index(list, "K"), 3u);  // keyless nodes are skipped but counted
    // With the flag off, pop hands the data to the caller. The test therefore deletes each entry
    // itself and then restores the flag.
    list->free_on_remove = 0;
    void *d = nullptr;
    ASSERT_EQ(qj_list_pop(list, &d), 0);
    EXPECT_EQ(d, e2);
    delete e2;
    ASSERT_EQ(qj_list_pop(list, &d), 0);
    EXPECT_EQ(d, e1);
    delete e1;
    list->free_on_remove = 1;
}

TEST_F(QjListTest, DuplicateKeysAndTimeToLive)
{
    add("k");
    entry *second = make("k2");
    ASSERT_EQ(qj_list_append(list, key("k"), second), 0);  // no check without a TTL
    void *d = nullptr;
    ASSERT_EQ(qj_list_find(list, "k", &d), 0);
    EXPECT_EQ(name_of(d), "k");  // the first one
    EXPECT_EQ(qj_list_size(list), 2u);

    char *k = key("t");
    ASSERT_EQ(qj_list_append_with_ttl(list, k, make("t1"), 100), 0);
    char *k2 = key("t");
    entry *e = make("t2");
    // The first "t" is still alive, so the add is refused. A refused add takes over neither key
    // nor data, which is why the test frees both below.
    EXPECT_EQ(qj_list_append_with_ttl(list, k2, e, 100), QJERR_EEXIST);
    EXPECT_EQ(qj_error_get_last(), QJERR_EEXIST);
    free(k2);
    delete e;

    // An expired equal key is removed (data freed) and the new node goes last.
    ASSERT_EQ(qj_list_append_with_ttl(list, key("old"), make("old"), -5), 0);
    ASSERT_EQ(qj_list_append_with_ttl(list, key("old"), make("new"), 10), 0);
    EXPECT_TRUE(freed("data:old"));
    EXPECT_TRUE(freed("key:old"));
    // The pieces are k, k2, t1 and new. The expired "old" node is gone and its successor stands at
    // the end.
    EXPECT_EQ(order(), "kk2t1new");

    // Saturation: never expires.
    ASSERT_EQ(qj_list_append_with_ttl(list, key("forever"), make("f"), INT64_MAX - 1), 0);
    // Adding nearly INT64_MAX to the current time would overflow, so the sum is held at INT64_MAX,
    // the value that also marks a node without expiry.
    EXPECT_EQ(list->last->expires, INT64_MAX);
    {
        const TestClock clock(1700000000);
        ASSERT_EQ(qj_list_append_with_ttl(list, key("soon"), make("s"), 30), 0);
        // The expiry is an absolute second: 1700000000 + 30.
        EXPECT_EQ(list->last->expires, 1700000030);
    }
}

// A node expires once the clock has passed its expiry second, not when it reaches it. With expiry
// 1700000000 it is found at that second and is gone one second later.
TEST_F(QjListTest, ZeroTimeToLiveLivesOneSecond)
{
    const TestClock clock(1700000000);
    ASSERT_EQ(qj_list_append_with_ttl(list, key("z"), make("z"), 0), 0);
    void *d = nullptr;
    EXPECT_EQ(qj_list_find(list, "z", &d), 0) << "alive for the rest of its second";
    TestClock::now = 1700000001;
    d = nullptr;
    // The lookup that meets the expired node removes and frees it and reports ETIME once. The
    // later lookup finds nothing and reports ENOENT.
    EXPECT_EQ(qj_list_find(list, "z", &d), QJERR_ETIME);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(qj_list_size(list), 0u);
    EXPECT_TRUE(freed("data:z"));
    EXPECT_EQ(qj_list_find(list, "z", &d), QJERR_ENOENT);
}

TEST_F(QjListTest, LookupsReferencesAndCopies)
{
    add("a");
    void *d = nullptr;
    // get returns a fresh copy that the caller must delete, while find and reference hand out the
    // pointer held by the list.
    ASSERT_EQ(qj_list_get(list, "a", &d), 0);
    EXPECT_NE(d, list->first->data);
    EXPECT_EQ(name_of(d), "a");
    delete static_cast<entry *>(d);

    ASSERT_EQ(qj_list_reference(list, "a", &d), 0);
    EXPECT_EQ(list->first->references, 1);
    // A referenced node is busy for the try calls. The out pointer is cleared, so the caller
    // cannot mistake the value left by reference for a removed entry.
    EXPECT_EQ(qj_list_try_remove_node(list, "a", &d), QJERR_EBUSY);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(qj_list_try_remove_index(list, 1, &d), QJERR_EBUSY);
    ASSERT_EQ(qj_list_unreference(list, "a"), 0);
    // One unreference more than there were references still succeeds, and the count stays at 0.
    ASSERT_EQ(qj_list_unreference(list, "a"), 0);
    EXPECT_EQ(list->first->references, 0);  // never below 0
    EXPECT_EQ(qj_list_try_remove_node(list, "a", &d), 0);
    EXPECT_EQ(d, nullptr);  // freed, not handed out
    EXPECT_TRUE(freed("data:a"));
    EXPECT_TRUE(freed("key:a"));
    EXPECT_EQ(qj_list_remove_node(list, "a", &d), QJERR_ENOENT);

    list->copy_data = copy_fails;
    add("b");
    d = reinterpret_cast<void *>(0x1);
    // A failed copy yields ENOMEM and a null out pointer, and the node stays in the list.
    EXPECT_EQ(qj_list_get(list, "b", &d), QJERR_ENOMEM);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(qj_list_size(list), 1u);
}

TEST(QjList, HandsDataOutWithoutFreeOnRemove)
{
    g_freed.clear();
    qj_list *list = qj_list_new(free_entry, nullptr, compare_strings, free_key, 0);
    ASSERT_NE(list, nullptr);
    entry *a = make("a"), *b = make("b");
    ASSERT_EQ(qj_list_append(list, key("a"), a), 0);
    ASSERT_EQ(qj_list_append(list, key("b"), b), 0);
    void *d = nullptr;
    ASSERT_EQ(qj_list_remove_node(list, "a", &d), 0);
    EXPECT_EQ(d, a);
    EXPECT_TRUE(freed("key:a"));  // keys are freed regardless
    EXPECT_FALSE(freed("data:a"));
    delete a;
    // Without an out pointer and without free_on_remove the list just lets go of the data. The
    // test still holds b and must delete it.
    ASSERT_EQ(qj_list_remove_index(list, 1, nullptr), 0);  // dropped, not freed
    EXPECT_FALSE(freed("data:b"));
    delete b;
    // The last release frees everything, whatever free_on_remove says.
    ASSERT_EQ(qj_list_append(list, key("c"), make("c")), 0);
    ASSERT_EQ(qj_list_destroy(list), 0);
    EXPECT_TRUE(freed("data:c"));
    EXPECT_TRUE(freed("key:c"));
}

TEST_F(QjListTest, Replace)
{
    add("a");
    void *ok = nullptr, *od = nullptr;
    entry *n1 = make("a1");
    char *k1 = key("a");
    // With out parameters given, the old key and data pass to the caller, who frees them. The
    // release functions are not called for them.
    ASSERT_EQ(qj_list_replace(list, k1, &ok, n1, &od), 0);
    EXPECT_EQ(name_of(od), "a");
    EXPECT_STREQ(static_cast<char *>(ok), "a");
    free(ok);
    delete static_cast<entry *>(od);
    EXPECT_EQ(list->first->data, n1);

    // Without outs the old pair goes to the callbacks.
    ASSERT_EQ(qj_list_replace(list, key("a"), nullptr, make("a2"), nullptr), 0);
    EXPECT_TRUE(freed("data:a1"));
    EXPECT_TRUE(freed("key:a"));

    // Replacing with the very same pointers frees nothing the node keeps.
    g_freed.clear();
    qj_node *node = list->first;
    // Old and new pointers are the same, so releasing the "old" pair would leave the node with
    // freed memory.
    ASSERT_EQ(qj_list_replace(list, node->key, nullptr, node->data, nullptr), 0);
    EXPECT_TRUE(g_freed.empty());
    EXPECT_EQ(name_of(list->first->data), "a2");

    void *d;
    ASSERT_EQ(qj_list_reference(list, "a", &d), 0);
    char *k3 = key("a");
    entry *e3 = make("a3");
    // A referenced node is not replaced, because the holder still uses its data. The new pair was
    // not taken over, so the test frees it.
    EXPECT_EQ(qj_list_replace(list, k3, &ok, e3, &od), QJERR_EBUSY);
    EXPECT_EQ(name_of(list->first->data), "a2");
    free(k3);
    delete e3;

    ok = od = reinterpret_cast<void *>(0x1);
    // No node has this key, so the call appends one. The null out pointers tell the caller that
    // there was no old pair.
    ASSERT_EQ(qj_list_replace(list, key("new"), &ok, make("new"), &od), 0);
    EXPECT_EQ(ok, nullptr);
    EXPECT_EQ(od, nullptr);
    EXPECT_EQ(order(), "a2new");
}

TEST_F(QjListTest, RemoveAllAndForeach)
{
    add("a");
    add("b");
    add("c");
    std::string seen;
    EXPECT_EQ(qj_list_foreach(
                  list, [](void *d, void *u) { *static_cast<std::string *>(u) += name_of(d); },
                  &seen),
              0);
    EXPECT_EQ(seen, "abc");
    EXPECT_EQ(qj_list_remove_all(list), 0);
    EXPECT_EQ(qj_list_size(list), 0u);
    EXPECT_EQ(list->first, nullptr);
    EXPECT_EQ(list->last, nullptr);
    // Three nodes with one key and one data entry each make six releases; a double release would
    // raise the count.
    EXPECT_EQ(g_freed.size(), 6u);
}

TEST(QjList, AbsentArguments)
{
    void *d = reinterpret_cast<void *>(0x1);
    // The calls run while this table is being initialised, and the loop then compares the stored
    // results, so a failure names the call at fault.
    struct {
        const char *what;
        int rc;
    } cases[] = {
        {"destroy", qj_list_destroy(nullptr)},
        {"append", qj_list_append(nullptr, nullptr, &d)},
        {"prepend", qj_list_prepend(nullptr, nullptr, &d)},
        {"find", qj_list_find(nullptr, "k", &d)},
        {"nth", qj_list_nth(nullptr, 1, &d)},
        {"remove_index", qj_list_remove_index(nullptr, 1, &d)},
        {"iterator_next", qj_iterator_next(nullptr, &d)},
        {"iterator_destroy", qj_iterator_destroy(nullptr)},
    };
    for (auto &c : cases) {
        EXPECT_EQ(c.rc, QJERR_INVALID_ARGUMENT) << c.what;
    }
    // The return value and the recorded error are separate codes: calls return
    // QJERR_INVALID_ARGUMENT while the last error reads QJERR_EINVAL.
    EXPECT_EQ(qj_error_get_last(), QJERR_EINVAL);
    EXPECT_EQ(qj_list_size(nullptr), 0u);
    EXPECT_EQ(qj_iterator_new(nullptr), nullptr);

    qj_list *list = qj_list_new(nullptr, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(list, nullptr);
    // A node must have data but need not have a key, as push shows elsewhere.
    EXPECT_EQ(qj_list_append(list, nullptr, nullptr), QJERR_INVALID_ARGUMENT);  // no data
    EXPECT_EQ(qj_list_find(list, nullptr, &d), QJERR_INVALID_ARGUMENT);
    EXPECT_EQ(d, nullptr);  // out is cleared first
    // Without a compare function keys cannot be matched, so lookups by key are refused. Removal by
    // position needs no comparison and gets as far as finding the list empty.
    EXPECT_EQ(qj_list_remove_node(list, "k", nullptr), QJERR_INVALID_ARGUMENT);  // no compare
    EXPECT_EQ(qj_list_index(list, "k"), 0u);
    EXPECT_EQ(qj_list_remove_index(list, 1, nullptr), QJERR_ENOENT);
    EXPECT_EQ(qj_list_destroy(list), 0);
}

TEST(QjList, IntegerKeysCompareWithoutOverflow)
{
    qj_list *list = qj_list_new(nullptr, nullptr, compare_ints, nullptr, 0);
    ASSERT_NE(list, nullptr);
    // Differences that overflow, or truncate to 0 in 32 bits, must not make
    // distinct keys equal.
    const intptr_t keys[] = {INTPTR_MIN, INTPTR_MAX, intptr_t(1) << 32, intptr_t(2) << 32, -1};
    // Each key has its own address as data, so a lookup that confuses two keys returns a visibly
    // wrong pointer. Being static, the items are not the list's to free.
    static int data[5];
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(qj_list_append(list, ik(keys[i]), &data[i]), 0);
    for (int i = 0; i < 5; i++) {
        // Plain subtraction would overflow between INTPTR_MIN and INTPTR_MAX. Between 1 << 32 and
        // 2 << 32 it gives 1 << 32, whose low 32 bits are 0 and would read as equal.
        void *d = nullptr;
        ASSERT_EQ(qj_list_find(list, ik(keys[i]), &d), 0);
        EXPECT_EQ(d, &data[i]);
        EXPECT_EQ(qj_list_index(list, ik(keys[i])), static_cast<uint32_t>(i + 1));
    }
    EXPECT_EQ(qj_list_destroy(list), 0);
}

TEST(QjList, ReferenceCountedDestroy)
{
    g_freed.clear();
    qj_list *list = qj_list_new(free_entry, nullptr, compare_strings, free_key, 1);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(qj_list_append(list, key("x"), make("x")), 0);
    // There are now two holders. Each destroy or unreference drops one, and the contents are
    // released with the last, whichever call that is.
    ASSERT_EQ(qj_object_reference(list), 0);
    EXPECT_EQ(qj_list_destroy(list), 0);  // one holder left
    EXPECT_FALSE(freed("data:x"));
    EXPECT_EQ(qj_list_size(list), 1u);
    EXPECT_EQ(qj_object_unreference(list), 0);  // the destructor runs
    EXPECT_TRUE(freed("data:x"));
    EXPECT_TRUE(freed("key:x"));
}

TEST(QjList, NoLockingAttribute)
{
    qj_list *list = qj_list_new(nullptr, nullptr, compare_ints, nullptr, 0);
    ASSERT_NE(list, nullptr);
    // From here on the list's calls leave the mutex alone. Without this the append below would
    // wait for the holder thread, which itself waits for done, and the test would never end.
    EXPECT_EQ(qj_object_set_attribute(list, QJ_OBJ_NOLOCK), 0);
    // Another thread holds the mutex: an unlocked list still works.
    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
        qj_mutex_lock(list->mutex);
        held = true;
        while (!done)
            std::this_thread::yield();
        qj_mutex_unlock(list->mutex);
    });
    // Waiting here makes sure that the other thread has the mutex before the list is used;
    // otherwise the test could pass by luck of timing.
    while (!held)
        std::this_thread::yield();
    static int v = 1;
    EXPECT_EQ(qj_list_append(list, ik(5), &v), 0);
    void *d = nullptr;
    EXPECT_EQ(qj_list_find(list, ik(5), &d), 0);
    EXPECT_EQ(d, &v);
    done = true;
    holder.join();
    EXPECT_EQ(qj_list_destroy(list), 0);
}

TEST(QjList, ConcurrentProducersAndConsumers)
{
    qj_list *list = qj_list_new(nullptr, nullptr, compare_ints, nullptr, 0);
    ASSERT_NE(list, nullptr);
    constexpr int kThreads = 4, kItems = 2000;
    static int item;
    std::atomic<int> popped{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // shared by reference and outlives them, as they are joined below. The keys t * kItems + i
        // do not overlap.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kItems; i++)
                EXPECT_EQ(qj_list_append(list, ik(t * kItems + i), &item), 0);
        });
        threads.emplace_back([&] {
            // A pop from an empty list fails and the consumer tries again. popped rises only after
            // a success, so the consumers stop once all 4 * 2000 = 8000 items have been taken.
            while (popped < kThreads * kItems) {
                void *d = nullptr;
                if (qj_list_pop(list, &d) == 0) {
                    EXPECT_EQ(d, &item);
                    popped++;
                }
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(popped.load(), kThreads * kItems);
    EXPECT_EQ(qj_list_size(list), 0u);
    EXPECT_EQ(qj_list_destroy(list), 0);
}

// ---- Iterators -------------------------------------------------------------------

TEST_F(QjListTest, IteratorWalksBothWays)
{
    add("A");
    add("B");
    add("C");
    qj_iterator *it = qj_iterator_new(list);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->attributes & QJ_OBJ_REGISTERED, QJ_OBJ_REGISTERED);
    void *d = nullptr, *k = nullptr;
    // A new iterator stands on no node, so neither next nor current has anything to give until
    // start or end is called.
    EXPECT_EQ(qj_iterator_next(it, &d), QJERR_ENOENT);  // before any start
    EXPECT_EQ(qj_iterator_current(it, &d), QJERR_ENOENT);
    std::string walk;
    for (int rc = qj_iterator_start_key_data(it, &k, &d); rc == 0;
         rc = qj_iterator_next_key_data(it, &k, &d))
        walk += std::string(static_cast<char *>(k)) + name_of(d);
    EXPECT_EQ(walk, "AABBCC");
    // The step past the end clears both out parameters, so no stale pointer is left from the last
    // node.
    EXPECT_EQ(k, nullptr);
    EXPECT_EQ(d, nullptr);
    // After the end the iterator stays on C: previous gives B.
    ASSERT_EQ(qj_iterator_previous(it, &d), 0);
    EXPECT_EQ(name_of(d), "B");
    ASSERT_EQ(qj_iterator_end(it, &d), 0);
    EXPECT_EQ(name_of(d), "C");
    walk.clear();
    // rc starts at 0 so that the body first records C, which the end call has already delivered,
    // and then steps back.
    for (int rc = 0; rc == 0; rc = qj_iterator_previous_key_data(it, &k, &d))
        walk += name_of(d);
    EXPECT_EQ(walk, "CBA");
    // Running off the front leaves the iterator on the first node, just as running off the end
    // left it on the last.
    ASSERT_EQ(qj_iterator_current(it, &d), 0);
    EXPECT_EQ(name_of(d), "A");
    EXPECT_EQ(qj_iterator_start_key_data(it, nullptr, &d), QJERR_INVALID_ARGUMENT);
    EXPECT_EQ(qj_iterator_destroy(it), 0);
}

TEST_F(QjListTest, RemovalMovesIterators)
{
    add("A");
    add("B");
    add("C");
    qj_iterator *it = qj_iterator_new(list);
    qj_iterator *back = qj_iterator_new(list);
    ASSERT_NE(it, nullptr);
    ASSERT_NE(back, nullptr);
    void *d = nullptr;
    ASSERT_EQ(qj_iterator_start(it, &d), 0);
    ASSERT_EQ(qj_iterator_next(it, &d), 0);  // on B, forward
    ASSERT_EQ(qj_iterator_end(back, &d), 0);
    ASSERT_EQ(qj_iterator_previous(back, &d), 0);  // on B, backward
    // A try removal refuses a node that an iterator stands on.
    EXPECT_EQ(qj_list_try_remove_node(list, "B", &d), QJERR_EBUSY);
    // Plain removal works although both iterators stand on B, and moves them off it. The forward
    // one then delivers C and the backward one A, so neither skips a neighbour or touches the
    // freed node.
    ASSERT_EQ(qj_list_remove_node(list, "B", &d), 0);
    ASSERT_EQ(qj_iterator_next(it, &d), 0);
    EXPECT_EQ(name_of(d), "C");
    ASSERT_EQ(qj_iterator_previous(back, &d), 0);
    EXPECT_EQ(name_of(d), "A");
    // Removing the last node under a forward iterator moves it back.
    ASSERT_EQ(qj_list_remove_node(list, "C", &d), 0);
    // Only A is left, so the forward iterator falls back to it and next delivers it rather than
    // reporting the end.
    ASSERT_EQ(qj_iterator_next(it, &d), 0);
    EXPECT_EQ(name_of(d), "A");
    // Both iterators stay registered but lose their position, so they report ENOENT instead of
    // pointing at freed nodes.
    ASSERT_EQ(qj_list_remove_all(list), 0);
    EXPECT_EQ(qj_iterator_next(it, &d), QJERR_ENOENT);
    EXPECT_EQ(qj_iterator_current(back, &d), QJERR_ENOENT);

    // The list cannot go while iterators are registered.
    EXPECT_EQ(qj_list_destroy(list), QJERR_EBUSY);
    // A refused destroy must leave the list fully usable, which this append checks.
    add("D");
    EXPECT_EQ(qj_list_size(list), 1u);
    EXPECT_EQ(qj_iterator_destroy(it), 0);
    EXPECT_EQ(qj_list_destroy(list), QJERR_EBUSY);
    EXPECT_EQ(qj_iterator_destroy(back), 0);
    EXPECT_EQ(qj_list_destroy(list), 0);
    // Tells TearDown that the list is already gone, so that it is not destroyed twice.
    list = nullptr;
}

// ---- Tables ----------------------------------------------------------------------

class QjTableTest : public testing::Test {
protected:
    void SetUp() override
    {
        g_freed.clear();
        // Seven buckets are few enough for chains to form: the eight keys added in the first test
        // must share at least one bucket.
        table = qj_table_new(free_entry, copy_entry, compare_strings, free_key, hash_string, 7, 1);
        ASSERT_NE(table, nullptr);
    }
    void TearDown() override
    {
        if (table) {
            EXPECT_EQ(qj_table_destroy(table), 0);
        }
    }
    void add(const char *k) { ASSERT_EQ(qj_table_add(table, key(k), make(k)), 0); }
    qj_table *table = nullptr;
};

TEST_F(QjTableTest, AddFindRemove)
{
    EXPECT_EQ(table->kind, QJ_CONTAINER_TABLE);
    EXPECT_EQ(table->iter_previous, nullptr);
    for (const char *k : {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"})
        add(k);
    EXPECT_EQ(qj_table_size(table), 8u);
    for (uint32_t b = 0; b < table->bucket_count; b++)
        for (qj_node *n = table->buckets[b]; n; n = n->next)
            EXPECT_EQ(hash_string(n->key) % 7, b);
    void *d = nullptr;
    ASSERT_EQ(qj_table_find(table, "gamma", &d), 0);
    EXPECT_EQ(name_of(d), "gamma");
    EXPECT_EQ(qj_table_find(table, "omega", &d), QJERR_ENOENT);
    EXPECT_EQ(d, nullptr);
    ASSERT_EQ(qj_table_get(table, "beta", &d), 0);
    EXPECT_EQ(name_of(d), "beta");
    delete static_cast<entry *>(d);

    ASSERT_EQ(qj_table_reference(table, "eta", &d), 0);
    EXPECT_EQ(qj_table_try_remove(table, "eta", &d), QJERR_EBUSY);
    ASSERT_EQ(qj_table_unreference(table, "eta"), 0);
    ASSERT_EQ(qj_table_try_remove(table, "eta", &d), 0);
    EXPECT_EQ(d, nullptr);
    EXPECT_TRUE(freed("data:eta"));
    EXPECT_TRUE(freed("key:eta"));
    EXPECT_EQ(qj_table_remove(table, "eta", &d), QJERR_ENOENT);

    std::string seen;
    qj_table_foreach(
        table, [](void *data, void *u) { *static_cast<std::string *>(u) += name_of(data) + ","; },
        &seen);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), ','), 7);

    EXPECT_EQ(qj_table_remove_all(table), 0);
    EXPECT_EQ(qj_table_size(table), 0u);
    EXPECT_EQ(g_freed.size(), 2u + 14u);
}

TEST(QjTable, HandsDataOutAndKeepsKeysWithoutFreeOnRemove)
{
    g_freed.clear();
    qj_table *t = qj_table_new(free_entry, nullptr, compare_strings, free_key, hash_string, 3, 0);
    ASSERT_NE(t, nullptr);
    entry *a = make("a");
    char *ka = key("a");
    ASSERT_EQ(qj_table_add(t, ka, a), 0);
    void *d = nullptr;
    ASSERT_EQ(qj_table_remove(t, "a", &d), 0);
    EXPECT_EQ(d, a);
    EXPECT_TRUE(g_freed.empty());  // neither data nor key
    delete a;
    free(ka);
    ASSERT_EQ(qj_table_add(t, key("b"), make("b")), 0);
    ASSERT_EQ(qj_table_remove_all(t), 0);  // frees both, whatever the flag
    EXPECT_TRUE(freed("data:b"));
    EXPECT_TRUE(freed("key:b"));
    EXPECT_EQ(qj_table_destroy(t), 0);
}

TEST_F(QjTableTest, TimeToLive)
{
    ASSERT_EQ(qj_table_add_with_ttl(table, key("k"), make("k1"), 100, 0), 0);
    char *k2 = key("k");
    entry *e2 = make("k2");
    EXPECT_EQ(qj_table_add_with_ttl(table, k2, e2, 100, 0), QJERR_EEXIST);
    free(k2);
    delete e2;

    // get_with_ttl renews the expiry.
    ASSERT_EQ(qj_table_add_with_ttl(table, key("r"), make("r"), 5, 0), 0);
    void *d = nullptr;
    const TestClock clock(1700000000);
    const int64_t before = 1700000000;
    ASSERT_EQ(qj_table_get_with_ttl(table, "r", &d, 60, 0), 0);
    delete static_cast<entry *>(d);
    qj_node *r = table->buckets[hash_string("r") % 7];
    while (strcmp(static_cast<char *>(r->key), "r") != 0)
        r = r->next;
    EXPECT_EQ(r->expires, 1700000060);
    // Even when the copy fails.
    table->copy_data = copy_fails;
    r->expires = before + 1;
    EXPECT_EQ(qj_table_get_with_ttl(table, "r", &d, 120, 0), QJERR_ENOMEM);
    EXPECT_EQ(r->expires, before + 120);
    table->copy_data = copy_entry;

    // An expired entry: 80 and gone, or 80 and kept when busy in try mode.
    ASSERT_EQ(qj_table_add_with_ttl(table, key("x"), make("x"), -10, 0), 0);
    ASSERT_EQ(qj_table_reference(table, "x", &d), QJERR_ETIME);
    EXPECT_EQ(qj_table_find(table, "x", &d), QJERR_ENOENT);
    ASSERT_EQ(qj_table_add_with_ttl(table, key("y"), make("y"), 1000, 0), 0);
    ASSERT_EQ(qj_table_reference(table, "y", &d), 0);
    qj_node *y = table->buckets[hash_string("y") % 7];
    while (strcmp(static_cast<char *>(y->key), "y") != 0)
        y = y->next;
    y->expires = before - 10;
    EXPECT_EQ(qj_table_find_with_ttl(table, "y", &d, INT64_MAX, 1), QJERR_ETIME);
    EXPECT_EQ(qj_table_size(table), 3u);  // busy: stays

    // An expired equal key gives way to add_with_ttl.
    qj_node *k = table->buckets[hash_string("k") % 7];
    while (strcmp(static_cast<char *>(k->key), "k") != 0)
        k = k->next;
    k->expires = before - 1;
    ASSERT_EQ(qj_table_add_with_ttl(table, key("k"), make("k3"), 100, 0), 0);
    EXPECT_TRUE(freed("data:k1"));
    ASSERT_EQ(qj_table_find(table, "k", &d), 0);
    EXPECT_EQ(name_of(d), "k3");
}

TEST_F(QjTableTest, TryFlushKeepsBusyExpiredNodes)
{
    for (const char *k : {"a", "b", "c", "d", "e"})
        ASSERT_EQ(qj_table_add_with_ttl(table, key(k), make(k), -5, 0), 0);
    add("live");
    void *d = nullptr;
    // Referencing would remove an expired node, so mark it busy directly.
    for (uint32_t b = 0; b < 7; b++)
        for (qj_node *n = table->buckets[b]; n; n = n->next)
            if (strcmp(static_cast<char *>(n->key), "c") == 0)
                n->references = 1;
    int32_t count = -1;
    EXPECT_EQ(qj_table_try_ttl_flush(table, &count), QJERR_EBUSY);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(qj_table_size(table), 2u);
    EXPECT_EQ(qj_table_find(table, "live", &d), 0);
    count = -1;
    EXPECT_EQ(qj_table_ttl_flush(table, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(qj_table_size(table), 1u);
    EXPECT_EQ(qj_table_ttl_flush(table, nullptr), 0);
}

TEST_F(QjTableTest, ReplaceAddsOrSwaps)
{
    void *ok = reinterpret_cast<void *>(1), *od = reinterpret_cast<void *>(1);
    ASSERT_EQ(qj_table_replace(table, key("k"), &ok, make("v1"), &od), 0);
    EXPECT_EQ(ok, nullptr);
    EXPECT_EQ(od, nullptr);
    EXPECT_EQ(table->buckets[hash_string("k") % 7]->expires, INT64_MAX);
    void *d;
    ASSERT_EQ(qj_table_reference(table, "k", &d), 0);  // no busy check here
    ASSERT_EQ(qj_table_replace(table, key("k"), nullptr, make("v2"), nullptr), 0);
    EXPECT_TRUE(freed("data:v1"));
    EXPECT_TRUE(freed("key:k"));
    ASSERT_EQ(qj_table_find(table, "k", &d), 0);
    EXPECT_EQ(name_of(d), "v2");
    EXPECT_EQ(qj_table_size(table), 1u);
}

TEST(QjTable, OneBucketIsAListNewestFirst)
{
    qj_table *t = qj_table_new(nullptr, nullptr, compare_ints, nullptr, hash_int, 1, 0);
    ASSERT_NE(t, nullptr);
    static int v[4];
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(qj_table_add(t, ik(i % 2), &v[i]), 0);  // equal keys allowed
    void *d = nullptr;
    ASSERT_EQ(qj_table_find(t, ik(1), &d), 0);
    EXPECT_EQ(d, &v[3]);  // the newest hides the older
    qj_iterator *it = qj_iterator_new(t);
    ASSERT_NE(it, nullptr);
    std::vector<void *> seen;
    for (int rc = qj_iterator_start(it, &d); rc == 0; rc = qj_iterator_next(it, &d))
        seen.push_back(d);
    EXPECT_EQ(seen, (std::vector<void *>{&v[3], &v[2], &v[1], &v[0]}));
    EXPECT_EQ(qj_iterator_destroy(it), 0);
    EXPECT_EQ(qj_table_destroy(t), 0);
}

TEST(QjTable, IteratorCrossesBucketsAndSurvivesRemovals)
{
    qj_table *t = qj_table_new(nullptr, nullptr, compare_ints, nullptr, hash_int, 5, 0);
    ASSERT_NE(t, nullptr);
    static int v[12];
    // Keys 1, 6, 11 share bucket 1; 3 is in bucket 3; bucket 0, 2 and 4 stay empty.
    const intptr_t keys[] = {1, 6, 11, 3};
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(qj_table_add(t, ik(keys[i]), &v[keys[i]]), 0);
    qj_iterator *it = qj_iterator_new(t);
    ASSERT_NE(it, nullptr);
    void *d = nullptr, *k = nullptr;
    std::vector<intptr_t> walk;
    for (int rc = qj_iterator_start_key_data(it, &k, &d); rc == 0;
         rc = qj_iterator_next_key_data(it, &k, &d))
        walk.push_back(reinterpret_cast<intptr_t>(k));
    EXPECT_EQ(walk, (std::vector<intptr_t>{11, 6, 1, 3}));
    EXPECT_EQ(it->current, nullptr);

    // Removing the node under the iterator moves it along the chain, then to
    // the next non-empty bucket.
    ASSERT_EQ(qj_iterator_start(it, &d), 0);  // on 11
    EXPECT_EQ(qj_table_try_remove(t, ik(11), nullptr), QJERR_EBUSY);
    ASSERT_EQ(qj_table_remove(t, ik(11), nullptr), 0);
    ASSERT_EQ(qj_iterator_next(it, &d), 0);
    EXPECT_EQ(d, &v[6]);
    ASSERT_EQ(qj_iterator_next(it, &d), 0);  // on 1, the chain's end
    ASSERT_EQ(qj_table_remove(t, ik(1), nullptr), 0);
    ASSERT_EQ(qj_iterator_next(it, &d), 0);
    EXPECT_EQ(d, &v[3]);
    ASSERT_EQ(qj_table_remove(t, ik(3), nullptr), 0);  // nothing after it
    EXPECT_EQ(qj_iterator_next(it, &d), QJERR_ENOENT);

    // A table has no backward order.
    EXPECT_EQ(qj_iterator_previous(it, &d), QJERR_INVALID_ARGUMENT);
    EXPECT_EQ(qj_iterator_end(it, &d), QJERR_INVALID_ARGUMENT);
    EXPECT_EQ(qj_iterator_previous_key_data(it, &k, &d), QJERR_INVALID_ARGUMENT);
    EXPECT_EQ(qj_error_get_last(), QJERR_EINVAL);

    EXPECT_EQ(qj_table_destroy(t), QJERR_EBUSY);
    EXPECT_EQ(qj_iterator_destroy(it), 0);
    EXPECT_EQ(qj_table_destroy(t), 0);
}

TEST_F(QjTableTest, RemoveAllLeavesNoIteratorOnFreedNodes)
{
    add("a");
    add("b");
    qj_iterator *it = qj_iterator_new(table);
    ASSERT_NE(it, nullptr);
    void *d = nullptr;
    ASSERT_EQ(qj_iterator_start(it, &d), 0);
    ASSERT_EQ(qj_table_remove_all(table), 0);
    EXPECT_EQ(it->current, nullptr);
    EXPECT_EQ(qj_iterator_current(it, &d), QJERR_ENOENT);
    EXPECT_EQ(qj_iterator_next(it, &d), QJERR_ENOENT);
    add("c");
    ASSERT_EQ(qj_iterator_start(it, &d), 0);
    EXPECT_EQ(name_of(d), "c");
    EXPECT_EQ(qj_iterator_destroy(it), 0);
}

TEST(QjTable, CreationRefusesUnusableTables)
{
    EXPECT_EQ(qj_table_new(nullptr, nullptr, compare_ints, nullptr, hash_int, 0, 0), nullptr);
    EXPECT_EQ(qj_error_get_last(), QJERR_EINVAL);
    EXPECT_EQ(qj_table_new(nullptr, nullptr, compare_ints, nullptr, nullptr, 3, 0), nullptr);
    EXPECT_EQ(qj_table_destroy(nullptr), QJERR_INVALID_ARGUMENT);
}

TEST(QjTable, ConcurrentCacheUse)
{
    qj_table *t = qj_table_new(nullptr, nullptr, compare_ints, nullptr, hash_int, 491, 0);
    ASSERT_NE(t, nullptr);
    static int v;
    std::vector<std::thread> threads;
    for (int th = 0; th < 4; th++) {
        threads.emplace_back([t, th] {
            for (int i = 0; i < 3000; i++) {
                intptr_t k = th * 100000 + i;
                EXPECT_EQ(qj_table_add_with_ttl(t, ik(k), &v, 100, 1), 0);
                void *d = nullptr;
                EXPECT_EQ(qj_table_reference(t, ik(k), &d), 0);
                EXPECT_EQ(qj_table_try_remove(t, ik(k), nullptr), QJERR_EBUSY);
                EXPECT_EQ(qj_table_unreference(t, ik(k)), 0);
                if (i % 2 == 0) {
                    EXPECT_EQ(qj_table_try_remove(t, ik(k), nullptr), 0);
                }
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(qj_table_size(t), 4u * 1500u);
    EXPECT_EQ(qj_table_destroy(t), 0);
}

TEST(QjNode, NewNodeNeverExpires)
{
    int x;
    qj_node *n = qj_node_new(&x, nullptr);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->data, &x);
    EXPECT_EQ(n->expires, INT64_MAX);
    EXPECT_EQ(n->references, 0);
    EXPECT_EQ(n->next, nullptr);
    qj_node_destroy(n);
}

}  // namespace
