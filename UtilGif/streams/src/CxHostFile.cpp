#include <UtilGif/streams/CxHostFile.h>

#include <algorithm>

#include <UtilGif/host/ZuNamespace.h>
#include <UtilGif/host/ZuString.h>

CxHostFile::CxHostFile(const wchar_t* path, unsigned long mode)
{
    if (path == nullptr || path[0] == L'\0')
        return;
    if (FS::IsFileSystemFile(path) != 0) {
        m_opened = FS::CreateFileW(path, mode, &m_file);
    } else {
        const CZuStringW hostPath = CZuStringW(FS::kOSRoot) + path;
        m_opened = FS::CreateFileW(hostPath, mode, &m_file);
    }
    // Open exactly when a file object came back, whatever the code said.
    if (!m_file && ZuSucceeded(m_opened))
        m_opened = ZU_E_FAIL;
}

CxHostFile::~CxHostFile()
{
    Close();
}

// A stream that was never open has nothing to commit; one closed already repeats its answer.
bool CxHostFile::Close()
{
    if (!m_file)
        return ZuSucceeded(m_closed);
    m_closed = m_file->Close();
    m_file.Reset();
    return ZuSucceeded(m_closed);
}

uint32_t CxHostFile::Read(void* buffer, uint32_t size, uint32_t count)
{
    if (!m_file)
        return 0;
    // 32-bit on purpose: a product that wraps asks for what the wrapped value says.
    const uint32_t wanted = size * count;
    if (wanted == 0)
        return 0;
    CZuPtr<IZuBuffer> view;
    Util::Data::CreateZuBuffer(&view);
    // A buffer that is missing, or that refuses the memory (more than 2 GiB), cannot stand for
    // the caller's bytes: reading through it would report a transfer that did not happen.
    if (!view || ZuFailed(view->Attach(buffer, static_cast<int32_t>(wanted))))
        return 0;
    int32_t got = 0;
    const int32_t result = m_file->ReadBuffer(view.Get(), &got);
    void* unused = nullptr;
    view->Detach(&unused);
    if (ZuFailed(result))
        return 0;
    const uint32_t delivered = std::min(static_cast<uint32_t>(got), wanted);
    return delivered % size == 0 ? delivered / size : 0;
}

uint32_t CxHostFile::Write(const void* buffer, uint32_t size, uint32_t count)
{
    if (!m_file)
        return 0;
    // An empty write still reaches the host, which may want to see it.
    const uint32_t bytes = size * count;
    CZuPtr<IZuBuffer> view;
    Util::Data::CreateZuBuffer(&view);
    // The buffer only lends the caller's bytes to the host, which reads and never writes them.
    if (!view || ZuFailed(view->Attach(const_cast<void*>(buffer), static_cast<int32_t>(bytes))))
        return 0;
    const int32_t result = m_file->WriteBuffer(view.Get());
    void* unused = nullptr;
    view->Detach(&unused);
    return ZuFailed(result) ? 0 : bytes;
}

bool CxHostFile::Seek(int32_t offset, int32_t origin)
{
    if (!m_file)
        return false;
    int32_t status = 0;
    m_file->SetPosition(offset, origin, &status);
    return status == 0;
}

int32_t CxHostFile::Tell()
{
    if (!m_file)
        return 0;
    uint64_t position = 0;
    m_file->GetPosition(&position);
    return static_cast<int32_t>(static_cast<uint32_t>(position));
}

int32_t CxHostFile::Size()
{
    if (!m_file)
        return -1;
    int32_t size = 0;
    m_file->GetSize(&size);
    return size;
}

// The host file object has no flush of its own: what it writes is committed on release.
bool CxHostFile::Flush()
{
    return false;
}

bool CxHostFile::Eof()
{
    return false;
}

int32_t CxHostFile::Error()
{
    return 0;
}

int32_t CxHostFile::GetC()
{
    unsigned char byte = 0;
    return Read(&byte, 1, 1) == 0 ? -1 : byte;
}
