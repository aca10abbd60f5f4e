// A test program: prints the numbers of its open descriptors, one per line,
// to standard output or, with an argument, to that file (written under a
// temporary name and then renamed, so a reader never sees half a list).
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    std::string list;
    for (int fd = 0; fd < 1024; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) list += std::to_string(fd) + "\n";
    }
    if (argc < 2) {
        std::fputs(list.c_str(), stdout);
        return 0;
    }
    const std::string tmp = std::string(argv[1]) + ".part";
    std::FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return 1;
    std::fputs(list.c_str(), f);
    std::fclose(f);
    return std::rename(tmp.c_str(), argv[1]) == 0 ? 0 : 1;
}
