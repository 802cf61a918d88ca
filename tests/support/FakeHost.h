#pragma once

// The tests' host: a namespace, "Test:", mounted for the object's life. A path named in `files`
// opens an in-memory file over those bytes; opened to write, it starts empty and its bytes replace
// the entry when it is released. Any other path opens a file that follows `script`, so that the
// streams' use of the host can be checked call by call. Every call is counted in `log`, and
// opens, writes, flags and releases are listed in log.events in order ("open a.gif 32", "release
// a.gif"), so that a test sees the order of a whole operation.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <map>
#include <string>
#include <utility>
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
    int32_t closeResult = ZU_S_OK; // what Close gives, as a commit that failed would
};

struct FakeLog {
    int opens = 0;
    int releases = 0;
    int closes = 0;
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
    std::vector<std::string> events;
};

// What both kinds of file log: writes, flags and the release, by the file's name.
class LoggedFile : public CZuObject<IZuFile> {
public:
    LoggedFile(FakeLog& log, std::string name)
        : m_log(log)
        , m_name(std::move(name))
    {
    }
    int32_t SetFlag(int32_t flag) override
    {
        m_log.events.push_back("flag " + m_name + " " + std::to_string(flag));
        return ZU_S_OK;
    }

    int32_t Close() override
    {
        ++m_log.closes;
        return OnClose();
    }

protected:
    virtual int32_t OnClose() { return ZU_S_OK; }
    ~LoggedFile() override
    {
        ++m_log.releases;
        m_log.events.push_back("release " + m_name);
    }
    void LogWrite()
    {
        ++m_log.writeCalls;
        m_log.events.push_back("write " + m_name);
    }

    FakeLog& m_log;

private:
    std::string m_name;
};

class FakeFile final : public LoggedFile {
public:
    FakeFile(const FakeScript& script, FakeLog& log, std::string name)
        : LoggedFile(log, std::move(name))
        , m_script(script)
    {
    }

    int32_t GetPosition(uint64_t* position) override
    {
        *position = m_script.position;
        return ZU_S_OK;
    }
    int32_t SetPosition(int32_t offset, int32_t origin, int32_t* status) override
    {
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
        ++m_log.readCalls;
        m_log.readData = buffer->GetData();
        m_log.readLength = buffer->GetLength();
        if (m_script.failRead)
            return ZU_E_FAIL;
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
        LogWrite();
        m_log.writeLengths.push_back(buffer->GetLength());
        if (m_script.failWrite)
            return ZU_E_FAIL;
        const uint8_t* bytes = static_cast<const uint8_t*>(buffer->GetData());
        m_log.written.insert(m_log.written.end(), bytes, bytes + buffer->GetLength());
        return ZU_S_OK;
    }

private:
    ~FakeFile() override = default;
    int32_t OnClose() override { return m_script.closeResult; }

    FakeScript m_script;
};

// A file in memory: reads, seeks and writes act on its bytes, which `kept` receives when it is
// released after being opened to write.
class MemoryFile final : public LoggedFile {
public:
    MemoryFile(std::vector<uint8_t> bytes, bool writing, FakeLog& log, std::string name, std::vector<uint8_t>& kept)
        : LoggedFile(log, std::move(name))
        , m_bytes(std::move(bytes))
        , m_writing(writing)
        , m_kept(kept)
    {
    }

    int32_t GetPosition(uint64_t* position) override
    {
        *position = m_pos;
        return ZU_S_OK;
    }
    int32_t SetPosition(int32_t offset, int32_t origin, int32_t* status) override
    {
        const int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(m_pos) : int64_t(m_bytes.size());
        const int64_t target = base + offset;
        *status = (origin < 0 || origin > 2 || target < 0) ? 1 : 0;
        if (*status == 0)
            m_pos = size_t(target);
        return ZU_S_OK;
    }
    int32_t GetSize(int32_t* size) override
    {
        *size = int32_t(m_bytes.size());
        return ZU_S_OK;
    }
    int32_t ReadBuffer(IZuBuffer* buffer, int32_t* count) override
    {
        ++m_log.readCalls;
        *count = 0;
        if (m_writing)
            return ZU_E_ACCESSDENIED;
        const size_t left = m_pos < m_bytes.size() ? m_bytes.size() - m_pos : 0;
        const size_t n = std::min(left, size_t(buffer->GetLength()));
        if (n > 0)
            std::memcpy(buffer->GetData(), m_bytes.data() + m_pos, n);
        m_pos += n;
        *count = int32_t(n);
        return ZU_S_OK;
    }
    int32_t WriteBuffer(IZuBuffer* buffer) override
    {
        LogWrite();
        if (!m_writing)
            return ZU_E_ACCESSDENIED;
        const auto* data = static_cast<const uint8_t*>(buffer->GetData());
        m_bytes.insert(m_bytes.end(), data, data + buffer->GetLength());
        return ZU_S_OK;
    }

private:
    ~MemoryFile() override { OnClose(); }
    int32_t OnClose() override
    {
        if (m_writing)
            m_kept = m_bytes;
        return ZU_S_OK;
    }

    std::vector<uint8_t> m_bytes;
    bool m_writing;
    std::vector<uint8_t>& m_kept;
    size_t m_pos = 0;
};

class FakeNamespace final : public IZuNamespace {
public:
    static constexpr const wchar_t* kPrefix = L"Test:";

    FakeNamespace() { m_mounted = FS::MountNamespace(kPrefix, this); }
    ~FakeNamespace() override
    {
        if (m_mounted)
            FS::UnmountNamespace(kPrefix);
    }
    bool Mounted() const { return m_mounted; }

    int32_t CreateFile(const wchar_t* path, unsigned long mode, IZuFile** file) override
    {
        ++log.opens;
        log.path = path;
        log.mode = mode;
        const std::wstring wide(path);
        const std::string name(wide.begin() + std::wcslen(kPrefix), wide.end()); // ASCII names only
        log.events.push_back("open " + name + " " + std::to_string(mode));
        const bool writing = (mode & FS::kOpenWrite) == FS::kOpenWrite;
        const auto found = files.find(name);
        if (found != files.end() && !writing && forgetOnOpen) {
            *file = new MemoryFile(found->second, false, log, name, m_unused);
            files.erase(found);
            return ZU_S_OK;
        }
        if (found != files.end()) {
            *file = new MemoryFile(writing ? std::vector<uint8_t>() : found->second, writing, log, name, found->second);
            return ZU_S_OK;
        }
        if (script.refuseOpen)
            return ZU_E_NOTFOUND;
        *file = new FakeFile(script, log, name);
        return ZU_S_OK;
    }

    std::map<std::string, std::vector<uint8_t>> files;
    FakeScript script;
    FakeLog log;
    bool forgetOnOpen = false; // a file serves one read, as one deleted after it was read

private:
    bool m_mounted = false;
    std::vector<uint8_t> m_unused;
};
