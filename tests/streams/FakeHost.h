/*
 * Serves the streams under test from an in-process host whose answers are set beforehand. A test
 * fills in the namespace's script before it opens a path; the open copies that script into a new
 * file object, which answers from its copy and records what it was asked in the namespace's log.
 * Editing the script after the open therefore changes nothing for that file. The file keeps a
 * reference to the log, so it must be released before the namespace is destroyed.
 */
#pragma once

// A test namespace, "Test:", whose files behave as each test scripts them and count every call,
// so that the streams' use of the host can be checked call by call.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <UtilGif/host/ZuNamespace.h>
#include <UtilGif/host/src/ZuObject.h>

struct FakeScript {
    bool refuseOpen = false;
    std::vector<uint8_t> data; // served from the position on
    int32_t reportCount = -1; // >= 0: ReadBuffer reports this instead of the bytes it copied
    bool failRead = false;
    bool failWrite = false;
    int32_t seekStatus = 0; // written by SetPosition
    int32_t seekResult = ZU_S_OK;
    int32_t size = 0;
    uint64_t position = 0;
};

struct FakeLog {
    int opens = 0;
    int releases = 0;
    int readCalls = 0;
    int writeCalls = 0;
    std::wstring path;
    unsigned long mode = 0;
    void* readData = nullptr; // the memory the last ReadBuffer's buffer stood for
    int32_t readLength = -1;
    std::vector<int32_t> writeLengths;
    std::vector<uint8_t> written;
    int32_t seekOffset = 0;
    int32_t seekOrigin = -1;
};

class FakeFile final : public CZuObject<IZuFile> {
public:
    FakeFile(const FakeScript& script, FakeLog& log)
        : m_script(script)
        , m_log(log)
    {
    }

    int32_t GetPosition(uint64_t* position) override
    {
        *position = m_script.position;
        return ZU_S_OK;
    }
    int32_t SetPosition(int32_t offset, int32_t origin, int32_t* status) override
    {
        // The arguments are only recorded and the read position does not move. Status and result
        // code are scripted apart, so a test can pair a zero status with a failing result.
        m_log.seekOffset = offset;
        m_log.seekOrigin = origin;
        *status = m_script.seekStatus;
        return m_script.seekResult;
    }
    int32_t GetSize(int32_t* size) override
    {
        *size = m_script.size;
        return ZU_S_OK;
    }
    int32_t ReadBuffer(IZuBuffer* buffer, int32_t* count) override
    {
        // Logged ahead of the scripted failure, so a failing read still counts; it leaves *count
        // unwritten.
        ++m_log.readCalls;
        m_log.readData = buffer->GetData();
        m_log.readLength = buffer->GetLength();
        if (m_script.failRead)
            return ZU_E_FAIL;
        // A position past the data is clamped to its end, so the subtraction below cannot wrap.
        // With 12 bytes at position 0 and a 40-byte buffer n is 12, and the next read copies 0.
        const size_t at = static_cast<size_t>(std::min<uint64_t>(m_script.position, m_script.data.size()));
        const size_t n = std::min(m_script.data.size() - at, static_cast<size_t>(buffer->GetLength()));
        if (n > 0)
            std::memcpy(buffer->GetData(), m_script.data.data() + at, n);
        m_script.position += n;
        *count = m_script.reportCount >= 0 ? m_script.reportCount : static_cast<int32_t>(n);
        return ZU_S_OK;
    }
    int32_t WriteBuffer(IZuBuffer* buffer) override
    {
        ++m_log.writeCalls;
        m_log.writeLengths.push_back(buffer->GetLength());
        if (m_script.failWrite)
            return ZU_E_FAIL;
        const uint8_t* bytes = static_cast<const uint8_t*>(buffer->GetData());
        m_log.written.insert(m_log.written.end(), bytes, bytes + buffer->GetLength());
        return ZU_S_OK;
    }
    int32_t SetFlag(int32_t) override { return ZU_S_OK; }

private:
    // Private, so outside code can neither put a file on the stack nor delete it directly.
    ~FakeFile() override { ++m_log.releases; }

    FakeScript m_script;
    FakeLog& m_log;
};

// Mounted for the fixture's life; each open serves a file that follows `script`.
class FakeNamespace final : public IZuNamespace {
public:
    static constexpr const wchar_t* kPrefix = L"Test:";

    FakeNamespace() { m_mounted = FS::MountNamespace(kPrefix, this); }
    ~FakeNamespace() override
    {
        // An object whose mount failed must not unmount a prefix it does not hold.
        if (m_mounted)
            FS::UnmountNamespace(kPrefix);
    }
    bool Mounted() const { return m_mounted; }

    int32_t CreateFile(const wchar_t* path, unsigned long mode, IZuFile** file) override
    {
        ++log.opens;
        log.path = path;
        log.mode = mode;
        // A refused open has already been counted, and *file is left untouched.
        if (script.refuseOpen)
            return ZU_E_NOTFOUND;
        *file = new FakeFile(script, log);
        return ZU_S_OK;
    }

    FakeScript script;
    FakeLog log;

private:
    bool m_mounted = false;
};
