#ifndef UTILGIF_H
#define UTILGIF_H

/*
 * UtilGif's C interface: the transforms and palette helpers of the library for any host that can
 * call C (C, C++ built with any compiler, C#, Rust, Python's ctypes). It lives in the same module
 * as the C++ interface (UtilGif.dll, libUtilGif.so) and does the same work; nothing C++ crosses it.
 *
 * Results. Every function that can fail returns an int32_t reason code: UTILGIF_OK (0) for done,
 * else one of the UTILGIF_E_ codes below; utilgif_reason() names a code in a line of English.
 * Nothing is stored between calls (no "last error"), so calls on different threads never meet;
 * one stream or picture must not be used by two calls at once.
 *
 * Paths. The char forms take UTF-8. A path is a plain OS path or a host path "<namespace>:<rest>"
 * ("OSRoot:" or a namespace the host mounted). On Windows the _w forms take the same paths as
 * UTF-16 wchar_t text, as the C++ interface does. Text that is not valid Unicode is refused
 * (UTILGIF_E_BAD_TEXT) rather than changed, since a changed path would name another file.
 *
 * Memory. Bytes that the library hands out (the _memory forms, utilgif_picture_encode) are freed
 * with utilgif_free, never with the host's own free: on Windows the host and the library may use
 * different C runtimes.
 *
 * ABI. Within major version 1 a function, once listed here, keeps its name, arguments and
 * meaning; a reason code keeps its number and meaning and is never reused; utilgif_stream keeps
 * its layout. New functions and new codes may come in a minor version, so treat any code you do
 * not know as a failure and show utilgif_reason's text for it. Pictures are opaque: only their
 * functions see inside. On 32-bit Windows every function and callback is __cdecl and exported
 * under its plain name.
 */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define UTILGIF_CALL __cdecl
#if defined(UTILGIF_BUILDING) || defined(UTILGIF_NO_DLLIMPORT)
#define UTILGIF_C_API
#else
#define UTILGIF_C_API __declspec(dllimport)
#endif
#else
#define UTILGIF_CALL
#define UTILGIF_C_API __attribute__((visibility("default")))
#endif

#define UTILGIF_VERSION_MAJOR 1
#define UTILGIF_VERSION_MINOR 0
#define UTILGIF_VERSION_PATCH 0
#define UTILGIF_VERSION_NUMBER (UTILGIF_VERSION_MAJOR * 10000 + UTILGIF_VERSION_MINOR * 100 + UTILGIF_VERSION_PATCH)

/*
 * Reason codes. The numbers are fixed for good.
 */
#define UTILGIF_OK 0
#define UTILGIF_E_BAD_ARGUMENT 1 /* a null pointer, no inputs, or a count that does not fit */
/* the output is one of the inputs: reserved for front ends; the library's calls do not return it */
#define UTILGIF_E_SAME_FILE 2
#define UTILGIF_E_CANNOT_OPEN 3 /* a source could not be opened */
#define UTILGIF_E_NOT_A_PICTURE 4 /* a source does not decode */
#define UTILGIF_E_WRONG_TYPE 5 /* it decodes, but not as a format the operation takes */
#define UTILGIF_E_SIZE_BELOW_ONE 6 /* a requested side below 1 */
#define UTILGIF_E_TOO_LARGE 7 /* a requested side, area or input past the library's limits */
#define UTILGIF_E_NOT_SQUARE 8 /* centred square asked for with a request that is not square */
#define UTILGIF_E_WRONG_SHAPE 9 /* whole picture asked for with a request of another aspect ratio */
#define UTILGIF_E_TOO_MANY_FRAMES 10 /* more frames than the operation takes */
#define UTILGIF_E_OVER_BUDGET 11 /* the work would not fit the call's memory budget */
#define UTILGIF_E_NO_FRAMES 12 /* an input without frames */
#define UTILGIF_E_SECOND_LARGER 13 /* overlap: the second input is wider or higher than the first */
#define UTILGIF_E_COUNTS_DO_NOT_DIVIDE 14 /* merge: a frame count does not divide the largest */
#define UTILGIF_E_HEIGHT_DIFFERS 15 /* merge: inputs of different heights */
#define UTILGIF_E_TOO_WIDE 16 /* merge: the strip is wider than a picture may be */
#define UTILGIF_E_CANNOT_WRITE 17 /* the output could not be written */
#define UTILGIF_E_SOURCE_TOO_LARGE 18 /* a source picture is larger than the library reads one */
#define UTILGIF_E_BAD_TEXT 64 /* a path that is not valid UTF-8 (or UTF-16) */
#define UTILGIF_E_NO_MEMORY 65 /* an allocation failed */
#define UTILGIF_E_INTERNAL 66 /* an unexpected failure inside the library */

