// Preloaded into the benchmark: every fsync and fdatasync takes QMR_SYNC_DELAY_MS (200 by
// default) longer, as on a busy laptop disk or a USB stick.
#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

void slow_down() {
    const char* text = std::getenv("QMR_SYNC_DELAY_MS");
    const int ms = text ? std::atoi(text) : 200;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

template <typename F> F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int fsync(int fd) {
    static const auto real = next<int (*)(int)>("fsync");
    slow_down();
    return real(fd);
}

extern "C" int fdatasync(int fd) {
    static const auto real = next<int (*)(int)>("fdatasync");
    slow_down();
    return real(fd);
}
