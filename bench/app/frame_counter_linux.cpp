// Counts the frames a program draws, for the window benchmark: loaded with
// LD_PRELOAD, it takes GLFW's buffer swap, appends one byte to the file that
// VESTREL_FRAME_COUNT names and hands the swap on. The program itself has no
// such hook.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

extern "C" void glfwSwapBuffers(void* window) {
    using Swap = void (*)(void*);
    static const Swap next = reinterpret_cast<Swap>(dlsym(RTLD_NEXT, "glfwSwapBuffers"));
    static const int out = [] {
        const char* path = std::getenv("VESTREL_FRAME_COUNT");
        return path ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    }();
    if (out >= 0) {
        const char frame = 'f';
        if (::write(out, &frame, 1) != 1) {
            // A lost count shows as fewer frames; the swap goes on regardless.
        }
    }
    if (next) next(window);
}
