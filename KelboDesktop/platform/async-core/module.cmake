# The parts of the asynchronous toolkit that use no Qt, a folder apart so
# that they can run under ThreadSanitizer (Debian's Qt is not built for it):
# cancellation, clocks, executors, serial queues and the utility pool.
kelbo_app_folder(platform/async-core QT_FREE DEPS Threads::Threads)
