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

# The camera's device rule: whatever rule files resources/ holds at install time.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/ DESTINATION lib/udev/rules.d FILES_MATCHING PATTERN "*.rules")

# Debian package (scripts/package). Run-time dependencies come from dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarsel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
set(CPACK_PACKAGE_VENDOR "The Tarsel developers")
set(CPACK_PACKAGE_CONTACT "The Tarsel developers <tarsel@tarsel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "manager for a dual-mode USB camera")
set(CPACK_PACKAGE_DESCRIPTION
    "Tarsel shows the folders of a dual-mode USB camera plugged in as a disk beside a grid of\n thumbnails, copies, deletes and mails pictures, and previews, snaps and records the camera\n in webcam mode.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Programs the package starts but does not link: the mail client and opener, the GStreamer
# elements of the live view and the sounds.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udisks2")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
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
