# Installation under any prefix (DESTDIR honoured) and the Debian package:
#   cmake --install BUILD [--prefix DIR]
#   cmake --build BUILD --target package
include(GNUInstallDirs)
install(TARGETS brevalor bvl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${BREVALOR_MANUAL_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brevalor)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brevalor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Brevalor developers <${BREVALOR_CONTACT}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file encryption in a German-language text-mode screen")
# CPack turns the paragraphs into the control file's long description.
set(CPACK_PACKAGE_DESCRIPTION [=[
Brevalor encrypts and decrypts files from an interactive German-language
program that draws an 80 x 25 PC text screen in the terminal, with push-button
dialogs, mouse support and a progress display for each of its three passes.
The batch command bvl produces the same files from scripts.

The file format protects against casual reading only: it has 256 effective
keys, and the contents of a file are recovered by trying them in a moment. It
is not meant for secrets that a determined attacker wants to read.]=])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time dependencies are read from the binaries by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
