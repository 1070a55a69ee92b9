# The asynchronous toolkit on Qt's event loop and QCoro's coroutines, over
# its Qt-free core.
kelbo_app_folder(platform/async DEPS kelbo_platform_async_core Qt6::Core QCoro6::Core)
