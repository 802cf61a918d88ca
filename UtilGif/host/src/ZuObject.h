#pragma once

// Reference counting and QueryInterface for the host's objects: an implementation derives from
// CZuObject<Interface> and supplies the interface's own operations. The object deletes itself
// when the last reference goes, so it must be made with new.

#include <atomic>
#include <cstdint>

#include <UtilGif/host/ZuFile.h>

namespace ZuDetail {
inline const ZuIID& IidOf(const IZuFile*)
{
    return IID_IZuFile;
}
inline const ZuIID& IidOf(const IZuBuffer*)
{
    return IID_IZuBuffer;
}
} // namespace ZuDetail

template <class Interface> class CZuObject : public Interface {
public:
    CZuObject() = default;
    CZuObject(const CZuObject&) = delete;
    CZuObject& operator=(const CZuObject&) = delete;

    int32_t QueryInterface(const ZuIID& iid, void** object) override
    {
        if (object == nullptr)
            return ZU_E_POINTER;
        if (iid == IID_IZuUnknown || iid == ZuDetail::IidOf(static_cast<Interface*>(nullptr))) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return ZU_S_OK;
        }
        *object = nullptr;
        return ZU_E_NOINTERFACE;
    }
    uint32_t AddRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t Release() override
    {
        const uint32_t left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    virtual ~CZuObject() = default;

private:
    std::atomic<uint32_t> m_refs { 1 }; // the factory's one reference
};
