/*
 * Turns ZU_ results back into errno values, compares interface ids, and implements a buffer object
 * that lends out memory it does not own. A buffer from CreateZuBuffer starts empty; Attach gives
 * it a pointer and length, which the getters return until Detach clears them.
 */
#include <UtilGif/host/ZuFile.h>
#include <UtilGif/host/src/ZuObject.h>

#include <cerrno>

int32_t ZuErrnoOf(int32_t result)
{
    if (ZuSucceeded(result))
        return 0;
    // The high half marks a wrapped errno, kept in the low 16 bits: a low half of 0x001C gives 28.
    if ((static_cast<uint32_t>(result) >> 16) == (0x8000u | uint32_t(kZuFacilityErrno)))
        return static_cast<int32_t>(static_cast<uint32_t>(result) & 0xFFFFu);
    switch (result) {
    case ZU_E_ACCESSDENIED:
        return EACCES;
    case ZU_E_NOTFOUND:
        return ENOENT;
    case ZU_E_INVALIDARG:
        return EINVAL;
    default:
        // A failure with no known errno also gives 0, so 0 alone does not mean success.
        return 0;
    }
}

bool operator==(const ZuIID& left, const ZuIID& right)
{
    if (left.data1 != right.data1 || left.data2 != right.data2 || left.data3 != right.data3)
        return false;
    for (int i = 0; i < 8; ++i) {
        if (left.data4[i] != right.data4[i])
            return false;
    }
    return true;
}

const ZuIID IID_IZuUnknown = { 0x00000000, 0x0000, 0x0000, { 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46 } };
const ZuIID IID_IZuFile = { 0x5a3c1e70, 0x8d2b, 0x4f61, { 0x9a, 0x0e, 0x3b, 0x71, 0xc4, 0x2d, 0x86, 0x01 } };
const ZuIID IID_IZuBuffer = { 0x5a3c1e71, 0x8d2b, 0x4f61, { 0x9a, 0x0e, 0x3b, 0x71, 0xc4, 0x2d, 0x86, 0x01 } };

namespace {

class CZuBuffer final : public CZuObject<IZuBuffer> {
public:
    int32_t Attach(void* data, int32_t length) override
    {
        // Null with length 0 is accepted; a refused call leaves the earlier attachment in place.
        if (length < 0 || (data == nullptr && length > 0))
            return ZU_E_INVALIDARG;
        m_data = data;
        m_length = length;
        return ZU_S_OK;
    }
    int32_t Detach(void** data) override
    {
        // Nothing is freed here; a null data just drops the pointer.
        if (data != nullptr)
            *data = m_data;
        m_data = nullptr;
        m_length = 0;
        return ZU_S_OK;
    }
    void* GetData() override { return m_data; }
    int32_t GetLength() override { return m_length; }

private:
    void* m_data = nullptr; // borrowed from the attacher
    int32_t m_length = 0;
};

} // namespace

namespace Util {
namespace Data {

int CreateZuBuffer(IZuBuffer** buffer)
{
    if (buffer == nullptr)
        return ZU_E_POINTER;
    *buffer = new CZuBuffer;
    return ZU_S_OK;
}

} // namespace Data
} // namespace Util
