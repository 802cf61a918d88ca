/* <utilgif.h> as strict C99 sees it (built with -std=c99 -pedantic -Werror): a C host links the
   module and calls it. */
#include <stdio.h>
#include <utilgif.h>

static size_t UTILGIF_CALL NoRead(void* user, void* buffer, size_t size)
{
    (void)user;
    (void)buffer;
    (void)size;
    return 0;
}

int main(void)
{
    utilgif_stream empty = { NULL, NoRead, NULL, NULL, NULL };
    void* out = NULL;
    size_t size = 0;
    int32_t code = utilgif_scale_stream(&empty, NULL, 1, 1, 1);
    if (utilgif_version() != UTILGIF_VERSION_NUMBER || code != UTILGIF_E_BAD_ARGUMENT)
        return 1;
    code = utilgif_scale_memory("GIF89a", 6, 1, 1, 1, &out, &size);
    printf("%s\n", utilgif_reason(code));
    return code != UTILGIF_OK && out == NULL ? 0 : 1;
}
