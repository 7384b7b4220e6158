#pragma once

namespace platform::text {

// While it lives, the C library converts characters on this thread as UTF-8, whatever the process's
// locale: on POSIX a thread locale for LC_CTYPE; Windows converts through its own wide calls and needs
// none, so there it does nothing. Throws std::runtime_error when the C.UTF-8 locale is not available.
class ThreadUtf8Locale {
public:
    ThreadUtf8Locale();
    ~ThreadUtf8Locale();
    ThreadUtf8Locale(const ThreadUtf8Locale&) = delete;
    ThreadUtf8Locale& operator=(const ThreadUtf8Locale&) = delete;

private:
    void* locale_ = nullptr;
    void* previous_ = nullptr;
};

}  // namespace platform::text
