#pragma once

#include <cstdint>
#include <cstdio>

#include <UtilGif/UtilGifExport.h>
#include <UtilGif/kit/xfile.h>

// CxStdioFile: a CxFile over a standard-I/O FILE, each operation one stdio call.
//
// With owns false (the usual use) the FILE stays its opener's: Close leaves it open and the owner
// closes it after the stream is gone. With owns true, Close fcloses it and the stream then acts as
// one without a FILE. A null FILE gives every operation's failure value (Eof true). Size leaves
// the position where it was.
class UTILGIF_API CxStdioFile : public CxFile {
public:
    explicit CxStdioFile(FILE* fp, bool owns = false);
    ~CxStdioFile() override;

    bool Close() override;
    uint32_t Read(void* buffer, uint32_t size, uint32_t count) override;
    uint32_t Write(const void* buffer, uint32_t size, uint32_t count) override;
    bool Seek(int32_t offset, int32_t origin) override;
    int32_t Tell() override;
    int32_t Size() override;
    bool Flush() override;
    bool Eof() override;
    int32_t Error() override;
    bool PutC(unsigned char c) override;
    int32_t GetC() override;

    FILE* GetFile() const { return m_fp; }

private:
    FILE* m_fp;
    bool m_owns;
};
