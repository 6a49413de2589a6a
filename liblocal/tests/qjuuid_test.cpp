// Unique identifiers: layout, counters, text forms checked with Debian's cksum, parsing, arrays.
#include "liblocal/data/qjuuid.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "messages/debug.h"
#include "testutil/testfiles.h"

namespace {

std::string temp_dir()
{
    return testutil::make_temp_dir("qjuuid_test.");
}

std::string hex_bytes(const qjui_t &id)
{
    std::string out;
    const auto *b = reinterpret_cast<const unsigned char *>(&id);
    char two[3];
    for (size_t i = 0; i < sizeof id; ++i) {
        snprintf(two, sizeof two, "%02x", b[i]);
        out += two;
    }
    return out;
}

// The check word that Debian's cksum computes over the identifier's bytes.
uint32_t system_cksum(const std::string &dir, const qjui_t &id)
{
    const std::string path = dir + "/id.bin";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char *>(&id), sizeof id);
    }
    const std::string cmd = "/usr/bin/cksum " + path;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return 0;
    unsigned long crc = 0;
    if (fscanf(p, "%lu", &crc) != 1)
        crc = 0;
    pclose(p);
    return static_cast<uint32_t>(crc);
}

uint16_t counter_part(const qjui_t &id)
{
    return static_cast<uint16_t>(ntohl(id.sequence) >> 16);
}

TEST(QjUuidCreate, TypeOneIsBareNumber)
{
    qjui_t id;
    qjui_create(&id, 1, 7);
    EXPECT_EQ(hex_bytes(id), "0000000100000007000000000000000000000000");
    EXPECT_EQ(qjui_get_idtype(&id), 1u);
    EXPECT_EQ(qjui_get_private(&id), 7u);
    EXPECT_STREQ(qjui_to_string(&id, nullptr, 1), "7");
    EXPECT_EQ(qjui_get_idtype(nullptr), 0u);
    EXPECT_EQ(qjui_get_private64(nullptr), 0u);
}

TEST(QjUuidCreate, HardwareAddressAndCounterLayout)
{
    const unsigned char mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    qjui_set_hwaddr(mac);
    qjui_t a, b;
    const time_t before = time(nullptr);
    qjui_create(&a, 6, 42);
    qjui_create(&b, 6, 42);
    const time_t after = time(nullptr);
    const auto *bytes = reinterpret_cast<const unsigned char *>(&a);
    const unsigned char tail[6] = {0x11, 0x00, 0x55, 0x44, 0x33, 0x22};
    EXPECT_EQ(memcmp(bytes + 14, tail, 6), 0);
    EXPECT_GE(ntohl(a.created), static_cast<uint32_t>(before));
    EXPECT_LE(ntohl(a.created), static_cast<uint32_t>(after));
    EXPECT_EQ(static_cast<uint16_t>(counter_part(a) + 1), counter_part(b));
    EXPECT_NE(qjui_cmp(&a, &b), 0);

    // A type-1 identifier takes no counter value.
    qjui_t plain, c;
    qjui_create(&plain, 1, 3);
    qjui_create(&c, 6, 42);
    EXPECT_EQ(static_cast<uint16_t>(counter_part(b) + 1), counter_part(c));

    // The 64-bit form keeps the whole value and still advances the counter.
    qjui_t big, d;
    qjui_create64(&big, 17, 0x123456789ABCDEF0ull);
    qjui_create(&d, 6, 42);
    EXPECT_EQ(qjui_get_private64(&big), 0x123456789ABCDEF0ull);
    EXPECT_EQ(ntohl(big.host), 0x55443322u);
    EXPECT_EQ(static_cast<uint16_t>(counter_part(c) + 2), counter_part(d));
}

TEST(QjUuidCreate, CounterWrapsAfter65536Creations)
{
    qjui_t first, id;
    qjui_create(&first, 5, 1);
    for (int i = 0; i < 65535; ++i)
        qjui_create(&id, 5, 1);
    EXPECT_NE(counter_part(id), counter_part(first));
    qjui_create(&id, 5, 1);
    EXPECT_EQ(counter_part(id), counter_part(first));
}

