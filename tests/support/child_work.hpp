// A piece of work run in a forked child process, as an ordinary user where
// the tests run as the superuser (for whom permission bits do not hold), its
// text handed back.
#pragma once

#include <cerrno>
#include <functional>
#include <string>

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vestrel::testing {

// How a child process ended and the text its work gave back.
struct ChildOutcome {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string text;
};

enum class ChildUser {
    Same,
    // The superuser becomes the user "nobody" first, for whom permission
    // bits hold as for anyone; any other user stays who it is.
    Ordinary,
};

// Runs `work` in a forked child and hands its text back through a pipe; the
// child then ends with status 0 without running any exit handler. `work`
// must not use the test framework's assertions.
inline ChildOutcome in_child(const std::function<std::string()>& work, ChildUser user = ChildUser::Same) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        ::close(fds[0]);
        if (user == ChildUser::Ordinary && ::geteuid() == 0) {
            const struct passwd* nobody = ::getpwnam("nobody");
            if (!nobody || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
                ::setuid(nobody->pw_uid) != 0) {
                ::_exit(97);
            }
        }
        const std::string text = work();
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) ::_exit(98);
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    ChildOutcome outcome;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) {
            outcome.text.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fds[0]);
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    outcome.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
    return outcome;
}

}  // namespace vestrel::testing
