// Product information: the "product information" resource of one product
// in the installation's "product.res" (resource text format) and accessors
// for its values. No state; results are new copies the caller frees.
#pragma once

struct errinfo;
struct reslist;
struct resource;

// The first readable of dir/../lib/qvr/file, dir/../../lib/qvr/file, else
// dir/file (untested); a new string.
char *find_pcdb(const char *directory, const char *file);
// *out := the product's resource (a list of at most one, the caller's);
// absent without error when the file is missing or lacks the product.
errinfo *read_conf(const char *directory, const char *product, reslist **out);
errinfo *read_conf_f(const char *directory, const char *product, const char *file, reslist **out);

// A copy of the attribute's first value, or absent.
char *product_name(const resource *res);
char *product_release(const resource *res);
char *product_nickname(const resource *res);
char *company_name(const resource *res);
char *company_nickname(const resource *res);
char *icon_file_name(const resource *res);
char *product_support_phone_number(const resource *res);
char *product_support_fax_number(const resource *res);
char *product_copyright(const resource *res);
// Width, height and depth are set from the attributes that have values; a
// new buffer of width*height/8 bytes from "bitmap bits" (each value in C
// notation, cut to 8 bits; values beyond the buffer are ignored), or absent
// without bits or when the size is not positive.
unsigned char *product_bitmap(const resource *res, int *width, int *height, int *depth);
