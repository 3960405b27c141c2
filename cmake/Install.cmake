# Where an installed Kelvora lives, and the two Debian packages built from it
# by CPack (cpack -G DEB in the build folder):
#   kelvora          the desktop app: bin/folvane, lib/<multiarch>/kelvora/app.so
#                    (found by the program from its own location), the desktop
#                    entry, icons and AppStream metainfo under share/
#   kelvora-service  the operator's managed service: bin/kelvora-service and
#                    its sandboxed systemd unit
# The provider stand-in is a development tool and is not packaged.

set(KELVORA_APP_ID "net.kelvora.Kelvora")
# The version the app shows (v0.11.0) with its build number: "0.11.0+12".
set(KELVORA_PACKAGE_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}+${PROJECT_VERSION_TWEAK}")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(_unit_dir_default "/lib/systemd/system")
else()
  set(_unit_dir_default "lib/systemd/system")
endif()
set(KELVORA_SYSTEMD_UNIT_DIR "${_unit_dir_default}" CACHE STRING "Where the service's systemd unit is installed")

set(_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(_generated ${CMAKE_BINARY_DIR}/packaging)

# The app.
install(TARGETS folvane RUNTIME DESTINATION bin COMPONENT app)
install(TARGETS app recognition LIBRARY DESTINATION ${KELVORA_APP_LIBRARY_DIR} COMPONENT app)
install(FILES ${_packaging}/${KELVORA_APP_ID}.desktop DESTINATION share/applications COMPONENT app)
# The metainfo names no screenshot until the project publishes one at an
# address that lasts: appstreamcli (without --no-net) fails on one that does
# not download.
configure_file(${_packaging}/${KELVORA_APP_ID}.metainfo.xml.in ${_generated}/${KELVORA_APP_ID}.metainfo.xml @ONLY)
install(FILES ${_generated}/${KELVORA_APP_ID}.metainfo.xml DESTINATION share/metainfo COMPONENT app)
install(FILES ${_packaging}/icons/kelvora.svg DESTINATION share/icons/hicolor/scalable/apps
  RENAME ${KELVORA_APP_ID}.svg COMPONENT app)
foreach(size 16 24 32 48 64 128 256 512)
  install(FILES ${_packaging}/icons/kelvora-${size}.png DESTINATION share/icons/hicolor/${size}x${size}/apps
    RENAME ${KELVORA_APP_ID}.png COMPONENT app)
endforeach()

# The service.
install(TARGETS kelvora-service RUNTIME DESTINATION bin COMPONENT service)
install(FILES ${_packaging}/kelvora-service.service DESTINATION ${KELVORA_SYSTEMD_UNIT_DIR} COMPONENT service)
install(FILES ${_packaging}/README.Debian DESTINATION share/doc/kelvora-service COMPONENT service)
install(FILES ${_packaging}/service.json.example DESTINATION share/doc/kelvora-service/examples
  RENAME service.json COMPONENT service)

# Debian wants a copyright file and a compressed changelog per package
# (gzip -n: no time stamp, so the package is reproducible).
find_program(KELVORA_GZIP gzip REQUIRED)
# The man pages carry the build's version ("Kelvora 0.11.0+12").
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_packaging}/changelog)
execute_process(COMMAND ${KELVORA_GZIP} -9nc ${_packaging}/changelog
  OUTPUT_FILE ${_generated}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
foreach(page folvane.1 kelvora-service.8)
  configure_file(${_packaging}/man/${page}.in ${_generated}/${page} @ONLY)
  execute_process(COMMAND ${KELVORA_GZIP} -9nc ${_generated}/${page}
    OUTPUT_FILE ${_generated}/${page}.gz COMMAND_ERROR_IS_FATAL ANY)
endforeach()
install(FILES ${_generated}/folvane.1.gz DESTINATION share/man/man1 COMPONENT app)
install(FILES ${_generated}/kelvora-service.8.gz DESTINATION share/man/man8 COMPONENT service)
foreach(component_package app:kelvora service:kelvora-service)
  string(REPLACE ":" ";" pair ${component_package})
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${_packaging}/copyright ${_generated}/changelog.gz DESTINATION share/doc/${package} COMPONENT ${component})
endforeach()

# Packages.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvora)
set(CPACK_PACKAGE_VENDOR "Kelvora")
set(CPACK_PACKAGE_CONTACT "Kelvora developers <packages@kelvora.example.org>")
set(CPACK_PACKAGE_VERSION ${KELVORA_PACKAGE_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL app service)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SOURCE kelvora)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kelvora.example.org/")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_APP_PACKAGE_NAME kelvora)
set(CPACK_DEBIAN_APP_PACKAGE_SECTION text)
# Fonts, plug-ins and programs dpkg-shlibdeps cannot see: the Song and Hei
# faces that unembedded Chinese PDF fonts are drawn with, a CJK face for the
# screens, the Material icon font, Qt's X11 and Wayland platform plug-ins
# and its Chinese translations of its own dialogs, and Poppler's pdftotext
# for a page's reading and content orders (quotes are checked in each), and
# the Chinese and English models scanned pages are recognised with.
set(CPACK_DEBIAN_APP_PACKAGE_DEPENDS
  "fonts-arphic-uming, fonts-wqy-microhei, fonts-noto-cjk, fonts-material-design-icons-iconfont, qt6-qpa-plugins, qt6-translations-l10n, poppler-utils, libtesseract5, tesseract-ocr-chi-sim, tesseract-ocr-eng")
set(CPACK_COMPONENT_APP_DESCRIPTION "private reading space: ask your own books, check every answer's source
Kelvora keeps a shelf of your own books (PDF, plain text, Markdown), answers
questions in Chinese about the books you select, and binds every paragraph
of an answer to one verbatim passage, which opens beside the answer on its
page of the local original. A local reader keeps positions and bookmarks.")

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME kelvora-service)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION net)
set(CPACK_COMPONENT_SERVICE_DESCRIPTION "managed service for the Kelvora reading app
The operator's server that Kelvora signs in with: sign-in by SMS code,
accounts with daily limits, administration, and the forwarding of the
app's knowledge-base and model requests with the operator's key. Runs as
a sandboxed systemd service with its store in /var/lib/kelvora.")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
  ${_packaging}/service-scripts/postinst ${_packaging}/service-scripts/prerm ${_packaging}/service-scripts/postrm)
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
