// Extracts the text of each file given, in one process, as the program does:
// the plug-ins of a plug-in list file, then the program's own xlsx reader.
// Each file's text goes to standard output in UTF-8, followed by a line feed.
// The processor is chosen by the lower-cased extension; a file without one,
// or whose extraction throws, gives an empty text and exit status 1 at the end.
//
//     bench_totext PLUGIN-LIST [FILE ...]

#include "ingest/xlsx/XlsxCreator.h"

#include "Base/Logger.h"
#include "Base/StringUtil.h"
#include "ToText/CreatorManager.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_totext PLUGIN-LIST [FILE ...]\n");
        return 2;
    }
    new Base::Logger(0);
    auto* manager = new ToText::CreatorManager();
    manager->loadPugins(Base::StringUtil::fromUtf8(argv[1]));
    manager->addCreator(new XlsxCreator(L"xlsx", nullptr));

    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof(buffer));
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        const std::wstring path = Base::StringUtil::fromUtf8(argv[i]);
        std::wstring text;
        try {
            const std::wstring type = Base::StringUtil::toLower(Base::StringUtil::getFileExtension(path));
            if (const boost::shared_ptr<ToText::Processor> processor = manager->createProcessor(type))
                text = processor->text(path);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s: %s\n", argv[i], error.what());
        }
        if (text.empty())
            status = 1;
        const std::string bytes = Base::StringUtil::toUtf8(text) + '\n';
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    }
    return std::fflush(stdout) == 0 ? status : 1;
}
