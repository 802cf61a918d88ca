// Opens the file named on the command line through the installed library and reads its head.
#include <UtilGif/UtilGif.h>

#include <cstdio>
#include <memory>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer <ascii path>\n");
        return 2;
    }
    const std::string narrow = argv[1];
    // Widens byte by byte, which is right for ASCII only, hence the usage text.
    const std::wstring path(narrow.begin(), narrow.end());

    CxFile* opened = nullptr;
    Util::GIF::CreatexFile(&opened, path.c_str(), 0x20);
    if (opened == nullptr) {
        std::fprintf(stderr, "CreatexFile could not open %s\n", argv[1]);
        return 1;
    }
    // Takes ownership, so the file is deleted on each return below.
    std::unique_ptr<CxFile> file(opened);
    char head[6] = {};
    if (file->Read(head, 1, sizeof head) != sizeof head) {
        std::fprintf(stderr, "short read\n");
        return 1;
    }
    // head has no terminating zero, so the print and the comparison both limit themselves to six
    // bytes.
    std::printf("read %.6s\n", head);
    return std::string(head, sizeof head) == "GIF89a" ? 0 : 1;
}
