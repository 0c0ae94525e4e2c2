// Entry of the vexa daemon: the profile first, then the frame.
#include "libapp/app_main.h"
#include "vexa/app_priv.h"

int main(int argc, char **argv)
{
    app_priv_profile();
    return app_main(argc, argv);
}
