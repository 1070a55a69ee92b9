# Pet playback over the media layer: the clip media asset, the pet
# playback with its audio gate, the audio session, the health watch, the
# frame source and the renderer interface. Its tests run a real engine
# runtime on the offline seed and play clips made by the sample content's
# writers.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KELBO_SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)

kelbo_app_library(kelbo_presentation_playback DIR presentation LABEL presentation
  ONLY companion_audio_recovery companion_audio_session companion_media_asset
       media_recovery_log clip_audio_gate frame_renderer pet_playback
       clip_frame_source playback_health playback_health_clock run_metrics
  DEPS kelbo_platform_media kelbo_engine_bridge
       kelbo_pet_settings_audio kelbo_app_base kelbo_platform_resources kelbo_platform_async PkgConfig::KELBO_SYSTEMD)
target_link_libraries(presentation_playback_tests PRIVATE kelbo_sample_content)
target_compile_definitions(presentation_playback_tests PRIVATE
  KELBO_RESOURCE_DIR="${KELBO_RESOURCE_DIR}")
add_dependencies(presentation_playback_tests offline_seed)
