# OpenGL for the pet's frames: the packed-alpha shader program, the plane
# textures, GPU fences, the frame timer and the render window.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui OpenGL)
kelbo_app_folder(platform/gl DEPS kelbo_platform_media Qt6::Gui Qt6::OpenGL)
