// The C interface: each function checks its arguments, turns C paths, callbacks and bytes into the
// streams and wide paths of the operations' Outcome forms, and turns the outcome into a code. No
// exception leaves a C function: a C caller has no way to catch one.

#include <utilgif.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <UtilGif/UtilGif.h>
#include <UtilGif/gif/outcome.h>
#include <UtilGif/host/ZuText.h>
#include <UtilGif/kit/ximage.h>
#include <UtilGif/kit/xmemfile.h>

#include "CStreams.h"

// Scale, overlap and merge each come in path, callback and memory forms, with wide paths added on
// Windows, and every form ends in a Util::GIF operation whose failure goes through Code. The
// picture functions work on a handle instead: a load or utilgif_picture_compatible makes it, the
// queries and the encoder read it, and utilgif_picture_free ends it. Cheap argument checks mostly
// stand before Guarded, while work that may allocate or throw runs inside it. Result blocks and
// handles are published only on success, after their out-parameters were nulled. Apart from the
// handles, this layer keeps no state between calls.
static_assert(UTILGIF_VERSION_MAJOR == UTILGIF_PROJECT_VERSION_MAJOR
        && UTILGIF_VERSION_MINOR == UTILGIF_PROJECT_VERSION_MINOR
        && UTILGIF_VERSION_PATCH == UTILGIF_PROJECT_VERSION_PATCH,
    "utilgif.h's version is the project's");

// The handle a C caller holds. It owns its CxImage by value, so deleting the handle releases the
// pixels, alpha plane and palette with it.
struct utilgif_picture {
    CxImage image;
};

namespace {

using Util::GIF::Failure;
using Util::GIF::Outcome;
using UtilGifC::BorrowedBytes;
using UtilGifC::CallbackFile;

// One code per Failure, spelt out so that a new or reordered Failure cannot shift the published
// numbers (the compiler names a Failure missing here).
int32_t Code(Failure failure)
{
    switch (failure) {
    case Failure::None:
        return UTILGIF_OK;
    case Failure::BadArgument:
        return UTILGIF_E_BAD_ARGUMENT;
    case Failure::SameFile:
        return UTILGIF_E_SAME_FILE;
    case Failure::CannotOpen:
        return UTILGIF_E_CANNOT_OPEN;
    case Failure::NotAPicture:
        return UTILGIF_E_NOT_A_PICTURE;
    case Failure::WrongType:
        return UTILGIF_E_WRONG_TYPE;
    case Failure::SizeBelowOne:
        return UTILGIF_E_SIZE_BELOW_ONE;
    case Failure::TooLarge:
        return UTILGIF_E_TOO_LARGE;
    case Failure::NotSquare:
        return UTILGIF_E_NOT_SQUARE;
    case Failure::WrongShape:
        return UTILGIF_E_WRONG_SHAPE;
    case Failure::TooManyFrames:
        return UTILGIF_E_TOO_MANY_FRAMES;
    case Failure::OverBudget:
        return UTILGIF_E_OVER_BUDGET;
    case Failure::NoFrames:
        return UTILGIF_E_NO_FRAMES;
    case Failure::SecondLarger:
        return UTILGIF_E_SECOND_LARGER;
    case Failure::CountsDoNotDivide:
        return UTILGIF_E_COUNTS_DO_NOT_DIVIDE;
    case Failure::HeightDiffers:
        return UTILGIF_E_HEIGHT_DIFFERS;
    case Failure::TooWide:
        return UTILGIF_E_TOO_WIDE;
    case Failure::CannotWrite:
        return UTILGIF_E_CANNOT_WRITE;
    case Failure::SourceTooLarge:
        return UTILGIF_E_SOURCE_TOO_LARGE;
    }
    // Reached only by a value that matches no case above. The switch has no default on purpose,
    // since a default would silence the compiler's warning about an unlisted enumerator.
    return UTILGIF_E_INTERNAL;
}

// Runs the body, turning what it throws into a code.
template <typename Body> int32_t Guarded(Body&& body) noexcept
{
    // The function is noexcept, so anything that got past these handlers would end the process
    // through std::terminate. The bad_alloc handler must come before the catch-all, or running out
    // of memory would be reported as an internal failure.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return UTILGIF_E_NO_MEMORY;
    } catch (...) {
        return UTILGIF_E_INTERNAL;
    }
}

