/*
 * A C host of UtilGif: runs every function of <utilgif.h> on the pictures that `utilgif demo`
 * draws and checks that each writes the bytes that the C++ exports wrote in the demo's out/.
 *
 *   host DEMO_DIR WORK_DIR      DEMO_DIR: what `utilgif demo DEMO_DIR` made; WORK_DIR: for outputs
 *
 * Built once linked with the module (utilgif.lib on Windows, -lUtilGif elsewhere) and, on Windows
 * with -DHOST_LOAD_LIBRARY, once finding every function with LoadLibrary and GetProcAddress.
 * Exit status 0 when every output matches.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <utilgif.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

/* Every function the host calls, reached through one table whichever way the module came in. */
struct api {
    /* The result packs the version into one number; main divides it by 10000 to get the major
       part. */
    uint32_t(UTILGIF_CALL* version)(void);
    const char*(UTILGIF_CALL* reason)(int32_t);
    /* Takes back the buffers that the _memory calls and picture_encode hand out. They come from
       the module, so they go back through it and not to the host's own free, which may belong to
       another C runtime. */
    void(UTILGIF_CALL* free_bytes)(void*);
    int32_t(UTILGIF_CALL* scale)(const char*, const char*, int32_t, int32_t, int32_t);
    int32_t(UTILGIF_CALL* overlap)(const char*, const char*, const char*, uint32_t);
    /* The paths and offsets are parallel arrays, and the size_t after them is their shared length. */
    int32_t(UTILGIF_CALL* merge)(const char* const*, const int32_t*, size_t, const char*, uint32_t);
#if defined(_WIN32)
    /* The wide forms sit behind the same _WIN32 test here, in bind_api and at their calls; the
       conditions have to change together. */
    int32_t(UTILGIF_CALL* scale_w)(const wchar_t*, const wchar_t*, int32_t, int32_t, int32_t);
    int32_t(UTILGIF_CALL* overlap_w)(const wchar_t*, const wchar_t*, const wchar_t*, uint32_t);
    int32_t(UTILGIF_CALL* merge_w)(const wchar_t* const*, const int32_t*, size_t, const wchar_t*, uint32_t);
    int32_t(UTILGIF_CALL* picture_load_w)(const wchar_t*, utilgif_picture**);
#endif
    int32_t(UTILGIF_CALL* scale_stream)(const utilgif_stream*, const utilgif_stream*, int32_t, int32_t, int32_t);
    int32_t(UTILGIF_CALL* overlap_stream)(
        const utilgif_stream*, const utilgif_stream*, const utilgif_stream*, uint32_t);
    int32_t(UTILGIF_CALL* merge_stream)(
        const utilgif_stream* const*, const int32_t*, size_t, const utilgif_stream*, uint32_t);
    /* The last two parameters are outputs: the address of the result buffer, then its length in
       bytes. */
    int32_t(UTILGIF_CALL* scale_memory)(const void*, size_t, int32_t, int32_t, int32_t, void**, size_t*);
    int32_t(UTILGIF_CALL* overlap_memory)(const void*, size_t, const void*, size_t, uint32_t, void**, size_t*);
    int32_t(UTILGIF_CALL* merge_memory)(
        const void* const*, const size_t*, const int32_t*, size_t, uint32_t, void**, size_t*);
    int32_t(UTILGIF_CALL* picture_load)(const char*, utilgif_picture**);
    int32_t(UTILGIF_CALL* picture_load_memory)(const void*, size_t, utilgif_picture**);
    void(UTILGIF_CALL* picture_free)(utilgif_picture*);
    int32_t(UTILGIF_CALL* picture_size)(const utilgif_picture*, uint32_t*, uint32_t*);
    /* Writes the colours as 3 bytes each and their number through the last pointer; run_palette
       passes room for 256 colours, 768 bytes. */
    int32_t(UTILGIF_CALL* picture_palette)(const utilgif_picture*, uint8_t*, uint32_t*);
    int32_t(UTILGIF_CALL* picture_transparent_index)(const utilgif_picture*, int32_t*);
    int32_t(UTILGIF_CALL* picture_encode)(const utilgif_picture*, void**, size_t*);
    int32_t(UTILGIF_CALL* picture_compatible)(const utilgif_picture*, uint32_t, uint32_t, utilgif_picture**);
    /* Takes red, green and blue, then returns the palette index and a flag: run_palette expects 1
       for a colour that is in the palette and 0 for a nearest match. */
    int32_t(UTILGIF_CALL* picture_palette_index)(const utilgif_picture*, uint8_t, uint8_t, uint8_t, uint8_t*, int32_t*);
};

