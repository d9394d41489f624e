// Writes "<own path>.ran" and ends.
#include <cstdio>
#include <string>

#include <unistd.h>

int main()
{
    char self[4096];
    // readlink does not add a terminating NUL, so the returned length n is used directly and one
    // byte is kept spare; a failure or an empty result exits with 1.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return 1;
    const std::string mark = std::string(self, static_cast<size_t>(n)) + ".ran";
    FILE* file = std::fopen(mark.c_str(), "w");
    if (!file)
        return 1;
    std::fputs("ran\n", file);
    std::fclose(file);
    return 0;
}
