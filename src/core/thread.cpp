/*
 * Starts POSIX threads with a chosen stack size, either owned by a Thread or detached. Both ways
 * go through one helper, which hands the callable to the new thread on the heap. A Thread's
 * started flag means a join is still owed: moving passes it on, join and detach clear it, and
 * destruction or assignment waits while it is set.
 */
#include "core/thread.hpp"

#include <pthread.h>

#include <cstring>
#include <memory>
#include <string>
#include <system_error>

namespace vestrel {

namespace {

// Taking ownership first means the callable and its captures are destroyed on the new thread,
// before a join returns.
void* thread_main(void* arg) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();
    return nullptr;
}

// Creates the thread; 0 or an errno value.
int create(pthread_t& id, std::function<void()> body, size_t stack_size, bool detached) {
    pthread_attr_t attr;
    if (int err = ::pthread_attr_init(&attr); err != 0) return err;
    // A size the system refuses ends up as a start error, not as a thread with another stack.
    int err = ::pthread_attr_setstacksize(&attr, stack_size);
    if (err == 0 && detached) err = ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (err == 0) {
        auto* owned = new std::function<void()>(std::move(body));
        err = ::pthread_create(&id, &attr, thread_main, owned);
        // Without a thread, thread_main never runs, so the callable is still owned here.
        if (err != 0) delete owned;
    }
    ::pthread_attr_destroy(&attr);
    return err;
}

Error start_error(int err) {
    return Error{{"Thread ließ sich nicht starten", std::generic_category().message(err)}};
}

}  // namespace

Thread::Thread(Thread&& other) noexcept : id_(other.id_), started_(other.started_) {
    other.started_ = false;
}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        // Overwriting the id of a running thread would leave it unjoinable, so assignment may
        // block here.
        if (started_) join();
        id_ = other.id_;
        started_ = other.started_;
        other.started_ = false;
    }
    return *this;
}

Thread::~Thread() {
    if (started_) join();
}

Result<Thread> Thread::start(std::function<void()> body, size_t stack_size) {
    Thread t;
    // On failure the flag is still false, so t's destructor does not join an id that was never
    // set.
    if (int err = create(t.id_, std::move(body), stack_size, false); err != 0) return start_error(err);
    t.started_ = true;
    return t;
}

void Thread::join() {
    if (!started_) return;
    ::pthread_join(id_, nullptr);
    started_ = false;
}

void Thread::detach() {
    if (!started_) return;
    ::pthread_detach(id_);
    started_ = false;
}

Status start_detached_thread(std::function<void()> body, size_t stack_size) {
    pthread_t id{};
    if (int err = create(id, std::move(body), stack_size, true); err != 0) return start_error(err);
    return {};
}

void set_current_thread_name(std::string_view name) {
#if defined(__APPLE__)
    ::pthread_setname_np(std::string(name).c_str());
#elif defined(__linux__)
    ::pthread_setname_np(::pthread_self(), std::string(name.substr(0, 15)).c_str());
#else
    (void)name;
#endif
}

}  // namespace vestrel
