// The one table of field kinds of every dispatcher record: each type's
// fields in wire order. The structures (disp_common.h), their coders and
// free routines (disp_codec.cpp), the opcode table, the stubs and the
// engine's entry points are all made from these lists.
//
// A field is F(T, KIND, name, SUB): SUB names the carried type of OPT and
// CHAIN fields and is `_` otherwise. Shapes: ELEM (head word, next link,
// fields), TREC (head word, fields), ITEM (next link, fields), ITEML
// (fields, next link), REC (fields). The next link is never coded.
#pragma once

// The lists are laid out by hand: clang-format reads them as expressions and
// does not come out the same on a second run.
// clang-format off

// Parameter head after the head word and link; result head likewise.
#define DISP_PH(F, T) F(T, STR, name, _) F(T, ATTRS, attrs, _)
#define DISP_RH(F, T) F(T, STR, name, _) F(T, ERR, err, _) F(T, ATTRS, attrs, _)

#define DISP_S2(F, T) F(T, STR, str1, _) F(T, STR, str2, _)
#define DISP_S3(F, T) DISP_S2(F, T) F(T, STR, str3, _)
#define DISP_S4(F, T) DISP_S3(F, T) F(T, STR, str4, _)
#define DISP_S5(F, T) DISP_S4(F, T) F(T, STR, str5, _)
#define DISP_S6(F, T) DISP_S5(F, T) F(T, STR, str6, _)
#define DISP_S7(F, T) DISP_S6(F, T) F(T, STR, str7, _)
#define DISP_S9(F, T) DISP_S7(F, T) F(T, STR, str8, _) F(T, STR, str9, _)
#define DISP_S10(F, T) DISP_S9(F, T) F(T, STR, str10, _)
#define DISP_A12(F, T) F(T, ATTRS, attrs1, _) F(T, ATTRS, attrs2, _)
#define DISP_A123(F, T) DISP_A12(F, T) F(T, ATTRS, attrs3, _)

// ---- carried records and chain elements (no head word) ---------------------

#define DISP_F_disp_strings3(F, T) DISP_S3(F, T)
#define DISP_F_disp_item_s2es(F, T) DISP_S2(F, T) F(T, ENUM, enum1, _) F(T, STR, str3, _)
#define DISP_F_disp_item_s4e(F, T) DISP_S4(F, T) F(T, ENUM, enum1, _)
#define DISP_F_disp_item_s4e_b(F, T) DISP_S4(F, T) F(T, ENUM, enum1, _)
#define DISP_F_disp_item_s2v2(F, T) \
    DISP_S2(F, T) F(T, VALS, values, _) F(T, STR, str3, _) F(T, STR, str4, _)
#define DISP_F_disp_op9_part(F, T)                                                           \
    F(T, BOOL, flag1, _) F(T, STR, str1, _) F(T, BOOL, flag2, _) F(T, HYPER, hyp1, _)        \
    F(T, HYPER, hyp2, _) F(T, BOOL, flag3, _) F(T, STR, str2, _) F(T, ULONG, num1, _)        \
    F(T, HYPER, hyp3, _) F(T, HYPER, hyp4, _) F(T, HYPER, hyp5, _) F(T, ULONG, num2, _)      \
    F(T, ULONG, num3, _) F(T, BOOL, flag4, _) F(T, ULONG, num4, _) F(T, ULONG, num5, _)      \
    F(T, ULONG, num6, _)
#define DISP_F_disp_op9_info(F, T)                                                           \
    F(T, STR, str1, _) F(T, DBL, dbl1, _) F(T, DBL, dbl2, _) F(T, STR, str2, _)              \
    F(T, ULONG, num1, _) F(T, OPT, part1, disp_op9_part) F(T, OPT, part2, disp_op9_part)     \
    F(T, VALS, values, _) F(T, CHAIN, items, disp_item_s2v2) F(T, DBL, dbl3, _)              \
    F(T, STR, str3, _)
#define DISP_F_disp_item_s_err(F, T) F(T, STR, str1, _) F(T, ERR, err1, _)
#define DISP_F_disp_item_s5(F, T) DISP_S5(F, T)
#define DISP_F_disp_item_s4(F, T) DISP_S4(F, T)
#define DISP_F_disp_item_s2(F, T) DISP_S2(F, T)
#define DISP_F_disp_item_s3p(F, T) DISP_S3(F, T) F(T, CHAIN, items, disp_item_s2)
#define DISP_F_disp_item_s3v(F, T)                                                           \
    DISP_S3(F, T) F(T, VALS, values1, _) F(T, STR, str4, _) F(T, VALS, values2, _)           \
    F(T, STR, str5, _)
