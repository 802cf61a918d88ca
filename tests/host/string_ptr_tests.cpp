/*
 * Pins down how wide strings, reference-counted holders and memory buffers behave on the host. The
 * holder test passes stack objects whose AddRef and Release just count, so each construction,
 * move, assignment and detach can be read off as two numbers. The buffer test obtains its object
 * through the factory with &buffer, the same out-parameter path the holder test checks by hand,
 * then attaches and detaches caller memory.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include <UtilGif/host/ZuFile.h>
#include <UtilGif/host/ZuString.h>
#include <UtilGif/host/src/ZuObject.h>

namespace {

TEST(ZuString, ValueSemantics)
{
    const CZuStringW none(nullptr);
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_STREQ(static_cast<const wchar_t*>(none), L"");

    CZuStringW root(L"OSRoot:");
    const CZuStringW joined = root + L"/tmp/a.gif";
    EXPECT_EQ(joined, L"OSRoot:/tmp/a.gif");
    EXPECT_EQ(joined.GetLength(), 17u);
    // Appending a null pointer adds nothing, matching the null constructor above, which gives an
    // empty string.
    EXPECT_EQ(root + nullptr, L"OSRoot:");
    EXPECT_NE(joined, L"OSRoot:/tmp/a.gi");

    CZuStringW copy = joined;
    copy += L"x";
    EXPECT_EQ(joined, L"OSRoot:/tmp/a.gif"); // the copy is deep
    EXPECT_EQ(copy, L"OSRoot:/tmp/a.gifx");

    CZuStringW moved = std::move(copy);
    EXPECT_EQ(moved, L"OSRoot:/tmp/a.gifx");
    root = moved;
    EXPECT_EQ(root, moved);
    root = root; // self-assignment keeps the text
    EXPECT_EQ(root, L"OSRoot:/tmp/a.gifx");
}

// Counts what a holder does to the object it holds.
class Counted final : public IZuBuffer {
public:
    int32_t QueryInterface(const ZuIID&, void**) override { return ZU_E_NOINTERFACE; }
    uint32_t AddRef() override { return static_cast<uint32_t>(++addRefs); }
    // Counting without deleting is what lets the test put these objects on the stack.
    uint32_t Release() override { return static_cast<uint32_t>(++releases); }
    int32_t Attach(void*, int32_t) override { return ZU_S_OK; }
    int32_t Detach(void**) override { return ZU_S_OK; }
    void* GetData() override { return nullptr; }
    int32_t GetLength() override { return 0; }

    int addRefs = 0;
    int releases = 0;
};

TEST(ZuPtr, TakesOverOneReferenceAndReleasesItOnce)
{
    // Both objects outlive the inner block, so the counts can be read after the holders'
    // destructors have run.
    Counted a, b;
    {
        CZuPtr<IZuBuffer> holder(&a); // adopts: no AddRef
        EXPECT_EQ(a.addRefs, 0);
        CZuPtr<IZuBuffer> copy(holder);
        EXPECT_EQ(a.addRefs, 1);
        CZuPtr<IZuBuffer> moved(std::move(copy));
        EXPECT_EQ(a.addRefs, 1);
        EXPECT_FALSE(copy);

        IZuBuffer** out = &moved; // an out parameter drops what was held
        EXPECT_EQ(a.releases, 1);
        *out = &b; // as a factory would store its one reference
        EXPECT_EQ(b.addRefs, 0);

        holder = &b; // assignment takes a new reference and drops the old one
        EXPECT_EQ(b.addRefs, 1);
        // Two releases balance a's two references: the one adopted by holder and the one added for
        // copy, which went on to moved.
        EXPECT_EQ(a.releases, 2);
        EXPECT_EQ(holder.Detach(), &b);
        EXPECT_FALSE(holder);
    }
    EXPECT_EQ(a.releases, 2);
    EXPECT_EQ(b.releases, 1); // moved's; the detached reference is the caller's
}

TEST(ZuBuffer, StandsForAttachedMemoryWithoutOwningIt)
{
    CZuPtr<IZuBuffer> buffer;
    ASSERT_EQ(Util::Data::CreateZuBuffer(&buffer), ZU_S_OK);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->GetData(), nullptr);
    EXPECT_EQ(buffer->GetLength(), 0);

    char memory[8];
    EXPECT_EQ(buffer->Attach(memory, 8), ZU_S_OK);
    EXPECT_EQ(buffer->GetData(), memory);
    EXPECT_EQ(buffer->GetLength(), 8);
    void* back = nullptr;
    EXPECT_EQ(buffer->Detach(&back), ZU_S_OK);
    EXPECT_EQ(back, memory);
    EXPECT_EQ(buffer->GetLength(), 0);

    // A negative length and a null pointer with a positive length are refused with negative codes,
    // while null with length 0 is a valid empty buffer.
    EXPECT_LT(buffer->Attach(memory, -1), 0);
    EXPECT_LT(buffer->Attach(nullptr, 4), 0);
    EXPECT_EQ(buffer->Attach(nullptr, 0), ZU_S_OK);

    // Starts out non-null so that the null check below proves a failed query clears the out
    // pointer.
    void* asFile = &back;
    EXPECT_EQ(buffer->QueryInterface(IID_IZuFile, &asFile), ZU_E_NOINTERFACE);
    EXPECT_EQ(asFile, nullptr);
    void* same = nullptr;
    ASSERT_EQ(buffer->QueryInterface(IID_IZuBuffer, &same), ZU_S_OK);
    EXPECT_EQ(same, buffer.Get());
    static_cast<IZuBuffer*>(same)->Release(); // the reference QueryInterface added
    EXPECT_EQ(Util::Data::CreateZuBuffer(nullptr), ZU_E_POINTER);
}

} // namespace
