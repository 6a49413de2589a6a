// krixdocrestore: brings back the Notes documents a live database lost,
// from its newest backup restored into a temporary area.
#include "lotus/notes_doc.h"

int main(int argc, char **argv)
{
    return notes_doc_main(argc, argv);
}