#define DISP_F_disp_op30_item_ext(F, T) \
    F(T, HYPER, hyp1, _) F(T, ATTRS, attrs1, _) F(T, STR, str1, _)
#define DISP_F_disp_op30_item(F, T)                                                          \
    F(T, HYPER, hyp1, _) F(T, ATTRS, attrs1, _) F(T, INT, int1, _) DISP_S3(F, T)             \
    F(T, INT, int2, _) F(T, INT, int3, _) F(T, VALS, values1, _) F(T, VALS, values2, _)      \
    F(T, STR, str4, _) F(T, STR, str5, _) F(T, STR, str6, _) F(T, STR, str7, _)              \
    F(T, LONG, long1, _) F(T, OPT, ext, disp_op30_item_ext)
#define DISP_F_disp_op36_entry(F, T)                                                         \
    F(T, ENUM, enum1, _) F(T, STR, str1, _) F(T, INT, int1, _) F(T, INT, int2, _)            \
    F(T, HYPER, hyp1, _) F(T, HYPER, hyp2, _) F(T, DBL, dbl1, _) F(T, DBL, dbl2, _)          \
    F(T, DBL, dbl3, _) F(T, HYPER, hyp3, _) F(T, HYPER, hyp4, _) F(T, DBL, dbl4, _)          \
    F(T, DBL, dbl5, _) F(T, DBL, dbl6, _)
#define DISP_F_disp_op36_summary(F, T)                                                       \
    DISP_S2(F, T) F(T, HYPER, hyp1, _) F(T, BOOL, flag1, _)                                  \
    F(T, CHAIN, entries, disp_op36_entry)
#define DISP_F_disp_op52_item(F, T) DISP_S2(F, T) F(T, HYPER, hyp1, _) F(T, HYPER, hyp2, _)

// ---- service 1: backup appliance -------------------------------------------

#define DISP_F_disp_op1_params(F, T) DISP_PH(F, T) F(T, STR, str1, _)
#define DISP_F_disp_op1_result(F, T) DISP_RH(F, T) F(T, OPT, strings, disp_strings3)
#define DISP_F_disp_op2_params(F, T) \
    DISP_PH(F, T) DISP_S2(F, T) F(T, ENUM, enum1, _) F(T, ENUM, enum2, _)
#define DISP_F_disp_op2_result(F, T) DISP_RH(F, T)
#define DISP_F_disp_op3_params(F, T) DISP_PH(F, T) F(T, STR, str1, _)
#define DISP_F_disp_op3_result(F, T) DISP_RH(F, T)
#define DISP_F_disp_op4_params(F, T) DISP_PH(F, T) F(T, CHAIN, items, disp_item_s2es)
#define DISP_F_disp_op4_result(F, T) DISP_RH(F, T) F(T, CHAIN, items, disp_item_s2es)
#define DISP_F_disp_op5_params(F, T) DISP_PH(F, T) F(T, INT, int1, _)
#define DISP_F_disp_op5_result(F, T) DISP_RH(F, T) F(T, INT, int1, _)
#define DISP_F_disp_op8_params(F, T) DISP_PH(F, T) DISP_S2(F, T)
#define DISP_F_disp_op8_result(F, T) \
    DISP_RH(F, T) F(T, CHAIN, items, disp_item_s2es) F(T, UINT, count, _)
#define DISP_F_disp_op9_params(F, T) DISP_PH(F, T)
#define DISP_F_disp_op9_result(F, T) DISP_RH(F, T) F(T, OPT, info, disp_op9_info)
#define DISP_F_disp_op14_params(F, T) \
    DISP_PH(F, T) F(T, STR, str1, _) F(T, CHAIN, items, disp_item_s4e_b) F(T, ENUM, enum1, _)
#define DISP_F_disp_op14_result(F, T) \
    DISP_RH(F, T) F(T, STR, str1, _) F(T, CHAIN, items, disp_item_s4e)