/* UTILGIF_VERSION_NUMBER of the module loaded, which may be newer than the header. */
UTILGIF_C_API uint32_t UTILGIF_CALL utilgif_version(void);

/* The code in a line of English, never null; a code this version does not know says so. */
UTILGIF_C_API const char* UTILGIF_CALL utilgif_reason(int32_t code);

/* Frees bytes the library handed out; null does nothing. */
UTILGIF_C_API void UTILGIF_CALL utilgif_free(void* bytes);

/*
 * The transforms.
 *
 * scale: resizes a BMP, JPEG or GIF (up to 40 frames) to width x height and writes it in its own
 * format. whole_picture nonzero: the request must have the picture's exact aspect ratio; zero: it
 * must be square, and the largest centred square is cut out first.
 * overlap: draws each frame of first over a frame of second, centred, for the least common
 * multiple of their frame counts, every frame shown for delay (1/100 s).
 * merge: joins count equally high animations left to right into one strip, input k starting at
 * its frame offsets[k]; every frame count must divide the largest.
 *
 * The bytes written are those of the C++ interface's GIFScale, Overlap and Merge.
 */
UTILGIF_C_API int32_t UTILGIF_CALL utilgif_scale(
    const char* src, const char* dst, int32_t width, int32_t height, int32_t whole_picture);
UTILGIF_C_API int32_t UTILGIF_CALL utilgif_overlap(
    const char* first, const char* second, const char* output, uint32_t delay);
UTILGIF_C_API int32_t UTILGIF_CALL utilgif_merge(
    const char* const* inputs, const int32_t* offsets, size_t count, const char* output, uint32_t delay);

#if defined(_WIN32)
UTILGIF_C_API int32_t UTILGIF_CALL utilgif_scale_w(
    const wchar_t* src, const wchar_t* dst, int32_t width, int32_t height, int32_t whole_picture);
UTILGIF_C_API int32_t UTILGIF_CALL utilgif_overlap_w(
    const wchar_t* first, const wchar_t* second, const wchar_t* output, uint32_t delay);
UTILGIF_C_API int32_t UTILGIF_CALL utilgif_merge_w(
    const wchar_t* const* inputs, const int32_t* offsets, size_t count, const wchar_t* output, uint32_t delay);
#endif

/*
 * A stream that the caller implements. The library calls it only during the call it was given to,
 * on the caller's thread, and never closes it.
 * read: copies up to size bytes into buffer and returns how many; fewer (0 included) means the end
 *   or a failure. write: writes size bytes and returns how many; fewer is a failure.
 * seek: moves to offset from the start (origin 0), the current position (1) or the end (2);
 *   returns 0 on success. tell: the position from the start, or -1.
 * Sources need read, seek and tell (scale reads its source twice, from where it stood); outputs
 * need write; a stream without them is refused (UTILGIF_E_BAD_ARGUMENT). A callback a role does
 * not need may be null.
 */
typedef struct utilgif_stream {
    void* user; /* handed to every callback */
    size_t(UTILGIF_CALL* read)(void* user, void* buffer, size_t size);
    size_t(UTILGIF_CALL* write)(void* user, const void* buffer, size_t size);
    int32_t(UTILGIF_CALL* seek)(void* user, int64_t offset, int32_t origin);
    int64_t(UTILGIF_CALL* tell)(void* user);
} utilgif_stream;