// A UTF-8 path as the operations take it; false for a null or broken one.
bool Wide(const char* path, std::wstring& out)
{
    // The null test has to come first: && stops there, and strlen must not be given a null
    // pointer.
    return path != nullptr && ZuText::Utf8ToWide(path, std::strlen(path), out);
}

// Separates the two cases that Wide folds into one false: a null path is a bad argument, a path
// that does not convert is bad text. The wide string is meant for use only when the result is
// UTILGIF_OK.
int32_t PathCode(const char* path, std::wstring& out)
{
    if (path == nullptr)
        return UTILGIF_E_BAD_ARGUMENT;
    return Wide(path, out) ? UTILGIF_OK : UTILGIF_E_BAD_TEXT;
}

// Bytes a stream can reach: every position must tell as a signed 32-bit value.
bool Lendable(const void* bytes, size_t size)
{
    // A null pointer is accepted only together with size 0, so an empty block may be passed as
    // (null, 0), while (null, 5) is refused.
    return bytes != nullptr || size == 0;
}
// CxFile reports Tell and Size as int32_t, so a block of 2147483647 bytes passes and one of
// 2147483648 does not. Callers turn false into UTILGIF_E_TOO_LARGE, not into a bad argument.
bool FitsStream(size_t size)
{
    return size <= size_t(std::numeric_limits<int32_t>::max());
}

// Hands the written bytes to the caller in memory the library frees.
int32_t GiveBytes(const std::vector<uint8_t>& data, void** out, size_t* outSize)
{
    // malloc(0) may give null; one byte keeps "null means failure" true for an empty result.
    void* copy = std::malloc(data.empty() ? 1 : data.size());
    // The out-parameters are not touched on this path, so they keep the null and 0 that
    // StartOutput gave them.
    if (copy == nullptr)
        return UTILGIF_E_NO_MEMORY;
    // An empty vector's data() may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (!data.empty())
        std::memcpy(copy, data.data(), data.size());
    *out = copy;
    *outSize = data.size();
    return UTILGIF_OK;
}

// The callbacks each role needs: a source is read, and read again from where it stood.
bool Source(const utilgif_stream* s)
{
    // Only the presence of the callbacks is tested here; none is called. A source without a write
    // callback passes.
    return s != nullptr && s->read != nullptr && s->seek != nullptr && s->tell != nullptr;
}
bool Output(const utilgif_stream* s)
{
    // Write is the only callback demanded of an output, so one whose read, seek or tell is null
    // passes this check.
    return s != nullptr && s->write != nullptr;
}

// Both pointers are checked before either is written, so a refusal here changes nothing. Callers
// put this first in their condition: whatever check or step fails afterwards, the caller then
// finds null and 0 rather than stale values it might try to free.
bool StartOutput(void** out, size_t* outSize)
{
    if (out == nullptr || outSize == nullptr)
        return false;
    *out = nullptr;
    *outSize = 0;
    return true;
}

// The shared body of the narrow and wide merges; convert is Wide for UTF-8 and AsIs for wchar_t.
// Null arguments are refused before Guarded, then each path is converted into a string that lives
// until MergeFile returns. The first path that fails to convert ends the call before any merging
// starts.
template <typename Char>
int32_t MergePaths(const Char* const* inputs, const int32_t* offsets, size_t count, const Char* output, uint32_t delay,
    bool (*convert)(const Char*, std::wstring&))
{
    if (inputs == nullptr || offsets == nullptr || count == 0 || output == nullptr
        || count > size_t(std::numeric_limits<int32_t>::max()))
        return UTILGIF_E_BAD_ARGUMENT;
    // Nulls are looked for in all inputs before any conversion. Without this pass Wide would
    // report a null input as bad text, and AsIs would read through the null pointer.
    for (size_t k = 0; k < count; ++k)
        if (inputs[k] == nullptr)
            return UTILGIF_E_BAD_ARGUMENT;
    return Guarded([&] {
        // Sized once and never grown, because the next vector keeps c_str() pointers into these
        // strings. Growing it could move the strings, and a short string usually stores its
        // characters inside the object itself, so the earlier pointers would dangle.
        std::vector<std::wstring> paths(count);
        std::vector<const wchar_t*> in(count);
        for (size_t k = 0; k < count; ++k) {
            if (!convert(inputs[k], paths[k]))
                return UTILGIF_E_BAD_TEXT;
            in[k] = paths[k].c_str();
        }
        std::wstring out;
        if (!convert(output, out))
            return UTILGIF_E_BAD_TEXT;
        // Copies count offsets from the caller's array, so offsets[k] belongs to inputs[k] and the
        // array must hold at least count entries.
        const std::vector<int32_t> at(offsets, offsets + count);
        return Code(Util::GIF::MergeFile(in, at, out.c_str(), delay).failure);
    });
}