#define DISP_F_disp_op16_params(F, T) \
    DISP_PH(F, T) F(T, UPDKEY, update_key, _) F(T, UPDVAL, update_value, _)
#define DISP_F_disp_op16_result(F, T) DISP_RH(F, T)
#define DISP_F_disp_op27_params(F, T) DISP_PH(F, T) F(T, STR, str1, _)
#define DISP_F_disp_op27_result(F, T) \
    DISP_RH(F, T) F(T, STR, str1, _) F(T, CHAIN, items, disp_item_s4e_b)

// ---- service 5: the virtual-machine backup proxy; service 6 ----------------

#define DISP_F_disp_proxvane_params(F, T) DISP_PH(F, T) DISP_S10(F, T)
#define DISP_F_disp_proxvane_result(F, T) DISP_RH(F, T)
#define DISP_F_disp_op33_result(F, T)                                                        \
    DISP_RH(F, T) F(T, STR, str1, _) F(T, INT, int1, _) F(T, INT, int2, _)                   \
    F(T, STR, str2, _) F(T, ATTRS, attrs2, _) F(T, STR, str3, _)
#define DISP_F_disp_proxvane_params_ext(F, T) \
    DISP_PH(F, T) DISP_S10(F, T) F(T, INT, int1, _) F(T, STR, str11, _) F(T, BOOL, flag1, _)
#define DISP_F_disp_op44_result(F, T) F(T, STR, name, _) F(T, ERR, err, _) F(T, STR, str1, _)
#define DISP_F_disp_ext_params(F, T)                                                         \
    F(T, STR, name, _) F(T, STR, str1, _) F(T, HYPER, hyp1, _) F(T, UINT, num1, _)           \
    F(T, ENUM, enum1, _)
#define DISP_F_disp_ext_result(F, T) \
    F(T, STR, name, _) F(T, HYPER, hyp1, _) F(T, ENUM, enum1, _) F(T, ERR, err, _)

// ---- service 2: background processes ---------------------------------------

#define DISP_F_disp_op6_params(F, T)                                                         \
    DISP_PH(F, T) F(T, INT, int1, _) F(T, STR, str1, _) F(T, ENUM, enum1, _) DISP_A12(F, T)  \
    F(T, CHAIN, op2_params, disp_op2_params) F(T, CHAIN, op3_params, disp_op3_params)        \
    F(T, CHAIN, op14_params, disp_op14_params)
#define DISP_F_disp_op6_result(F, T)                                                         \
    DISP_RH(F, T) F(T, INT, int1, _) F(T, ENUM, enum1, _) DISP_S2(F, T)                      \
    F(T, VALS, values1, _) F(T, VALS, values2, _) F(T, VALS, values3, _) DISP_A12(F, T)
#define DISP_F_disp_op7_params(F, T) \
    DISP_PH(F, T) F(T, INT, int1, _) F(T, CHAIN, op2_params, disp_op2_params) F(T, INT, int2, _)
#define DISP_F_disp_op7_result(F, T) \
    DISP_RH(F, T) F(T, INT, int1, _) F(T, CHAIN, op2_params, disp_op2_params) F(T, INT, int2, _)
#define DISP_F_disp_op10_params(F, T)                                                        \
    DISP_PH(F, T) F(T, INT, int1, _) F(T, STR, str1, _) DISP_A12(F, T)                       \
    F(T, CHAIN, op9_params, disp_op9_params)
#define DISP_F_disp_op10_result(F, T)                                                        \
    DISP_RH(F, T) F(T, INT, int1, _) F(T, STR, str1, _) DISP_A12(F, T)                       \
    F(T, OPT, info, disp_op9_info)
#define DISP_F_disp_op11_params(F, T) \
    DISP_PH(F, T) F(T, INT, int1, _) F(T, BOOL, flag1, _) F(T, STR, str1, _) DISP_A12(F, T)
#define DISP_F_disp_op11_result(F, T) DISP_RH(F, T) F(T, INT, int1, _) F(T, STR, str1, _) DISP_A12(F, T)
#define DISP_F_disp_op12_params(F, T) \
    DISP_PH(F, T) F(T, INT, int1, _) F(T, STR, str1, _) F(T, ATTRS, attrs1, _)