#if defined(HOST_LOAD_LIBRARY)
/* GetProcAddress gives a generic function pointer; the plain names are those of utilgif.def. */
#define BIND(field, name)                                                                                              \
    do {                                                                                                               \
        FARPROC found = GetProcAddress(module, name);                                                                  \
        if (found == NULL) {                                                                                           \
            fprintf(stderr, "UtilGif.dll lacks %s\n", name);                                                           \
            return 0;                                                                                                  \
        }                                                                                                              \
        memcpy(&api->field, &found, sizeof found);                                                                     \
    } while (0)

/* Fills the table by name at run time and returns 0 as soon as the module or one of its functions
   is not found. The module is not unloaded on success, because the table's pointers lead into it
   and are used until the program ends. */
static int bind_api(struct api* api)
{
    HMODULE module = LoadLibraryW(L"UtilGif.dll");
    if (module == NULL) {
        fprintf(stderr, "LoadLibrary(UtilGif.dll) failed: %lu\n", (unsigned long)GetLastError());
        return 0;
    }
    /* BIND relies on the local names `module` and `api` and contains a return, so it works only
       inside a function shaped like this one. The copied pointer carries no type, so the compiler
       cannot tell if a name is bound to a field of another signature. */
    BIND(version, "utilgif_version");
    BIND(reason, "utilgif_reason");
    BIND(free_bytes, "utilgif_free");
    BIND(scale, "utilgif_scale");
    BIND(overlap, "utilgif_overlap");
    BIND(merge, "utilgif_merge");
    BIND(scale_w, "utilgif_scale_w");
    BIND(overlap_w, "utilgif_overlap_w");
    BIND(merge_w, "utilgif_merge_w");
    BIND(picture_load_w, "utilgif_picture_load_w");
    BIND(scale_stream, "utilgif_scale_stream");
    BIND(overlap_stream, "utilgif_overlap_stream");
    BIND(merge_stream, "utilgif_merge_stream");
    BIND(scale_memory, "utilgif_scale_memory");
    BIND(overlap_memory, "utilgif_overlap_memory");
    BIND(merge_memory, "utilgif_merge_memory");
    BIND(picture_load, "utilgif_picture_load");
    BIND(picture_load_memory, "utilgif_picture_load_memory");
    BIND(picture_free, "utilgif_picture_free");
    BIND(picture_size, "utilgif_picture_size");
    BIND(picture_palette, "utilgif_picture_palette");
    BIND(picture_transparent_index, "utilgif_picture_transparent_index");
    BIND(picture_encode, "utilgif_picture_encode");
    BIND(picture_compatible, "utilgif_picture_compatible");
    BIND(picture_palette_index, "utilgif_picture_palette_index");
    return 1;
}
#else
/* The linked form of the same contract: it cannot fail at run time, since a missing function
   already stops the link, and plain assignment lets the compiler compare each signature with the
   header's. */
