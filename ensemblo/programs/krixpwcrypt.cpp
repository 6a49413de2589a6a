// krixpwcrypt: stores an encrypted password in a configuration file.
#include "ensemblo/ensb_pwcrypt.h"

int main(int argc, char **argv)
{
    return pwcrypt_main(argc, argv);
}
