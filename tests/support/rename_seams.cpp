/*
 * Puts rename and the file exchange in front of the C library's own by defining functions of the
 * same names. Each looks at one global state, decides whether the call concerns the target, and
 * either hands it straight on or runs the test's work and injected errors around it. A RenameSeams
 * holds nothing itself: its methods set and read that state without a lock, and its constructor
 * and destructor reset it, so two alive at once would undo each other.
 */
#include "rename_seams.hpp"

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>

namespace {

// What the seams do; set by the one RenameSeams alive. The calls come from
// the test's own thread.
struct Seams {
    std::string target;
    bool no_exchange = false;
    int rename_error = 0;
    int failing_exchange = 0;  // 0: none
    int exchange_error = 0;
    int exchanges_tried = 0;
    int exchanges = 0;
    std::function<void()> before;
    std::function<void()> after;
};
// Never destroyed: a rename at the program's exit still finds it.
Seams& g_state = *new Seams;

// Compares the path's text as it was passed: with the target "/t/a", a call onto "/t/./a" goes
// straight to the system. An empty target matches nothing.
bool onto_target(const char* to) { return !g_state.target.empty() && g_state.target == to; }

// Clears the slot before the work runs, so work that itself renames onto the target is not started
// again from within.
void run_once(std::function<void()>& work) {
    if (!work) return;
    auto once = std::move(work);
    work = nullptr;
    once();
}

template <class Fn>
Fn system_call(const char* name) {
    // RTLD_NEXT searches the objects after this one; the default search could find the definitions
    // below, which would then call themselves.
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

// An exchange onto the target as the seams make it: the work before, a
// refusal or a failure, the system's call, the work after.
template <class Call>
int exchange_onto_target(int refused_with, Call system_exchange) {
    run_once(g_state.before);
    if (g_state.no_exchange) {
        errno = refused_with;
        return -1;
    }
    // With failing_exchange 2 the first try counts 1 and goes through, the second counts 2 and
    // fails, the third goes through again. The count is at least 1 here, so 0 matches none.
    if (++g_state.exchanges_tried == g_state.failing_exchange) {
        errno = g_state.exchange_error;
        return -1;
    }
    const int result = system_exchange();
    if (result == 0) {
        ++g_state.exchanges;
        run_once(g_state.after);
    }
    return result;
}

}  // namespace

// glibc declares these as throwing nothing; the definitions say so too.
#if defined(__GLIBC__)
#define LIBC_NOTHROW noexcept
#else
#define LIBC_NOTHROW
#endif

extern "C" {

#if defined(__linux__)
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) LIBC_NOTHROW {
    using Fn = int (*)(int, const char*, int, const char*, unsigned int);
    static const Fn system_renameat2 = system_call<Fn>("renameat2");
    const auto call = [&] { return system_renameat2(from_dir, from, to_dir, to, flags); };
    if ((flags & RENAME_EXCHANGE) == 0 || !onto_target(to)) return call();
    return exchange_onto_target(EINVAL, call);
}
#elif defined(__APPLE__)
int renamex_np(const char* from, const char* to, unsigned int flags) LIBC_NOTHROW {
    using Fn = int (*)(const char*, const char*, unsigned int);
    static const Fn system_renamex_np = system_call<Fn>("renamex_np");
    const auto call = [&] { return system_renamex_np(from, to, flags); };
    if ((flags & RENAME_SWAP) == 0 || !onto_target(to)) return call();
    return exchange_onto_target(ENOTSUP, call);
}
#endif

int rename(const char* from, const char* to) LIBC_NOTHROW {
    using Fn = int (*)(const char*, const char*);
    static const Fn system_rename = system_call<Fn>("rename");
    if (!onto_target(to)) return system_rename(from, to);
    // The work runs even when the call is then made to fail, so a failed rename can still leave a
    // changed target behind.
    run_once(g_state.before);
    if (g_state.rename_error != 0) {
        errno = g_state.rename_error;
        return -1;
    }
    const int result = system_rename(from, to);
    if (result == 0) run_once(g_state.after);
    return result;
}

}  // extern "C"

namespace vestrel::test {

RenameSeams::RenameSeams(const std::filesystem::path& target, bool exchange) {
    g_state = Seams{};
    g_state.target = target.string();
    g_state.no_exchange = !exchange;
}

RenameSeams::~RenameSeams() { g_state = Seams{}; }

void RenameSeams::before(std::function<void()> work) { g_state.before = std::move(work); }

void RenameSeams::after(std::function<void()> work) { g_state.after = std::move(work); }

void RenameSeams::fail_renames(int err) { g_state.rename_error = err; }

void RenameSeams::fail_exchange(int n, int err) {
    g_state.failing_exchange = n;
    g_state.exchange_error = err;
}

bool RenameSeams::pending() const { return g_state.before || g_state.after; }

int RenameSeams::exchanges() const { return g_state.exchanges; }

}  // namespace vestrel::test