TEST(QjUuidCreate, ConcurrentCreatorsTakeDistinctCounters)
{
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::vector<uint16_t>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&seen, t] {
            for (int i = 0; i < kEach; ++i) {
                qjui_t id;
                qjui_create(&id, 6, 1);
                seen[t].push_back(counter_part(id));
            }
        });
    for (auto &th : threads)
        th.join();
    std::set<uint16_t> all;
    for (const auto &v : seen)
        all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

TEST(QjUuidCreate, SpecialAndOld)
{
    qjui_t s, o;
    qjui_create_special(&s, 99);
    EXPECT_EQ(hex_bytes(s), "0000000900000063000000000000000000000000");
    qjui_create_old(&o, 3, 10, 0xAABBCCDD, 1000);
    EXPECT_EQ(hex_bytes(o), "00000003"
                            "0000000a"
                            "000003e8"
                            "aabbccdd"
                            "7f000001");
}

TEST(QjUuidCompare, Rules)
{
    qjui_t one5, six5, six6, three_a, three_b, two_a;
    qjui_create(&one5, 1, 5);
    qjui_create_old(&six5, 6, 5, 1, 1);
    qjui_create_old(&six6, 6, 6, 1, 1);
    qjui_create_old(&three_a, 3, 5, 1, 1);
    three_b = three_a;
    three_b.host = htonl(1234);
    two_a = three_a;
    two_a.idtype = htonl(2);
    EXPECT_EQ(qjui_cmp(&one5, &six5), 0);
    EXPECT_EQ(qjui_cmp(&six5, &one5), 0);
    EXPECT_LT(qjui_cmp(&six5, &six6), 0);
    EXPECT_GT(qjui_cmp(&six6, &one5), 0);
    EXPECT_EQ(qjui_cmp(&three_a, &three_b), 0);
    qjui_t six_b = six5;
    six_b.host = htonl(1234);
    EXPECT_NE(qjui_cmp(&six5, &six_b), 0);  // the host word counts for other types
    EXPECT_LT(qjui_cmp(&two_a, &three_a), 0);

    double_qjui_new p1{six5, six6}, p2{six6, six5};
    EXPECT_LT(double_qjui_new_cmp(&p1, &p2), 0);
    EXPECT_EQ(double_qjui_new_cmp(&p1, &p1), 0);

    qjui_t z, n;
    qjui_create(&z, 1, 0);
    qjui_create(&n, 1, 0xFFFFFFFFu);
    EXPECT_TRUE(qjui_is_zeroid(&Zero_qjui));
    EXPECT_TRUE(qjui_is_zeroid(&z));
    EXPECT_FALSE(qjui_is_zeroid(&one5));
    EXPECT_TRUE(qjui_is_notid(&Not_qjui));
    EXPECT_TRUE(qjui_is_notid(&n));
    EXPECT_FALSE(qjui_is_notid(&z));
}

TEST(QjUuidText, FormByTypeAndFlag)
{
    struct {
        uint32_t type;
        bool long0, long1;  // long form with flag 0 / flag 1
    } cases[] = {
        {0xFFFFFFFFu, false, false},
        {0, false, false},
        {1, false, false},
        {2, false, true},
        {3, false, true},
        {5, false, true},
        {6, false, true},
        {9, false, true},
        {4, true, true},
        {100, true, true},
    };
    for (const auto &c : cases) {
        qjui_t id;
        qjui_create_old(&id, c.type, 12345, 1, 2);
        const std::string t0 = qjui_to_string(&id, nullptr, 0);
        const std::string t1 = qjui_to_string(&id, nullptr, 1);
        EXPECT_EQ(t0.size() == QJUI_LONG_LEN, c.long0) << c.type << " " << t0;
        EXPECT_EQ(t1.size() == QJUI_LONG_LEN, c.long1) << c.type << " " << t1;
        if (!c.long0) {
            EXPECT_EQ(t0, "12345");
        }
    }
    qjui_t big;
    qjui_create64(&big, 17, 10000000000ull);
    EXPECT_STREQ(qjui_to_string(&big, nullptr, 0), "10000000000");
    EXPECT_EQ(strlen(qjui_to_string(&big, nullptr, 1)), QJUI_LONG_LEN);
}

