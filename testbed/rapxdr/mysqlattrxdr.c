/*
 * mysqlattrxdr: a MySQL attribute record decoded and encoded again by
 * rpcgen's filters over Debian's libtirpc, for comparing ours byte for byte.
 *
 *   mysqlattrxdr < BYTES
 *       stdout: one "field=value" line per field in wire order, then a line
 *       with the hex of the bytes rpcgen encodes from what it decoded. Exit
 *       3 when the bytes do not decode, 4 when bytes are left over.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mysqlattr.h> /* rpcgen output, in the build tree */

static char in[1 << 16];
static char out[1 << 16];

int main(void)
{
    size_t n = fread(in, 1, sizeof in, stdin);
    XDR x;
    xdrmem_create(&x, in, (u_int)n, XDR_DECODE);
    mysqlattr r;
    memset(&r, 0, sizeof r);
    if (!xdr_mysqlattr(&x, &r))
        return 3;
    if (xdr_getpos(&x) != n)
        return 4;
    printf("start_lsn=%llu\nend_lsn=%llu\nbackup_level=%u\nport=%u\nbinlog_position=%u\n"
           "reserved1=%llu\npartial=%u\ncompressed=%u\ncompress_level=%u\nonly_innodb=%u\n"
           "incremental_with_redo_log_only=%u\ninnodb_log_files_in_group=%u\n",
           (unsigned long long)r.start_lsn, (unsigned long long)r.end_lsn, r.backup_level, r.port,
           r.binlog_position, (unsigned long long)r.reserved1, r.partial, r.compressed,
           r.compress_level, r.only_innodb, r.incremental_with_redo_log_only,
           r.innodb_log_files_in_group);
    printf("backup_dir=%s\ndatadir=%s\nlog_bin=%s\nbinlog_file=%s\ninnodb_log_file_size=%s\n"
           "databases=%s\ninclude=%s\nonly_innodb_option=%s\nreserved2=%s\n",
           r.backup_dir, r.datadir, r.log_bin, r.binlog_file, r.innodb_log_file_size, r.databases,
           r.include_pattern, r.only_innodb_option, r.reserved2);
    XDR y;
    xdrmem_create(&y, out, sizeof out, XDR_ENCODE);
    if (!xdr_mysqlattr(&y, &r))
        return 5;
    for (u_int i = 0; i < xdr_getpos(&y); i++)
        printf("%02x", (unsigned char)out[i]);
    printf("\n");
    xdr_free((xdrproc_t)xdr_mysqlattr, (char *)&r);
    return 0;
}