#if defined(_WIN32)
// Matches the signature MergePaths expects of a converter. It cannot refuse a path, so the wide
// merge does not return UTILGIF_E_BAD_TEXT from its conversion steps; null paths have been refused
// before it is called.
bool AsIs(const wchar_t* path, std::wstring& out)
{
    // Wide text is checked where the host turns it into the system's form.
    out = path;
    return true;
}
#endif

// Decodes into a handle owned by a unique_ptr and releases it to the caller only after success, so
// a failed decode or an exception frees it and leaves *out as the caller set it. The stream
// remains the property of whoever made it.
int32_t LoadPicture(CxFile& stream, utilgif_picture** out)
{
    auto picture = std::make_unique<utilgif_picture>();
    // The unknown type makes Decode find the format from the data's signature. Of the reasons for
    // failure only TooLarge gets its own code; truncated, corrupt, unsupported and unrecognised
    // data all become UTILGIF_E_NOT_A_PICTURE.
    if (!picture->image.Decode(&stream, CXIMAGE_FORMAT_UNKNOWN))
        return picture->image.GetLastStatus() == CxStatus::TooLarge ? UTILGIF_E_SOURCE_TOO_LARGE
                                                                    : UTILGIF_E_NOT_A_PICTURE;
    *out = picture.release();
    return UTILGIF_OK;
}

int32_t LoadPicturePath(const wchar_t* path, utilgif_picture** out)
{
    // Starts as null because the open is judged by this pointer alone: the call's own result is
    // not looked at, and a pointer still null afterwards means the file could not be opened.
    CxFile* opened = nullptr;
    Util::GIF::CreatexFile(&opened, CZuStringW(path), 0x20);
    // Takes ownership at once, so the stream is deleted, and thereby closed, on every way out,
    // including an exception from the decoder. The kit does not close a stream it is given.
    const std::unique_ptr<CxFile> stream(opened);
    if (stream == nullptr)
        return UTILGIF_E_CANNOT_OPEN;
    return LoadPicture(*stream, out);
}

} // namespace

