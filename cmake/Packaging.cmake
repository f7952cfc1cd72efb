# Installation under any prefix (DESTDIR honoured) and the Debian package:
#   cmake --install BUILD [--prefix DIR]
#   cmake --build BUILD --target package
include(GNUInstallDirs)
install(TARGETS brevalor bvl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${BREVALOR_MANUAL_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
set(CPACK_PACKAGE_CONTACT "Brevalor developers <${BREVALOR_CONTACT}>")

# The licence and the changelog in the forms Debian reads, made from LICENSE
# and project(), so that each stays said in one place.  Every installation
# carries them: the licence asks for its notice in all copies.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE _licence)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
if(NOT _licence MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.+)$")
  message(FATAL_ERROR "LICENSE: no copyright line followed by the licence text")
endif()
set(_copyright "${CMAKE_MATCH_1}")
# Continuation lines start with a space; an empty one is " .".
string(STRIP "${CMAKE_MATCH_2}" _licence)
string(REPLACE "\n\n" "\n.\n" _licence "${_licence}")
string(REPLACE "\n" "\n " _licence " ${_licence}")
set(_doc ${CMAKE_BINARY_DIR}/doc)
file(CONFIGURE OUTPUT ${_doc}/copyright @ONLY CONTENT [=[
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: @PROJECT_NAME@
Upstream-Contact: @CPACK_PACKAGE_CONTACT@

Files: *
Copyright: @_copyright@
License: Expat
@_licence@
]=])
# A native package's changelog; its date is the build's (SOURCE_DATE_EPOCH
# when set), and -n keeps name and time out of the gzip header.
string(TIMESTAMP _date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(CONFIGURE OUTPUT ${_doc}/changelog @ONLY CONTENT [=[
brevalor (@PROJECT_VERSION@) unstable; urgency=medium

  * Brevalor @PROJECT_VERSION@: the interactive program brevalor and the batch command
    bvl, with their manual pages and the bash completion of bvl.

 -- @CPACK_PACKAGE_CONTACT@  @_date@
]=])
find_program(BREVALOR_GZIP gzip REQUIRED)
execute_process(COMMAND ${BREVALOR_GZIP} -9n -c ${_doc}/changelog
                OUTPUT_FILE ${_doc}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES README.md ${_doc}/copyright ${_doc}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brevalor)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brevalor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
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
