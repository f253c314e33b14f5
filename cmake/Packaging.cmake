# `cpack -G DEB` in a build folder makes the Debian package of the installed program.
# Library dependencies are read from the binary by dpkg-shlibdeps (dpkg-dev, file).

set(CPACK_PACKAGE_NAME quendry)
set(CPACK_PACKAGE_VENDOR "Quendry maintainers")
set(CPACK_PACKAGE_CONTACT "Quendry maintainers <maintainers@users.noreply.c-seed-800d636c.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list every user and group account of a computer")
set(CPACK_PACKAGE_DESCRIPTION
    "Quendry shows who has an account on the computer it runs on: every
user, every local group and every directory (global) group, one row
each, with name, domain, SID, SID type, last logon, logon count,
memberships, full name and comment. Any column sorts, and the table
saves as semicolon-separated text. Without a display it writes the
table as semicolon-separated text, CSV or JSON for scripts; it can
also list the accounts of an Active Directory domain over LDAP.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds the libraries the program links; a Kerberos logon also needs Cyrus
# SASL's GSSAPI module, which SASL loads at run time.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsasl2-modules-gssapi-mit")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)

# Debian's copyright file, in the machine-readable format, with the licence text of
# LICENSE (each line indented by one blank, an empty one written " ."), and the Debian
# changelog of this version, compressed as the policy asks (-n: no time, builds repeat).
if(NOT WIN32)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE QUENDRY_LICENSE_BODY)
  string(REGEX REPLACE "\n+$" "" QUENDRY_LICENSE_BODY "${QUENDRY_LICENSE_BODY}")
  string(REPLACE "\n" "\n " QUENDRY_LICENSE_BODY "${QUENDRY_LICENSE_BODY}")
  string(REPLACE "\n \n" "\n .\n" QUENDRY_LICENSE_BODY "${QUENDRY_LICENSE_BODY}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/changelog.Debian.in
                 ${PROJECT_BINARY_DIR}/changelog.Debian @ONLY)
  add_custom_command(OUTPUT changelog.Debian.gz
                     COMMAND gzip -9nc changelog.Debian > changelog.Debian.gz
                     DEPENDS ${PROJECT_BINARY_DIR}/changelog.Debian
                     WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
  add_custom_target(quendry_debian_changelog ALL DEPENDS changelog.Debian.gz)
  include(GNUInstallDirs)
  install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quendry)
endif()

include(CPack)