#define DISP_F_disp_op12_result(F, T)                                                        \
    DISP_RH(F, T) F(T, INT, int1, _) F(T, STR, str1, _) F(T, CHAIN, items, disp_item_s_err)  \
    F(T, STR, str2, _) F(T, ATTRS, attrs1, _)
#define DISP_F_disp_op13_params(F, T) DISP_PH(F, T) F(T, INT, int1, _) DISP_S2(F, T) DISP_A12(F, T)
#define DISP_F_disp_op13_result(F, T) DISP_RH(F, T) F(T, INT, int1, _) F(T, STR, str1, _) DISP_A12(F, T)
#define DISP_F_disp_op15_params(F, T)                                                        \
    DISP_PH(F, T) F(T, INT, int1, _) F(T, STR, str1, _) DISP_A12(F, T)                       \
    F(T, CHAIN, op16_params, disp_op16_params)
#define DISP_F_disp_op15_result(F, T)                                                        \
    DISP_RH(F, T) F(T, INT, int1, _) F(T, STR, str1, _) F(T, UPDKEY, update_key, _)          \
    DISP_A12(F, T)
#define DISP_F_disp_op17_params(F, T) DISP_PH(F, T) F(T, INT, int1, _) F(T, STR, str1, _) DISP_A12(F, T)
#define DISP_F_disp_op17_result(F, T) \
    DISP_RH(F, T) F(T, INT, int1, _) F(T, STR, str1, _) F(T, HYPER, hyp1, _) DISP_A12(F, T)
#define DISP_F_disp_op18_params(F, T)                                                        \
    DISP_PH(F, T) F(T, INT, int1, _) F(T, HYPER, hyp1, _) DISP_A12(F, T) F(T, INT, int2, _)  \
    F(T, ATTRS, attrs3, _) F(T, ATTRS, attrs4, _)
#define DISP_F_disp_op18_result(F, T) \
    DISP_RH(F, T) F(T, INT, int1, _) F(T, RESLIST, reslist, _) DISP_A12(F, T)
#define DISP_F_disp_op19_params(F, T) DISP_PH(F, T) F(T, INT, int1, _) F(T, HYPER, hyp1, _) DISP_A12(F, T)
#define DISP_F_disp_op19_result(F, T) DISP_RH(F, T) F(T, INT, int1, _) DISP_A12(F, T)
#define DISP_F_disp_op20_params(F, T) \
    DISP_PH(F, T) F(T, INT, int1, _) F(T, SSIDS, ssids, _) DISP_A12(F, T)
#define DISP_F_disp_op20_result(F, T) \
    DISP_RH(F, T) F(T, INT, int1, _) F(T, ERR, err1, _) DISP_A12(F, T)
#define DISP_F_disp_opres_params(F, T) \
    DISP_PH(F, T) F(T, INT, int1, _) F(T, HYPER, hyp1, _) F(T, RESOURCE, resource, _) DISP_A12(F, T)
#define DISP_F_disp_op21_params(F, T) DISP_F_disp_opres_params(F, T)
#define DISP_F_disp_op21_result(F, T) DISP_RH(F, T) F(T, INT, int1, _) DISP_A12(F, T)
#define DISP_F_disp_op22_params(F, T) DISP_F_disp_opres_params(F, T)
#define DISP_F_disp_op22_result(F, T) DISP_RH(F, T) F(T, INT, int1, _) DISP_A12(F, T)
#define DISP_F_disp_op23_params(F, T) DISP_F_disp_opres_params(F, T)
#define DISP_F_disp_op23_result(F, T) DISP_RH(F, T) F(T, INT, int1, _) DISP_A12(F, T)
#define DISP_F_disp_op24_params(F, T)                                                        \
    DISP_PH(F, T) F(T, INT, int1, _) F(T, HYPER, hyp1, _) F(T, ATTRS, attrs1, _)             \
    F(T, RESIDLIST, residlist, _) F(T, ATTRS, attrs2, _) F(T, ATTRS, attrs3, _)
#define DISP_F_disp_op24_result(F, T) \
    DISP_RH(F, T) F(T, INT, int1, _) F(T, RESLIST, reslist, _) DISP_A12(F, T)
#define DISP_F_disp_op25_params(F, T)                                                        \
    DISP_PH(F, T) F(T, INT, int1, _) F(T, UINT, jobid, _) F(T, STR, policy, _)               \
    F(T, STR, action_seq, _) F(T, STR, str3, _) F(T, STR, action, _) DISP_A12(F, T)
