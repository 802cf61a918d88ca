// <utilgif.h> as strict C++11 sees it (-pedantic -Werror): a C++ host of any compiler includes it
// as a C header.
#include <utilgif.h>

int32_t CxxSeesTheCInterface()
{
    utilgif_picture* picture = 0;
    return utilgif_picture_load_memory(0, 0, &picture);
}