TEST(QjUuidText, CheckWordMatchesSystemCksum)
{
    const std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    qjui_t ids[4];
    qjui_create(&ids[0], 1, 7);
    qjui_create(&ids[1], 6, 0xDEADBEEF);
    qjui_create64(&ids[2], 17, 0xFFFFFFFFFFFFFFFFull);
    ids[3] = Not_qjui;
    for (const auto &id : ids) {
        char buf[QJUI_STRING_SIZE];
        ASSERT_EQ(qjui_to_strn(&id, buf, sizeof buf, 1), buf);
        std::string text = buf;
        if (text.size() != QJUI_LONG_LEN) {  // types that only have the short form
            qjui_t copy = id;
            copy.idtype = htonl(4);
            qjui_to_strn(&copy, buf, sizeof buf, 1);
            text = buf;
            char expect[9];
            snprintf(expect, sizeof expect, "%08x", system_cksum(dir, copy));
            EXPECT_EQ(text.substr(0, 8), expect);
            EXPECT_EQ(text.substr(9), "00000004-" + hex_bytes(copy).substr(8, 8) + "-" +
                                          hex_bytes(copy).substr(16, 8) + "-" +
                                          hex_bytes(copy).substr(24, 8) + "-" +
                                          hex_bytes(copy).substr(32, 8));
            continue;
        }
        char expect[9];
        snprintf(expect, sizeof expect, "%08x", system_cksum(dir, id));
        EXPECT_EQ(text.substr(0, 8), expect) << text;
        const std::string h = hex_bytes(id);
        EXPECT_EQ(text.substr(8), "-" + h.substr(0, 8) + "-" + h.substr(8, 8) + "-" +
                                      h.substr(16, 8) + "-" + h.substr(24, 8) + "-" +
                                      h.substr(32, 8));
    }
    unlink((dir + "/id.bin").c_str());
    rmdir(dir.c_str());
}

TEST(QjUuidText, TruncatedLongFormIsReported)
{
    const std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    const std::string log = dir + "/debug.log";
    dfopen(log.c_str());
    Debug = 1;
    qjui_t id;
    qjui_create(&id, 6, 1);
    char buf[QJUI_LONG_LEN] = {};
    qjui_to_strn(&id, buf, sizeof buf, 1);
    Debug = 0;
    dfclose();
    EXPECT_EQ(strlen(buf), QJUI_LONG_LEN - 1);
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_NE(ss.str().find("qjui_to_long_string: conversion of qjui to string is truncated, "
                            "len = '53', outbuf_size = '53'.\n"),
              std::string::npos)
        << ss.str();
    unlink(log.c_str());
    rmdir(dir.c_str());
}