#define DISP_F_disp_op25_result(F, T)                                                        \
    DISP_RH(F, T) F(T, INT, int1, _) F(T, STR, policy, _) F(T, STR, action_seq, _)           \
    F(T, STR, action, _) F(T, STR, group, _) F(T, STR, pool, _)                              \
    F(T, STR, volume_location, _) F(T, HYPER, browse, _) F(T, HYPER, retention, _)           \
    DISP_A12(F, T)
#define DISP_F_disp_op26_params(F, T) DISP_F_disp_opres_params(F, T)
#define DISP_F_disp_op26_result(F, T) \
    DISP_RH(F, T) F(T, INT, int1, _) F(T, RESOURCE, resource, _) DISP_A12(F, T)
#define DISP_F_disp_op28_params(F, T) DISP_PH(F, T) F(T, ENUM, enum1, _) DISP_S4(F, T)
#define DISP_F_disp_op28_result(F, T)                                                        \
    F(T, CHAIN, policies, disp_op25_result) F(T, STR, name, _) F(T, ERR, err, _)             \
    F(T, ATTRS, attrs, _) F(T, ATTRS, attrs1, _)
#define DISP_F_disp_op29_params(F, T)                                                        \
    DISP_PH(F, T) F(T, INT, int1, _) F(T, HYPER, hyp1, _) F(T, ATTRS, attrs1, _)             \
    F(T, INT, int2, _) F(T, RESIDLIST, residlist, _) F(T, ATTRS, attrs2, _) F(T, ATTRS, attrs3, _)
#define DISP_F_disp_op29_result(F, T) \
    DISP_RH(F, T) F(T, INT, int1, _) F(T, RESIDLIST, residlist, _) DISP_A12(F, T)
#define DISP_F_disp_op30_params(F, T) DISP_PH(F, T) F(T, INT, int1, _) F(T, HYPER, hyp1, _) DISP_A123(F, T)
#define DISP_F_disp_op30_result(F, T) \
    DISP_RH(F, T) F(T, INT, int1, _) F(T, CHAIN, items, disp_op30_item) DISP_A12(F, T)
#define DISP_F_disp_op31_params(F, T) DISP_PH(F, T) F(T, INT, int1, _) F(T, HYPER, hyp1, _) DISP_A123(F, T)
#define DISP_F_disp_op31_result(F, T) DISP_RH(F, T) F(T, INT, int1, _) DISP_A123(F, T)
#define DISP_F_disp_op36_params(F, T) DISP_PH(F, T) F(T, STR, str1, _) F(T, HYPER, hyp1, _)
#define DISP_F_disp_op36_result(F, T) DISP_RH(F, T) F(T, OPT, summary, disp_op36_summary)
#define DISP_F_disp_op37_params(F, T) DISP_PH(F, T) DISP_S6(F, T)
#define DISP_F_disp_op37_result(F, T) DISP_RH(F, T)
#define DISP_F_disp_op40_params(F, T) DISP_PH(F, T) DISP_S2(F, T)
#define DISP_F_disp_op40_result(F, T) DISP_RH(F, T) F(T, STR, str1, _)
#define DISP_F_disp_op41_params(F, T) DISP_PH(F, T) DISP_S6(F, T)
#define DISP_F_disp_op41_result(F, T)                                                        \
    DISP_RH(F, T) F(T, INT, int1, _) F(T, INT, int2, _) F(T, UHYPER, uhyp1, _)               \
    F(T, UHYPER, uhyp2, _)
#define DISP_F_disp_op42_params(F, T)                                                        \
    DISP_PH(F, T) DISP_S6(F, T) F(T, INT, int1, _) F(T, INT, int2, _) F(T, UHYPER, uhyp1, _) \
    F(T, UHYPER, uhyp2, _)
