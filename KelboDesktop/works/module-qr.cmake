# The QR code renderer over libqrencode. Its tests read the codes back with
# zbarimg (scripts/install-deps installs zbar-tools).
find_package(PkgConfig REQUIRED)
pkg_check_modules(KELBO_QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
kelbo_app_library(kelbo_works_qr DIR works LABEL works
  ONLY qr_code_renderer
  DEPS Qt6::Gui PkgConfig::KELBO_QRENCODE)
find_program(KELBO_ZBARIMG zbarimg)
if(KELBO_ZBARIMG)
  target_compile_definitions(works_qr_tests PRIVATE KELBO_ZBARIMG="${KELBO_ZBARIMG}")
endif()