static int bind_api(struct api* api)
{
    api->version = utilgif_version;
    api->reason = utilgif_reason;
    api->free_bytes = utilgif_free;
    api->scale = utilgif_scale;
    api->overlap = utilgif_overlap;
    api->merge = utilgif_merge;
#if defined(_WIN32)
    api->scale_w = utilgif_scale_w;
    api->overlap_w = utilgif_overlap_w;
    api->merge_w = utilgif_merge_w;
    api->picture_load_w = utilgif_picture_load_w;
#endif
    api->scale_stream = utilgif_scale_stream;
    api->overlap_stream = utilgif_overlap_stream;
    api->merge_stream = utilgif_merge_stream;
    api->scale_memory = utilgif_scale_memory;
    api->overlap_memory = utilgif_overlap_memory;
    api->merge_memory = utilgif_merge_memory;
    api->picture_load = utilgif_picture_load;
    api->picture_load_memory = utilgif_picture_load_memory;
    api->picture_free = utilgif_picture_free;
    api->picture_size = utilgif_picture_size;
    api->picture_palette = utilgif_picture_palette;
    api->picture_transparent_index = utilgif_picture_transparent_index;
    api->picture_encode = utilgif_picture_encode;
    api->picture_compatible = utilgif_picture_compatible;
    api->picture_palette_index = utilgif_picture_palette_index;
    return 1;
}
#endif

/* Empty until main has called bind_api, so no check may run before that. Inside bind_api the
   parameter of the same name hides it. */
static struct api api;
/* Grows by one per failed check and decides the exit status; a failure does not stop the later
   checks. */
static int failures;

/* --- Files ------------------------------------------------------------------------------------ */

struct bytes {
    /* Owned by whoever holds the struct and released with free. NULL means the file could not be
       read, while an empty file gives a non-null pointer with size 0. */
    unsigned char* data;
    size_t size;
};

/* Reads a whole file into memory. It reports no error itself: a missing file comes back as NULL
   and 0, which makes check print FAIL when it was the expected picture. */
static struct bytes read_file(const char* path)
{
    struct bytes b = { NULL, 0 };
    FILE* f = fopen(path, "rb");
    long size;
    if (f == NULL)
        return b;
    /* Measures the file by seeking to its end, then goes back to the start for the read. The &&
       order means size is tested only after ftell has set it. */
    if (fseek(f, 0, SEEK_END) == 0 && (size = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0) {
        /* The extra byte keeps the request above zero, as malloc(0) may return NULL and an empty
           file would then look unreadable. */
        b.data = (unsigned char*)malloc((size_t)size + 1);
        /* The size kept is what fread delivered and not what ftell promised, so a short read shows
           up as a size mismatch in check. */
        if (b.data != NULL)
            b.size = fread(b.data, 1, (size_t)size, f);
    }
    fclose(f);
    return b;
}

/* Returns a new string that the caller frees, or NULL when memory runs out. */
static char* join(const char* dir, const char* name)
{
    /* The 2 covers the slash and the terminating zero: "work" and "merge.gif" need 4 + 9 + 2 = 15
       bytes for the 14 characters of "work/merge.gif". */
    size_t n = strlen(dir) + strlen(name) + 2;
    char* path = (char*)malloc(n);
    if (path != NULL)
        sprintf(path, "%s/%s", dir, name);
    return path;
}

#if defined(_WIN32)
/* The same path as UTF-16, for the _w forms. */
static wchar_t* widen(const char* utf8)
{
    /* With a length of -1 the terminating zero is converted too, so n already has room for it.
       Malformed UTF-8 makes the call return 0, and widen then returns NULL instead of an altered
       path. */
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, NULL, 0);
    wchar_t* wide = n > 0 ? (wchar_t*)malloc((size_t)n * sizeof(wchar_t)) : NULL;
    if (wide != NULL)
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide, n);
    return wide;
}
#endif

/* Both point into argv, so they are never freed; main sets them before the first job runs. */
static const char* demo_dir;
static const char* work_dir;

/* One check: the code must be UTILGIF_OK and the bytes those of the demo's out/<expected>. */
static void check(const char* what, int32_t code, const void* data, size_t size, const char* expected)
{
    /* The data stays the caller's, since it may come from malloc or from the module; only the
       expected bytes and the path are released here. */
    char* path = join(demo_dir, expected);
    struct bytes want = read_file(path);
    /* The order matters: memcmp reads `size` bytes from both buffers, so it must come after the
       tests for success, a readable expected file and equal sizes. */
    int same = code == UTILGIF_OK && want.data != NULL && want.size == size && memcmp(want.data, data, size) == 0;
    /* A FAIL line with no reason after it means that the call succeeded but the bytes differ or
       the expected file could not be read. */
    printf("%-4s %-44s %s\n", same ? "ok" : "FAIL", what, code == UTILGIF_OK ? "" : api.reason(code));
    if (!same)
        ++failures;
    free(want.data);
    free(path);
}