#define DISP_F_disp_op42_result(F, T) DISP_RH(F, T)
#define DISP_F_disp_op43_params(F, T) DISP_PH(F, T) DISP_S2(F, T)
#define DISP_F_disp_op43_result(F, T) DISP_RH(F, T) F(T, STR, str1, _)
#define DISP_F_disp_op45_params(F, T) DISP_PH(F, T) DISP_S5(F, T)
#define DISP_F_disp_op45_result(F, T) DISP_RH(F, T) F(T, CHAIN, items, disp_item_s5)
#define DISP_F_disp_op46_params(F, T) DISP_PH(F, T) DISP_S6(F, T)
#define DISP_F_disp_op46_result(F, T) DISP_RH(F, T) F(T, CHAIN, items, disp_item_s3p)
#define DISP_F_disp_op47_params(F, T) DISP_PH(F, T) DISP_S7(F, T)
#define DISP_F_disp_op47_result(F, T) DISP_RH(F, T) F(T, VALS, values1, _)
#define DISP_F_disp_op48_params(F, T) DISP_PH(F, T) DISP_S6(F, T)
#define DISP_F_disp_op48_result(F, T) DISP_RH(F, T) F(T, CHAIN, items, disp_item_s3v)
#define DISP_F_disp_op49_params(F, T) \
    DISP_PH(F, T) DISP_S6(F, T) F(T, VALS, values1, _) F(T, STR, str7, _) F(T, STR, str8, _)
#define DISP_F_disp_op49_result(F, T) DISP_RH(F, T) F(T, VALS, values1, _)
#define DISP_F_disp_op50_params(F, T) DISP_PH(F, T) DISP_S5(F, T)
#define DISP_F_disp_op50_result(F, T) DISP_RH(F, T) F(T, CHAIN, items, disp_item_s4)
#define DISP_F_disp_op51_params(F, T) DISP_PH(F, T) DISP_S9(F, T)
#define DISP_F_disp_op51_result(F, T) DISP_RH(F, T)
#define DISP_F_disp_op52_params(F, T) DISP_PH(F, T) DISP_S6(F, T)
#define DISP_F_disp_op52_result(F, T) DISP_RH(F, T) F(T, OPT, item, disp_op52_item)
#define DISP_F_disp_op53_params(F, T)                                                        \
    DISP_PH(F, T) DISP_S6(F, T) F(T, BOOL, flag1, _) F(T, STR, str7, _) F(T, HYPER, hyp1, _) \
    F(T, HYPER, hyp2, _)
#define DISP_F_disp_op53_result(F, T) DISP_RH(F, T)
#define DISP_F_disp_op54_params(F, T) DISP_PH(F, T) DISP_S6(F, T)
#define DISP_F_disp_op54_result(F, T) DISP_RH(F, T) F(T, STR, str1, _)

