# OpenGL for the pet's frames: the packed-alpha shader program, the picture
# texture, GPU fences, the frame timer and the render window.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui OpenGL)
kelbo_app_folder(platform/gl DEPS Qt6::Gui Qt6::OpenGL)