/* Callers put the API call itself in the `code` argument. C evaluates arguments before the body
   runs, so the output has been written by the time it is read here. */
static void check_file(const char* what, int32_t code, const char* written, const char* expected)
{
    struct bytes got = read_file(written);
    check(what, code, got.data, got.size, expected);
    free(got.data);
}

/* --- Streams over stdio ----------------------------------------------------------------------- */

static size_t UTILGIF_CALL file_read(void* user, void* buffer, size_t size)
{
    /* An item size of 1 makes fread's result a count of bytes, so a short read at the end of the
       file is reported exactly. */
    return fread(buffer, 1, size, (FILE*)user);
}
static size_t UTILGIF_CALL file_write(void* user, const void* buffer, size_t size)
{
    return fwrite(buffer, 1, size, (FILE*)user);
}
/* Maps origin 0 to the start, 1 to the current position and anything else to the end; returns 0 on
   success and -1 on failure. */
static int32_t UTILGIF_CALL file_seek(void* user, int64_t offset, int32_t origin)
{
    /* Pictures stay far below 2 GiB; fseek's long is 32-bit on Windows. */
    return fseek((FILE*)user, (long)offset, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END) == 0 ? 0 : -1;
}
/* ftell's -1 on failure passes through unchanged. */
static int64_t UTILGIF_CALL file_tell(void* user)
{
    return ftell((FILE*)user);
}

/* Wraps an open file without taking it over: the caller keeps it open during the API call and
   closes it afterwards. Input and output get the same four callbacks, and the mode given to fopen
   decides whether reading or writing works. */
static utilgif_stream file_stream(FILE* f)
{
    utilgif_stream s;
    s.user = f;
    s.read = file_read;
    s.write = file_write;
    s.seek = file_seek;
    s.tell = file_tell;
    return s;
}

/* --- The jobs of `utilgif demo` --------------------------------------------------------------- */

struct scale_job {
    /* Relative to the demo folder. */
    const char* in;
    /* Names the expected picture in the demo folder and, without its first four characters, the
       output in the work folder. It must therefore begin with "out/". */
    const char* out;
    /* `whole` goes unchanged to the scale calls; the rows with "square" in their names pass 0. */
    int32_t width, height, whole;
};

/* Two jobs for each of GIF, BMP and JPEG. The sizes must be those the demo used for the named
   output, because the comparison is byte for byte. */
static const struct scale_job scales[] = {
    { "in/scene.gif", "out/scene-120x80.gif", 120, 80, 1 },
    { "in/scene.gif", "out/scene-square-96.gif", 96, 96, 0 },
    { "in/lake.bmp", "out/lake-160x120.bmp", 160, 120, 1 },
    { "in/lake.bmp", "out/lake-square-120.bmp", 120, 120, 0 },
    { "in/dusk.jpg", "out/dusk-640x360.jpg", 640, 360, 1 },
    { "in/dusk.jpg", "out/dusk-square-100.jpg", 100, 100, 0 },
};

/* Runs one job through the path, memory and stream forms, and the wide path form on Windows, and
   holds each result against the same expected file. */