// Every type: X(type, shape). Carried types come first.
#define DISP_TYPES(X)                                                                        \
    X(disp_strings3, REC) X(disp_item_s2es, ITEM) X(disp_item_s4e, ITEM)                     \
    X(disp_item_s4e_b, ITEM) X(disp_item_s2v2, ITEM) X(disp_op9_part, REC)                   \
    X(disp_op9_info, REC) X(disp_item_s_err, ITEM) X(disp_item_s5, ITEM)                     \
    X(disp_item_s4, ITEM) X(disp_item_s2, ITEM) X(disp_item_s3p, ITEM)                       \
    X(disp_item_s3v, ITEM) X(disp_op30_item_ext, REC) X(disp_op30_item, ITEM)                \
    X(disp_op36_entry, ITEML) X(disp_op36_summary, REC) X(disp_op52_item, REC)               \
    X(disp_op1_params, ELEM) X(disp_op1_result, ELEM) X(disp_op2_params, ELEM)               \
    X(disp_op2_result, ELEM) X(disp_op3_params, ELEM) X(disp_op3_result, ELEM)               \
    X(disp_op4_params, ELEM) X(disp_op4_result, ELEM) X(disp_op5_params, ELEM)               \
    X(disp_op5_result, ELEM) X(disp_op8_params, ELEM) X(disp_op8_result, ELEM)               \
    X(disp_op9_params, ELEM) X(disp_op9_result, ELEM) X(disp_op14_params, ELEM)              \
    X(disp_op14_result, ELEM) X(disp_op16_params, ELEM) X(disp_op16_result, ELEM)            \
    X(disp_op27_params, ELEM) X(disp_op27_result, ELEM) X(disp_proxvane_params, ELEM)        \
    X(disp_proxvane_result, ELEM) X(disp_op33_result, ELEM)                                  \
    X(disp_proxvane_params_ext, ELEM) X(disp_op44_result, ELEM) X(disp_ext_params, ELEM)     \
    X(disp_ext_result, ELEM) X(disp_op6_params, ELEM) X(disp_op6_result, ELEM)               \
    X(disp_op7_params, ELEM) X(disp_op7_result, ELEM) X(disp_op10_params, ELEM)              \
    X(disp_op10_result, ELEM) X(disp_op11_params, ELEM) X(disp_op11_result, ELEM)            \
    X(disp_op12_params, ELEM) X(disp_op12_result, ELEM) X(disp_op13_params, ELEM)            \
    X(disp_op13_result, ELEM) X(disp_op15_params, ELEM) X(disp_op15_result, ELEM)            \
    X(disp_op17_params, ELEM) X(disp_op17_result, ELEM) X(disp_op18_params, ELEM)            \
    X(disp_op18_result, ELEM) X(disp_op19_params, ELEM) X(disp_op19_result, ELEM)            \
    X(disp_op20_params, ELEM) X(disp_op20_result, ELEM) X(disp_op21_params, ELEM)            \
    X(disp_op21_result, ELEM) X(disp_op22_params, ELEM) X(disp_op22_result, ELEM)            \
    X(disp_op23_params, ELEM) X(disp_op23_result, ELEM) X(disp_op24_params, ELEM)            \
    X(disp_op24_result, ELEM) X(disp_op25_params, ELEM) X(disp_op25_result, ELEM)            \
    X(disp_op26_params, ELEM) X(disp_op26_result, ELEM) X(disp_op28_params, ELEM)            \
    X(disp_op28_result, TREC) X(disp_op29_params, ELEM) X(disp_op29_result, ELEM)            \
    X(disp_op30_params, ELEM) X(disp_op30_result, ELEM) X(disp_op31_params, ELEM)            \
    X(disp_op31_result, ELEM) X(disp_op36_params, ELEM) X(disp_op36_result, ELEM)            \
    X(disp_op37_params, ELEM) X(disp_op37_result, ELEM) X(disp_op40_params, ELEM)            \
    X(disp_op40_result, ELEM) X(disp_op41_params, ELEM) X(disp_op41_result, ELEM)            \
    X(disp_op42_params, ELEM) X(disp_op42_result, ELEM) X(disp_op43_params, ELEM)            \
    X(disp_op43_result, ELEM) X(disp_op45_params, ELEM) X(disp_op45_result, ELEM)            \
    X(disp_op46_params, ELEM) X(disp_op46_result, ELEM) X(disp_op47_params, ELEM)            \
    X(disp_op47_result, ELEM) X(disp_op48_params, ELEM) X(disp_op48_result, ELEM)            \
    X(disp_op49_params, ELEM) X(disp_op49_result, ELEM) X(disp_op50_params, ELEM)            \
    X(disp_op50_result, ELEM) X(disp_op51_params, ELEM) X(disp_op51_result, ELEM)            \
    X(disp_op52_params, ELEM) X(disp_op52_result, ELEM) X(disp_op53_params, ELEM)            \
    X(disp_op53_result, ELEM) X(disp_op54_params, ELEM) X(disp_op54_result, ELEM)

