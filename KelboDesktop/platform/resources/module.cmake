# The program's installed resource folder and the property list in it.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core)
kelbo_app_folder(platform/resources DEPS Qt6::Core)
