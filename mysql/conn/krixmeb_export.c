/* The shared object's own translation unit: the SBT entry points under their
 * sbt* names over the meb_ functions of the mysqlconn archive, the SBT 1.x
 * stubs and the build switches. */
#include <stdint.h>

/* Gives the host process its SBT entry points by passing each call, arguments in the same order,
   to the meb_ function of the same suffix and returning the result unchanged. No state is kept
   here: locking, logging and the connector process live behind the meb_ calls. The SBT 1.x names
   reach no meb_ function and fail at once, and the functions at the end return constants. */
struct sbtpipe_item;

/* These prototypes are repeated by hand. The functions have C linkage, so the linker does not
   compare parameters: a signature changed in meb_library.cpp must be changed here too, or the call
   passes wrong arguments without an error. */
int meb_sbtinit(int32_t *, struct sbtpipe_item *, struct sbtpipe_item **);
int meb_sbtinit2(void *, unsigned long, struct sbtpipe_item *, void *);
int meb_sbtbackup(void *, unsigned long, char *, struct sbtpipe_item *, uint64_t, uint64_t,
                  uint32_t, uint32_t);
int meb_sbtrestore(void *, unsigned long, char *, uint64_t);
int meb_sbtwrite2(void *, unsigned long, void *);
int meb_sbtread2(void *, unsigned long, void *);
int meb_sbtclose2(void *, unsigned long);
int meb_sbtcommand(void *, unsigned long, char *);
int meb_sbtinfo2(void *, unsigned long, char **, struct sbtpipe_item **);
int meb_sbtremove2(void *, unsigned long, char **);
int meb_sbterror(void *, unsigned long, uint64_t *, char **, char **);
int meb_sbtend(void *, unsigned long);
int meb_sbtpcbackup(void *, unsigned long, void *, char *, char *, struct sbtpipe_item *, uint64_t,
                    uint64_t, uint64_t, uint32_t);
int meb_sbtpccancel(void *, unsigned long, uint64_t);
int meb_sbtpccommit(void *, unsigned long, uint64_t);
int meb_sbtpcend(void *, unsigned long);
int meb_sbtpcquerybackup(void *, unsigned long, char *);
int meb_sbtpcqueryrestore(void *, unsigned long, char *, char *);
int meb_sbtpcrestore(void *, unsigned long, void *, char *, char *, uint64_t);
int meb_sbtpcstart(void *, unsigned long, uint64_t, uint64_t);
int meb_sbtpcstatus(void *, unsigned long, uint64_t, void *, void *);
int meb_sbtpcvalidate(void *, unsigned long);

/* The table handed out through out holds the meb_ functions themselves, so a caller that goes
   through it bypasses the wrappers below. Logic added to a wrapper would not reach such calls. */
int sbtinit(int32_t *e, struct sbtpipe_item *in, struct sbtpipe_item **out)
{
    return meb_sbtinit(e, in, out);
}
int sbtinit2(void *c, unsigned long f, struct sbtpipe_item *in, void *u)
{
    return meb_sbtinit2(c, f, in, u);
}
int sbtbackup(void *c, unsigned long f, char *n, struct sbtpipe_item *i, uint64_t b, uint64_t m,
              uint32_t copy, uint32_t pool)
{
    return meb_sbtbackup(c, f, n, i, b, m, copy, pool);
}
int sbtrestore(void *c, unsigned long f, char *n, uint64_t b)
{
    return meb_sbtrestore(c, f, n, b);
}
int sbtwrite2(void *c, unsigned long f, void *b)
{
    return meb_sbtwrite2(c, f, b);
}
int sbtread2(void *c, unsigned long f, void *b)
{
    return meb_sbtread2(c, f, b);
}
int sbtclose2(void *c, unsigned long f)
{
    return meb_sbtclose2(c, f);
}
int sbtcommand(void *c, unsigned long f, char *t)
{
    return meb_sbtcommand(c, f, t);
}
int sbtinfo2(void *c, unsigned long f, char **n, struct sbtpipe_item **a)
{
    return meb_sbtinfo2(c, f, n, a);
}
int sbtremove2(void *c, unsigned long f, char **n)
{
    return meb_sbtremove2(c, f, n);
}
int sbterror(void *c, unsigned long f, uint64_t *code, char **n, char **u)
{
    return meb_sbterror(c, f, code, n, u);
}
int sbtend(void *c, unsigned long f)
{
    return meb_sbtend(c, f);
}
/* osr, pr and b are neighbouring uint64_t values, so swapping two of them still compiles; keep the
   order of the prototype. */
int sbtpcbackup(void *c, unsigned long f, void *h, char *n, char *o, struct sbtpipe_item *i,
                uint64_t osr, uint64_t pr, uint64_t b, uint32_t pool)
{
    return meb_sbtpcbackup(c, f, h, n, o, i, osr, pr, b, pool);
}
/* h is passed by value here, whereas sbtpcbackup and sbtpcrestore take a pointer through which the
   handle is written. */
int sbtpccancel(void *c, unsigned long f, uint64_t h)
{
    return meb_sbtpccancel(c, f, h);
}
int sbtpccommit(void *c, unsigned long f, uint64_t h)
{
    return meb_sbtpccommit(c, f, h);
}
int sbtpcend(void *c, unsigned long f)
{
    return meb_sbtpcend(c, f);
}
int sbtpcquerybackup(void *c, unsigned long f, char *o)
{
    return meb_sbtpcquerybackup(c, f, o);
}
int sbtpcqueryrestore(void *c, unsigned long f, char *n, char *o)
{
    return meb_sbtpcqueryrestore(c, f, n, o);
}
int sbtpcrestore(void *c, unsigned long f, void *h, char *n, char *o, uint64_t osr)
{
    return meb_sbtpcrestore(c, f, h, n, o, osr);
}
int sbtpcstart(void *c, unsigned long f, uint64_t h, uint64_t s)
{
    return meb_sbtpcstart(c, f, h, s);
}
int sbtpcstatus(void *c, unsigned long f, uint64_t h, void *ho, void *s)
{
    return meb_sbtpcstatus(c, f, h, ho, s);
}
int sbtpcvalidate(void *c, unsigned long f)
{
    return meb_sbtpcvalidate(c, f);
}

/* SBT 1.x: no action. */
int sbtopen(void)
{
    /* The same value a meb_ call returns when its exchange with the connector fails. */
    return -1;
}
int sbtclose(void)
{
    return -1;
}
int sbtread(void)
{
    return -1;
}
int sbtwrite(void)
{
    return -1;
}
int sbtremove(void)
{
    return -1;
}
int sbtinfo(void)
{
    return -1;
}

int is_mysql(void)
{
    return 1;
}
int is_sap(void)
{
    return 0;
}
const char *qxora_get_qjinit_module_name(void)
{
    return "qvr-mysql";
}
/* meb_library.cpp keeps its own copy of this name in kConnector, so a rename has to change both. */
const char *qxora_getconnector(void)
{
    return "krixmebconnector";
}
