# The media layer over FFmpeg: assets, player items with their decode
# threads, NV12 frames, video outputs, the queue player and the sound
# outputs (Qt Multimedia for the device, a capture output for tests).
# Movies may be read over HTTPS through the program's request policy.
find_package(Qt6 REQUIRED COMPONENTS Multimedia Network)
find_package(PkgConfig REQUIRED)
pkg_check_modules(KELBO_MEDIA_FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libavutil libswresample)

kelbo_app_folder(platform/media
  DEPS kelbo_platform_async kelbo_platform_network Qt6::Core Qt6::Multimedia Qt6::Network
       QCoro6::Core PkgConfig::KELBO_MEDIA_FFMPEG)
# The tests write their clips and tones with the sample content's writers,
# and play the offline seed's clips.
target_link_libraries(platform_media_tests PRIVATE kelbo_sample_content)
target_compile_definitions(platform_media_tests PRIVATE KELBO_RESOURCE_DIR="${KELBO_RESOURCE_DIR}")
add_dependencies(platform_media_tests offline_seed)
# Movies over HTTPS come from the local service.
target_link_libraries(platform_media_tests PRIVATE kelbo_local_service kelbo_platform_network)
target_compile_definitions(platform_media_tests PRIVATE
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
add_dependencies(platform_media_tests local_service_world)

# Sound through the real device path: a private PulseAudio server with a
# null sink, whose monitor the test reads.
add_test(NAME platform.sound_through_pulseaudio
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/testing/with-pulseaudio.sh
          $<TARGET_FILE:platform_media_tests> --gtest_filter=QtAudioOutput.*)
set_tests_properties(platform.sound_through_pulseaudio PROPERTIES
  LABELS platform SKIP_RETURN_CODE 77 ENVIRONMENT QT_QPA_PLATFORM=offscreen)
