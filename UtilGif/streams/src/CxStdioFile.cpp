/*
 * Forwards file operations to a C stdio stream. The stream pointer and the ownership flag set by
 * the constructor decide what happens: with a null stream, reads, writes and queries return a
 * fixed fallback without calling the library. Destruction goes through Close, which closes only an
 * owned stream.
 */
#include <UtilGif/streams/CxStdioFile.h>

CxStdioFile::CxStdioFile(FILE* fp, bool owns)
    : m_fp(fp)
    , m_owns(owns)
{
}

CxStdioFile::~CxStdioFile()
{
    Close();
}

bool CxStdioFile::Close()
{
    if (m_fp == nullptr || !m_owns)
        return true;
    const int result = std::fclose(m_fp);
    // fclose ends the stream's life even when it reports an error, so the pointer is dropped
    // either way and a second Close does nothing.
    m_fp = nullptr;
    return result == 0;
}

uint32_t CxStdioFile::Read(void* buffer, uint32_t size, uint32_t count)
{
    if (m_fp == nullptr)
        return 0;
    return static_cast<uint32_t>(std::fread(buffer, size, count, m_fp));
}

uint32_t CxStdioFile::Write(const void* buffer, uint32_t size, uint32_t count)
{
    if (m_fp == nullptr)
        return 0;
    return static_cast<uint32_t>(std::fwrite(buffer, size, count, m_fp));
}

bool CxStdioFile::Seek(int32_t offset, int32_t origin)
{
    if (m_fp == nullptr)
        return false;
    return std::fseek(m_fp, offset, origin) == 0;
}

int32_t CxStdioFile::Tell()
{
    if (m_fp == nullptr)
        return 0;
    return static_cast<int32_t>(std::ftell(m_fp));
}

int32_t CxStdioFile::Size()
{
    if (m_fp == nullptr)
        return -1;
    // The position is saved and put back, so asking for the size between two reads does not move
    // them.
    const long position = std::ftell(m_fp);
    std::fseek(m_fp, 0, SEEK_END);
    const long size = std::ftell(m_fp);
    std::fseek(m_fp, position, SEEK_SET);
    return static_cast<int32_t>(size);
}

bool CxStdioFile::Flush()
{
    if (m_fp == nullptr)
        return false;
    return std::fflush(m_fp) == 0;
}

bool CxStdioFile::Eof()
{
    if (m_fp == nullptr)
        return true;
    return std::feof(m_fp) != 0;
}

int32_t CxStdioFile::Error()
{
    if (m_fp == nullptr)
        return -1;
    return std::ferror(m_fp);
}

bool CxStdioFile::PutC(unsigned char c)
{
    if (m_fp == nullptr)
        return false;
    return std::fputc(c, m_fp) == c;
}

int32_t CxStdioFile::GetC()
{
    if (m_fp == nullptr)
        return -1;
    return std::getc(m_fp);
}