extern "C" {

// Gives the number from the header the library was built with, which a caller can compare with the
// macro in the header it was compiled against.
uint32_t UTILGIF_CALL utilgif_version(void)
{
    return UTILGIF_VERSION_NUMBER;
}

// The texts are string literals: they stay valid for as long as the library is loaded and must not
// be passed to utilgif_free.
const char* UTILGIF_CALL utilgif_reason(int32_t code)
{
    switch (code) {
    case UTILGIF_OK:
        return "done";
    case UTILGIF_E_BAD_ARGUMENT:
        return "a null pointer, no inputs, or a count that does not fit";
    case UTILGIF_E_SAME_FILE:
        return "the output is one of the inputs";
    case UTILGIF_E_CANNOT_OPEN:
        return "a source could not be opened";
    case UTILGIF_E_NOT_A_PICTURE:
        return "a source is not a picture that decodes";
    case UTILGIF_E_WRONG_TYPE:
        return "a source is not of a format the operation takes";
    case UTILGIF_E_SIZE_BELOW_ONE:
        return "a requested side is below 1";
    case UTILGIF_E_TOO_LARGE:
        return "a requested side, area or input is past the library's limits";
    case UTILGIF_E_NOT_SQUARE:
        return "a centred square needs a square request";
    case UTILGIF_E_WRONG_SHAPE:
        return "the request does not keep the picture's aspect ratio";
    case UTILGIF_E_TOO_MANY_FRAMES:
        return "a source has more frames than the operation takes";
    case UTILGIF_E_OVER_BUDGET:
        return "the work would not fit the call's memory budget";
    case UTILGIF_E_NO_FRAMES:
        return "a source has no frames";
    case UTILGIF_E_SECOND_LARGER:
        return "the second picture is wider or higher than the first";
    case UTILGIF_E_COUNTS_DO_NOT_DIVIDE:
        return "a frame count does not divide the largest one";
    case UTILGIF_E_HEIGHT_DIFFERS:
        return "the sources are not equally high";
    case UTILGIF_E_TOO_WIDE:
        return "the strip would be wider than a picture may be";
    case UTILGIF_E_CANNOT_WRITE:
        return "the output could not be written";
    case UTILGIF_E_SOURCE_TOO_LARGE:
        return "a source picture is larger than the library reads one";
    case UTILGIF_E_BAD_TEXT:
        return "a path is not valid Unicode text";
    case UTILGIF_E_NO_MEMORY:
        return "out of memory";
    case UTILGIF_E_INTERNAL:
        return "an unexpected failure inside the library";
    // Takes in any other integer, so the result is never null and can be printed without a check.
    default:
        return "a reason this version does not know";
    }
}

// The counterpart of the malloc in GiveBytes. Memory has to go back to the C runtime that gave it,
// and on Windows the caller may be linked to a different one, so its own free will not do. Null is
// accepted, as free accepts it. Picture handles come from new and belong to utilgif_picture_free
// instead.
void UTILGIF_CALL utilgif_free(void* bytes)
{
    std::free(bytes);
}

int32_t UTILGIF_CALL utilgif_scale(
    const char* src, const char* dst, int32_t width, int32_t height, int32_t whole_picture)
{
    // The path conversions are inside the guard as well, because filling the wide strings may
    // allocate.
    return Guarded([&] {
        std::wstring from;
        std::wstring to;
        // The source is converted first, so when both paths are unusable the code describes the
        // source.
        if (const int32_t code = PathCode(src, from); code != UTILGIF_OK)
            return code;
        if (const int32_t code = PathCode(dst, to); code != UTILGIF_OK)
            return code;
        return Code(Util::GIF::ScaleFile(from.c_str(), to.c_str(), width, height, whole_picture != 0).failure);
    });
}

int32_t UTILGIF_CALL utilgif_overlap(const char* first, const char* second, const char* output, uint32_t delay)
{
    return Guarded([&] {
        std::wstring a;
        std::wstring b;
        std::wstring out;
        // Each pair carries a pointer to its wide string, so the copy made by the structured
        // binding still fills a, b or out. The paths are tried in argument order and the first bad
        // one decides the code.
        for (auto [path, wide] : { std::pair { first, &a }, std::pair { second, &b }, std::pair { output, &out } })
            if (const int32_t code = PathCode(path, *wide); code != UTILGIF_OK)
                return code;
        return Code(Util::GIF::OverlapFile(a.c_str(), b.c_str(), out.c_str(), delay).failure);
    });
}

int32_t UTILGIF_CALL utilgif_merge(
    const char* const* inputs, const int32_t* offsets, size_t count, const char* output, uint32_t delay)
{
    return MergePaths<char>(inputs, offsets, count, output, delay, Wide);
}

#if defined(_WIN32)
int32_t UTILGIF_CALL utilgif_scale_w(
    const wchar_t* src, const wchar_t* dst, int32_t width, int32_t height, int32_t whole_picture)
{
    // These paths go to the operation unconverted, so no PathCode stands in between to catch a
    // null; it has to be refused here.
    if (src == nullptr || dst == nullptr)
        return UTILGIF_E_BAD_ARGUMENT;
    return Guarded([&] { return Code(Util::GIF::ScaleFile(src, dst, width, height, whole_picture != 0).failure); });
}

int32_t UTILGIF_CALL utilgif_overlap_w(
    const wchar_t* first, const wchar_t* second, const wchar_t* output, uint32_t delay)
{
    if (first == nullptr || second == nullptr || output == nullptr)
        return UTILGIF_E_BAD_ARGUMENT;
    return Guarded([&] { return Code(Util::GIF::OverlapFile(first, second, output, delay).failure); });
}

int32_t UTILGIF_CALL utilgif_merge_w(
    const wchar_t* const* inputs, const int32_t* offsets, size_t count, const wchar_t* output, uint32_t delay)
{
    return MergePaths<wchar_t>(inputs, offsets, count, output, delay, AsIs);
}

int32_t UTILGIF_CALL utilgif_picture_load_w(const wchar_t* path, utilgif_picture** out)
{
    // Cleared before the other checks, so the caller finds a null handle even when the path is
    // what gets refused.
    if (out != nullptr)
        *out = nullptr;
    if (path == nullptr || out == nullptr)
        return UTILGIF_E_BAD_ARGUMENT;
    return Guarded([&] { return LoadPicturePath(path, out); });
}
#endif

int32_t UTILGIF_CALL utilgif_scale_stream(
    const utilgif_stream* src, const utilgif_stream* dst, int32_t width, int32_t height, int32_t whole_picture)
{
    if (!Source(src) || !Output(dst))
        return UTILGIF_E_BAD_ARGUMENT;
    return Guarded([&] {
        // The wrappers last for this call only and are destroyed before the function returns, also
        // when the operation throws.
        CallbackFile in(*src);
        CallbackFile out(*dst);
        return Code(Util::GIF::ScaleStream(&in, &out, width, height, whole_picture != 0).failure);
    });
}

int32_t UTILGIF_CALL utilgif_overlap_stream(
    const utilgif_stream* first, const utilgif_stream* second, const utilgif_stream* output, uint32_t delay)
{
    // All three descriptors are checked before any wrapper exists, so a refused call has invoked
    // none of the caller's callbacks.
    if (!Source(first) || !Source(second) || !Output(output))
        return UTILGIF_E_BAD_ARGUMENT;
    return Guarded([&] {
        CallbackFile a(*first);
        CallbackFile b(*second);
        CallbackFile out(*output);
        return Code(Util::GIF::OverlapStream(&a, &b, &out, delay).failure);
    });
}

int32_t UTILGIF_CALL utilgif_merge_stream(const utilgif_stream* const* inputs, const int32_t* offsets, size_t count,
    const utilgif_stream* output, uint32_t delay)
{
    if (inputs == nullptr || offsets == nullptr || count == 0 || !Output(output)
        || count > size_t(std::numeric_limits<int32_t>::max()))
        return UTILGIF_E_BAD_ARGUMENT;
    // Each entry must be a complete source; one bad entry refuses the whole merge before any input
    // is read.
    for (size_t k = 0; k < count; ++k)
        if (!Source(inputs[k]))
            return UTILGIF_E_BAD_ARGUMENT;
    return Guarded([&] {
        // Holds the wrappers by pointer so that their addresses stay put while this vector grows;
        // the raw pointers collected beside it do not own anything and rely on that. It must
        // outlive the merge call.
        std::vector<std::unique_ptr<CallbackFile>> streams;
        std::vector<CxFile*> in;
        for (size_t k = 0; k < count; ++k) {
            streams.push_back(std::make_unique<CallbackFile>(*inputs[k]));
            in.push_back(streams.back().get());
        }
        CallbackFile out(*output);
        const std::vector<int32_t> at(offsets, offsets + count);
        return Code(Util::GIF::MergeStream(in, at, &out, delay).failure);
    });
}

int32_t UTILGIF_CALL utilgif_scale_memory(const void* src, size_t src_size, int32_t width, int32_t height,
    int32_t whole_picture, void** out, size_t* out_size)
{
    if (!StartOutput(out, out_size) || !Lendable(src, src_size))
        return UTILGIF_E_BAD_ARGUMENT;
    // Checked after the pointers, so a null pointer with a huge size is a bad argument, while a
    // real 3 GiB block is too large.
    if (!FitsStream(src_size))
        return UTILGIF_E_TOO_LARGE;
    return Guarded([&] {
        BorrowedBytes in(src, src_size);
        // The output is built here first and then copied by GiveBytes, so at the end two copies of
        // the finished file exist at once. In return, a failed operation gives the caller no
        // partial bytes.
        CxMemFile result;
        const Outcome outcome = Util::GIF::ScaleStream(&in, &result, width, height, whole_picture != 0);
        return outcome.Done() ? GiveBytes(result.Data(), out, out_size) : Code(outcome.failure);
    });
}

int32_t UTILGIF_CALL utilgif_overlap_memory(const void* first, size_t first_size, const void* second,
    size_t second_size, uint32_t delay, void** out, size_t* out_size)
{
    // StartOutput comes first in the chain, so a refusal of either input still leaves the outputs
    // cleared.
    if (!StartOutput(out, out_size) || !Lendable(first, first_size) || !Lendable(second, second_size))
        return UTILGIF_E_BAD_ARGUMENT;
    if (!FitsStream(first_size) || !FitsStream(second_size))
        return UTILGIF_E_TOO_LARGE;
    return Guarded([&] {
        BorrowedBytes a(first, first_size);
        BorrowedBytes b(second, second_size);
        CxMemFile result;
        const Outcome outcome = Util::GIF::OverlapStream(&a, &b, &result, delay);
        return outcome.Done() ? GiveBytes(result.Data(), out, out_size) : Code(outcome.failure);
    });
}

int32_t UTILGIF_CALL utilgif_merge_memory(const void* const* inputs, const size_t* sizes, const int32_t* offsets,
    size_t count, uint32_t delay, void** out, size_t* out_size)
{
    if (!StartOutput(out, out_size) || inputs == nullptr || sizes == nullptr || offsets == nullptr || count == 0
        || count > size_t(std::numeric_limits<int32_t>::max()))
        return UTILGIF_E_BAD_ARGUMENT;
    // Inputs are judged one after another, so the first offending one decides the code: an
    // oversize input 0 gives UTILGIF_E_TOO_LARGE even if input 1 is a null pointer with a nonzero
    // size. The overlap form differs, checking both pointers before either size. The limit applies
    // to each input, not to their sum.
    for (size_t k = 0; k < count; ++k) {
        if (!Lendable(inputs[k], sizes[k]))
            return UTILGIF_E_BAD_ARGUMENT;
        if (!FitsStream(sizes[k]))
            return UTILGIF_E_TOO_LARGE;
    }
    return Guarded([&] {
        std::vector<std::unique_ptr<BorrowedBytes>> streams;
        std::vector<CxFile*> in;
        for (size_t k = 0; k < count; ++k) {
            streams.push_back(std::make_unique<BorrowedBytes>(inputs[k], sizes[k]));
            in.push_back(streams.back().get());
        }
        CxMemFile result;
        const std::vector<int32_t> at(offsets, offsets + count);
        const Outcome outcome = Util::GIF::MergeStream(in, at, &result, delay);
        return outcome.Done() ? GiveBytes(result.Data(), out, out_size) : Code(outcome.failure);
    });
}

int32_t UTILGIF_CALL utilgif_picture_load(const char* path, utilgif_picture** out)
{
    if (out != nullptr)
        *out = nullptr;
    // Only out is tested here; a null path is left to PathCode, which gives the same bad-argument
    // code.
    if (out == nullptr)
        return UTILGIF_E_BAD_ARGUMENT;
    return Guarded([&] {
        std::wstring wide;
        if (const int32_t code = PathCode(path, wide); code != UTILGIF_OK)
            return code;
        return LoadPicturePath(wide.c_str(), out);
    });
}

int32_t UTILGIF_CALL utilgif_picture_load_memory(const void* bytes, size_t size, utilgif_picture** out)
{
    if (out != nullptr)
        *out = nullptr;
    // A null pointer with size 0 passes, so an empty block reaches the decoder and is judged there
    // rather than here.
    if (out == nullptr || !Lendable(bytes, size))
        return UTILGIF_E_BAD_ARGUMENT;
    if (!FitsStream(size))
        return UTILGIF_E_TOO_LARGE;
    return Guarded([&] {
        BorrowedBytes in(bytes, size);
        return LoadPicture(in, out);
    });
}

// Runs the CxImage destructor, which plain free would skip. Null is accepted, since deleting a
// null pointer does nothing.
void UTILGIF_CALL utilgif_picture_free(utilgif_picture* picture)
{
    delete picture;
}

int32_t UTILGIF_CALL utilgif_picture_size(const utilgif_picture* picture, uint32_t* width, uint32_t* height)
{
    // No guard is needed after this check: the two getters only return stored numbers. On refusal
    // neither width nor height is written.
    if (picture == nullptr || width == nullptr || height == nullptr)
        return UTILGIF_E_BAD_ARGUMENT;
    *width = picture->image.GetWidth();
    *height = picture->image.GetHeight();
    return UTILGIF_OK;
}

// Can be called twice: first with rgb null to learn the count, then with a buffer of 3 x count
// bytes, at most 768. The buffer's size is not passed in, so providing enough room is up to the
// caller.
int32_t UTILGIF_CALL utilgif_picture_palette(const utilgif_picture* picture, uint8_t* rgb, uint32_t* count)
{
    if (picture == nullptr || count == nullptr)
        return UTILGIF_E_BAD_ARGUMENT;
    const RGBQUAD* palette = picture->image.GetPalette();
    // A picture that is not indexed has no palette, which gives a count of 0 and still UTILGIF_OK.
    // The cap at 256 matches the number of entries the palette storage holds.
    const uint32_t n = palette != nullptr ? std::min<uint32_t>(picture->image.GetNumColors(), 256) : 0;
    *count = n;
    if (rgb != nullptr)
        for (uint32_t i = 0; i < n; ++i) {
            // Entries are stored blue first but handed out red first, without the reserved byte:
            // entry 2 fills bytes 6, 7 and 8 with its red, green and blue.
            rgb[3 * i] = palette[i].rgbRed;
            rgb[3 * i + 1] = palette[i].rgbGreen;
            rgb[3 * i + 2] = palette[i].rgbBlue;
        }
    return UTILGIF_OK;
}

int32_t UTILGIF_CALL utilgif_picture_transparent_index(const utilgif_picture* picture, int32_t* index)
{
    if (picture == nullptr || index == nullptr)
        return UTILGIF_E_BAD_ARGUMENT;
    // The kit treats every negative index as "none"; the next line folds them all to -1, so a C
    // caller has one value to test for.
    const int32_t at = picture->image.GetTransIndex();
    *index = at >= 0 ? at : -1;
    return UTILGIF_OK;
}

int32_t UTILGIF_CALL utilgif_picture_encode(const utilgif_picture* picture, void** out, size_t* out_size)
{
    // StartOutput is evaluated before the picture is tested, so a null picture also leaves the
    // outputs cleared.
    if (!StartOutput(out, out_size) || picture == nullptr)
        return UTILGIF_E_BAD_ARGUMENT;
    return Guarded([&] {
        CxMemFile result;
        // Encode does not change the picture; the kit's signature is not const.
        if (!const_cast<CxImage&>(picture->image).Encode(&result, picture->image.GetType()))
            return UTILGIF_E_CANNOT_WRITE;
        return GiveBytes(result.Data(), out, out_size);
    });
}

int32_t UTILGIF_CALL utilgif_picture_compatible(
    const utilgif_picture* src, uint32_t width, uint32_t height, utilgif_picture** out)
{
    if (out != nullptr)
        *out = nullptr;
    if (src == nullptr || out == nullptr)
        return UTILGIF_E_BAD_ARGUMENT;
    // The sides are unsigned, so zero is the only value below one that can arrive.
    if (width == 0 || height == 0)
        return UTILGIF_E_SIZE_BELOW_ONE;
    return Guarded([&] {
        // Owned by the unique_ptr until the new picture is complete, so a failure or an exception
        // frees it and *out stays null.
        auto copy = std::make_unique<utilgif_picture>();
        // CreateCompatibleImage only reads its source.
        if (Util::GIF::CreateCompatibleImage(const_cast<CxImage&>(src->image), width, height, &copy->image) != 0)
            return UTILGIF_E_INTERNAL;
        *out = copy.release();
        return UTILGIF_OK;
    });
}

int32_t UTILGIF_CALL utilgif_picture_palette_index(
    const utilgif_picture* picture, uint8_t red, uint8_t green, uint8_t blue, uint8_t* index, int32_t* exact)
{
    if (picture == nullptr || index == nullptr || exact == nullptr)
        return UTILGIF_E_BAD_ARGUMENT;
    return Guarded([&] {
        // Starts at 0 so that *index receives a defined value even if the lookup leaves it alone.
        // The lookup's result is reduced to exactly 1 or 0, and *index is written in both cases,
        // so a caller must look at *exact before taking it for a match.
        unsigned char at = 0;
        // GetPaletteIndex only reads the picture.
        *exact = Util::GIF::GetPaletteIndex(const_cast<CxImage&>(picture->image), red, green, blue, at) != 0 ? 1 : 0;
        *index = at;
        return UTILGIF_OK;
    });
}

} // extern "C"