static void run_scale(const struct scale_job* job)
{
    char* src = join(demo_dir, job->in);
    /* Skips "out/": "out/scene-120x80.gif" becomes "scene-120x80.gif" in the work folder. */
    char* dst = join(work_dir, job->out + 4);
    /* The longest label now is "scale scene-square-96.gif (wide path)", 37 characters. sprintf
       checks no bound, so longer job names must still fit in 96 bytes with the terminating zero. */
    char what[96];
    struct bytes in = read_file(src);
    void* out = NULL;
    size_t size = 0;
    FILE* from;
    FILE* to;
    int32_t code;

    sprintf(what, "scale %s (path)", job->out + 4);
    check_file(what, api.scale(src, dst, job->width, job->height, job->whole), dst, job->out);
#if defined(_WIN32)
    {
        wchar_t* wsrc = widen(src);
        wchar_t* wdst = widen(dst);
        /* Without this, the file left by the path form would pass for the wide form's output if
           that call wrote nothing. */
        remove(dst);
        sprintf(what, "scale %s (wide path)", job->out + 4);
        check_file(what, api.scale_w(wsrc, wdst, job->width, job->height, job->whole), dst, job->out);
        free(wsrc);
        free(wdst);
    }
#endif
    sprintf(what, "scale %s (memory)", job->out + 4);
    code = api.scale_memory(in.data, in.size, job->width, job->height, job->whole, &out, &size);
    check(what, code, out, size, job->out);
    api.free_bytes(out);

    sprintf(what, "scale %s (stream)", job->out + 4);
    from = fopen(src, "rb");
    /* Opening with "wb" empties the file left by the earlier form, so no remove is needed here. */
    to = fopen(dst, "wb");
    if (from != NULL && to != NULL) {
        utilgif_stream s = file_stream(from);
        utilgif_stream d = file_stream(to);
        code = api.scale_stream(&s, &d, job->width, job->height, job->whole);
    } else {
        /* If the output cannot be opened, an earlier form's matching bytes may still be in it; the
           error code makes the check fail all the same. */
        code = UTILGIF_E_CANNOT_OPEN;
    }
    if (from != NULL)
        fclose(from);
    /* Closing comes before the check, because stdio may still hold the last bytes in its buffer
       until fclose writes them out. */
    if (to != NULL)
        fclose(to);
    check_file(what, code, dst, job->out);
    free(in.data);
    free(src);
    free(dst);
}

/* Follows the pattern of run_scale with two inputs, the sticker on top and the scene below. The
   final argument, 10, is the same in each form because they share one expected file. */
static void run_overlap(void)
{
    char* top = join(demo_dir, "in/sticker.gif");
    char* bottom = join(demo_dir, "in/scene.gif");
    char* dst = join(work_dir, "overlap.gif");
    struct bytes a = read_file(top);
    struct bytes b = read_file(bottom);
    void* out = NULL;
    size_t size = 0;
    FILE* files[3];
    int32_t code;

    check_file("overlap (path)", api.overlap(top, bottom, dst, 10), dst, "out/overlap.gif");
#if defined(_WIN32)
    {
        wchar_t* w[3];
        w[0] = widen(top);
        w[1] = widen(bottom);
        w[2] = widen(dst);
        remove(dst);
        check_file("overlap (wide path)", api.overlap_w(w[0], w[1], w[2], 10), dst, "out/overlap.gif");
        free(w[0]);
        free(w[1]);
        free(w[2]);
    }
#endif
    code = api.overlap_memory(a.data, a.size, b.data, b.size, 10, &out, &size);
    check("overlap (memory)", code, out, size, "out/overlap.gif");
    api.free_bytes(out);

    files[0] = fopen(top, "rb");
    files[1] = fopen(bottom, "rb");
    files[2] = fopen(dst, "wb");
    if (files[0] != NULL && files[1] != NULL && files[2] != NULL) {
        /* The structs must outlive the call, which receives their addresses; the files behind them
           are closed after the block. */
        utilgif_stream s[3];
        s[0] = file_stream(files[0]);
        s[1] = file_stream(files[1]);
        s[2] = file_stream(files[2]);
        code = api.overlap_stream(&s[0], &s[1], &s[2], 10);
    } else {
        code = UTILGIF_E_CANNOT_OPEN;
    }
    /* `size` serves as a plain loop counter from here on; the byte count it held was used up by
       the memory check. */
    for (size = 0; size < 3; ++size)
        if (files[size] != NULL)
            fclose(files[size]);
    check_file("overlap (stream)", code, dst, "out/overlap.gif");
    free(a.data);
    free(b.data);
    free(top);
    free(bottom);
    free(dst);
}