// Every opcode: X(opcode, service, procedure, parameter type, result type).
#define DISP_OPS(X)                                                                          \
    X(1, 1, 107, disp_op1_params, disp_op1_result)                                           \
    X(2, 1, 101, disp_op2_params, disp_op2_result)                                           \
    X(3, 1, 103, disp_op3_params, disp_op3_result)                                           \
    X(4, 1, 108, disp_op4_params, disp_op4_result)                                           \
    X(5, 1, 100, disp_op5_params, disp_op5_result)                                           \
    X(6, 2, 101, disp_op6_params, disp_op6_result)                                           \
    X(7, 2, 100, disp_op7_params, disp_op7_result)                                           \
    X(8, 1, 109, disp_op8_params, disp_op8_result)                                           \
    X(9, 1, 111, disp_op9_params, disp_op9_result)                                           \
    X(10, 2, 102, disp_op10_params, disp_op10_result)                                        \
    X(11, 2, 103, disp_op11_params, disp_op11_result)                                        \
    X(12, 2, 104, disp_op12_params, disp_op12_result)                                        \
    X(13, 2, 105, disp_op13_params, disp_op13_result)                                        \
    X(14, 1, 112, disp_op14_params, disp_op14_result)                                        \
    X(15, 2, 106, disp_op15_params, disp_op15_result)                                        \
    X(16, 1, 113, disp_op16_params, disp_op16_result)                                        \
    X(17, 2, 107, disp_op17_params, disp_op17_result)                                        \
    X(18, 2, 108, disp_op18_params, disp_op18_result)                                        \
    X(19, 2, 109, disp_op19_params, disp_op19_result)                                        \
    X(20, 2, 110, disp_op20_params, disp_op20_result)                                        \
    X(21, 2, 111, disp_op21_params, disp_op21_result)                                        \
    X(22, 2, 112, disp_op22_params, disp_op22_result)                                        \
    X(23, 2, 113, disp_op23_params, disp_op23_result)                                        \
    X(24, 2, 114, disp_op24_params, disp_op24_result)                                        \
    X(25, 2, 115, disp_op25_params, disp_op25_result)                                        \
    X(26, 2, 116, disp_op26_params, disp_op26_result)                                        \
    X(27, 1, 115, disp_op27_params, disp_op27_result)                                        \
    X(28, 2, 117, disp_op28_params, disp_op28_result)                                        \
    X(29, 2, 118, disp_op29_params, disp_op29_result)                                        \
    X(30, 2, 119, disp_op30_params, disp_op30_result)                                        \
    X(31, 2, 120, disp_op31_params, disp_op31_result)                                        \
    X(32, 5, 100, disp_proxvane_params, disp_proxvane_result)                                \
    X(33, 5, 101, disp_proxvane_params, disp_op33_result)                                    \
    X(34, 5, 102, disp_proxvane_params, disp_proxvane_result)                                \
    X(35, 5, 103, disp_proxvane_params, disp_proxvane_result)                                \
    X(36, 2, 121, disp_op36_params, disp_op36_result)                                        \
    X(37, 2, 122, disp_op37_params, disp_op37_result)                                        \
    X(38, 6, 101, disp_ext_params, disp_ext_result)                                          \
    X(39, 6, 102, disp_ext_params, disp_ext_result)                                          \
    X(40, 2, 123, disp_op40_params, disp_op40_result)                                        \
    X(41, 2, 124, disp_op41_params, disp_op41_result)                                        \
    X(42, 2, 125, disp_op42_params, disp_op42_result)                                        \
    X(43, 2, 126, disp_op43_params, disp_op43_result)                                        \
    X(44, 5, 104, disp_proxvane_params_ext, disp_op44_result)                                \
    X(45, 2, 127, disp_op45_params, disp_op45_result)                                        \
    X(46, 2, 128, disp_op46_params, disp_op46_result)                                        \
    X(47, 2, 129, disp_op47_params, disp_op47_result)                                        \
    X(48, 2, 130, disp_op48_params, disp_op48_result)                                        \
    X(49, 2, 131, disp_op49_params, disp_op49_result)                                        \
    X(50, 2, 132, disp_op50_params, disp_op50_result)                                        \
    X(51, 2, 133, disp_op51_params, disp_op51_result)                                        \
    X(52, 2, 134, disp_op52_params, disp_op52_result)                                        \
    X(53, 2, 135, disp_op53_params, disp_op53_result)                                        \
    X(54, 2, 136, disp_op54_params, disp_op54_result)

// Opcodes with a waiting entry point disp_op<N>_request, and with a
// sending one disp_op<N>_submit.
#define DISP_REQUEST_OPS(X)                                                                  \
    X(7) X(10) X(11) X(12) X(13) X(15) X(17) X(18) X(19) X(21) X(22) X(23) X(24) X(25)        \
    X(26) X(28) X(29) X(30) X(31) X(36) X(37) X(40) X(41) X(42) X(43) X(45) X(46) X(47)       \
    X(48) X(49) X(50) X(51) X(52) X(53) X(54)
#define DISP_SUBMIT_OPS(X)                                                                   \
    X(6) X(7) X(10) X(11) X(12) X(13) X(15) X(17) X(18) X(19) X(20) X(21) X(22) X(23)         \
    X(24) X(26) X(28) X(29) X(30) X(31) X(36) X(37) X(40) X(41) X(42) X(45) X(46) X(47)       \
    X(48) X(49) X(50) X(51) X(52) X(53) X(54)
// clang-format on