TEST(QjUuidParse, LongFormRoundTrip)
{
    qjui_t id, back;
    qjui_create(&id, 6, 77);
    char buf[QJUI_STRING_SIZE];
    qjui_to_string(&id, buf, 1);
    const std::string text = std::string("  \t") + buf + " rest";
    char *end = nullptr;
    EXPECT_EQ(string_to_qjui(text.c_str(), &back, &end), 6);
    EXPECT_EQ(memcmp(&id, &back, sizeof id), 0);
    EXPECT_STREQ(end, " rest");

    // Upper-case digits are read too.
    std::string upper = buf;
    for (auto &c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(string_to_qjui(upper.c_str(), &back, nullptr), 6);
    EXPECT_EQ(memcmp(&id, &back, sizeof id), 0);
}

TEST(QjUuidParse, DamagedLongFormIsAnError)
{
    qjui_t id, back;
    qjui_create(&id, 6, 77);
    char buf[QJUI_STRING_SIZE];
    qjui_to_string(&id, buf, 1);
    // Flip one digit of the body: the check word no longer matches.
    std::string bad = buf;
    bad[20] = bad[20] == '0' ? '1' : '0';
    EXPECT_EQ(string_to_qjui(bad.c_str(), &back, nullptr), -1);
    // Also when the check word begins with decimal digits.
    std::string digits = buf;
    digits.replace(0, 8, "12345678");
    if (digits != buf) {
        EXPECT_EQ(string_to_qjui(digits.c_str(), &back, nullptr), -1);
    }
    std::string letter = buf;
    letter.replace(0, 8, "abcdef01");
    if (letter != buf) {
        EXPECT_EQ(string_to_qjui(letter.c_str(), &back, nullptr), -1);
    }
}

TEST(QjUuidParse, DecimalForm)
{
    struct {
        const char *text;
        int32_t result;
        uint32_t value;
        const char *rest;
    } cases[] = {
        {"7", 1, 7, ""},
        {"4294967295", 1, 0xFFFFFFFFu, ""},
        {"4294967296", -1, 0, nullptr},
        {"-5", -1, 0, nullptr},
        {" 5", -1, 0, nullptr},
        {"", -1, 0, nullptr},
        {"abc", -1, 0, nullptr},
        {"12abc", 1, 12, "abc"},
        {"123-4567", 1, 123, "-4567"},
    };
    for (const auto &c : cases) {
        qjui_t id;
        char *end = nullptr;
        EXPECT_EQ(string_to_qjui(c.text, &id, &end), c.result) << c.text;
        if (c.result == 1) {
            qjui_t want;
            qjui_create(&want, 1, c.value);
            EXPECT_EQ(memcmp(&id, &want, sizeof id), 0) << c.text;
            EXPECT_STREQ(end, c.rest) << c.text;
        }
    }
    qjui_t id;
    EXPECT_EQ(string_to_qjui(nullptr, &id, nullptr), -1);
}

TEST(QjUuidLists, GrowthKeepsEntries)
{
    qjui_list *ids = alloc_ids();
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(ids->capacity, 5000);
    EXPECT_EQ(ids->count, 0);
    for (uint32_t i = 0; i < 7001; ++i) {
        qjui_t id;
        qjui_create(&id, 1, i);
        add_id(ids, &id);
        if (i == 4999) {
            EXPECT_EQ(ids->capacity, 5000);
        }
        if (i == 5000) {
            EXPECT_EQ(ids->capacity, 7000);
        }
    }
    EXPECT_EQ(ids->capacity, 9800);
    EXPECT_EQ(ids->count, 7001);
    for (int32_t i = 0; i < ids->count; ++i)
        ASSERT_EQ(qjui_get_private(&ids->items[i]), static_cast<uint32_t>(i));
    free_ids(ids);
    free_ids(nullptr);

    double_qjui_list *pairs = alloc_dids();
    for (uint32_t i = 0; i < 5001; ++i) {
        double_qjui_new p;
        qjui_create(&p.first, 1, 5000 - i);
        qjui_create(&p.second, 1, i);
        add_did(pairs, &p);
    }
    EXPECT_EQ(pairs->capacity, 7000);
    qsort(pairs->items, static_cast<size_t>(pairs->count), sizeof(double_qjui_new),
          double_qjui_new_cmp);
    EXPECT_EQ(qjui_get_private(&pairs->items[0].first), 0u);
    EXPECT_EQ(qjui_get_private(&pairs->items[0].second), 5000u);
    free_dids(pairs);
}

TEST(QjUuidUrl, EncodeAndDecode)
{
    setlocale(LC_ALL, "C");
    struct {
        const char *plain, *encoded;
    } cases[] = {
        {"a b/c", "a%20b%2fc"},
        {"\xE9t\xE9", "%e9t%e9"},  // the byte's own value
        {"", ""},
        {"Abc123", "Abc123"},
        {"%+", "%25%2b"},
    };
    for (const auto &c : cases) {
        char *out = nullptr;
        url_encode(c.plain, &out);
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, c.encoded);
        char *back = nullptr;
        EXPECT_EQ(url_decode(out, &back), 0);
        EXPECT_STREQ(back, c.plain);
        free(out);
        free(back);
    }
    struct {
        const char *in, *out;
    } decodes[] = {
        {"a%20b%2Fc", "a b/c"}, {"100%", "100%"}, {"%4", "%4"}, {"%zz+", "%zz+"}, {"%41%4a", "AJ"},
    };
    for (const auto &d : decodes) {
        char *out = nullptr;
        EXPECT_EQ(url_decode(d.in, &out), 0);
        EXPECT_STREQ(out, d.out);
        free(out);
    }
    // Every byte survives the round trip.
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    char *enc = nullptr, *dec = nullptr;
    url_encode(all.c_str(), &enc);
    ASSERT_EQ(url_decode(enc, &dec), 0);
    EXPECT_EQ(std::string(dec), all);
    free(enc);
    free(dec);

    char *untouched = reinterpret_cast<char *>(0x1);
    url_encode(nullptr, &untouched);
    EXPECT_EQ(untouched, reinterpret_cast<char *>(0x1));
    EXPECT_EQ(url_decode(nullptr, &untouched), 1);
    EXPECT_EQ(url_decode("x", nullptr), 1);
}

}  // namespace