static void run_merge(void)
{
    /* The scene, the sticker, and the scene again from its frame 6. */
    char* scene = join(demo_dir, "in/scene.gif");
    char* sticker = join(demo_dir, "in/sticker.gif");
    char* dst = join(work_dir, "merge.gif");
    const char* paths[3];
    /* Matches paths, inputs and the input streams by position, so reordering one means reordering
       the others. */
    const int32_t offsets[3] = { 0, 0, 6 };
    struct bytes a = read_file(scene);
    struct bytes b = read_file(sticker);
    const void* inputs[3];
    size_t sizes[3];
    void* out = NULL;
    size_t size = 0;
    FILE* files[4];
    int32_t code;
    int k;

    paths[0] = scene;
    paths[1] = sticker;
    paths[2] = scene;
    check_file("merge (path)", api.merge(paths, offsets, 3, dst, 10), dst, "out/merge.gif");
#if defined(_WIN32)
    {
        wchar_t* w[3];
        /* Borrows the strings that w owns. The scene appears twice here but once in w, so freeing
           through w releases it once. */
        const wchar_t* wide_paths[3];
        w[0] = widen(scene);
        w[1] = widen(sticker);
        w[2] = widen(dst);
        wide_paths[0] = w[0];
        wide_paths[1] = w[1];
        wide_paths[2] = w[0];
        remove(dst);
        check_file("merge (wide path)", api.merge_w(wide_paths, offsets, 3, w[2], 10), dst, "out/merge.gif");
        free(w[0]);
        free(w[1]);
        free(w[2]);
    }
#endif
    inputs[0] = a.data;
    inputs[1] = b.data;
    /* Shares the first input's buffer, which is freed once, through a.data. */
    inputs[2] = a.data;
    sizes[0] = a.size;
    sizes[1] = b.size;
    sizes[2] = a.size;
    code = api.merge_memory(inputs, sizes, offsets, 3, 10, &out, &size);
    check("merge (memory)", code, out, size, "out/merge.gif");
    api.free_bytes(out);

    /* One stream per input, even where two read the same file. */
    files[0] = fopen(scene, "rb");
    files[1] = fopen(sticker, "rb");
    /* A second open gives this input its own file position, so reading it does not move the first
       one. */
    files[2] = fopen(scene, "rb");
    files[3] = fopen(dst, "wb");
    if (files[0] != NULL && files[1] != NULL && files[2] != NULL && files[3] != NULL) {
        utilgif_stream s[4];
        /* merge_stream takes an array of pointers to streams, not an array of streams; the output,
           s[3], is passed separately. */
        const utilgif_stream* in[3];
        for (k = 0; k < 4; ++k)
            s[k] = file_stream(files[k]);
        in[0] = &s[0];
        in[1] = &s[1];
        in[2] = &s[2];
        code = api.merge_stream(in, offsets, 3, &s[3], 10);
    } else {
        code = UTILGIF_E_CANNOT_OPEN;
    }
    for (k = 0; k < 4; ++k)
        if (files[k] != NULL)
            fclose(files[k]);
    check_file("merge (stream)", code, dst, "out/merge.gif");
    free(a.data);
    free(b.data);
    free(scene);
    free(sticker);
    free(dst);
}

/* Loads the sticker both from its path and from memory, then takes the size from one picture and
   the palette and transparent index from the other, so both loaders' results are used. */
