/* The INTL, COMN and TCL libraries, loaded before CS and CT and used by neither here. */
int fakeocs_empty_library(void);
int fakeocs_empty_library(void)
{
    return 0;
}
