// Stand-in Clusterware registry library "libocr<v>.so": the access layer
// only loads it beside libhasgen; nothing of it is called.
int ocr_stand_in_version(void)
{
    return 19;
}
