#pragma once

#include <cstdint>

#include <UtilGif/kit/xImageExport.h>

// CxFile: the byte stream through which the kit reads and writes every picture.
//
// Outside code implements it; the kit only calls it. Read(buffer, size, count) transfers up to
// size x count bytes and returns the number of whole items it delivered, or 0 on failure: a short
// read is legal and is how the end of the data shows, so decoders treat any result below count as
// "this is all there is" rather than as an error. Eof() and Error() are advisory; a stream may
// keep no such state, and callers never rely on them. Write returns nonzero on success (the kit
// checks only for 0). Seek origins are 0 from the start, 1 from the current position and 2 from
// the end; Tell and Size give -1 or 0 when the stream cannot tell. GetC returns the next byte as
// 0-255, or -1 when there is none.
//
// Who closes: whoever made the stream. The kit never closes or deletes a stream it is given;
// deleting a stream closes it.
class XIMAGE_API CxFile {
public:
    CxFile() = default;
    CxFile(const CxFile&) = delete;
    CxFile& operator=(const CxFile&) = delete;
    virtual ~CxFile() = default;

    virtual bool Close() = 0;
    virtual uint32_t Read(void* buffer, uint32_t size, uint32_t count) = 0;
    virtual uint32_t Write(const void* buffer, uint32_t size, uint32_t count) = 0;
    virtual bool Seek(int32_t offset, int32_t origin) = 0;
    virtual int32_t Tell() = 0;
    virtual int32_t Size() = 0;
    virtual bool Flush() = 0;
    virtual bool Eof() = 0;
    virtual int32_t Error() = 0;
    virtual bool PutC(unsigned char c) { return Write(&c, 1, 1) == 1; }
    virtual int32_t GetC() = 0;
};
