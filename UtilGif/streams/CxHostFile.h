#pragma once

#include <cstdint>

#include <UtilGif/UtilGifExport.h>
#include <UtilGif/host/ZuFile.h>
#include <UtilGif/kit/xfile.h>

// CxHostFile: a CxFile over a file object of the host's file service.
//
// The constructor opens path in mode (the host's open modes, UtilGif/host/ZuFile.h), putting
// "OSRoot:" in front of a plain OS path. The stream is open exactly while it holds a file object;
// an empty path or a refused open leaves it closed, and nothing reopens it. Each Read, Write,
// GetC and PutC is one host call over the caller's memory, without copies. Read gives whole items
// only: a transfer that ends inside an item gives 0. Write gives the bytes written (size x count),
// not the items. Eof and Error keep no state (false and 0). Close closes the file object and gives
// what its Close said: for a file opened to write, true exactly when its content was committed to
// the destination (UtilGif/host/ZuFile.h). Deleting the stream closes it, and the answer is lost.
class UTILGIF_API CxHostFile : public CxFile {
public:
    CxHostFile(const wchar_t* path, unsigned long mode);
    ~CxHostFile() override;

    bool Close() override;
    uint32_t Read(void* buffer, uint32_t size, uint32_t count) override;
    uint32_t Write(const void* buffer, uint32_t size, uint32_t count) override;
    bool Seek(int32_t offset, int32_t origin) override;
    int32_t Tell() override;
    int32_t Size() override;
    bool Flush() override;
    bool Eof() override;
    int32_t Error() override;
    int32_t GetC() override;

    // The host file object, borrowed (no reference taken); null when closed.
    IZuFile* GetZuFile() const { return m_file.Get(); }
    // What the host answered when the stream was opened: a failure when it is closed from the
    // start (ZU_E_INVALIDARG for an empty path).
    int32_t OpenResult() const { return m_opened; }
    // What the file object's Close gave, the first time the stream closed it; ZU_S_OK before.
    int32_t CloseResult() const { return m_closed; }

private:
    CZuPtr<IZuFile> m_file;
    int32_t m_opened = ZU_E_INVALIDARG;
    int32_t m_closed = ZU_S_OK;
};
