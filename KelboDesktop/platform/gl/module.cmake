# OpenGL for the pet's frames: the packed-alpha shader program, the plane
# textures, GPU fences, the frame timer and the render window.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui OpenGL)

kelbo_app_library(kelbo_platform_gl DIR platform/gl LABEL platform
  ONLY packed_alpha_program plane_textures fence_poller frame_timer render_window
  DEPS kelbo_platform_media Qt6::Gui Qt6::OpenGL)