UTILGIF_C_API int32_t UTILGIF_CALL utilgif_scale_stream(
    const utilgif_stream* src, const utilgif_stream* dst, int32_t width, int32_t height, int32_t whole_picture);
UTILGIF_C_API int32_t UTILGIF_CALL utilgif_overlap_stream(
    const utilgif_stream* first, const utilgif_stream* second, const utilgif_stream* output, uint32_t delay);
UTILGIF_C_API int32_t UTILGIF_CALL utilgif_merge_stream(const utilgif_stream* const* inputs, const int32_t* offsets,
    size_t count, const utilgif_stream* output, uint32_t delay);

/*
 * In memory: the sources as bytes, the result in *out (size *out_size), freed with utilgif_free.
 * On failure *out is null and *out_size 0.
 */
UTILGIF_C_API int32_t UTILGIF_CALL utilgif_scale_memory(const void* src, size_t src_size, int32_t width, int32_t height,
    int32_t whole_picture, void** out, size_t* out_size);
UTILGIF_C_API int32_t UTILGIF_CALL utilgif_overlap_memory(const void* first, size_t first_size, const void* second,
    size_t second_size, uint32_t delay, void** out, size_t* out_size);
UTILGIF_C_API int32_t UTILGIF_CALL utilgif_merge_memory(const void* const* inputs, const size_t* sizes,
    const int32_t* offsets, size_t count, uint32_t delay, void** out, size_t* out_size);

/*
 * Pictures, for the palette helpers: one decoded picture (a GIF's first frame), owned by the
 * caller, freed with utilgif_picture_free.
 */
typedef struct utilgif_picture utilgif_picture;

UTILGIF_C_API int32_t UTILGIF_CALL utilgif_picture_load(const char* path, utilgif_picture** out);
#if defined(_WIN32)
UTILGIF_C_API int32_t UTILGIF_CALL utilgif_picture_load_w(const wchar_t* path, utilgif_picture** out);
#endif
UTILGIF_C_API int32_t UTILGIF_CALL utilgif_picture_load_memory(const void* bytes, size_t size, utilgif_picture** out);
/* Null does nothing. */
UTILGIF_C_API void UTILGIF_CALL utilgif_picture_free(utilgif_picture* picture);

UTILGIF_C_API int32_t UTILGIF_CALL utilgif_picture_size(
    const utilgif_picture* picture, uint32_t* width, uint32_t* height);
/* The palette in use as red, green, blue bytes: *count entries (at most 256, 0 for a picture
   without one) into rgb, which holds 768 bytes; rgb may be null to ask for the count alone. */
UTILGIF_C_API int32_t UTILGIF_CALL utilgif_picture_palette(
    const utilgif_picture* picture, uint8_t* rgb, uint32_t* count);
/* The transparent palette index, -1 for none. */
UTILGIF_C_API int32_t UTILGIF_CALL utilgif_picture_transparent_index(const utilgif_picture* picture, int32_t* index);
/* The picture in its own format (BMP, GIF or JPEG), freed with utilgif_free. */
UTILGIF_C_API int32_t UTILGIF_CALL utilgif_picture_encode(const utilgif_picture* picture, void** out, size_t* out_size);

/* A copy of src resized to width x height that keeps src's palette and transparency, so that an
   index means the same colour in both (CreateCompatibleImage). */
UTILGIF_C_API int32_t UTILGIF_CALL utilgif_picture_compatible(
    const utilgif_picture* src, uint32_t width, uint32_t height, utilgif_picture** out);
/* The palette entry nearest to the colour in *index, and *exact 1 when it is that colour
   (GetPaletteIndex). A picture without a palette gives index 0, exact 0. */
UTILGIF_C_API int32_t UTILGIF_CALL utilgif_picture_palette_index(
    const utilgif_picture* picture, uint8_t red, uint8_t green, uint8_t blue, uint8_t* index, int32_t* exact);

#ifdef __cplusplus
}
#endif

#endif /* UTILGIF_H */
