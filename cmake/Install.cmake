# The install tree: one program folder holding everything the program reads beside its executable
# (<prefix>/lib/tarsel), launchers in <prefix>/bin, and what the desktop needs to list and start it.
set(TARSEL_PROGRAM_DIR lib/tarsel)
if(NOT TARSEL_ICON_NAME)
  set(TARSEL_ICON_NAME invalid.tarsel.Tarsel)
endif()

# Installed binaries find libframepick.so in their own folder, wherever the tree is put.
foreach(t Tarsel tarsel-check)
  if(TARGET ${t})
    set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${t} RUNTIME DESTINATION ${TARSEL_PROGRAM_DIR})
  endif()
endforeach()
foreach(t framepick hires)
  if(TARGET ${t})
    install(TARGETS ${t} LIBRARY DESTINATION ${TARSEL_PROGRAM_DIR} NAMELINK_SKIP)
  endif()
endforeach()

# The profile, the device files and the skin the generator drew beside the built executable.
install(FILES ${TARSEL_BIN_DIR}/Tarsel.INI "${TARSEL_BIN_DIR}/PC Camera.ini" ${TARSEL_BIN_DIR}/USB_CAM.INI
        DESTINATION ${TARSEL_PROGRAM_DIR})
install(DIRECTORY ${TARSEL_BIN_DIR}/skin DESTINATION ${TARSEL_PROGRAM_DIR})
# Translation tables, ready to be copied beside the program as translate.txt.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/translations/ DESTINATION ${TARSEL_PROGRAM_DIR}/translations
        FILES_MATCHING PATTERN translate.txt)

# Launchers: relative links, so the program folder is still found through /proc/self/exe.
set(launchers ${CMAKE_BINARY_DIR}/launchers)
file(MAKE_DIRECTORY ${launchers})
file(CREATE_LINK ../${TARSEL_PROGRAM_DIR}/Tarsel ${launchers}/tarsel SYMBOLIC)
file(CREATE_LINK ../${TARSEL_PROGRAM_DIR}/tarsel-check ${launchers}/tarsel-check SYMBOLIC)
install(FILES ${launchers}/tarsel ${launchers}/tarsel-check DESTINATION bin)

# Menu entry, software-centre description and icons.
install(FILES ${PROJECT_SOURCE_DIR}/resources/${TARSEL_ICON_NAME}.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/${TARSEL_ICON_NAME}.metainfo.xml DESTINATION share/metainfo)
install(DIRECTORY ${CMAKE_BINARY_DIR}/icons/hicolor DESTINATION share/icons)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/tarsel)

# What every Debian package carries: the copyright file, a changelog and manual pages, compressed
# the way Debian wants them (gzip -9, no name or time stamp, so the package builds reproducibly).
set(TARSEL_PACKAGE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
set(debian_docs ${CMAKE_BINARY_DIR}/debian-docs)
file(MAKE_DIRECTORY ${debian_docs})
foreach(doc changelog.in tarsel.1 tarsel-check.1)
  string(REGEX REPLACE "\\.in$" "" out ${doc})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/${doc} ${debian_docs}/${out} @ONLY)
  execute_process(COMMAND gzip -9nf ${debian_docs}/${out} RESULT_VARIABLE gzip_result)
  if(NOT gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip ${debian_docs}/${out} failed")
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${debian_docs}/changelog.gz DESTINATION share/doc/tarsel)
install(FILES ${debian_docs}/tarsel.1.gz ${debian_docs}/tarsel-check.1.gz DESTINATION share/man/man1)

# The camera's device rule: whatever rule files resources/ holds at install time.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/ DESTINATION lib/udev/rules.d FILES_MATCHING PATTERN "*.rules")

# Debian package (scripts/package). Run-time dependencies come from dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarsel)
set(CPACK_PACKAGE_VERSION ${TARSEL_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tarsel developers")
set(CPACK_PACKAGE_CONTACT "The Tarsel developers <tarsel@tarsel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "manager for a dual-mode USB camera")
# CPack indents each line of the long description by one blank; lines stay under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "Tarsel shows the folders of a dual-mode USB camera plugged in as a disk\nbeside a grid of thumbnails; it copies, deletes and mails pictures, and\npreviews, snaps and records the camera in webcam mode.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Installed binaries carry no symbol tables (Debian policy); the build tree keeps them.
set(CPACK_STRIP_FILES ON)
# What the program loads or starts at run time, which dpkg-shlibdeps cannot see: xdg-email and
# xdg-open (mail, opening files); the GStreamer plugins of the live view and the sounds (base:
# videoconvert, videoscale, appsink, audioconvert, playbin; good: v4l2src and its device monitor,
# jpegdec, avimux, wavparse, autoaudiosink and the PulseAudio elements); the skin's font, DejaVu Sans.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "xdg-utils, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, fonts-dejavu-core")
# Mounting camera disks the desktop leaves alone; microphones on machines without a sound server;
# the metric twin of Arial, the font of the About window and the thumbnail labels.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udisks2, gstreamer1.0-alsa, fonts-liberation2")
# Our own postrm also keeps CPack from adding an ldconfig call for the private libraries.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/postinst ${PROJECT_SOURCE_DIR}/cmake/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The same commit always packs into the same bytes: every time stamp in the package (file dates, the
# control archive's) is the last commit's, read when cpack runs (CPack honours SOURCE_DATE_EPOCH). A
# machine that keeps an installed copy can then tell by the package alone whether anything changed.
set(tarsel_cpack_project ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
file(WRITE ${tarsel_cpack_project} "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C \"${PROJECT_SOURCE_DIR}\" log -1 --format=%ct
                  OUTPUT_VARIABLE tarsel_epoch RESULT_VARIABLE tarsel_git ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(tarsel_git EQUAL 0 AND tarsel_epoch MATCHES \"^[0-9]+$\")
    set(ENV{SOURCE_DATE_EPOCH} \"\${tarsel_epoch}\")
  endif()
endif()
")
set(CPACK_PROJECT_CONFIG_FILE ${tarsel_cpack_project})
include(CPack)

if(TARSEL_TESTS)
  # The install tree and the package, made from this build tree (nothing is rebuilt).
  add_test(NAME install.tree COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install/install_tree_test.sh
           ${CMAKE_BINARY_DIR} ${TARSEL_ICON_NAME})
  add_test(NAME install.package COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install/package_test.sh
           ${CMAKE_BINARY_DIR} ${TARSEL_ICON_NAME})
  set_tests_properties(install.tree install.package PROPERTIES ENVIRONMENT "${TARSEL_SANITIZER_ENV}" TIMEOUT 300)
  # Two runs of the program as the same user would meet as one instance.
  set_tests_properties(install.tree PROPERTIES RESOURCE_LOCK tarsel_installed_program)
endif()