static void run_palette(void)
{
    char* path = join(demo_dir, "in/sticker.gif");
    struct bytes file = read_file(path);
    utilgif_picture* loaded = NULL;
    utilgif_picture* picture = NULL;
    utilgif_picture* copy = NULL;
    uint32_t width = 0, height = 0, count = 0, copy_count = 0;
    /* 256 colours of 3 bytes each. */
    uint8_t rgb[768], copy_rgb[768];
    /* The two transparent indices start out different, so they cannot match by both being left
       unset. `exact` starts at neither 0 nor 1, so the first palette lookup passes only if the
       call writes it. */
    int32_t trans = -1, copy_trans = -2, exact = -1, code;
    uint8_t face = 0, green = 0;
    void* out = NULL;
    size_t size = 0;
    int ok;

    code = api.picture_load(path, &loaded);
    /* The && chain from here on keeps a picture from being queried once a load has failed. */
    ok = code == UTILGIF_OK && api.picture_load_memory(file.data, file.size, &picture) == UTILGIF_OK;
#if defined(_WIN32)
    if (ok) {
        wchar_t* wide = widen(path);
        utilgif_picture* by_wide = NULL;
        ok = api.picture_load_w(wide, &by_wide) == UTILGIF_OK;
        api.picture_free(by_wide);
        free(wide);
    }
#endif
    ok = ok && api.picture_size(loaded, &width, &height) == UTILGIF_OK
        && api.picture_palette(picture, rgb, &count) == UTILGIF_OK
        && api.picture_transparent_index(picture, &trans) == UTILGIF_OK;
    printf("%-4s %-44s %ux%u, %u colours, transparent index %d\n", ok ? "ok" : "FAIL", "load the sticker",
        (unsigned)width, (unsigned)height, (unsigned)count, (int)trans);
    /* !ok is 0 or 1, so the whole group of loads and queries counts as one failure at most. */
    failures += !ok;

    /* The demo's copy: the sticker's first frame at 120x80, palette and transparency kept. */
    code = ok ? api.picture_compatible(picture, 120, 80, &copy) : UTILGIF_E_BAD_ARGUMENT;
    /* Encoding waits for a successful copy; otherwise the earlier error stays in `code` and check
       prints its reason. */
    if (code == UTILGIF_OK)
        code = api.picture_encode(copy, &out, &size);
    check("compatible copy 120x80", code, out, size, "out/compatible.gif");
    api.free_bytes(out);
    /* Judges the copy separately from its encoded bytes. The counts are compared before memcmp
       because the length, 3 * count, is taken from the original: 256 colours would compare 768
       bytes, the whole of both buffers. */
    ok = copy != NULL && api.picture_palette(copy, copy_rgb, &copy_count) == UTILGIF_OK
        && api.picture_transparent_index(copy, &copy_trans) == UTILGIF_OK && copy_count == count
        && memcmp(rgb, copy_rgb, 3 * count) == 0 && copy_trans == trans;
    printf("%-4s %-44s\n", ok ? "ok" : "FAIL", "the copy keeps palette and transparent index");
    failures += !ok;

    /* As the demo asks: the face's yellow is in the palette, that green is not. */
    ok = api.picture_palette_index(picture, 255, 210, 40, &face, &exact) == UTILGIF_OK && exact == 1;
    /* `exact` still holds 1 from the yellow lookup, so this passes only if the second call sets it
       to 0. */
    ok = ok && api.picture_palette_index(picture, 20, 200, 40, &green, &exact) == UTILGIF_OK && exact == 0;
    printf("%-4s %-44s yellow at %u, nearest to green %u\n", ok ? "ok" : "FAIL", "palette index", (unsigned)face,
        (unsigned)green);
    failures += !ok;

    /* Pictures go back through the module, while the file bytes and the path came from the host's
       malloc. */
    api.picture_free(copy);
    api.picture_free(picture);
    api.picture_free(loaded);
    free(file.data);
    free(path);
}

/* Returns 2 for wrong usage, 1 when the module cannot be bound, has another major version or fails
   a check, and 0 otherwise. */
int main(int argc, char** argv)
{
    size_t k;
    if (argc != 3) {
        fprintf(stderr, "usage: host DEMO_DIR WORK_DIR\n");
        return 2;
    }
    demo_dir = argv[1];
    work_dir = argv[2];
    if (!bind_api(&api))
        return 1;
    printf("UtilGif %u (header %u)\n", (unsigned)api.version(), (unsigned)UTILGIF_VERSION_NUMBER);
    /* The module's number is known only at run time, the header's major at compile time. Integer
       division drops the lower digits, so 20103 gives 2 and differences below the major version
       are accepted. */
    if (api.version() / 10000 != UTILGIF_VERSION_MAJOR) {
        fprintf(stderr, "a module of another major version\n");
        return 1;
    }
    for (k = 0; k < sizeof scales / sizeof scales[0]; ++k)
        run_scale(&scales[k]);
    run_overlap();
    run_merge();
    run_palette();
    printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
