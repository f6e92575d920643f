# The Debian package: the application directory under /opt/kivo-messenger (the directory the
# updater knows, with its marker), a kivo-messenger command on the PATH, the desktop entry, the
# icons in the hicolor theme and the AppStream metadata. Only a build configured with
# KIVO_PACKAGE_INSTALL (the package preset) installs the files outside the application directory,
# so that `cmake --install --prefix DIR` of any other build still yields one self-contained
# directory for the release archive.

set(KIVO_INSTALL_DIR "/opt/kivo-messenger")
string(TIMESTAMP kivo_today "%Y-%m-%d" UTC)
set(KIVO_RELEASE_DATE "${kivo_today}" CACHE STRING "Release date in the AppStream metadata")

if(KIVO_PACKAGE_INSTALL)
  set(kivo_packaging_dir "${CMAKE_SOURCE_DIR}/packaging")
  set(kivo_icon_source "${CMAKE_SOURCE_DIR}/ui/brand/kivo_app_icon.svg")
  set(kivo_icon_out "${CMAKE_BINARY_DIR}/icons")
  set(KIVO_ICON_SIZES 16 24 32 48 64 128 256 512)

  # The PNGs are rendered from the brand's SVG, so that the theme's sizes never drift from it.
  find_program(KIVO_RSVG_CONVERT rsvg-convert REQUIRED)
  set(kivo_icon_pngs "")
  foreach(size IN LISTS KIVO_ICON_SIZES)
    set(png "${kivo_icon_out}/${size}x${size}/app.kivo.messenger.png")
    add_custom_command(
      OUTPUT "${png}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${kivo_icon_out}/${size}x${size}"
      COMMAND "${KIVO_RSVG_CONVERT}" -w ${size} -h ${size} -o "${png}" "${kivo_icon_source}"
      DEPENDS "${kivo_icon_source}"
      COMMENT "Rendering the ${size}x${size} application icon"
      VERBATIM)
    list(APPEND kivo_icon_pngs "${png}")
    install(FILES "${png}" DESTINATION "/usr/share/icons/hicolor/${size}x${size}/apps")
  endforeach()
  add_custom_target(kivo_icons ALL DEPENDS ${kivo_icon_pngs})
  install(FILES "${kivo_icon_source}" DESTINATION "/usr/share/icons/hicolor/scalable/apps"
          RENAME app.kivo.messenger.svg)

  configure_file("${kivo_packaging_dir}/app.kivo.messenger.metainfo.xml"
                 "${CMAKE_BINARY_DIR}/app.kivo.messenger.metainfo.xml" @ONLY)
  install(FILES "${CMAKE_BINARY_DIR}/app.kivo.messenger.metainfo.xml"
          DESTINATION "/usr/share/metainfo")
  install(FILES "${kivo_packaging_dir}/app.kivo.messenger.desktop"
          DESTINATION "/usr/share/applications")

  # The command on the PATH is a link: the program resolves its own directory through
  # /proc/self/exe, which names the target, so it still finds its installation and marker.
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/usr-bin")
  file(CREATE_LINK "${KIVO_INSTALL_DIR}/kivo-messenger" "${CMAKE_BINARY_DIR}/usr-bin/kivo-messenger"
       SYMBOLIC)
  install(FILES "${CMAKE_BINARY_DIR}/usr-bin/kivo-messenger" DESTINATION "/usr/bin")

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME kivo-messenger)
  set(CPACK_PACKAGE_VERSION "${KIVO_VERSION}")
  set(CPACK_PACKAGE_VENDOR "KIVO")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop client of the KIVO messaging service")
  set(CPACK_PACKAGE_DESCRIPTION
      "KIVO Messenger is the desktop client of the KIVO messaging service: conversations,\n"
      "folders, attachments and people search, with the sign-in kept in the desktop's keyring.")
  string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
  set(CPACK_PACKAGE_FILE_NAME "kivo-messenger_${KIVO_VERSION}_amd64")
  # Absolute destinations above and the application directory below land in one staging root.
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_PACKAGING_INSTALL_PREFIX "${KIVO_INSTALL_DIR}")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "KIVO Messenger developers <messenger@kivo.app>")
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://messenger.kivo.app")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  # Dependencies come from the libraries the binaries link (dpkg-shlibdeps).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The keyring the sign-in lives in and the helper an update would ask for are not linked.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager")
  # The dictionaries of the text fields' spell checking, which WebKit finds through enchant.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "hunspell-ru, hunspell-en-us")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
endif()
